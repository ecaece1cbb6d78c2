// field_statistics.csv: how each COMPARE rule fared, one record per rule, beside the
// report set when the rule set asks for it.

#include <cstdio>

#include "quellbrook/base/fileio.h"
#include "quellbrook/report/report.h"
#include "quellbrook/report/report_detail.h"

namespace quellbrook {
namespace {

// different / compared to six decimals, rounded half up, in integers so that a
// share never shows the error of a binary fraction.
std::string rate_text(std::int64_t different, std::int64_t compared) {
  // With no compared rows there is no share to give: the empty text keeps this apart from a true
  // rate of 0.000000 and keeps the division below from dividing by zero.
  if (compared <= 0) return {};
  // Doubling both sides and adding compared once rounds half up: 2 of 3 gives (4000000 + 3) / 6 =
  // 666667, shown as 0.666667. The product is taken in 128 bits because in 64 it would overflow
  // from about 4.6 trillion differing rows.
  const __int128 millionths =
      (static_cast<__int128>(different) * 2000000 + compared) / (2 * compared);
  char text[32];
  // The fraction is padded with zeros to six digits, so 50 millionths read 0.000050 and not 0.50.
  std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(millionths / 1000000),
                static_cast<long long>(millionths % 1000000));
  return text;
}

}  // namespace

// The order must match the fields array in write_field_statistics_content, which fills the columns
// by position alone.
std::vector<std::string> field_statistics_headings() {
  return {"FIELD",
          "TYPE",
          "ROWS_COMPARED",
          "ROWS_DIFFERENT",
          "DIFFERENT_RATE",
          "LARGEST_ABS_DIFFERENCE",
          "TOTAL_ABS_DIFFERENCE",
          "LEFT_BLANK",
          "RIGHT_BLANK"};
}

std::vector<report_detail::FieldStatisticsLine> report_detail::field_statistics_lines(
    const ComparisonResult& result) {
  std::vector<FieldStatisticsLine> lines;
  for (std::size_t i = 0; i < result.field_statistics.size(); ++i) {
    const FieldStatistics& statistics = result.field_statistics[i];
    FieldStatisticsLine line;
    line.field = statistics.field;
    // Statistics and rules are paired by position, so both lists must keep the same order. Without
    // a rule at this index the type stays empty and the line is still listed.
    if (result.config && i < result.config->fields.size())
      line.type = result.config->fields[i].type;
    line.compared = statistics.compared;
    line.different = statistics.different;
    line.rate = rate_text(statistics.different, statistics.compared);
    // A missing largest or total leaves its text empty, which the CSV shows as an empty cell and
    // not as 0.
    if (statistics.largest) line.largest = statistics.largest->to_string();
    if (statistics.total) line.total = statistics.total->to_string();
    line.left_blank = statistics.left_blank;
    line.right_blank = statistics.right_blank;
    lines.push_back(std::move(line));
  }
  return lines;
}

void report_detail::write_field_statistics_content(const ComparisonResult& result,
                                                   AtomicFileWriter& file, const WriterTick&) {
  // The whole file is built in memory and written once, without ticks; it grows with the number of
  // rules, not with the rows compared.
  std::string out = report_detail::CSV_BOM;
  bool first = true;
  for (const std::string& heading : field_statistics_headings()) {
    if (!first) out += ',';
    first = false;
    out += heading;
  }
  out += "\r\n";
  for (const FieldStatisticsLine& line : field_statistics_lines(result)) {
    // The guard runs before the quoting, so its apostrophe lands inside the quotes: a field named
    // =a,b is written as "'=a,b".
    const std::string fields[] = {safe_tabular_text(line.field),
                                  line.type,
                                  std::to_string(line.compared),
                                  std::to_string(line.different),
                                  line.rate,
                                  line.largest,
                                  line.total,
                                  std::to_string(line.left_blank),
                                  std::to_string(line.right_blank)};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
      if (i > 0) out += ',';
      report_detail::append_csv_field(out, fields[i]);
    }
    out += "\r\n";
  }
  file.write(out);
}

std::filesystem::path write_field_statistics(const ComparisonResult& result,
                                             const std::filesystem::path& path) {
  AtomicFileWriter writer(path, AtomicFileWriter::Mode::Binary);
  // The empty tick is enough because the content writer ignores it. If writing throws, commit is
  // not reached.
  report_detail::write_field_statistics_content(result, writer, {});
  return writer.commit();
}

}  // namespace quellbrook
