/*
 * Turns an exception into readable text and into a JSON report on disk. write_crash_report drives
 * the work: it makes the folder, reads the clock once, lets describe_error walk the chain of
 * nested causes, adds the result to diagnostic_context and claims a free file name before it
 * writes. Each link of the chain is taken apart by describe_one, which rethrows the exception to
 * learn its type. in_program_terms stands apart and is not applied here, so a caller that wants
 * its wording must pass the error through it first.
 */
#include "quellbrook/app/diagnostics.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string_view>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "quellbrook/app/paths.h"
#include "quellbrook/app/product_config.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/version.h"
#include "quellbrook/platform/platform.h"

#if defined(__GNUC__) || defined(__clang__)
#include <cxxabi.h>
#define QUELLBROOK_HAVE_CXXABI 1
#endif

namespace fs = std::filesystem;

namespace quellbrook {
namespace {

// Causes nested deeper than this are left out of a report.
constexpr int MAX_CAUSES = 16;

std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

std::string demangled(const char* name) {
#ifdef QUELLBROOK_HAVE_CXXABI
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free once it is copied. When it
  // fails, the name comes back as given.
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status == 0 && readable != nullptr) {
    std::string out = readable;
    std::free(readable);
    return out;
  }
#endif
  return name;
}

std::string hex(std::uintptr_t value) {
  // Room for "0x", two digits per byte and the closing NUL: 19 characters for an 8-byte address.
  char buffer[2 + 2 * sizeof(value) + 1];
  std::snprintf(buffer, sizeof buffer, "0x%jx", static_cast<std::uintmax_t>(value));
  return buffer;
}

// "function+0xoffset in module (+0xoffset)". Names come from the dynamic symbol
// table, so a function without an exported name shows as the nearest exported
// one plus an offset; the module offset always locates the call exactly.
std::string frame_text(void* address) {
  auto at = reinterpret_cast<std::uintptr_t>(address);
  std::optional<platform::CodeLocation> location = platform::locate_code(address);
  if (!location) return hex(at);
  std::string text = location->symbol.empty()
                         ? std::string("??")
                         : demangled(location->symbol.c_str()) + "+" + hex(location->symbol_offset);
  text += " in " + location->module + " (+" + hex(location->module_offset) + ")";
  return text;
}

// Gives a useful answer only while an exception is being handled, so it must be called from inside
// a catch block, as describe_one does.
std::string current_exception_type_name() {
#ifdef QUELLBROOK_HAVE_CXXABI
  if (const std::type_info* type = abi::__cxa_current_exception_type()) {
    return demangled(type->name());
  }
#endif
  return "UnknownError";
}

struct Described {
  std::string type;
  std::string message;
  std::string trace;  // the call lines, possibly empty
  std::exception_ptr cause;
};

// The first matching handler wins, so Error stands before std::exception to keep its kind and
// recorded calls. Something thrown that is neither has a type name but an empty message.
Described describe_one(const std::exception_ptr& error) {
  Described out;
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    out.type = e.kind();
    out.message = e.what();
    std::size_t index = 0;
    for (void* address : e.trace()) {
      out.trace += "  #" + std::to_string(index++) + " " + frame_text(address) + "\n";
    }
  } catch (const std::exception& e) {
    out.type = demangled(typeid(e).name());
    out.message = e.what();
  } catch (...) {
    out.type = current_exception_type_name();
  }
  // A second rethrow is needed because std::throw_with_nested throws an object with two bases, and
  // the handlers above have already matched it by the other one. An error without a nested part
  // ends in the empty handler and leaves the cause null, which ends the chain.
  try {
    std::rethrow_exception(error);
  } catch (const std::nested_exception& nested) {
    out.cause = nested.nested_ptr();
  } catch (...) {
  }
  return out;
}

std::string platform_text() { return one_line(platform::os_description()); }

// Opens `path` only when no file of that name exists, so that two reports of the
// same second never share a name. False when the name is taken.
bool reserve_name(const fs::path& path) {
  // Mode "wx" creates the file or fails if it exists, in one step. Success leaves an empty file
  // that holds the name until the report is written.
  std::FILE* file = platform::open_stdio_file(path, "wx");
  if (file == nullptr) {
    // Only a taken name gives false. Other failures must throw, since the caller would otherwise
    // try number after number without end.
    if (errno == EEXIST) return false;
    throw FileSystemError("Cannot write " + path_text(path) + ": " +
                          std::generic_category().message(errno));
  }
  std::fclose(file);
  return true;
}

}  // namespace

