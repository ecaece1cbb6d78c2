/*
 * Turns a finished batch into display texts: a heading for the whole run, and one line per job in
 * which an error's message takes the place of the counts.
 */
#include "quellbrook/window_model/batch_lines.h"

#include <algorithm>

#include "quellbrook/base/fileio.h"

namespace quellbrook {

std::string batch_heading(const BatchResult& result) {
  const std::size_t jobs = result.jobs.size();
  return batch_status_text(result) + "\n" + std::to_string(jobs) + (jobs == 1 ? " job" : " jobs") +
         "; the summary and the job folders are in " + path_text(result.output_root);
}

std::vector<BatchJobLine> batch_job_lines(const BatchResult& result) {
  std::vector<BatchJobLine> lines;
  for (const BatchJobResult& job : result.jobs) {
    BatchJobLine line{
        job.name, std::string(to_text(job.status)), {}, path_text(job.output_dir), job.passed()};
    if (job.status == JobStatus::error) {
      line.outcome = job.error;
      if (!job.error_detail.empty()) line.outcome += " (" + job.error_detail + ")";
    } else {
      // By name, as the status line of a single run gives them.
      Counts counts = job.counts;
      // Sorts a copy, so the result keeps its own order: counts of 2 for b and 1 for a read "a=1,
      // b=2". A job without counts gets an empty outcome.
      std::stable_sort(counts.begin(), counts.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [name, count] : counts) {
        line.outcome += (line.outcome.empty() ? "" : ", ") + name + "=" + std::to_string(count);
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace quellbrook
