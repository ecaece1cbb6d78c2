/*
 * Packs cells, keys, row results and duplicate entries into compact byte records, and streams them
 * back from work files. An append function adds to the end of a string, and its read counterpart
 * moves a pointer over the same bytes in the same order. Records carry no field names or offsets,
 * so a change to what one side writes needs the same change in the other, and in cell_size for
 * cells. SpilledRows owns the finished files and the tallies; its visiting methods decode one
 * record at a time into storage they reuse. spill_rows builds such an object from a result held in
 * memory.
 */
#include "quellbrook/model/row_log.h"

#include <cstring>
#include <unordered_set>
#include <utility>

#include "quellbrook/base/errors.h"

namespace quellbrook {

namespace {

// The kind bytes of a cell.
enum CellKind : unsigned char {
  // The values are the bytes in the records. False and true are separate kinds, so a boolean needs
  // no bytes after its kind byte.
  EMPTY_CELL,
  TEXT_CELL,
  INTEGER_CELL,
  REAL_CELL,
  FALSE_CELL,
  TRUE_CELL,
  DATE_TIME_CELL,
  DATE_CELL,
  TIME_CELL
};

// Work files are read by the process that wrote them; a read from a read buffer
// beyond the bytes the file held would have failed already.
constexpr std::size_t READ_BUFFER = std::size_t{1} << 20;

// The length goes first, so the text may hold any bytes, zero bytes included, without a terminator
// or escapes.
void append_text(std::string& out, std::string_view text) {
  append_varint(out, text.size());
  out += text;
}

// The view points into the record itself, so it is valid only while those bytes are; callers that
// keep the text must copy it.
std::string_view read_text(const char*& at) {
  const auto size = static_cast<std::size_t>(read_varint(at));
  std::string_view text(at, size);
  at += size;
  return text;
}

// Maps signed numbers to unsigned ones so that small magnitudes stay small either side of zero: 0,
// -1, 1, -2 become 0, 1, 2, 3. A plain cast would turn -1 into the largest 64-bit value.
std::uint64_t zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

// The low bit holds the sign: 3 gives 1 ^ -1, which is -2, and 4 gives 2 ^ 0, which is 2.
std::int64_t unzigzag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

// Only the year goes through zigzag, so a negative one stays short; month and day are cast as they
// are.
void append_date(std::string& out, const Date& date) {
  append_varint(out, zigzag(date.year));
  append_varint(out, static_cast<std::uint64_t>(date.month));
  append_varint(out, static_cast<std::uint64_t>(date.day));
}

void append_time(std::string& out, const TimeOfDay& time) {
  append_varint(out, static_cast<std::uint64_t>(time.hour));
  append_varint(out, static_cast<std::uint64_t>(time.minute));
  append_varint(out, static_cast<std::uint64_t>(time.second));
  append_varint(out, static_cast<std::uint64_t>(time.microsecond));
}

// Each read moves `at`, so the statements must stay in the order append_date writes the parts.
Date read_date(const char*& at) {
  Date date;
  date.year = static_cast<int>(unzigzag(read_varint(at)));
  date.month = static_cast<int>(read_varint(at));
  date.day = static_cast<int>(read_varint(at));
  return date;
}

TimeOfDay read_time(const char*& at) {
  TimeOfDay time;
  time.hour = static_cast<int>(read_varint(at));
  time.minute = static_cast<int>(read_varint(at));
  time.second = static_cast<int>(read_varint(at));
  time.microsecond = static_cast<int>(read_varint(at));
  return time;
}

// Assigning to a string already held can reuse its capacity, which matters when one key is
// refilled for record after record. Any other kind held is replaced by a new string.
void set_text(NormalizedValue& value, std::string_view text) {
  if (auto* held = std::get_if<std::string>(&value.storage())) {
    held->assign(text);
  } else {
    value.storage().emplace<std::string>(text);
  }
}

void set_text(CellValue& value, std::string_view text) {
  if (auto* held = std::get_if<std::string>(&value)) {
    held->assign(text);
  } else {
    value.emplace<std::string>(text);
  }
}

// The cell at `at` into `value`, reusing a text's storage.
void read_cell_into(const char*& at, CellValue& value) {
  // The kind byte is only peeked at here, because read_cell consumes it itself; the text branch
  // has to step past it.
  if (static_cast<unsigned char>(*at) == TEXT_CELL) {
    ++at;
    set_text(value, read_text(at));
    return;
  }
  value = read_cell(at);
}

// Different keys can join to the same text, for instance when a component itself contains the
// separator. for_each_duplicate_member and spill_rows both use this form, so they agree on which
// entries share a text.
std::string joined_text(const Key& key) {
  std::string text;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (i > 0) text += " | ";
    text += key[i].text();
  }
  return text;
}

}  // namespace

