/*
 * Checks whole-file writing and reading, timestamps, HTML escaping and the handling of paths. The
 * write tests make a write fail at different points, before a temporary file can exist, midway and
 * at the rename, and check that what stood there stays and no extra entry is left. The path tests
 * cover showing a path as text, replacing a leading tilde and following links. Some of them change
 * HOME or the current folder, which the whole process shares, so the values in force at each call
 * decide the result.
 */
#include "quellbrook/base/fileio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#ifndef _WIN32
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "quellbrook/base/errors.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::throws_error;

std::size_t entry_count(const fs::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

TEST(FileIoTest, WritesCreatingParentsAndReplacingAnEarlierFile) {
  TempDir dir;
  fs::path target = dir / "a/b/out.txt";
  EXPECT_EQ(write_text_file(target, "first\nsecond\n"), target);
#ifdef _WIN32
  // Text writing uses the platform's line end, while the binary write further down keeps its bytes
  // as given.
  EXPECT_EQ(read_file(target), "first\r\nsecond\r\n");
#else
  EXPECT_EQ(read_file(target), "first\nsecond\n");
#endif
  // The length of 5 is spelled out because the literal holds a zero byte, at which a plain C
  // string would end after three.
  write_binary_file(target, std::string("x\r\n\0y", 5));
  EXPECT_EQ(read_file_bytes(target), std::string("x\r\n\0y", 5));
  // Empty content is still a write: the file stays, with length 0, and the five earlier bytes are
  // gone.
  write_binary_file(target, "");
  EXPECT_EQ(read_file_bytes(target), "");
  // No temporary file is left beside the target.
  EXPECT_EQ(entry_count(dir / "a/b"), 1u);
}

TEST(FileIoTest, FailedWriteNamesThePathAndKeepsTheEarlierFile) {
  TempDir dir;
  fs::path blocker = dir.write("blocker", "a file, not a folder");
  fs::path below_file = blocker / "out.txt";
#ifndef _WIN32
  EXPECT_TRUE(throws_error(
      [&] { write_text_file(below_file, "x"); },
      "FileSystemError: Could not write " + below_file.string() + ": Not a directory"));
#else
  EXPECT_THROW(write_text_file(below_file, "x"), FileSystemError);
#endif

  // A folder in the way: the rename fails after the temporary file was written.
  fs::create_directories(dir / "taken/inner");
  EXPECT_THROW(write_binary_file(dir / "taken", "x"), FileSystemError);
  EXPECT_TRUE(fs::is_directory(dir / "taken/inner"));
  // The two entries are blocker and taken, so neither failed write has left a temporary file here.
  EXPECT_EQ(entry_count(dir.path()), 2u);
}

#ifndef _WIN32
// Exceeding the file size limit fails a write even for root.
TEST(FileIoTest, WriteFailureMidwayLeavesTheOldContentAndNoTemporaryFile) {
  TempDir dir;
  fs::path target = dir.write("keep.txt", "old content");
  // One MiB against a limit of 4096 bytes, so the write breaks off after a part has reached the
  // disk.
  std::string big(1 << 20, 'n');

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Passing the limit raises SIGXFSZ, which by default ends the process. With the signal ignored,
  // the write returns an error instead, and that can become an exception.
  auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered. A process without privileges cannot raise a lowered hard limit
  // again, and the old value has to come back below.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    write_text_file(target, big);
  } catch (const FileSystemError& error) {
    threw = true;
    EXPECT_NE(std::string(error.what()).find("Could not write " + target.string() + ": "),
              std::string::npos);
  }
  // The limit and the handler are put back before the checks, so that the rest of the test program
  // can write files of any size again.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, saved_handler);

  EXPECT_TRUE(threw);
  EXPECT_EQ(read_file(target), "old content");
  EXPECT_EQ(entry_count(dir.path()), 1u);
}
#endif

TEST(FileIoTest, ReadErrors) {
  TempDir dir;
  fs::path missing = dir / "missing.txt";
  EXPECT_TRUE(throws_error(
      [&] { read_file_bytes(missing); },
      "NotFoundError: Could not read " + missing.string() + ": No such file or directory"));
  // The path exists but is a folder, which cannot be read as a file.
  EXPECT_THROW(read_file_bytes(dir.path()), FileSystemError);
}

struct StampCase {
  const char* name;
  // A signed count of microseconds from the start of 1970, so earlier times are negative.
  std::chrono::sys_time<std::chrono::microseconds> when;
  const char* text;
};

void PrintTo(const StampCase& c, std::ostream* os) { *os << c.name; }

class UtcTimestampTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(UtcTimestampTest, FormatsIsoWithOptionalMicroseconds) {
  EXPECT_EQ(utc_timestamp(GetParam().when), GetParam().text);
}

using std::chrono::sys_days;
using namespace std::chrono_literals;
using std::chrono::microseconds;

