// groups.csv and the group records of the other reports: one line per group and
// measure, beside the report set when the rule set has groups.

#include <string>
#include <vector>

#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/report/report.h"
#include "quellbrook/report/report_detail.h"

namespace quellbrook {
namespace {

// No total gives an empty text, while a total of zero still shows as a number.
std::string total_text(const GroupTotal& total) {
  return total.total ? total.total->to_string() : std::string();
}

// Left minus right, when both sides have a total.
std::string difference_text(const GroupMeasureResult& measure) {
  // A missing total is not taken as zero: a difference against it would look like a computed gap,
  // so the cell stays empty.
  if (!measure.left.total || !measure.right.total) return {};
  return (*measure.left.total - *measure.right.total).to_string();
}

}  // namespace

// Keys are joined in the order the record holds them; a group without keys behind it gives an
// empty text.
std::string group_keys_text(const GroupRecord& record) {
  std::string text;
  for (const GroupKeyDifference& key : record.keys) {
    if (!text.empty()) text += "; ";
    text += key_text(key.key) + " (" + std::string(to_text(key.status)) + ")";
  }
  return text;
}

std::vector<std::string> group_headings(const ComparisonResult& result) {
  std::vector<std::string> headings;
  // The left side's group columns name the group for both sides. They come first because
  // group_lines starts each line with the group's values; without groups only the twelve fixed
  // headings remain.
  if (result.config && result.config->groups) headings = result.config->groups->left;
  for (const char* heading :
       {"STATUS", "MEASURE", "LEFT_TOTAL", "RIGHT_TOTAL", "DIFFERENCE", "LEFT_ROWS", "RIGHT_ROWS",
        "LEFT_BLANK", "RIGHT_BLANK", "LEFT_UNREADABLE", "RIGHT_UNREADABLE", "KEYS_BEHIND"}) {
    headings.emplace_back(heading);
  }
  return headings;
}

std::vector<std::vector<std::string>> group_lines(const ComparisonResult& result) {
  std::vector<std::vector<std::string>> lines;
  for (const GroupRecord& record : result.groups) {
    // The keys belong to the group, not to one measure, so the text is built once and repeated on
    // each of the group's lines. A group with two measures gives two lines with the same keys, and
    // one without measures gives none.
    const std::string keys = group_keys_text(record);
    for (const GroupMeasureResult& measure : record.measures) {
      std::vector<std::string> line = record.values;
      // A group both sides have is MATCH or DIFFERENT measure by measure.
      const bool paired =
          record.status == RecordStatus::match || record.status == RecordStatus::different;
      // A DIFFERENT group can therefore have a line that says MATCH: with one equal and one
      // unequal measure, its two lines read MATCH and DIFFERENT. A group found on one side only
      // keeps its own status on all its lines.
      line.emplace_back(paired
                            ? to_text(measure.equal ? RecordStatus::match : RecordStatus::different)
                            : to_text(record.status));
      line.push_back(measure.measure);
      line.push_back(total_text(measure.left));
      line.push_back(total_text(measure.right));
      line.push_back(difference_text(measure));
      // Left and right alternate for rows, blank and unreadable, in the order of the last six
      // count headings; changing one list without the other would put numbers under the wrong
      // heading.
      for (std::int64_t count :
           {measure.left.rows, measure.right.rows, measure.left.blank, measure.right.blank,
            measure.left.unreadable, measure.right.unreadable}) {
        line.push_back(std::to_string(count));
      }
      line.push_back(keys);
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

// Call this only for a result whose rule set has groups: the number of group columns is read from
// it without a check. The text is collected whole and written in one piece, and the tick is not
// used.
void report_detail::write_groups_content(const ComparisonResult& result, AtomicFileWriter& file,
                                         const WriterTick&) {
  std::string out = report_detail::CSV_BOM;
  bool first = true;
  for (const std::string& heading : group_headings(result)) {
    if (!first) out += ',';
    first = false;
    report_detail::append_csv_field(out, safe_tabular_text(heading));
  }
  out += "\r\n";
  // The group values and keys are the files' texts and get the formula guard; the
  // totals are numbers and keep their sign.
  const std::size_t values = result.config->groups->left.size();
  for (const std::vector<std::string>& line : group_lines(result)) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (i > 0) out += ',';
      // The guarded cells are the leading group values and the last cell, KEYS_BEHIND. With two
      // group columns a line has 14 cells, of which 0, 1 and 13 are guarded. A difference of -5 in
      // between must not be, since the guard would turn it into the text '-5.
      const bool text = i < values || i + 1 == line.size();
      report_detail::append_csv_field(out, text ? safe_tabular_text(line[i]) : line[i]);
    }
    out += "\r\n";
  }
  file.write(out);
}

std::filesystem::path write_groups(const ComparisonResult& result,
                                   const std::filesystem::path& path) {
  // The target is replaced only by the commit, after the content has been written in full.
  AtomicFileWriter writer(path, AtomicFileWriter::Mode::Binary);
  report_detail::write_groups_content(result, writer, {});
  return writer.commit();
}

JsonValue groups_json(const ComparisonResult& result) {
  if (!result.config || !result.config->groups) return JsonValue();
  JsonObject counts;
  for (const auto& [name, count] : result.group_counts()) counts.emplace_back(name, count);
  JsonArray records;
  for (const GroupRecord& record : result.groups) {
    // The values stand without their column names, in the order of the rule set's group columns.
    JsonArray values(record.values.begin(), record.values.end());
    JsonArray measures;
    for (const GroupMeasureResult& measure : record.measures) {
      // Both sides share this shape. A null total means the side has none, which a zero would
      // hide.
      auto side = [](const GroupTotal& total) {
        return JsonValue::object(
            {{"total", total.total ? JsonValue(total.total->to_string()) : JsonValue()},
             {"rows", total.rows},
             {"blank", total.blank},
             {"unreadable", total.unreadable}});
      };
      // Each measure carries its own equal flag and the record carries the group's status, so the
      // status of a CSV line has to be derived from the two, as group_lines does.
      measures.push_back(JsonValue::object({{"measure", measure.measure},
                                            {"equal", measure.equal},
                                            {"left", side(measure.left)},
                                            {"right", side(measure.right)}}));
    }
    JsonArray keys;
    // Here the keys stay separate entries with their status, listed once per group, where the CSV
    // joins them into one cell.
    for (const GroupKeyDifference& key : record.keys) {
      keys.push_back(JsonValue::object(
          {{"key", key_text(key.key)}, {"status", std::string(to_text(key.status))}}));
    }
    records.push_back(JsonValue::object({{"group", JsonValue(std::move(values))},
                                         {"status", std::string(to_text(record.status))},
                                         {"left_rows", record.left_rows},
                                         {"right_rows", record.right_rows},
                                         {"measures", JsonValue(std::move(measures))},
                                         {"keys_behind", JsonValue(std::move(keys))}}));
  }
  return JsonValue::object({{"passed", result.groups_passed()},
                            {"counts", JsonValue(std::move(counts))},
                            {"records", JsonValue(std::move(records))}});
}

// The verdict and counts come from the same calls as in groups_json, so the line and the JSON
// agree.
std::string group_verdict_line(const ComparisonResult& result) {
  if (!result.config || !result.config->groups) return {};
  std::string line =
      std::string("Groups: ") + (result.groups_passed() ? "PASS" : "FAIL") + " \u2014 ";
  bool first = true;
  // Counts of zero are printed too, unlike in balance_line, which leaves them out.
  for (const auto& [name, count] : result.group_counts()) {
    if (!first) line += ", ";
    first = false;
    line += name + "=" + std::to_string(count);
  }
  return line;
}

}  // namespace quellbrook