void append_cell(std::string& out, const CellValue& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Empty>) {
          out += static_cast<char>(EMPTY_CELL);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += static_cast<char>(TEXT_CELL);
          append_text(out, v);
        } else if constexpr (std::is_same_v<T, mpz_class>) {
          out += static_cast<char>(INTEGER_CELL);
          // An mpz_class has no fixed size, so it is written as decimal digits, which read_cell
          // parses back.
          append_text(out, v.get_str());
        } else if constexpr (std::is_same_v<T, double>) {
          out += static_cast<char>(REAL_CELL);
          char bytes[sizeof(double)];
          // Copying the raw bytes brings back exactly the same double, with no rounding through
          // text. The byte order is the machine's own.
          std::memcpy(bytes, &v, sizeof bytes);
          out.append(bytes, sizeof bytes);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += static_cast<char>(v ? TRUE_CELL : FALSE_CELL);
        } else if constexpr (std::is_same_v<T, DateTime>) {
          out += static_cast<char>(DATE_TIME_CELL);
          append_date(out, v.date);
          append_time(out, v.time);
        } else if constexpr (std::is_same_v<T, Date>) {
          out += static_cast<char>(DATE_CELL);
          append_date(out, v);
        } else {
          // What remains is a time of day; an alternative added to CellValue would land in this
          // branch too and needs one of its own.
          out += static_cast<char>(TIME_CELL);
          append_time(out, v);
        }
      },
      value);
}

void append_text_cell(std::string& out, std::string_view text) {
  out += static_cast<char>(TEXT_CELL);
  append_text(out, text);
}

void append_empty_cell(std::string& out) { out += static_cast<char>(EMPTY_CELL); }

// Walks the cell with the same readers as read_cell but builds no CellValue. With an eight-byte
// double, a real cell measures 9 bytes.
std::size_t cell_size(const char* at) {
  const char* start = at;
  switch (static_cast<unsigned char>(*at++)) {
    case TEXT_CELL:
    case INTEGER_CELL:
      read_text(at);
      break;
    case REAL_CELL:
      at += sizeof(double);
      break;
    case DATE_TIME_CELL:
      read_date(at);
      read_time(at);
      break;
    case DATE_CELL:
      read_date(at);
      break;
    case TIME_CELL:
      read_time(at);
      break;
    // Empty, false and true cells consist of the kind byte alone.
    default:
      break;
  }
  return static_cast<std::size_t>(at - start);
}

CellValue read_cell(const char*& at) {
  switch (static_cast<unsigned char>(*at++)) {
    case TEXT_CELL:
      return std::string(read_text(at));
    case INTEGER_CELL:
      return mpz_class(std::string(read_text(at)));
    case REAL_CELL: {
      double value = 0;
      std::memcpy(&value, at, sizeof value);
      at += sizeof value;
      return value;
    }
    case FALSE_CELL:
      return false;
    case TRUE_CELL:
      return true;
    case DATE_TIME_CELL: {
      // The date's bytes come before the time's, so the date is read first.
      Date date = read_date(at);
      return DateTime{date, read_time(at)};
    }
    case DATE_CELL:
      return read_date(at);
    case TIME_CELL:
      return read_time(at);
    default:
      return Empty{};
  }
}

bool cell_text_view(const char* at, std::string_view& text, bool& empty) {
  const auto kind = static_cast<unsigned char>(*at);
  if (kind == EMPTY_CELL) {
    text = {};
    empty = true;
    return true;
  }
  // On this path `text` and `empty` keep whatever the caller had in them.
  if (kind != TEXT_CELL) return false;
  ++at;
  text = read_text(at);
  empty = false;
  return true;
}

void append_key_size(std::string& out, std::size_t components) { append_varint(out, components); }

void append_key_component(std::string& out, ComponentKind kind, std::string_view text) {
  out += static_cast<char>(kind);
  append_text(out, text);
}

void append_key(std::string& out, const Key& key) {
  append_key_size(out, key.size());
  for (const NormalizedValue& component : key) {
    // A component that is neither absent, text nor integer is written as a decimal.
    const ComponentKind kind = component.is_absent()    ? ComponentKind::absent
                               : component.is_text()    ? ComponentKind::text
                               : component.is_integer() ? ComponentKind::integer
                                                        : ComponentKind::decimal;
    if (const auto* text = std::get_if<std::string>(&component.storage())) {
      append_key_component(out, kind, *text);
    } else {
      append_key_component(out, kind, component.text());
    }
  }
}

