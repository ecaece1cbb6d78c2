#pragma once
// Inside the compare unit: sorting more records than memory holds. Records are
// gathered in memory up to a budget, sorted, and written to a work file as a sorted
// run; the runs are then merged back into one order, a stretch of each at a time if
// need be, so that two threads can each merge a part of the order. A comparison too
// large for memory sorts each side's keys this way, the repeated keys by where they
// first repeat, and rows by the text of their keys.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/base/big_array.h"
#include "quellbrook/base/work_files.h"

namespace quellbrook::compare_detail {

// An order of records. `prefix` gives the first sixteen bytes of a record's place
// in it as two big-endian numbers: records whose prefixes differ are ordered by
// them. `compare` orders two records whose prefixes are equal (negative, zero or
// positive). Records it finds equal keep the order of their ties.
class RecordOrder {
 public:
  virtual ~RecordOrder() = default;
  virtual void prefix(std::string_view record, std::uint64_t (&out)[2]) const = 0;
  virtual int compare(std::string_view a, std::string_view b) const = 0;
};

// One sorted run: a stretch of a work file, with every SAMPLE_STEP-th record kept
// beside it (its offset and bytes), to find where a part of the order starts.
struct Run {
  static constexpr std::uint64_t SAMPLE_STEP = 1024;
  const WorkFile* file = nullptr;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint64_t records = 0;
  std::vector<std::pair<std::uint64_t, std::string>> samples;
};

// A stretch of a run that a merge reads.
struct Stretch {
  const WorkFile* file = nullptr;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// Sorts records into runs of a work file of its own.
class RunSorter {
 public:
  // Runs take at most `budget` bytes of memory while they are gathered (a run holds
  // one record at least). `name` names the work file in `folder`.
  RunSorter(const RecordOrder& order, WorkFolder& folder, std::string name, std::size_t budget);

  // Adds a record with its tie (the order among records the order finds equal).
  // May sort and write a run first. Throws FileSystemError.
  void add(std::string_view record, std::uint32_t tie);
  // Sorts and writes what is left, gives the memory back, and merges runs together
  // until at most `fan_in` are left. Throws FileSystemError.
  void finish(std::size_t fan_in, std::size_t buffer_bytes);

  const std::vector<Run>& runs() const { return runs_; }
  std::uint64_t records() const { return records_; }
  // The bytes written into runs so far.
  std::uint64_t bytes() const { return file_ ? file_->size() : 0; }

 private:
  struct Item {
    std::uint64_t prefix[2];
    std::uint64_t at;    // where the record starts in the buffer
    std::uint32_t size;  // its bytes
    std::uint32_t tie;
  };
  void write_run();
  WorkFile& file();

  const RecordOrder& order_;
  WorkFolder& folder_;
  std::string name_;
  std::size_t budget_;
  BigBuffer buffer_;
  BigArray<Item> items_;
  std::vector<std::unique_ptr<WorkFile>> files_;  // the runs' files, the last one current
  WorkFile* file_ = nullptr;
  std::vector<Run> runs_;
  std::uint64_t records_ = 0;
  int passes_ = 0;  // merges of runs into fewer
  std::string framed_;
};

// The records of several stretches of runs, merged into one order.
class RunMerge {
 public:
  RunMerge(const RecordOrder& order, const std::vector<Stretch>& stretches,
           std::size_t buffer_bytes);

  // The next record in order with its tie; valid until the next call. False at the end.
  // Throws FileSystemError.
  bool next(std::string_view& record, std::uint32_t& tie);
  // The bytes read so far, of all stretches.
  std::uint64_t bytes_read() const;

 private:
  struct Head {
    std::unique_ptr<WorkFileReader> reader;
    std::string_view record;
    std::uint32_t tie = 0;
    std::uint64_t prefix[2] = {0, 0};
    std::uint64_t begin = 0;
  };
  bool advance(Head& head);
  bool less(std::size_t a, std::size_t b) const;
  void sift_down(std::size_t at);

  const RecordOrder& order_;
  std::vector<Head> heads_;
  std::vector<std::size_t> heap_;  // indices of heads_ with a record, least first
  bool started_ = false;
};

// Where in `run` the records that `order` puts at or after `bound` start.
std::uint64_t run_boundary(const RecordOrder& order, const Run& run, std::string_view bound);

// The stretches of `runs` before (`upper` false) or from (true) the offsets given.
std::vector<Stretch> stretches_of(const std::vector<Run>& runs,
                                  const std::vector<std::uint64_t>& boundaries, bool upper);

}  // namespace quellbrook::compare_detail
