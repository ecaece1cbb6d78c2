/*
 * Goes back to the input files of a comparison to show the whole rows behind one result record and
 * to spell its key as the file does. The constructor settles each side once: it loads the side's
 * table or keeps a note saying why its rows are not shown. detail() and spelled_key() then only
 * read those tables, finding rows by the row numbers in the result. When a row can't be had,
 * detail() leaves its values empty and spelled_key() falls back to the result's key text.
 */
#include "quellbrook/window_model/row_detail.h"

#include <algorithm>
#include <set>
#include <utility>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/text.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;

using From = RecordSource::From;

// What a file says of itself now, to set against what the run saw.
std::optional<InputFacts> facts_now(const fs::path& path) {
  // The error_code forms report a missing or unreadable file as a value instead of throwing;
  // unchanged() then treats it as a changed file.
  std::error_code error;
  std::uintmax_t size = fs::file_size(path, error);
  if (error) return std::nullopt;
  fs::file_time_type modified = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  return InputFacts{static_cast<std::uint64_t>(size), modified, std::nullopt};
}

bool unchanged(const fs::path& path, const std::optional<InputFacts>& seen) {
  if (!seen) return true;  // a result built by hand: nothing to set against
  std::optional<InputFacts> now = facts_now(path);
  // Size and modification time are compared, and the content is not read. Both must equal what the
  // run saw.
  return now && now->size == seen->size && now->modified == seen->modified;
}

// Gives the first column of that name when a header occurs more than once.
std::optional<std::size_t> column_of(const std::vector<std::string>& headers,
                                     const std::string& name) {
  auto at = std::find(headers.begin(), headers.end(), name);
  if (at == headers.end()) return std::nullopt;
  return static_cast<std::size_t>(at - headers.begin());
}

// A missing row, an unknown column and a row shorter than the header all give an empty text, so
// callers need not check for them.
std::string value_text(const DataRow* row, std::optional<std::size_t> column) {
  if (row == nullptr || !column || *column >= row->values.size()) return {};
  return cell_text(row->values[*column]);
}

// The first row number of a repeated key's list on its side, and the second.
std::pair<std::int64_t, std::int64_t> first_two(const std::vector<std::int64_t>& rows) {
  // A 0 stands for a row the list does not have; row_of() gives no row for numbers below 2.
  return {rows.empty() ? 0 : rows[0], rows.size() < 2 ? 0 : rows[1]};
}

}  // namespace

// The rule set is needed for the sheets and read options here and for the column names later, so a
// result without one is refused at once. Each side is settled by itself: one may be loaded while
// the other has only a note.
RowSources::RowSources(std::shared_ptr<const ComparisonResult> result)
    : result_(std::move(result)) {
  if (!result_ || !result_->config) {
    throw InvalidValueError("The rows of a result are read with its rule set");
  }
  const Config& config = *result_->config;
  const fs::path* paths[2] = {&result_->left_file, &result_->right_file};
  const std::optional<InputFacts>* seen[2] = {&result_->left_input, &result_->right_input};
  const std::vector<SourceFacts>* sources[2] = {&result_->left_sources, &result_->right_sources};
  for (int side = 0; side < 2; ++side) {
    // A row number names a row of one sheet or file: of several, which one is not
    // known here, and a row of another one must not be shown in its place.
    if (!sources[side]->empty()) {
      sides_[side].note = std::string("The ") + (side == 0 ? "left" : "right") +
                          " side was read from several sheets or files: its rows are not "
                          "shown.";
      continue;
    }
    // Checked before loading, because the result knows its rows by number alone, and in an edited
    // file the same number may name another row.
    if (!unchanged(*paths[side], *seen[side])) {
      sides_[side].note = std::string("The ") + (side == 0 ? "left" : "right") +
                          " file has changed since the run: its rows are not shown.";
      continue;
    }
    sides_[side].table =
        load_table(*paths[side], side == 0 ? config.left_sheet : config.right_sheet,
                   side == 0 ? config.left_read_options : config.right_read_options);
  }
}