void read_key(const char*& at, Key& key) {
  // Resizing keeps the components already there, so set_text can reuse their strings.
  key.resize(static_cast<std::size_t>(read_varint(at)));
  for (NormalizedValue& component : key) {
    const auto kind = static_cast<ComponentKind>(*at++);
    const std::string_view text = read_text(at);
    switch (kind) {
      case ComponentKind::text:
        set_text(component, text);
        break;
      case ComponentKind::integer:
        component = mpz_class(std::string(text));
        break;
      case ComponentKind::decimal:
        component = Decimal::parse(text);
        break;
      default:
        // The text of an absent component has been read and is dropped; reading it still matters,
        // as it moves `at` to the next component.
        component = Absent{};
        break;
    }
  }
}

void append_row_numbers(std::string& out, const std::optional<std::int64_t>& left,
                        const std::optional<std::int64_t>& right, std::string_view note) {
  // Zero stands for no row number, so a number that is present is shifted up by one: row 5 becomes
  // zigzag 10, written as 11, and row 0 is written as 1.
  append_varint(out, left ? zigzag(*left) + 1 : 0);
  append_varint(out, right ? zigzag(*right) + 1 : 0);
  append_text(out, note);
}

void append_difference_head(std::string& out, std::string_view field) { append_text(out, field); }

void append_row_result(std::string& out, const RowResult& row) {
  out += static_cast<char>(row.status);
  append_key(out, row.key);
  append_row_numbers(out, row.left_row, row.right_row, row.note);
  // Each count precedes its items so that read_row_result can size the vector before filling it.
  append_varint(out, row.differences.size());
  for (const FieldDifference& difference : row.differences) {
    append_difference_head(out, difference.field);
    append_cell(out, difference.left_value);
    append_cell(out, difference.right_value);
  }
  append_varint(out, row.context.size());
  for (const CellValue& value : row.context) append_cell(out, value);
}

// Overwrites every member that append_row_result writes, so nothing of the previous record remains
// in a reused row. Texts are copied out of the record, so the row outlives it.
void read_row_result(std::string_view record, RowResult& row) {
  const char* at = record.data();
  row.status = static_cast<RowStatus>(*at++);
  read_key(at, row.key);
  // Undoes the shift made by append_row_numbers: 0 gives no number, 11 gives unzigzag(10), which
  // is 5. It advances the shared `at`, so left must be read before right.
  auto row_number = [&at]() -> std::optional<std::int64_t> {
    const std::uint64_t value = read_varint(at);
    if (value == 0) return std::nullopt;
    return unzigzag(value - 1);
  };
  row.left_row = row_number();
  row.right_row = row_number();
  row.note.assign(read_text(at));
  row.differences.resize(static_cast<std::size_t>(read_varint(at)));
  for (FieldDifference& difference : row.differences) {
    difference.field.assign(read_text(at));
    read_cell_into(at, difference.left_value);
    read_cell_into(at, difference.right_value);
  }
  row.context.resize(static_cast<std::size_t>(read_varint(at)));
  for (CellValue& value : row.context) read_cell_into(at, value);
}

void append_duplicate(std::string& out, const Key& key, const std::vector<std::int64_t>& rows) {
  append_key(out, key);
  append_duplicate_rows(out, rows);
}

void append_duplicate_rows(std::string& out, const std::vector<std::int64_t>& rows) {
  append_varint(out, rows.size());
  for (std::int64_t row : rows) append_varint(out, zigzag(row));
}

void read_duplicate_rows(const char*& at, std::vector<std::int64_t>& rows) {
  rows.resize(static_cast<std::size_t>(read_varint(at)));
  for (std::int64_t& row : rows) row = unzigzag(read_varint(at));
}

void StatusTally::append(const StatusTally& next) {
  // This must run before the counts are added, since a zero count is what shows that a status is
  // new here. New statuses go after the ones already listed, in the order `next` met them.
  for (RowStatus status : next.order_) {
    if (per_status_[static_cast<std::size_t>(status)] == 0) order_.push_back(status);
  }
  for (std::size_t i = 0; i < per_status_.size(); ++i) per_status_[i] += next.per_status_[i];
  records_ += next.records_;
}

// Counts rows, unlike records_: a row with three differences adds 1 here and 3 there.
std::int64_t StatusTally::rows() const {
  std::int64_t rows = 0;
  for (std::int64_t count : per_status_) rows += count;
  return rows;
}

Counts StatusTally::counts() const {
  Counts counts;
  for (RowStatus status : order_) {
    counts.emplace_back(to_text(status), per_status_[static_cast<std::size_t>(status)]);
  }
  return counts;
}

