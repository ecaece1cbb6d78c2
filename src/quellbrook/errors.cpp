#include "quellbrook/errors.h"

#if defined(_WIN32)
#include <windows.h>
#define QUELLBROOK_NOINLINE __declspec(noinline)
#else
#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define QUELLBROOK_HAVE_BACKTRACE 1
#endif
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
#if defined(_WIN32)
  frame_count_ =
      RtlCaptureStackBackTrace(1, static_cast<DWORD>(MAX_TRACE_FRAMES), frames_, nullptr);
#elif defined(QUELLBROOK_HAVE_BACKTRACE)
  void* raw[MAX_TRACE_FRAMES + 1];
  int count = ::backtrace(raw, static_cast<int>(MAX_TRACE_FRAMES + 1));
  frame_count_ = 0;
  for (int i = 1; i < count; ++i) frames_[frame_count_++] = raw[i];
#else
  frame_count_ = 0;
#endif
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