// Copies the row into `into` and returns a pointer to it, so the caller's storage must outlive the
// pointer. Row 2 is index 0 and row 5 is index 3. Null when the side has no table, the number is
// absent or the row lies outside the table.
const DataRow* RowSources::row_of(int side, std::optional<std::int64_t> number,
                                  DataRow& into) const {
  const std::optional<DataTable>& table = sides_[side].table;
  // Numbers below 2 must be turned away before the subtraction, whose negative result would become
  // a huge unsigned index.
  if (!table || !number || *number < 2) return nullptr;
  // Rows are numbered from 2 in table order, the header being row 1.
  const auto index = static_cast<std::size_t>(*number - 2);
  if (index >= table->size()) return nullptr;
  into = table->row(index);
  return &into;
}

RowDetail RowSources::detail(const RecordSource& source) const {
  const ComparisonResult& r = *result_;
  const Config& config = *r.config;
  // The two rows shown and which file each comes from.
  int sides[2] = {0, 1};
  std::optional<std::int64_t> numbers[2];
  std::vector<std::string> differing;
  if (source.from == From::row) {
    if (source.index >= r.rows.size()) {
      throw InvalidValueError("No result record " + std::to_string(source.index));
    }
    const RowResult& row = r.rows[source.index];
    numbers[0] = row.left_row;
    numbers[1] = row.right_row;
    for (const FieldDifference& difference : row.differences) differing.push_back(difference.field);
  } else {
    const bool left = source.from == From::duplicate_left;
    const DuplicateMap& duplicates = left ? r.duplicate_left : r.duplicate_right;
    if (source.index >= duplicates.size()) {
      throw InvalidValueError("No result record " + std::to_string(source.index));
    }
    auto [first, second] = first_two(duplicates[source.index].second);
    // Both halves of the detail then read the same file. A key repeated on left rows 4, 9 and 12
    // shows rows 4 and 9, both headed "Left".
    sides[0] = sides[1] = left ? 0 : 1;
    numbers[0] = first;
    numbers[1] = second;
  }

  RowDetail detail;
  DataRow storage[2];
  const DataRow* rows[2];
  const std::vector<std::string>* headers[2];
  // Static, so that the header pointers of a side without a table stay valid.
  static const std::vector<std::string> none;
  for (int i = 0; i < 2; ++i) {
    rows[i] = row_of(sides[i], numbers[i], storage[i]);
    const std::optional<DataTable>& table = sides_[sides[i]].table;
    headers[i] = table ? &table->headers() : &none;
    if (numbers[i]) {
      (i == 0 ? detail.left_heading : detail.right_heading) =
          std::string(sides[i] == 0 ? "Left" : "Right") + " row " + std::to_string(*numbers[i]);
    }
    // Only a side the record has a row on can give the note, and the first one found is kept.
    if (numbers[i] && !sides_[sides[i]].note.empty() && detail.note.empty()) {
      detail.note = sides_[sides[i]].note;
    }
  }

  // The columns each line names, so that no column is listed twice.
  std::set<std::string> used[2];
  // Each line goes through here, so that `used` knows every column already listed. An empty name
  // stands for no column on that side and is not recorded.
  auto add = [&](const std::string& left, const std::string& right, bool key, bool differs) {
    DetailLine line;
    line.left_column = left;
    line.right_column = right;
    line.left_value =
        value_text(rows[0], left.empty() ? std::nullopt : column_of(*headers[0], left));
    line.right_value =
        value_text(rows[1], right.empty() ? std::nullopt : column_of(*headers[1], right));
    line.key = key;
    line.differs = differs;
    if (!left.empty()) used[0].insert(left);
    if (!right.empty()) used[1].insert(right);
    detail.lines.push_back(std::move(line));
  };
  // Both rows of a repeated key are of one file: the rule's column on that side.
  auto column = [&](const ColumnRule& rule, int i) {
    return sides[i] == 0 ? rule.left : rule.right;
  };
  // The order of these loops is the order of the lines: keys, compared fields, the left file's
  // other columns, then the right's. The last two depend on `used` being filled by those before.
  for (const ColumnRule& rule : config.keys) add(column(rule, 0), column(rule, 1), true, false);
  for (const ColumnRule& rule : config.fields) {
    // Differences are matched by the rule's name, not by a column name, which may differ between
    // the files. For a duplicate the list is empty, so no line is marked.
    const bool differs =
        std::find(differing.begin(), differing.end(), rule.name) != differing.end();
    add(column(rule, 0), column(rule, 1), false, differs);
  }
  for (const std::string& header : *headers[0]) {
    if (used[0].count(header) > 0) continue;
    // A column no rule uses is set beside one of the same name in the other file, if no rule uses
    // that one either. "City" in both files makes one line; "Zip" in the right file alone is left
    // to the last loop, with its left side empty.
    const bool paired = column_of(*headers[1], header) && used[1].count(header) == 0;
    add(header, paired ? header : "", false, false);
  }
  for (const std::string& header : *headers[1]) {
    if (used[1].count(header) == 0) add("", header, false, false);
  }
  return detail;
}

