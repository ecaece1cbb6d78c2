/*
 * Sorts records that may not fit in memory by writing sorted runs to a work file and merging them
 * back through a heap. RunSorter::add gathers records and has write_run sort and append a run when
 * the budget is reached; finish must follow the last add, as it writes the remaining records,
 * finishes the file and merges groups of runs until few enough are left. RunMerge then reads
 * stretches of those runs in one order. run_boundary and stretches_of cut the runs at a common
 * record, so that the parts on either side can be merged separately.
 */
#include "quellbrook/compare/compare_runs.h"

#include <algorithm>
#include <cstring>

#include "quellbrook/base/varint.h"

namespace quellbrook::compare_detail {

namespace {

// A run record: its tie, then the record.
void frame(std::string& out, std::string_view record, std::uint32_t tie) {
  out.clear();
  append_varint(out, tie);
  out += record;
}

// Returns a view into `framed`, so the record is valid only as long as the bytes it was read from.
std::string_view unframe(std::string_view framed, std::uint32_t& tie) {
  const char* at = framed.data();
  tie = static_cast<std::uint32_t>(read_varint(at));
  return framed.substr(static_cast<std::size_t>(at - framed.data()));
}

// The full comparison runs only when both prefix numbers are equal, so the prefixes passed in must
// come from the same order.
int order_of(const RecordOrder& order, const std::uint64_t (&a_prefix)[2], std::string_view a,
             const std::uint64_t (&b_prefix)[2], std::string_view b) {
  if (a_prefix[0] != b_prefix[0]) return a_prefix[0] < b_prefix[0] ? -1 : 1;
  if (a_prefix[1] != b_prefix[1]) return a_prefix[1] < b_prefix[1] ? -1 : 1;
  return order.compare(a, b);
}

}  // namespace

// The order and the folder are held by reference and must outlive the sorter.
RunSorter::RunSorter(const RecordOrder& order, WorkFolder& folder, std::string name,
                     std::size_t budget)
    : order_(order), folder_(folder), name_(std::move(name)), budget_(budget) {}

// Made on first use, so a sorter that is given no records creates no work file.
WorkFile& RunSorter::file() {
  if (!file_) {
    files_.push_back(std::make_unique<WorkFile>(folder_, name_));
    file_ = files_.back().get();
  }
  return *file_;
}

void RunSorter::add(std::string_view record, std::uint32_t tie) {
  const std::size_t held = buffer_.size() + items_.size() * sizeof(Item);
  // An item takes 32 bytes beside its record. With a budget of 1000 and records of 50 bytes,
  // twelve take 984; a thirteenth would make 1066, so the twelve are written first. A record
  // larger than the budget is still taken, alone in its run.
  if (!items_.empty() && held + record.size() + sizeof(Item) > budget_) write_run();
  const std::size_t at = buffer_.size();
  if (at + record.size() > buffer_.capacity()) {
    // Growth doubles the capacity up to the budget, but gives a larger record the room it needs.
    buffer_.reserve(std::max(at + record.size(), std::min(2 * buffer_.capacity() + 4096, budget_)));
  }
  buffer_.resize(at + record.size());
  if (!record.empty()) std::memcpy(buffer_.data() + at, record.data(), record.size());
  Item item{};
  order_.prefix(record, item.prefix);
  // An offset rather than a pointer, because the buffer may move when it grows.
  item.at = at;
  item.size = static_cast<std::uint32_t>(record.size());
  item.tie = tie;
  items_.push_back(item);
  ++records_;
}

void RunSorter::write_run() {
  const char* store = buffer_.data();
  auto view = [store](const Item& item) { return std::string_view(store + item.at, item.size); };
  // std::sort may reorder equal records, so the tie has to settle their order.
  std::sort(items_.begin(), items_.end(), [&](const Item& a, const Item& b) {
    int order = order_of(order_, a.prefix, view(a), b.prefix, view(b));
    return order != 0 ? order < 0 : a.tie < b.tie;
  });
  WorkFile& out = file();
  Run run;
  run.file = &out;
  run.begin = out.size();
  for (const Item& item : items_) {
    // The offset is taken before the append, so it is where the record's frame starts. The first
    // record of a run is always sampled.
    if (run.records % Run::SAMPLE_STEP == 0) run.samples.emplace_back(out.size(), view(item));
    frame(framed_, view(item), item.tie);
    out.append(framed_);
    ++run.records;
  }
  run.end = out.size();
  runs_.push_back(std::move(run));
  // The memory stays for the next run; only its contents go.
  buffer_.resize(0);
  items_.resize(0);
}

void RunSorter::finish(std::size_t fan_in, std::size_t buffer_bytes) {
  if (!items_.empty()) write_run();
  buffer_.release();
  items_.release();
  if (file_) file_->finish();
  // With a fan-in of 1 a pass would leave as many runs as before, and with 0 the step over the
  // groups would not advance.
  fan_in = std::max<std::size_t>(fan_in, 2);
  // Too many runs to merge at once: groups of them become one run each, in a file of
  // their own, until few enough are left.
  while (runs_.size() > fan_in) {
    std::vector<Run> merged;
    auto next = std::make_unique<WorkFile>(folder_, name_ + "." + std::to_string(++passes_));
    // 20 runs with a fan-in of 8 become three, from groups of 8, 8 and 4. A group of one run is
    // copied as well, because the old files are dropped after the pass.
    for (std::size_t first = 0; first < runs_.size(); first += fan_in) {
      const std::size_t last = std::min(runs_.size(), first + fan_in);
      std::vector<Stretch> stretches;
      for (std::size_t i = first; i < last; ++i) {
        stretches.push_back({runs_[i].file, runs_[i].begin, runs_[i].end});
      }
      RunMerge merge(order_, stretches, buffer_bytes);
      Run run;
      run.file = next.get();
      run.begin = next->size();
      std::string_view record;
      std::uint32_t tie = 0;
      while (merge.next(record, tie)) {
        if (run.records % Run::SAMPLE_STEP == 0) run.samples.emplace_back(next->size(), record);
        frame(framed_, record, tie);
        next->append(framed_);
        ++run.records;
      }
      run.end = next->size();
      merged.push_back(std::move(run));
    }
    next->finish();
    runs_ = std::move(merged);
    files_.clear();
    files_.push_back(std::move(next));
    file_ = files_.back().get();
  }
  framed_ = {};
}

RunMerge::RunMerge(const RecordOrder& order, const std::vector<Stretch>& stretches,
                   std::size_t buffer_bytes)
    : order_(order) {
  for (const Stretch& stretch : stretches) {
    if (stretch.begin >= stretch.end) continue;
    Head head;
    head.reader =
        std::make_unique<WorkFileReader>(*stretch.file, stretch.begin, stretch.end, buffer_bytes);
    head.begin = stretch.begin;
    heads_.push_back(std::move(head));
  }
}

bool RunMerge::advance(Head& head) {
  std::string_view framed;
  if (!head.reader->next(framed)) return false;
  head.record = unframe(framed, head.tie);
  order_.prefix(head.record, head.prefix);
  return true;
}

bool RunMerge::less(std::size_t a, std::size_t b) const {
  const Head& x = heads_[a];
  const Head& y = heads_[b];
  int order = order_of(order_, x.prefix, x.record, y.prefix, y.record);
  return order != 0 ? order < 0 : x.tie < y.tie;
}

// Moves an entry down past its lesser child until neither child is less. Both subtrees below `at`
// must already be heaps.
void RunMerge::sift_down(std::size_t at) {
  const std::size_t size = heap_.size();
  for (;;) {
    std::size_t least = at;
    const std::size_t left = 2 * at + 1;
    const std::size_t right = left + 1;
    if (left < size && less(heap_[left], heap_[least])) least = left;
    if (right < size && less(heap_[right], heap_[least])) least = right;
    if (least == at) return;
    std::swap(heap_[at], heap_[least]);
    at = least;
  }
}

bool RunMerge::next(std::string_view& record, std::uint32_t& tie) {
  if (!started_) {
    started_ = true;
    for (std::size_t i = 0; i < heads_.size(); ++i) {
      if (advance(heads_[i])) heap_.push_back(i);
    }
    // Starts at the last entry that has a child: with 5 entries, at 1 and then 0.
    for (std::size_t i = heap_.size() / 2; i-- > 0;) sift_down(i);
  } else if (!heap_.empty()) {
    // The record handed out last stays valid until now: its run moves on only here.
    if (advance(heads_[heap_[0]])) {
      sift_down(0);
    } else {
      // This run is used up, so the last entry of the heap takes its place at the top and sinks
      // from there.
      heap_[0] = heap_.back();
      heap_.pop_back();
      if (!heap_.empty()) sift_down(0);
    }
  }
  if (heap_.empty()) return false;
  const Head& head = heads_[heap_[0]];
  record = head.record;
  tie = head.tie;
  return true;
}

// Heads stay in the list after their run ends, so finished stretches still count.
std::uint64_t RunMerge::bytes_read() const {
  std::uint64_t bytes = 0;
  for (const Head& head : heads_) bytes += head.reader->offset() - head.begin;
  return bytes;
}

// Ties play no part: a record equal to `bound` is not before it, so equal records fall in the
// upper part of every run. With keys 3, 5, 5, 8 and the bound 5, the result is the offset of the
// first 5.
std::uint64_t run_boundary(const RecordOrder& order, const Run& run, std::string_view bound) {
  std::uint64_t bound_prefix[2];
  order.prefix(bound, bound_prefix);
  auto before_bound = [&](std::string_view record) {
    std::uint64_t prefix[2];
    order.prefix(record, prefix);
    return order_of(order, prefix, record, bound_prefix, bound) < 0;
  };
  // From the last sample before the bound on, the records are read one by one.
  std::uint64_t from = run.begin;
  for (const auto& [offset, record] : run.samples) {
    if (!before_bound(record)) break;
    from = offset;
  }
  // With samples at records 0, 1024 and 2048 and the boundary at record 1500, reading starts at
  // 1024.
  WorkFileReader reader(*run.file, from, run.end, 1 << 16);
  for (;;) {
    const std::uint64_t at = reader.offset();
    std::string_view framed;
    if (!reader.next(framed)) return run.end;
    std::uint32_t tie = 0;
    if (!before_bound(unframe(framed, tie))) return at;
  }
}

// `boundaries[i]` belongs to `runs[i]`. A boundary at either end of a run gives an empty stretch,
// which RunMerge skips.
std::vector<Stretch> stretches_of(const std::vector<Run>& runs,
                                  const std::vector<std::uint64_t>& boundaries, bool upper) {
  std::vector<Stretch> stretches;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (upper) {
      stretches.push_back({runs[i].file, boundaries[i], runs[i].end});
    } else {
      stretches.push_back({runs[i].file, runs[i].begin, boundaries[i]});
    }
  }
  return stretches;
}

}  // namespace quellbrook::compare_detail
