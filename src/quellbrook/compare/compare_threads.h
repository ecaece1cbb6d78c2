#pragma once
// Inside the compare unit: the second thread a comparison works with, and the state
// its threads share. A comparison uses two threads at most (the caller's and one
// more), ends every thread it starts before it returns or throws, and reports
// progress from the caller's thread alone, so a listener hears the phases in order.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "quellbrook/base/progress.h"

namespace quellbrook::compare_detail {

// Thrown inside a thread that was told to give up because the other one failed; the
// other thread's error is the one reported, so this never leaves the comparison.
struct Abandoned {};

// What the threads of one comparison share: the caller's Progress for cancel checks,
// the order to give up, how far each side's reading has come, and the hand-over of
// the right side's header row.
class Watch {
 public:
  explicit Watch(Progress* progress) : progress_(progress) {}

  Progress* progress() const { return progress_; }

  // Throws CancelledError after a cancel request and Abandoned after abandon(). Cheap:
  // called every few thousand rows by every thread.
  void check() const {
    check_cancelled(progress_);
    if (abandoned_.load(std::memory_order_relaxed)) throw Abandoned{};
  }

  // Tells every thread to stop at its next check, and wakes one that waits below.
  void abandon() {
    {
      std::lock_guard lock(mutex_);
      abandoned_.store(true, std::memory_order_relaxed);
    }
    changed_.notify_all();
  }

  // Reading progress of a side (0 left, 1 right), as a fraction of its work.
  void set_read(int side, double fraction) {
    read_[side].store(fraction, std::memory_order_relaxed);
  }
  double read(int side) const { return read_[side].load(std::memory_order_relaxed); }

  // The right side's thread: its header row is read (or failed: the thread then
  // ends). Waits for the caller's verdict on both header rows: true to go on
  // reading, false to stop.
  bool header_read_then_wait() {
    std::unique_lock lock(mutex_);
    header_read_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return verdict_.has_value() || abandoned_.load(); });
    return verdict_.value_or(false) && !abandoned_.load();
  }

  // The caller: waits until the right side has read its header row or its thread has
  // ended (`ended` tells), calling `tick` every few milliseconds meanwhile.
  void wait_for_header(const std::function<bool()>& ended, const std::function<void()>& tick) {
    std::unique_lock lock(mutex_);
    while (!header_read_ && !ended()) {
      changed_.wait_for(lock, TICK);
      lock.unlock();
      tick();
      lock.lock();
    }
  }

  // The caller's verdict on both header rows.
  void decide(bool go_on) {
    {
      std::lock_guard lock(mutex_);
      verdict_ = go_on;
    }
    changed_.notify_all();
  }

  // Wakes the caller waiting for a thread's end.
  void notify() {
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }

  // The caller: waits until `done` holds, calling `tick` every few milliseconds.
  void wait_until(const std::function<bool()>& done, const std::function<void()>& tick) {
    std::unique_lock lock(mutex_);
    while (!done()) {
      changed_.wait_for(lock, TICK);
      lock.unlock();
      tick();
      lock.lock();
    }
  }

 private:
  static constexpr std::chrono::milliseconds TICK{20};

  Progress* progress_;
  std::atomic<bool> abandoned_{false};
  std::atomic<double> read_[2] = {0.0, 0.0};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool header_read_ = false;
  std::optional<bool> verdict_;
};

// Runs one task on a thread of its own while the caller goes on. When the system
// gives no thread, the task runs on the caller's thread in wait() instead, so a
// comparison never fails for want of threads. The destructor of a helper that was
// not waited for abandons the comparison's work and joins the thread: no thread
// outlives the call that started it, on any path.
class HelperThread {
 public:
  HelperThread(Watch& watch, std::function<void()> task) : watch_(watch) { start(std::move(task)); }
  // A helper whose task is given later, for tasks that need to know their helper.
  explicit HelperThread(Watch& watch) : watch_(watch) {}

  // Starts the task; once only.
  void start(std::function<void()> task) {
    task_ = std::move(task);
    // Known before the thread starts, so the task itself may ask.
    threaded_ = true;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: the task runs later on the caller's thread.
      threaded_ = false;
    }
  }
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  ~HelperThread() {
    if (thread_.joinable()) {
      if (!waited_) watch_.abandon();
      thread_.join();
    }
  }

  // False when the task was left to run on the caller's thread in wait().
  bool running() const { return threaded_; }
  bool ended() const { return ended_.load(std::memory_order_acquire); }

  // Waits for the task to end, calling `tick` every few milliseconds meanwhile (a
  // tick may throw: the destructor then stops and joins the thread). Returns the
  // task's exception, or null.
  std::exception_ptr wait(const std::function<void()>& tick = {}) {
    if (!thread_.joinable()) {
      if (!ended()) run();
    } else {
      watch_.wait_until([this] { return ended(); }, tick ? tick : [] {});
      thread_.join();
    }
    waited_ = true;
    return error_;
  }

 private:
  void run() {
    try {
      task_();
    } catch (...) {
      error_ = std::current_exception();
    }
    ended_.store(true, std::memory_order_release);
    watch_.notify();
  }

  Watch& watch_;
  std::function<void()> task_;
  std::thread thread_;
  bool threaded_ = false;
  std::exception_ptr error_;
  std::atomic<bool> ended_{false};
  bool waited_ = false;
};

}  // namespace quellbrook::compare_detail
