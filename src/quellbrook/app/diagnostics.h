#pragma once
// Local crash reports: one pretty JSON file per unexpected failure, saying what
// failed, where it arose and in which environment. Nothing is sent anywhere.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "quellbrook/base/json.h"

namespace quellbrook {

inline constexpr const char* PRIVACY_NOTE =
    "Diagnostic data may contain local file paths from error messages, but Quellbrook does "
    "not collect source-file contents.";

// The environment description, in this order: product, version, frozen, runtime,
// platform, os_name, executable.
JsonObject diagnostic_context();

// The environment description's runtime: one line naming the language standard, the
// compiler and the C++ library the program was built with.
std::string runtime_description();

// One reading of the clock: the UTC timestamp (YYYY-MM-DDTHH:MM:SS[.ffffff]+00:00)
// and the compact stamp of its second (YYYYMMDDTHHMMSSZ).
struct UtcStamp {
  std::string timestamp;
  std::string compact;
};
UtcStamp utc_stamp();

// What a report says about an error. The program's own kinds give their kind name;
// any other exception the name of its C++ type (for example "std::bad_alloc"), or
// "UnknownError" where the type cannot be told. The traceback lists, innermost
// cause first, each error's recorded calls and its "Kind: message" line, so that the
// text ends with the reported error's kind and message.
struct ErrorDescription {
  std::string type;
  std::string message;
  std::string traceback;
};
ErrorDescription describe_error(const std::exception_ptr& error);

// The error in the program's own terms, for reports and screens: running out of
// memory (std::bad_alloc) becomes InvalidValueError "Not enough memory to go on";
// any other error comes back as it is.
std::exception_ptr in_program_terms(const std::exception_ptr& error);

// Writes "crash_{stamp}.json" into `root` (default: diagnostics_dir()), creating the
// folder first, and returns its path. When a report of the same second exists
// already, the new one is named "crash_{stamp}_2.json", "_3" and so on, so that no
// report replaces another. `context` is written in the order given; none and an
// empty one both give {}. Throws FileSystemError when the folder cannot be created
// or the file cannot be written.
std::filesystem::path write_crash_report(const std::exception_ptr& error,
                                         const JsonObject& context = {},
                                         const std::optional<std::filesystem::path>& root = {});

}  // namespace quellbrook