// The fraction appears only when it is not zero, and then with six digits: 70us gives .000070. One
// microsecond before 1970 has to round down to the earlier second, 23:59:59 with .999999; a
// division that cuts towards zero would land on second 0.
INSTANTIATE_TEST_SUITE_P(
    FileIo, UtcTimestampTest,
    ::testing::Values(StampCase{"WholeSecond", sys_days{2024y / 2 / 29} + 13h + 4min + 5s,
                                "2024-02-29T13:04:05+00:00"},
                      StampCase{"Micros", sys_days{2024y / 2 / 29} + 13h + 4min + 5s + 70us,
                                "2024-02-29T13:04:05.000070+00:00"},
                      StampCase{"Epoch", sys_days{1970y / 1 / 1} + 0us,
                                "1970-01-01T00:00:00+00:00"},
                      StampCase{"BeforeEpoch", sys_days{1970y / 1 / 1} - 1us,
                                "1969-12-31T23:59:59.999999+00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileIoTest, CurrentTimestampHasTheSameShape) {
  std::string now = utc_timestamp();
  // Date and time take 19 characters and the offset 6, which makes 25; a point and six digits make
  // it 32. The clock can happen to stand at a whole second, so both lengths are right.
  ASSERT_TRUE(now.size() == 25 || now.size() == 32) << now;
  EXPECT_EQ(now.substr(now.size() - 6), "+00:00");
  EXPECT_EQ(now[10], 'T');
}

TEST(FileIoTest, HtmlEscapeTouchesOnlyFiveCharacters) {
  EXPECT_EQ(html_escape("<a href=\"x\">Tom & Jerry's</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#x27;s&lt;/a&gt;");
  // An entity already in the text is not recognised: its ampersand is escaped again, so a browser
  // shows the input exactly as it was.
  EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(html_escape("Straße\n\t/"), "Straße\n\t/");
}

#ifndef _WIN32
// Shown paths are always UTF-8; the bytes that open a file are never replaced.
TEST(FileIoTest, PathTextShowsBytesThatAreNotUtf8AsReplacementCharacters) {
  struct Case {
    const char* name;
    std::string native;
    std::string shown;
  };
  // In cut_sequence the first two bytes of a three-byte character stand before the slash. Together
  // they give one replacement character, not two.
  const Case cases[] = {
      {"ascii", "data/left.csv", "data/left.csv"},
      {"utf8_unchanged", "d\xC3\xA4ta/\xE6\x95\xB0.csv", "d\xC3\xA4ta/\xE6\x95\xB0.csv"},
      {"latin1_byte", "export\xFF/a.csv", "export\xEF\xBF\xBD/a.csv"},
      {"cut_sequence", "a\xE6\x95/b", "a\xEF\xBF\xBD/b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path path(c.native);
    EXPECT_EQ(path_text(path), c.shown);
    // library_path keeps the native bytes, since a path with replacement characters would name
    // another file.
    EXPECT_EQ(library_path(path), c.native);
  }
  ScopedEnv home("HOME", "/home/tester");
  EXPECT_EQ(expand_home(fs::path("~/export\xFF/a.csv")).native(), "/home/tester/export\xFF/a.csv");
}

TEST(FileIoTest, ExpandHomeReplacesTheLeadingTilde) {
  ScopedEnv home("HOME", "/home/tester");
  EXPECT_EQ(expand_home("~"), fs::path("/home/tester"));
  EXPECT_EQ(expand_home("~/data/x.csv"), fs::path("/home/tester/data/x.csv"));
  // A tilde counts only at the very start; further along it is an ordinary folder name.
  EXPECT_EQ(expand_home("/abs/~/x"), fs::path("/abs/~/x"));
  EXPECT_EQ(expand_home("rel/x"), fs::path("rel/x"));
  EXPECT_EQ(expand_home("~no-such-user-quellbrook/x"), fs::path("~no-such-user-quellbrook/x"));
  // A tilde with a user name is looked up in the account database, so the result does not depend
  // on HOME, which points elsewhere here.
  if (const passwd* me = getpwuid(getuid())) {
    EXPECT_EQ(expand_home(std::string("~") + me->pw_name + "/x"), fs::path(me->pw_dir) / "x");
  }
  {
    ScopedEnv slash_home("HOME", "/home/tester/");
    EXPECT_EQ(expand_home("~/x"), fs::path("/home/tester/x"));
  }
  {
    ScopedEnv root_home("HOME", "/");
    // The home folder already ends in a slash, and joining must not add a second: / and x give /x.
    EXPECT_EQ(expand_home("~/x"), fs::path("/x"));
    EXPECT_EQ(expand_home("~"), fs::path("/"));
  }
  // An empty HOME counts as absent: the account's home folder is used.
  if (const passwd* me = getpwuid(getuid())) {
    ScopedEnv empty_home("HOME", "");
    EXPECT_EQ(expand_home("~/x"), fs::path(me->pw_dir) / "x");
  }
}
#endif

TEST(FileIoTest, ResolvePathFollowsLinksAndKeepsAMissingTail) {
  TempDir dir;
  // The temporary folder may itself lie behind a link, so the expected paths are built from its
  // canonical form.
  fs::path real = fs::canonical(dir.path());
  fs::create_directories(real / "target/sub");
  fs::create_directory_symlink(real / "target", real / "link");

  EXPECT_EQ(resolve_path(real / "link/sub"), real / "target/sub");
  // The part that exists is resolved through the link, and the missing rest is appended unchanged,
  // where fs::canonical would throw.
  EXPECT_EQ(resolve_path(real / "link/missing/deeper.txt"), real / "target/missing/deeper.txt");
  EXPECT_EQ(resolve_path(real / "link/./sub/../sub/"), real / "target/sub");
  EXPECT_EQ(resolve_path(real / "link/missing/"), real / "target/missing");

  // Relative and empty paths start from the current folder, entered here through the link. Both
  // results are taken first and the folder is put back before the checks, so later tests start
  // from where they expect to.
  fs::path saved = fs::current_path();
  fs::current_path(real / "link");
  fs::path relative = resolve_path("sub");
  fs::path empty = resolve_path("");
  fs::current_path(saved);
  EXPECT_EQ(relative, real / "target/sub");
  EXPECT_EQ(empty, real / "target");
}

}  // namespace
}  // namespace quellbrook
