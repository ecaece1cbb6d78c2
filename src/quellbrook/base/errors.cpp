#include "quellbrook/base/errors.h"

#include "quellbrook/platform/platform.h"

#if defined(_MSC_VER)
#define QUELLBROOK_NOINLINE __declspec(noinline)
#else
#define QUELLBROOK_NOINLINE __attribute__((noinline))
#endif

namespace quellbrook {
namespace {

thread_local int trace_pauses = 0;

}  // namespace

ErrorTracePause::ErrorTracePause() noexcept { ++trace_pauses; }
ErrorTracePause::~ErrorTracePause() { --trace_pauses; }

// Kept out of line so that the innermost recorded frame is always this function,
// which is then dropped: the trace starts at the constructor's caller chain.
QUELLBROOK_NOINLINE void Error::capture_trace() noexcept {
  if (trace_pauses > 0) {
    frame_count_ = 0;
    return;
  }
  frame_count_ = platform::capture_backtrace(frames_, MAX_TRACE_FRAMES, 1);
}

std::string error_text(const Error& error) {
  return std::string(error.kind()) + ": " + error.what();
}

std::string message_with_detail(const Error& error) {
  std::string text = error.what();
  if (!error.detail().empty()) text += "\n" + error.detail();
  return text;
}

}  // namespace quellbrook