// The order of calls fixes both the reading order of the rows and the order in which statuses
// first appear, so files must be added in the result's order.
void SpilledRows::add_rows(std::unique_ptr<WorkFile> file, const StatusTally& tally) {
  rows_.push_back(std::move(file));
  tally_.append(tally);
}

void SpilledRows::set_duplicates(
    bool left, std::unique_ptr<WorkFile> file, std::size_t count,
    std::unordered_map<std::string, std::vector<std::int64_t>> shared_texts) {
  duplicates_[left ? 0 : 1] = Duplicates{std::move(file), count, std::move(shared_texts)};
}

std::shared_ptr<const SpilledRows> SpilledRows::counts_only() const {
  // The copy has no folder and no files, so it keeps no work file alive. Its counts still answer,
  // while visiting its rows or duplicates calls nothing.
  auto counts = std::make_shared<SpilledRows>(nullptr);
  counts->tally_ = tally_;
  for (int side = 0; side < 2; ++side) counts->duplicates_[side].count = duplicates_[side].count;
  return counts;
}

void SpilledRows::for_each_row(const std::function<void(const RowResult&)>& visit) const {
  RowResult row;
  for (const std::unique_ptr<WorkFile>& file : rows_) {
    WorkFileReader reader(*file, READ_BUFFER);
    for (std::string_view record; reader.next(record);) {
      read_row_result(record, row);
      visit(row);
    }
  }
}

void SpilledRows::for_each_duplicate(
    bool left,
    const std::function<void(const Key& key, const std::vector<std::int64_t>& rows)>& visit) const {
  const Duplicates& duplicates = duplicates_[left ? 0 : 1];
  // There is no file when this side was never set, or when the object came from counts_only.
  if (!duplicates.file) return;
  WorkFileReader reader(*duplicates.file, READ_BUFFER);
  Key key;
  std::vector<std::int64_t> rows;
  for (std::string_view record; reader.next(record);) {
    const char* at = record.data();
    read_key(at, key);
    read_duplicate_rows(at, rows);
    visit(key, rows);
  }
}

void SpilledRows::for_each_duplicate_member(
    bool left,
    const std::function<void(const std::string& text, const std::vector<std::int64_t>& rows)>&
        visit) const {
  const Duplicates& duplicates = duplicates_[left ? 0 : 1];
  std::unordered_set<std::string> written;
  for_each_duplicate(left, [&](const Key& key, const std::vector<std::int64_t>& rows) {
    const std::string text = joined_text(key);
    auto shared = duplicates.shared_texts.find(text);
    // A text not in shared_texts belongs to one entry, whose own rows are right. For a shared one,
    // only the first entry is visited, with the last one's rows: entries A {2,5}, B {3,4}, A {7,9}
    // give A {7,9}, then B {3,4}.
    if (shared == duplicates.shared_texts.end()) {
      visit(text, rows);
    } else if (written.insert(text).second) {
      visit(text, shared->second);
    }
  });
}

ComparisonResult spill_rows(ComparisonResult result, std::shared_ptr<WorkFolder> folder) {
  auto spilled = std::make_shared<SpilledRows>(folder);
  auto rows = std::make_unique<WorkFile>(*folder, "rows");
  StatusTally tally;
  std::string record;
  for (const RowResult& row : result.rows) {
    record.clear();
    append_row_result(record, row);
    rows->append(record);
    tally.add(row.status, row.differences.size());
  }
  // The file is finished before it is handed over, as add_rows expects.
  rows->finish();
  spilled->add_rows(std::move(rows), tally);
  for (bool left : {true, false}) {
    const DuplicateMap& map = left ? result.duplicate_left : result.duplicate_right;
    auto file = std::make_unique<WorkFile>(*folder, left ? "duplicate_left" : "duplicate_right");
    std::unordered_map<std::string, std::vector<std::int64_t>> last;
    std::unordered_map<std::string, std::size_t> seen;
    for (const auto& [key, numbers] : map) {
      record.clear();
      append_duplicate(record, key, numbers);
      file->append(record);
      const std::string text = joined_text(key);
      // From the second entry with a text onwards, each one overwrites the rows stored, which
      // leaves the last. Texts seen once never enter `last`.
      if (++seen[text] > 1) last[text] = numbers;
    }
    file->finish();
    spilled->set_duplicates(left, std::move(file), map.size(), std::move(last));
  }
  // From here the rows live only in the work files; setting `spilled` is what makes the
  // for_each_row and for_each_duplicate templates read from there.
  result.rows.clear();
  result.duplicate_left.clear();
  result.duplicate_right.clear();
  result.spilled = std::move(spilled);
  return result;
}

}  // namespace quellbrook