std::string RowSources::spelled_key(const RecordSource& source) const {
  const ComparisonResult& r = *result_;
  const Config& config = *r.config;
  int side = 0;
  std::optional<std::int64_t> number;
  Key key;
  if (source.from == From::row) {
    if (source.index >= r.rows.size()) {
      throw InvalidValueError("No result record " + std::to_string(source.index));
    }
    const RowResult& row = r.rows[source.index];
    key = row.key;
    // An invalid key is given as the result holds it, without looking in the file.
    if (row.status == RowStatus::invalid_key) return key_text(key);
    // The left file's spelling is preferred; the right one's serves only when the record has no
    // left row.
    side = row.left_row ? 0 : 1;
    number = row.left_row ? row.left_row : row.right_row;
  } else {
    const bool left = source.from == From::duplicate_left;
    const DuplicateMap& duplicates = left ? r.duplicate_left : r.duplicate_right;
    if (source.index >= duplicates.size()) {
      throw InvalidValueError("No result record " + std::to_string(source.index));
    }
    key = duplicates[source.index].first;
    side = left ? 0 : 1;
    number = first_two(duplicates[source.index].second).first;
  }
  const std::optional<DataTable>& table = sides_[side].table;
  // The tests run in this order so that the cast sees a number of at least 2. Any failure gives
  // the key text from the result.
  if (!table || !number || *number < 2 || static_cast<std::size_t>(*number - 2) >= table->size()) {
    return key_text(key);
  }
  // Cell by cell: a sort by key asks this of every record shown.
  const auto index = static_cast<std::size_t>(*number - 2);
  std::string text;
  for (std::size_t i = 0; i < config.keys.size(); ++i) {
    const std::string& name = side == 0 ? config.keys[i].left : config.keys[i].right;
    std::optional<std::size_t> column = column_of(table->headers(), name);
    std::string value;
    if (column) {
      CellView cell = table->cell(index, *column);
      // A text cell is taken as it stands in the file; other kinds go through cell_text.
      value = cell.is_text() ? std::string(cell.text()) : cell_text(cell.value());
    }
    if (config.trim_strings) value = trim(value);
    // A key column the file lacks adds an empty part but keeps its separator, so the parts stay in
    // rule order: "A-1" and "7" give "A-1 | 7".
    text += (i == 0 ? "" : " | ") + value;
  }
  return text;
}

// Adds up the file sizes recorded by the run, without looking at the disk. If either side has
// none, the size is unknown and the answer is no. The limit itself is still allowed: sizes 3 and 5
// pass a limit of 8.
bool read_rows_at_once(const ComparisonResult& result, std::uint64_t limit) {
  std::uint64_t total = 0;
  for (const auto* input : {&result.left_input, &result.right_input}) {
    if (!*input) return false;
    total += (*input)->size;
  }
  return total <= limit;
}

}  // namespace quellbrook
