// report.html: a self-contained page of nine lines with an inline style sheet.

#include "quellbrook/base/fileio.h"
#include "quellbrook/base/text.h"
#include "quellbrook/report/report.h"
#include "quellbrook/report/report_detail.h"

namespace quellbrook {
namespace {

// Builds the report page as text in the buffer of one BufferedOutput, from the verdict and counts
// down to the row table and the optional tables after it. write_html creates the file writer,
// write_html_content fills it, and the commit follows once the content is complete. The helpers
// append to the same buffer, so the order of the calls is the order of the page. Table cells are
// matched to their headings by position alone.
constexpr const char* STYLE_SHEET =
    "body{font-family:Segoe UI,Arial,sans-serif;margin:32px;color:#1f2328}"
    "table{border-collapse:collapse;width:100%;margin-top:18px}"
    "th,td{border:1px solid #d0d7de;padding:7px;text-align:left;vertical-align:top}"
    "th{background:#f6f8fa}"
    ".pass{font-weight:700}"
    ".fail{font-weight:700}"
    ".summary{display:flex;gap:12px;flex-wrap:wrap}"
    ".card{border:1px solid #d0d7de;border-radius:6px;padding:10px 14px}"
    ".mono{font-family:Consolas,monospace}"
    ".meta{color:#57606a}";

// Adds the tags and escapes nothing: a caller must pass text that is already escaped or plain,
// such as a number. A raw "a<b" would reach the page as markup.
void append_cell(std::string& out, std::string_view escaped_content) {
  out += "<td>";
  out += escaped_content;
  out += "</td>";
}

// Values from the compared files go through html_value: one that could reorder the
// text around it (a right-to-left override, say) is isolated in <bdi>, so that
// "100 → 250" never shows as "052 → 001". Every other value keeps its bytes.
// A value from a compared file as html_value writes it, a piece at a time.
void append_value(report_detail::BufferedOutput& output, const CellValue& value) {
  // Null for a value that is not a text; such a value is written whole from its cell_text form.
  const auto* text = std::get_if<std::string>(&value);
  if (text == nullptr) {
    output.buffer() += html_value(cell_text(value));
    return;
  }
  // Decided once on the whole text, since the pieces are escaped one by one and a single <bdi>
  // pair has to enclose them all. That is why the pieces take html_escape and not html_value.
  const bool isolated = needs_bidi_isolation(*text);
  if (isolated) output.buffer() += "<bdi>";
  output.append_in_pieces(
      *text, [](std::string& buffer, std::string_view piece) { buffer += html_escape(piece); });
  if (isolated) output.buffer() += "</bdi>";
}

// The two values come as parameters because the listing does not copy them into the record: for a
// difference, record.left_value and record.right_value are not the values to show.
void append_table_row(report_detail::BufferedOutput& output, const ResultRecord& record,
                      const CellValue& left, const CellValue& right) {
  std::string& out = output.buffer();
  out += "<tr>";
  append_cell(out, html_value(record.key));
  append_cell(out, to_text(record.status));
  append_cell(out, html_escape(report_detail::record_row_text(record.left_row)));
  append_cell(out, html_escape(report_detail::record_row_text(record.right_row)));
  // A difference shows "field: left → right"; every other record shows its note.
  if (!record.field.empty()) {
    out += "<td>" + html_value(record.field) + ": ";
    // Writes through output into the same string as out, so the value lands between the tags added
    // here.
    append_value(output, left);
    out += " \u2192 ";
    append_value(output, right);
    out += "</td>";
  } else {
    append_cell(out, html_value(record.note));
  }
  // One cell per heading of extra_headings, in the same order. Two context columns and a review
  // give 2 * 2 + 4 = 8 cells after the five fixed ones.
  for (const CellValue& value : record.extra) append_cell(out, html_value(cell_text(value)));
  out += "</tr>";
}

// The field statistics, as a table of their own after the row results.
void append_field_statistics(std::string& out, const ComparisonResult& result) {
  out += "<h2>Fields</h2><table><thead><tr>";
  for (const std::string& heading : field_statistics_headings()) {
    out += "<th>" + html_escape(heading) + "</th>";
  }
  out += "</tr></thead><tbody>";
  for (const report_detail::FieldStatisticsLine& line :
       report_detail::field_statistics_lines(result)) {
    out += "<tr>";
    // These nine cells must keep the order of field_statistics_headings(); a cell added or moved
    // here needs the same change there.
    append_cell(out, html_value(line.field));
    append_cell(out, html_escape(line.type));
    append_cell(out, std::to_string(line.compared));
    append_cell(out, std::to_string(line.different));
    append_cell(out, line.rate);
    append_cell(out, line.largest);
    append_cell(out, line.total);
    append_cell(out, std::to_string(line.left_blank));
    append_cell(out, std::to_string(line.right_blank));
    out += "</tr>";
  }
  out += "</tbody></table>\n";
}

// The group records, as a table of their own after the row results.
void append_groups(std::string& out, const ComparisonResult& result) {
  out += "<h2>Groups</h2><p>" + html_escape(group_verdict_line(result)) + "</p><table><thead><tr>";
  for (const std::string& heading : group_headings(result)) {
    out += "<th>" + html_value(heading) + "</th>";
  }
  out += "</tr></thead><tbody>";
  for (const std::vector<std::string>& line : group_lines(result)) {
    out += "<tr>";
    for (const std::string& cell : line) append_cell(out, html_value(cell));
    out += "</tr>";
  }
  out += "</tbody></table>\n";
}

// With a review register: the register, how many records each review status has,
// and how many open differences each ageing bucket holds.
void append_cards(std::string& out, const Counts& counts) {
  for (const auto& [name, count] : counts) {
    out +=
        "<div class='card'>" + html_escape(name) + ": <b>" + std::to_string(count) + "</b></div>";
  }
  // Closes the summary div that append_review opened before the call, also when there are no
  // counts.
  out += "</div>\n";
}

void append_review(std::string& out, const ResultReview& review) {
  out += "<h2>Review</h2><p class='mono'>Register: " + html_value(path_text(review.register_file)) +
         "</p>\n<div class='summary'>";
  append_cards(out, review.counts);
  // The open differences by how many days they have been open.
  if (review.ageing.empty()) return;
  out += "<p>Open differences by age in days</p>\n<div class='summary ageing'>";
  append_cards(out, review.ageing);
}

}  // namespace

// Leaves the commit to the caller, which owns the file writer.
void report_detail::write_html_content(const ComparisonResult& result, AtomicFileWriter& file,
                                       const WriterTick& tick) {
  report_detail::BufferedOutput output(file);
  // This reference stays in use across the flushes below, so a flush must empty the string and not
  // replace it.
  std::string& out = output.buffer();
  bool passed = result.passed();

  out +=
      "<!doctype html><html><head><meta charset='utf-8'><title>Quellbrook Report</title><style>\n";
  out += "    ";
  out += STYLE_SHEET;
  out += "\n    </style></head><body>\n";
  out += "<h1>Quellbrook Report</h1><p>Overall: <span class='";
  // Each literal first ends the class attribute opened above: a passed result gives <span
  // class='pass'>PASS.
  out += passed ? "pass'>PASS" : "fail'>FAIL";
  out += "</span></p>\n";
  // An empty line means there is nothing to report, and the paragraph is left out; scope, sources
  // and balance below follow the same rule.
  if (std::string allowance = allowance_line(result); !allowance.empty()) {
    out += "<p class='allowance'>" + html_escape(allowance) + "</p>\n";
  }
  out += "<p class='meta'>Generated UTC: " + html_escape(utc_timestamp()) + "</p>\n";
  out += "<p class='mono'>Left: " + html_value(path_text(result.left_file)) +
         "<br>Right: " + html_value(path_text(result.right_file)) + "</p>\n";

  out += "<div class='summary'>";
  // Sorted here, while the JSON report keeps the order in which the statuses first appear.
  for (const auto& [name, count] : report_detail::sorted_counts(result)) {
    out +=
        "<div class='card'>" + html_escape(name) + ": <b>" + std::to_string(count) + "</b></div>";
  }
  out += "</div>\n";
  if (result.review) append_review(out, *result.review);
  if (std::vector<std::string> scopes = scope_lines(result); !scopes.empty()) {
    out += "<h2>Scope</h2>";
    for (const std::string& line : scopes) out += "<p class='scope'>" + html_value(line) + "</p>";
    out += "\n";
  }
  if (std::vector<std::string> sources = source_lines(result); !sources.empty()) {
    out += "<h2>Sources</h2>";
    for (const std::string& line : sources) out += "<p class='mono'>" + html_value(line) + "</p>";
    out += "\n";
  }
  if (std::string balance = balance_line(result); !balance.empty()) {
    out += "<h2>Sets</h2><p class='scope'>" + html_value(balance) + "</p>\n";
  }

  // Five fixed headings for the five cells that append_table_row writes before the extra ones.
  out +=
      "<h2>Row results</h2><table><thead><tr><th>Key</th><th>Status</th><th>Left row</th>"
      "<th>Right row</th><th>Detail</th>";
  for (const std::string& heading : extra_headings(result)) {
    out += "<th>" + html_value(heading) + "</th>";
  }
  out += "</tr></thead><tbody>";
  // The total must use the same filter as the loop below. With 10 records, 7 of them matches that
  // the config does not list, both give 3.
  report_detail::StepCounter counter(tick, report_detail::listed_record_count(result));
  report_detail::for_each_listed_record(
      result, [&](const ResultRecord& record, const CellValue& left, const CellValue& right) {
        append_table_row(output, record, left, right);
        // Offered after each whole row, so a long table need not be held in memory to its end.
        output.maybe_flush();
        counter.step();
      });
  out += "</tbody></table>\n";
  if (result.config && result.config->field_statistics) append_field_statistics(out, result);
  if (result.config && result.config->groups) append_groups(out, result);
  out += "</body></html>";
  // Hands over what is still buffered; without it the end of the page would be missing when the
  // caller commits.
  output.flush();
}

std::filesystem::path write_html(const ComparisonResult& result,
                                 const std::filesystem::path& path) {
  AtomicFileWriter writer(path, AtomicFileWriter::Mode::Text);
  // The empty braces pass an empty tick. If this call throws, the commit below is not reached.
  report_detail::write_html_content(result, writer, {});
  return writer.commit();
}

}  // namespace quellbrook
