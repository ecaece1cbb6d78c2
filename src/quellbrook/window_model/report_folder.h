#pragma once
// The window's view of an output folder: whether it holds the reports of an earlier
// run, where a run goes instead when they are to be kept (the next numbered folder,
// as the command line numbers its report folders), and whether a written report.html
// is small enough for a browser to show.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quellbrook {

// What a folder's report set looked like when it was seen: the size and modification
// time of its report.html and evidence.json (zero for one that is missing). A set the
// window wrote itself keeps its stamp until something else replaces a file of it.
struct ReportSetStamp {
  std::uint64_t html_size = 0;
  std::filesystem::file_time_type html_modified{};
  std::uint64_t evidence_size = 0;
  std::filesystem::file_time_type evidence_modified{};
  friend bool operator==(const ReportSetStamp&, const ReportSetStamp&) = default;
};

// The stamp of the report set in `folder`, or nothing when it holds neither a
// report.html nor an evidence.json (a used_config.json alone is no report set). Reads
// the folder only; throws nothing.
std::optional<ReportSetStamp> report_set_stamp(const std::filesystem::path& folder);

// The first of "{folder}_2", "{folder}_3", ... that does not exist yet. Throws
// nothing; a name whose existence cannot be told counts as taken.
std::filesystem::path numbered_folder(const std::filesystem::path& folder);

// The question asked before a run would replace the reports of an earlier run:
// "The output folder {folder} holds the reports of an earlier run (report.html of
// {time} UTC). Replace them, or keep them and write this run's reports into
// {numbered}?", the time to the minute. Throws nothing.
std::string replace_question(const std::filesystem::path& folder, const ReportSetStamp& stamp,
                             const std::filesystem::path& numbered);

// The largest report.html the window opens in a browser by itself: a page that
// lists more takes a browser minutes and gigabytes to lay out, if it manages at all.
inline constexpr std::uint64_t BROWSER_REPORT_LIMIT = 20'000'000;

// "report.html is 82 MB, more than a browser shows: it was not opened. The Results
// tab holds every record; Open workbook or Write differences-only reports for a file
// to share." for a report of `size` bytes (in decimal megabytes, kilobytes below
// one). Throws nothing.
std::string report_not_opened(std::uint64_t size);

}  // namespace quellbrook
