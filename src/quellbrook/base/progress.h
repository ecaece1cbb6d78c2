#pragma once
// How a long engine call (reading, comparing, writing reports, a batch) tells its
// caller where it stands, and how the caller asks it to stop. The command line's
// progress line and the window's progress bar and Cancel button both sit on this.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace quellbrook {

// The phases of one comparison and its report set, as the user reads them.
inline constexpr std::string_view PHASE_READING_LEFT = "reading left";
inline constexpr std::string_view PHASE_READING_RIGHT = "reading right";
inline constexpr std::string_view PHASE_COMPARING = "comparing";
// A comparison too large for memory: sorting what was read into work files, then
// merging them back to compare the pairs; these two stand in for "comparing".
inline constexpr std::string_view PHASE_SPILLING = "sorting to disk";
inline constexpr std::string_view PHASE_MERGING = "merging from disk";
inline constexpr std::string_view PHASE_WRITING_REPORTS = "writing reports";

// Shared by a caller and the engine call it hands it to; lives at least as long as
// that call. The engine calls `report` and `check` at check points spread through its
// work (a few milliseconds apart at most), possibly from several of its threads.
class Progress {
 public:
  // Receives the phase and the fraction of it done (0 to 1). Called only when the
  // phase changed or the fraction moved by at least 1/1000, never by two threads at
  // once, and possibly from a thread of the engine's: a window must hand the values
  // over to its own thread. Must not throw.
  using Listener = std::function<void(std::string_view phase, double fraction)>;

  Progress() = default;
  explicit Progress(Listener listener) : listener_(std::move(listener)) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Asks the running call to stop at its next check point. Safe from any thread, at
  // any time, any number of times; a later call sharing this object stops at once.
  void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
  bool cancel_requested() const noexcept { return cancelled_.load(std::memory_order_relaxed); }

  // For the engine: `fraction` (clamped to 0..1) of `phase` is done. Throws
  // CancelledError "Cancelled" once a cancel was requested.
  void report(std::string_view phase, double fraction);
  // For the engine: throws CancelledError "Cancelled" once a cancel was requested.
  void check() const;

 private:
  Listener listener_;
  std::atomic<bool> cancelled_{false};
  std::mutex listener_mutex_;
  std::string last_phase_;
  int last_permille_ = -1;
};

// For calls that may run without a caller's Progress: report and check when given one.
inline void report_progress(Progress* progress, std::string_view phase, double fraction) {
  if (progress) progress->report(phase, fraction);
}
inline void check_cancelled(const Progress* progress) {
  if (progress) progress->check();
}

}  // namespace quellbrook
