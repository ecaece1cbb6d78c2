#pragma once
// A batch run from the window, as its Batch tab lists it: the verdict and where the
// summary and the job folders went, then one line per job with its outcome.

#include <string>
#include <vector>

#include "quellbrook/batch/batch.h"

namespace quellbrook {

struct BatchJobLine {
  std::string name;
  std::string status;   // "PASS", "FAIL" or "ERROR"
  std::string outcome;  // the counts sorted by name, or the error's message and detail
  std::string folder;   // the job's report folder
  bool passed = false;
  friend bool operator==(const BatchJobLine&, const BatchJobLine&) = default;
};

// The heading of the Batch tab: the batch's status line, then "{n} jobs; the summary
// and the job folders are in {output root}". Throws nothing.
std::string batch_heading(const BatchResult& result);

// One line per job, in the batch's order. Throws nothing.
std::vector<BatchJobLine> batch_job_lines(const BatchResult& result);

}  // namespace quellbrook
