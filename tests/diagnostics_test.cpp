/*
 * Checks crash reports from end to end: an exception is raised and captured, written out as a JSON
 * file, then read back and compared member by member. Other tests describe a captured exception
 * directly, to cover nested causes and types from outside the program's own error classes. The
 * fixture points the data directory at a temporary folder, so a report written without an explicit
 * root lands there. The last test covers the switch that suspends trace recording.
 */
#include "quellbrook/app/diagnostics.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <new>
#include <regex>
#include <stdexcept>
#include <string>

#include "quellbrook/app/paths.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/version.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using quellbrook::testing::ScopedEnv;
using quellbrook::testing::TempDir;

// Outside any unnamed namespace, so that the executable exports its name and the
// trace can show it.
__attribute__((noinline)) void quellbrook_diagnostics_test_thrower(const std::string& message) {
  // Inlining would remove this function's own stack frame, and with it the name that the traceback
  // checks look for.
  throw quellbrook::InvalidValueError(message);
}

namespace quellbrook {
namespace {

// Gives back the exception as a pointer that keeps it alive after the handler ends. The result is
// null if the action threw nothing.
std::exception_ptr caught(const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Goes through the exported thrower instead of make_exception_ptr, so that the recorded trace
// contains a known function name.
std::exception_ptr program_error(const std::string& message) {
  return caught([&] { quellbrook_diagnostics_test_thrower(message); });
}

class DiagnosticsTest : public ::testing::Test {
 protected:
  DiagnosticsTest() : data_("QUELLBROOK_DATA_DIR", (temp_ / "data").string()) {}

  JsonValue read_report(const fs::path& path) {
    return parse_json(testing::read_file(path), /*skip_bom=*/false);
  }

  // Must be declared before data_, whose initialiser builds a path from it. Members are
  // constructed in the order of declaration.
  TempDir temp_;
  ScopedEnv data_;
};

TEST_F(DiagnosticsTest, ReportHoldsEveryMemberInOrder) {
  JsonObject context;
  context.emplace_back("phase", "portable_startup");
  context.emplace_back("file", "Größe ✓.csv");
  fs::path path = write_crash_report(program_error("bad value in Größe"), context);

  EXPECT_EQ(path.parent_path(), diagnostics_dir());
  // Keeps the raw bytes, since parsing would hide whether non-ASCII text was escaped and whether
  // the file ends in a newline.
  std::string bytes = testing::read_file(path);
  EXPECT_NE(bytes.find("Größe ✓.csv"), std::string::npos);  // written as itself
  EXPECT_EQ(bytes.back(), '\n');
  JsonValue report = parse_json(bytes, /*skip_bom=*/false);

  const char* names[] = {"product",        "version",           "frozen",     "runtime",
                         "platform",       "os_name",           "executable", "generated_utc",
                         "exception_type", "exception_message", "traceback",  "context",
                         "privacy_note"};
  const JsonObject& members = report.as_object();
  // An equal count is required before the loop, which uses the same index for both lists.
  ASSERT_EQ(members.size(), std::size(names));
  for (std::size_t i = 0; i < members.size(); ++i) EXPECT_EQ(members[i].first, names[i]);

  EXPECT_EQ(report.find("product")->as_string(), "Quellbrook");
  EXPECT_EQ(report.find("version")->as_string(), VERSION);
  EXPECT_EQ(report.find("frozen")->as_bool(), is_frozen());
  // These texts differ between machines, so only their form is checked: not empty and on a single
  // line.
  for (const char* line : {"runtime", "platform"}) {
    const std::string& text = report.find(line)->as_string();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find('\n'), std::string::npos);
  }
  EXPECT_EQ(report.find("os_name")->as_string(), "posix");
  EXPECT_EQ(report.find("executable")->as_string(), executable_path().string());
  EXPECT_EQ(report.find("exception_type")->as_string(), "InvalidValueError");
  EXPECT_EQ(report.find("exception_message")->as_string(), "bad value in Größe");
  EXPECT_EQ(*report.find("context"), JsonValue(context));
  EXPECT_EQ(report.find("privacy_note")->as_string(),
            "Diagnostic data may contain local file paths from error messages, but Quellbrook "
            "does not collect source-file contents.");

  const std::string& trace = report.find("traceback")->as_string();
  EXPECT_NE(trace.find("quellbrook_diagnostics_test_thrower"), std::string::npos) << trace;
  const std::string last = "InvalidValueError: bad value in Größe";
  // The type and message must be the very end of the trace, with no newline after them.
  EXPECT_EQ(trace.substr(trace.size() - last.size()), last);

  // The time stamp and the file name come from one reading of the clock.
  std::smatch stamp;
  const std::string& generated = report.find("generated_utc")->as_string();
  // The match must succeed before its groups are used below. Microseconds are optional and do not
  // enter the file name: a time of 07:08:09.123456 gives T070809Z.
  ASSERT_TRUE(std::regex_match(
      generated, stamp,
      std::regex(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(\.\d{6})?\+00:00)")));
  EXPECT_EQ(path.filename().string(), "crash_" + stamp[1].str() + stamp[2].str() + stamp[3].str() +
                                          "T" + stamp[4].str() + stamp[5].str() + stamp[6].str() +
                                          "Z.json");
}

TEST_F(DiagnosticsTest, EmptyMessageAndContext) {
  // Neither folder level exists yet, so writing the report has to create both.
  fs::path root = temp_ / "given" / "root";
  fs::path first = write_crash_report(program_error(""), {}, root);
  EXPECT_EQ(first.parent_path(), root);
  // An explicit root replaces the default folder, which must not even be created.
  EXPECT_FALSE(fs::exists(temp_ / "data" / "diagnostics"));
  JsonValue report = read_report(first);
  EXPECT_EQ(report.find("exception_message")->as_string(), "");
  // A report without context holds an empty object, not null, so readers can look up members
  // without a special case.
  EXPECT_TRUE(report.find("context")->is_object());
  EXPECT_TRUE(report.find("context")->as_object().empty());
  const std::string& trace = report.find("traceback")->as_string();
  // 19 is the length of "InvalidValueError: ". The colon and the space stay even when the message
  // is empty.
  EXPECT_EQ(trace.substr(trace.size() - 19), "InvalidValueError: ");
}

TEST_F(DiagnosticsTest, SecondReportOfTheSameSecondKeepsTheFirst) {
  fs::path root = temp_ / "reports";
  fs::path first = write_crash_report(program_error("first"), {}, root);
  std::string first_bytes = testing::read_file(first);
  fs::path second = write_crash_report(program_error("second"), {}, root);
  fs::path third = write_crash_report(program_error("third"), {}, root);
  EXPECT_NE(first, second);
  EXPECT_NE(second, third);
  EXPECT_EQ(testing::read_file(first), first_bytes);
  std::string first_name = first.stem().string();
  // The clock may move to the next second between two reports, and then the names differ without a
  // suffix. The suffix is checked only if the second name starts with the first, as with
  // crash_...Z and crash_...Z_2.
  if (second.stem().string().rfind(first_name, 0) == 0) {
    EXPECT_EQ(second.filename().string(), first_name + "_2.json");
  }
  EXPECT_EQ(read_report(third).find("exception_message")->as_string(), "third");
}

TEST_F(DiagnosticsTest, NestedCausesComeFirst) {
  auto error = caught([] {
    try {
      quellbrook_diagnostics_test_thrower("inner problem");
    } catch (const Error&) {
      // Has to be called inside the handler, because it takes the exception being handled as the
      // nested cause.
      std::throw_with_nested(ConfigurationError("outer problem"));
    }
  });
  ErrorDescription described = describe_error(error);
  EXPECT_EQ(described.type, "ConfigurationError");
  EXPECT_EQ(described.message, "outer problem");
  std::size_t inner = described.traceback.find("InvalidValueError: inner problem");
  std::size_t link = described.traceback.find("caused");
  ASSERT_NE(inner, std::string::npos);
  // The original cause is printed before the error that wraps it, so the outermost error ends the
  // trace.
  EXPECT_LT(inner, link);
  const std::string last = "ConfigurationError: outer problem";
  EXPECT_EQ(described.traceback.substr(described.traceback.size() - last.size()), last);
}

TEST_F(DiagnosticsTest, ForeignExceptionsAreNamedByTheirType) {
  struct Case {
    std::exception_ptr error;
    const char* type;
    const char* message;
  };
  struct Custom {};
  // An int carries no message, so its description is empty and the trace ends in "int: ".
  const Case cases[] = {
      {std::make_exception_ptr(std::bad_alloc()), "std::bad_alloc", "std::bad_alloc"},
      {std::make_exception_ptr(std::out_of_range("index 9")), "std::out_of_range", "index 9"},
      {std::make_exception_ptr(42), "int", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ErrorDescription described = describe_error(c.error);
    EXPECT_EQ(described.type, c.type);
    EXPECT_EQ(described.message, c.message);
    std::string last = std::string(c.type) + ": " + c.message;
    EXPECT_EQ(described.traceback.substr(described.traceback.size() - last.size()), last);
  }
  // Only a part of the name is compared, since a type local to a function is printed together with
  // its enclosing scope.
  EXPECT_NE(describe_error(std::make_exception_ptr(Custom{})).type.find("Custom"),
            std::string::npos);
}

TEST_F(DiagnosticsTest, FolderThatCannotBeCreatedIsAFileSystemError) {
  // A regular file stands where a parent folder is needed, so the folder below it cannot be
  // created, whatever the user's permissions.
  temp_.write("blocked", "a file");
  EXPECT_THROW(write_crash_report(program_error("x"), {}, temp_ / "blocked" / "reports"),
               FileSystemError);
}

TEST(ErrorTraceTest, PausedTracingRecordsNothing) {
  // The error is constructed but never thrown, so the trace must be recorded by the constructor.
  EXPECT_FALSE(InvalidValueError("traced").trace().empty());
  // Must come after the first check, because from here on new errors carry an empty trace.
  ErrorTracePause pause;
  EXPECT_TRUE(InvalidValueError("untraced").trace().empty());
}

}  // namespace
}  // namespace quellbrook
