/*
 * Judges an output folder by the sizes and times of its two report files, finds a free numbered
 * name beside it, and words the question and the notice shown to the user. Stamps compare by
 * value, so two taken at different moments tell whether either file changed.
 */
#include "quellbrook/window_model/report_folder.h"

#include <algorithm>
#include <chrono>

#include "quellbrook/base/fileio.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;

// The outputs are assigned only after both queries succeed, so on failure they keep the caller's
// zeros. A directory with the file's name does not count.
bool stamp_file(const fs::path& file, std::uint64_t& size, fs::file_time_type& modified) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return false;
  std::uintmax_t bytes = fs::file_size(file, error);
  if (error) return false;
  fs::file_time_type time = fs::last_write_time(file, error);
  if (error) return false;
  size = bytes;
  modified = time;
  return true;
}

// "2026-03-31 17:02": a file time in UTC to the minute.
std::string minute_text(fs::file_time_type time) {
  std::string stamp = utc_timestamp(std::chrono::file_clock::to_sys(time));
  // Seconds are cut, not rounded: 17:02:59 still reads 17:02.
  return stamp.substr(0, 10) + " " + stamp.substr(11, 5);
}

}  // namespace

std::optional<ReportSetStamp> report_set_stamp(const fs::path& folder) {
  ReportSetStamp stamp;
  const bool html = stamp_file(folder / "report.html", stamp.html_size, stamp.html_modified);
  const bool evidence =
      stamp_file(folder / "evidence.json", stamp.evidence_size, stamp.evidence_modified);
  if (!html && !evidence) return std::nullopt;
  return stamp;
}

fs::path numbered_folder(const fs::path& folder) {
  // "out/" names the folder "out": the number goes after its last name.
  fs::path base = folder.has_filename() ? folder : folder.parent_path();
  for (int n = 2;; ++n) {
    fs::path candidate = base;
    // Appends to the name itself; the / operator would give "out/_2" instead of "out_2".
    candidate += "_" + std::to_string(n);
    std::error_code error;
    // exists follows links and reports a broken one as absent, which is_symlink then catches.
    // `error` is tested between the two calls, while it still holds the outcome of exists.
    const bool taken = fs::exists(candidate, error) || error || fs::is_symlink(candidate, error);
    if (!taken) return candidate;
  }
}

std::string replace_question(const fs::path& folder, const ReportSetStamp& stamp,
                             const fs::path& numbered) {
  std::string written;
  // Size alone cannot tell a missing page from an empty one, so a modification time that is set
  // also counts as present.
  if (stamp.html_size > 0 || stamp.html_modified != fs::file_time_type{}) {
    written = " (report.html of " + minute_text(stamp.html_modified) + " UTC)";
  } else {
    written = " (evidence.json of " + minute_text(stamp.evidence_modified) + " UTC)";
  }
  return "The output folder " + path_text(folder) + " holds the reports of an earlier run" +
         written + ". Replace them, or keep them and write this run's reports into " +
         path_text(numbered) + "?";
}

std::string report_not_opened(std::uint64_t size) {
  // In decimal units, as file managers count, rounded to the nearest; a page below a
  // megabyte is counted in kilobytes.
  constexpr std::uint64_t MEGABYTE = 1'000'000;
  constexpr std::uint64_t KILOBYTE = 1'000;
  // Adding half a unit rounds to the nearest: 82,400,000 bytes give 82 MB. 300 bytes would round
  // to 0 and are raised to 1 KB.
  const std::string amount =
      size >= MEGABYTE
          ? std::to_string((size + MEGABYTE / 2) / MEGABYTE) + " MB"
          : std::to_string(std::max<std::uint64_t>(1, (size + KILOBYTE / 2) / KILOBYTE)) + " KB";
  return "report.html is " + amount +
         ", more than a browser shows: it was not opened. The Results tab holds every record; "
         "Open workbook or Write differences-only reports for a file to share.";
}

}  // namespace quellbrook
