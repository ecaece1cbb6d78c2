/*
 * Checks what a Progress object passes to its listener and how cancelling it surfaces. Reports go
 * through a recorder that keeps them in order, while a cancel request turns the next check or
 * report into an error. The free functions have to accept a null object too.
 */
#include "quellbrook/base/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "quellbrook/base/errors.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using Calls = std::vector<std::pair<std::string, int>>;

// Stores fractions as whole thousandths, 0.5 as 500, so that integers are compared. The vector is
// captured by reference and must outlive the listener.
Progress::Listener recorder(Calls& calls) {
  return [&calls](std::string_view phase, double fraction) {
    calls.emplace_back(std::string(phase), static_cast<int>(fraction * 1000));
  };
}

TEST(ProgressTest, ListenerHearsEachVisibleStepOnce) {
  Calls calls;
  Progress progress(recorder(calls));
  progress.report(PHASE_READING_LEFT, 0.0);
  progress.report(PHASE_READING_LEFT, 0.0001);  // below one step: not passed on
  progress.report(PHASE_READING_LEFT, 0.5);
  progress.report(PHASE_READING_RIGHT, 0.5);  // a new phase always is
  progress.report(PHASE_READING_RIGHT, 7.0);  // clamped
  // Clamped to 0; a step back from 1000 is passed on as well.
  progress.report(PHASE_READING_RIGHT, -1.0);
  EXPECT_EQ(calls, (Calls{{"reading left", 0},
                          {"reading left", 500},
                          {"reading right", 500},
                          {"reading right", 1000},
                          {"reading right", 0}}));
}

TEST(ProgressTest, CancelFromAnotherThreadStopsTheNextCheckPoint) {
  Progress progress;
  EXPECT_NO_THROW(progress.check());
  // join() returns after cancel() has run, so the checks below depend on no timing.
  std::thread([&progress] { progress.cancel(); }).join();
  EXPECT_TRUE(progress.cancel_requested());
  EXPECT_TRUE(testing::throws_error([&] { progress.check(); }, "CancelledError: Cancelled"));
  EXPECT_TRUE(testing::throws_error([&] { progress.report(PHASE_COMPARING, 0.1); },
                                    "CancelledError: Cancelled"));
}

TEST(ProgressTest, NoProgressObjectMeansNoReportAndNoStop) {
  EXPECT_NO_THROW(report_progress(nullptr, PHASE_COMPARING, 0.5));
  EXPECT_NO_THROW(check_cancelled(nullptr));
}

}  // namespace
}  // namespace quellbrook
