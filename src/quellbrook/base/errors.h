#pragma once
// The program's error kinds. Every failure the program reports is one of these,
// carrying a message; "Kind: message" is the one text form written into files.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

namespace quellbrook {

// What the user can change to get past an error, where the code that raises it
// knows: the read options' encoding, the header line or delimiter of a file whose
// header row holds one column, the rule columns, or the sheet. The window and the
// command line each say it in their own words (a dialog field, an option).
enum class Remedy : std::uint8_t { none, encoding, header_line_or_delimiter, columns, sheet };

class Error : public std::runtime_error {
 public:
  // Records the return addresses of the active calls, so that a crash report can
  // show where the error arose. Only raw addresses are kept (names are looked up
  // when a report is written): errors may be thrown once per cell.
  explicit Error(const std::string& message) : std::runtime_error(message) { capture_trace(); }
  // The kind's name, e.g. "InvalidValueError".
  virtual const char* kind() const noexcept = 0;
  const std::string message() const { return what(); }
  // Return addresses from the innermost call outward, as recorded on construction.
  std::span<void* const> trace() const noexcept { return {frames_, frame_count_}; }
  // Further facts for the person who reads the error, such as where in a file it
  // arose; empty when there are none. Shown beside the message on screens and
  // terminals, but never part of the message or of error_text: texts stored in
  // files stay exactly as they are.
  const std::string& detail() const noexcept { return detail_; }
  void set_detail(std::string detail) { detail_ = std::move(detail); }
  // The remedy, and the file it concerns as its path text (path_text of the path the
  // reader was handed), so that a caller reading two files can tell which one.
  Remedy remedy() const noexcept { return remedy_; }
  const std::string& remedy_file() const noexcept { return remedy_file_; }
  void set_remedy(Remedy remedy, std::string file) {
    remedy_ = remedy;
    remedy_file_ = std::move(file);
  }

  static constexpr std::size_t MAX_TRACE_FRAMES = 32;

 private:
  void capture_trace() noexcept;

  void* frames_[MAX_TRACE_FRAMES];
  std::size_t frame_count_ = 0;
  std::string detail_;
  Remedy remedy_ = Remedy::none;
  std::string remedy_file_;
};

// While one of these lives on a thread, errors constructed on that thread record no
// trace. For loops that throw and catch an error per value themselves (a failed
// conversion recorded as a result) and never let it reach a crash report.
class ErrorTracePause {
 public:
  ErrorTracePause() noexcept;
  ~ErrorTracePause();
  ErrorTracePause(const ErrorTracePause&) = delete;
  ErrorTracePause& operator=(const ErrorTracePause&) = delete;
};

#define QUELLBROOK_ERROR_KIND(Name, Base)                             \
  class Name : public Base {                                          \
   public:                                                            \
    explicit Name(const std::string& message = {}) : Base(message) {} \
    const char* kind() const noexcept override { return #Name; }      \
  };

QUELLBROOK_ERROR_KIND(InvalidValueError, Error)
QUELLBROOK_ERROR_KIND(DataFileError, InvalidValueError)
QUELLBROOK_ERROR_KIND(MissingEntryError, Error)
QUELLBROOK_ERROR_KIND(WrongTypeError, Error)
QUELLBROOK_ERROR_KIND(FileSystemError, Error)
QUELLBROOK_ERROR_KIND(AlreadyExistsError, FileSystemError)
QUELLBROOK_ERROR_KIND(NotFoundError, FileSystemError)
QUELLBROOK_ERROR_KIND(ConfigurationError, Error)
QUELLBROOK_ERROR_KIND(CheckFailedError, Error)
// A long call stopped at the caller's request (see Progress); not a failure.
QUELLBROOK_ERROR_KIND(CancelledError, Error)

#undef QUELLBROOK_ERROR_KIND

// "Kind: message"; an error without a message gives "Kind: ".
std::string error_text(const Error& error);

// The message, followed on a new line by the detail when there is one: what error
// boxes show.
std::string message_with_detail(const Error& error);

}  // namespace quellbrook