std::string runtime_description() {
  std::string text = "C++ " + std::to_string(__cplusplus);
#if defined(__clang__)
  std::string clang = __clang_version__;
  while (!clang.empty() && clang.back() == ' ') clang.pop_back();  // it ends in a blank
  text += ", Clang " + clang;
#elif defined(__GNUC__)
  text += ", GCC " __VERSION__;
#elif defined(_MSC_VER)
  text += ", MSVC " + std::to_string(_MSC_FULL_VER);
#endif
#if defined(__GLIBCXX__)
  // Asked separately from the compiler, because Clang can build against either library.
  text += ", libstdc++ " + std::to_string(__GLIBCXX__);
#elif defined(_LIBCPP_VERSION)
  text += ", libc++ " + std::to_string(_LIBCPP_VERSION);
#endif
  return one_line(text);
}

UtcStamp utc_stamp() {
  auto now = std::chrono::system_clock::now();
  // Rounded down first, as to_time_t may round either way. A reading at 59.9 seconds gives 59 in
  // the compact stamp, the same second as in the full timestamp.
  std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
  std::tm parts = platform::utc_calendar(seconds);
  char compact[32];
  std::strftime(compact, sizeof compact, "%Y%m%dT%H%M%SZ", &parts);
  return {utc_timestamp(now), compact};
}

JsonObject diagnostic_context() {
  // A report must not fail for want of the program's own path.
  fs::path executable;
  try {
    executable = executable_path();
  } catch (const FileSystemError&) {
  }
  JsonObject members;
  members.emplace_back("product", PRODUCT_NAME);
  members.emplace_back("version", VERSION);
  // With no known path the program is reported as packaged.
  members.emplace_back("frozen", executable.empty() || is_frozen(executable));
  members.emplace_back("runtime", runtime_description());
  members.emplace_back("platform", platform_text());
  members.emplace_back("os_name", platform::os_family());
  members.emplace_back("executable", path_text(executable));
  return members;
}

ErrorDescription describe_error(const std::exception_ptr& error) {
  std::vector<Described> chain;
  // The size is tested before each addition, so the chain holds at most 17 entries: the reported
  // error and 16 causes. A null pointer gives an empty chain, answered below with fixed text.
  for (std::exception_ptr at = error; at && static_cast<int>(chain.size()) <= MAX_CAUSES;) {
    chain.push_back(describe_one(at));
    at = chain.back().cause;
  }
  ErrorDescription out;
  if (chain.empty()) return {"UnknownError", "", "UnknownError: "};
  out.type = chain.front().type;
  out.message = chain.front().message;
  // Innermost cause first, so that the text ends with the reported error.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    // For an error B caused by A the text runs: A's calls, "A: message", this sentence, B's calls,
    // "B: message".
    if (it != chain.rbegin()) out.traceback += "\n\nThe error above caused the following one:\n\n";
    if (it->trace.empty()) {
      out.traceback += "No calls were recorded for this error.\n";
    } else {
      out.traceback += "Calls, innermost first:\n" + it->trace;
    }
    out.traceback += it->type + ": " + it->message;
  }
  return out;
}

std::exception_ptr in_program_terms(const std::exception_ptr& error) {
  try {
    // A null pointer skips the rethrow and comes back null. The handler below also catches types
    // derived from std::bad_alloc, and the replacement carries no link to the original.
    if (error) std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return std::make_exception_ptr(InvalidValueError("Not enough memory to go on"));
  } catch (...) {
  }
  return error;
}

fs::path write_crash_report(const std::exception_ptr& error, const JsonObject& context,
                            const std::optional<fs::path>& root) {
  fs::path folder = root ? *root : diagnostics_dir();
  std::error_code created_error;
  fs::create_directories(folder, created_error);
  if (created_error) {
    throw FileSystemError("Cannot create folder " + path_text(folder) + ": " +
                          created_error.message());
  }
  // One stamp serves both the file name and generated_utc, so the two agree.
  UtcStamp stamp = utc_stamp();
  ErrorDescription described = describe_error(error);

  // The environment comes first, and the error's own members follow in the order they are added.
  JsonObject members = diagnostic_context();
  members.emplace_back("generated_utc", stamp.timestamp);
  members.emplace_back("exception_type", described.type);
  members.emplace_back("exception_message", described.message);
  members.emplace_back("traceback", described.traceback);
  members.emplace_back("context", JsonValue(context));
  members.emplace_back("privacy_note", PRIVACY_NOTE);
  std::string text = to_pretty_json(JsonValue(std::move(members)));

  fs::path path;
  // The first try has no suffix; the second ends in "_2". Each name is claimed by creating its
  // file, so two processes reporting in the same second get different ones.
  for (int number = 1;; ++number) {
    std::string name = "crash_" + stamp.compact;
    if (number > 1) name += "_" + std::to_string(number);
    path = folder / (name + ".json");
    if (reserve_name(path)) break;
  }
  try {
    return write_text_file(path, text);
  } catch (...) {
    // Removes the claimed file, which would otherwise stay behind as an empty or partial report. A
    // failure to remove it is ignored so that the write error is the one that reaches the caller.
    std::error_code ignored;
    fs::remove(path, ignored);
    throw;
  }
}

}  // namespace quellbrook
