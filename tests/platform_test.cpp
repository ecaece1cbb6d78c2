/*
 * Exercises the layer over the operating system: file handles, file identity, locks, replacing
 * files, clean-up on termination, mapped memory and files, and facts about the running program.
 * Tests work on real files in a temporary folder, and many calls report through a std::error_code
 * that is reused from one call to the next. Signals are raised in forked children, since they end
 * the process or change its handlers; the parent judges by the exit status and by what is left on
 * disk. Tests that need POSIX calls are left out on Windows.
 */
#include "quellbrook/platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/test_support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#endif

namespace quellbrook::platform {
namespace {

namespace fs = std::filesystem;
using quellbrook::testing::TempDir;

TEST(PlatformTest, ReadableFileTellsWhatItOpenedAndReadsItAll) {
  TempDir dir;
  fs::path path = dir.write("data.csv", "a,b\n1,2\n");
  std::error_code error;
  ReadableFile file = ReadableFile::open(path, error);
  ASSERT_FALSE(error) << error.message();
  FileFacts facts = file.facts(error);
  ASSERT_FALSE(error);
  EXPECT_TRUE(facts.regular);
  EXPECT_FALSE(facts.directory);
  EXPECT_EQ(facts.size, 8u);
  EXPECT_EQ(facts.modified, fs::last_write_time(path));

  std::string bytes(64, '\0');
  std::size_t got = file.read(bytes.data(), bytes.size(), error);
  EXPECT_EQ(bytes.substr(0, got), "a,b\n1,2\n");
  // A read of 0 bytes without an error marks the end of the file.
  EXPECT_EQ(file.read(bytes.data(), bytes.size(), error), 0u);
  EXPECT_FALSE(error);

  ReadableFile::open(dir / "absent.csv", error);
  EXPECT_EQ(error, std::errc::no_such_file_or_directory);
  // Opening a folder succeeds and also clears the error left by the absent file. It takes facts()
  // to see that this is not a regular file.
  ReadableFile folder = ReadableFile::open(dir.path(), error);
  ASSERT_FALSE(error);
  EXPECT_TRUE(folder.facts(error).directory);
}

// A library that reads a FILE* goes on from where the handle stands, and the handle
// is closed by the hand-over.
TEST(PlatformTest, ReadableFileHandsItselfOverToAStdioStream) {
  TempDir dir;
  fs::path path = dir.write("data.bin", "abcdef");
  std::error_code error;
  ReadableFile file = ReadableFile::open(path, error);
  char first[2];
  ASSERT_EQ(file.read(first, 2, error), 2u);
  std::FILE* stream = file.into_stdio(error);
  ASSERT_NE(stream, nullptr) << error.message();
  EXPECT_FALSE(file.is_open());
  // The zeros leave a terminator behind the four bytes read, which EXPECT_STREQ needs.
  char rest[8] = {};
  EXPECT_EQ(std::fread(rest, 1, sizeof rest, stream), 4u);
  EXPECT_STREQ(rest, "cdef");
  std::fclose(stream);
}

#if !defined(_WIN32)
// Names are bytes here, and they come back as the same bytes, UTF-8 or not.
TEST(PlatformTest, PathBytesAreTheNamesOwnBytes) {
  EXPECT_EQ(path_bytes(fs::path("export\xFF/d\xC3\xA4ta.csv")), "export\xFF/d\xC3\xA4ta.csv");
}
#endif

#if !defined(_WIN32)
// Standard error is put on a pseudo-terminal, then on a file, and given back after.
TEST(PlatformTest, TellsWhetherStandardErrorIsATerminal) {
  TempDir dir;
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // grantpt and unlockpt must come before the other end is opened.
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  const int file = ::open((dir / "err.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);

  // Any buffered text is written out first, or it would end up on the pseudo-terminal. The two
  // answers are stored and checked only once standard error is back in place.
  std::fflush(stderr);
  ::dup2(terminal, STDERR_FILENO);
  const bool on_terminal = standard_error_is_terminal();
  ::dup2(file, STDERR_FILENO);
  const bool on_file = standard_error_is_terminal();
  ::dup2(saved, STDERR_FILENO);
  for (int descriptor : {saved, master, terminal, file}) ::close(descriptor);
  EXPECT_TRUE(on_terminal);
  EXPECT_FALSE(on_file);
}
#endif

TEST(PlatformTest, OneFileHasOneIdentityHoweverReached) {
  TempDir dir;
  fs::path path = dir.write("a.csv", "x");
  fs::path other = dir.write("b.csv", "x");
  fs::create_hard_link(path, dir / "hard.csv");
  fs::create_symlink(path, dir / "soft.csv");
  auto identity = file_identity(path);
  ASSERT_TRUE(identity);
  EXPECT_EQ(file_identity(dir / "hard.csv"), identity);
  EXPECT_EQ(file_identity(dir / "soft.csv"), identity);
  EXPECT_EQ(file_identity(dir.path() / "." / "a.csv"), identity);
  EXPECT_NE(file_identity(other), identity);
  EXPECT_FALSE(file_identity(dir / "absent.csv"));
}

#if !defined(_WIN32)
TEST(PlatformTest, OpeningANamedPipeDoesNotWaitForAWriter) {
  TempDir dir;
  fs::path pipe = dir / "pipe.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::error_code error;
  // Opening a pipe for reading normally blocks until a writer comes. None does here, so a plain
  // open would hang the test.
  ReadableFile file = ReadableFile::open(pipe, error);
  ASSERT_FALSE(error) << error.message();
  FileFacts facts = file.facts(error);
  EXPECT_FALSE(facts.regular);
  EXPECT_FALSE(facts.directory);
}
#endif

TEST(PlatformTest, ALockExcludesEveryOtherHolderUntilReleased) {
  TempDir dir;
  fs::path path = dir / "output.lock";
  std::error_code error;
  {
    std::optional<FileLock> first = FileLock::try_acquire(path, error);
    ASSERT_TRUE(first) << error.message();
    std::optional<FileLock> second = FileLock::try_acquire(path, error);
    EXPECT_FALSE(second);
    EXPECT_FALSE(error) << "a held lock is not an error";
    // Ownership passes on without a gap, so the next attempt still fails. The lock is given up at
    // the closing brace, when moved is destroyed.
    FileLock moved = std::move(*first);
    EXPECT_FALSE(FileLock::try_acquire(path, error));
  }
  EXPECT_TRUE(FileLock::try_acquire(path, error)) << error.message();
}

TEST(PlatformTest, AReleasedLockCanTakeItsFileAway) {
  TempDir dir;
  fs::path path = dir / "output.lock";
  std::error_code error;
  std::optional<FileLock> first = FileLock::try_acquire(path, error);
  ASSERT_TRUE(first) << error.message();
  first->release_removing();
  EXPECT_FALSE(fs::exists(path));
  // The next holder makes the file anew, and it excludes others as before.
  std::optional<FileLock> second = FileLock::try_acquire(path, error);
  ASSERT_TRUE(second) << error.message();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(FileLock::try_acquire(path, error));
  EXPECT_FALSE(error);
  // Given up already, the first lock neither removes nor releases anything again.
  first->release_removing();
  // The file belongs to the second lock by now. Removing it would let a third holder create and
  // lock a new file of the same name.
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(FileLock::try_acquire(path, error));
}

TEST(PlatformTest, ALockNeverFollowsALinkPlantedAtItsName) {
  TempDir dir;
  fs::path target = dir.write("elsewhere.txt", "keep");
  fs::create_symlink(target, dir / "output.lock");
  std::error_code error;
  // Following the link would open a file that has nothing to do with the lock. Unlike a lock held
  // by someone else, this is reported as an error.
  EXPECT_FALSE(FileLock::try_acquire(dir / "output.lock", error));
  EXPECT_TRUE(error);
  EXPECT_EQ(quellbrook::testing::read_file(target), "keep");
}

TEST(PlatformTest, ReplaceFileSwapsInTheNewContent) {
  TempDir dir;
  fs::path old_file = dir.write("report.html", "old");
  fs::path new_file = dir.write("report.html.tmp", "new");
  // An empty error code means success, so false is the good answer here; the last check expects an
  // error for an absent source.
  EXPECT_FALSE(replace_file(new_file, old_file));
  EXPECT_EQ(quellbrook::testing::read_file(old_file), "new");
  EXPECT_FALSE(fs::exists(new_file));
  EXPECT_TRUE(replace_file(dir / "absent", old_file));
}

TEST(PlatformTest, IsLinkTellsALinkFromWhatItPointsAt) {
  TempDir dir;
  fs::path file = dir.write("file.txt", "x");
  fs::create_directory(dir / "folder");
  fs::create_symlink(file, dir / "file_link");
  fs::create_directory_symlink(dir / "folder", dir / "folder_link");
  fs::create_symlink(dir / "absent", dir / "dangling");
  EXPECT_FALSE(is_link(file));
  EXPECT_FALSE(is_link(dir / "folder"));
  EXPECT_FALSE(is_link(dir / "absent"));
  EXPECT_TRUE(is_link(dir / "file_link"));
  EXPECT_TRUE(is_link(dir / "folder_link"));
  // The target does not exist, so the link itself has to be examined and not what it leads to.
  EXPECT_TRUE(is_link(dir / "dangling"));
}

#if !defined(_WIN32)
// Runs `body` in a child process, which then exits with 0; returns how the child
// ended: its exit status, or 128 plus the signal that ended it.
int in_child(const std::function<void()>& body) {
  pid_t child = fork();
  if (child == 0) {
    body();
    // _exit skips exit handlers and the flushing of stream buffers copied from the parent, which
    // would otherwise take effect twice.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by SIGTERM, signal 15, gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class TerminationCleanupTest : public ::testing::TestWithParam<int> {};

// The registered file and folder go, the forgotten file stays, and the process ends
// as the request would have ended it.
TEST_P(TerminationCleanupTest, RequestRemovesRegisteredPathsAndEndsTheProcess) {
  const int signal = GetParam();
  TempDir dir;
  fs::path folder = dir / "partial";
  fs::path file = folder / "report.html.tmp";
  fs::path kept = dir.write("kept.tmp", "x");
  int status = in_child([&] {
    fs::create_directory(folder);
    // The temporary stream closes at the end of the statement, so the content is in the file
    // before the signal is raised.
    std::ofstream(file) << "half";
    // The folder is registered before the file inside it. Removing in this order with a call that
    // takes only empty folders would leave the folder behind.
    register_cleanup(folder, true);
    register_cleanup(file);
    unregister_cleanup(register_cleanup(kept));
    ::raise(signal);
    _exit(1);  // not reached: the request ends the process
  });
  EXPECT_EQ(status, 128 + signal);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(kept));
}

INSTANTIATE_TEST_SUITE_P(Platform, TerminationCleanupTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP), [](const auto& info) {
                           return std::string(info.param == SIGINT    ? "Interrupt"
                                              : info.param == SIGTERM ? "Terminate"
                                                                      : "Hangup");
                         });

TEST(PlatformTest, AnIgnoredRequestStaysIgnored) {
  TempDir dir;
  fs::path file = dir.write("report.tmp", "x");
  int status = in_child([&] {
    ::signal(SIGINT, SIG_IGN);
    register_cleanup(file);
    ::raise(SIGINT);
  });
  // The child survives the signal and reaches the _exit(0) in in_child. Registering a path must
  // therefore not replace a SIG_IGN that was set before.
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(file));
}

// A signal handler is a plain function pointer and cannot capture, so it reports through this
// global. The child has its own copy after the fork, and the outcome reaches the parent as exit
// status 7.
int handled_signal = 0;

// A handler the program had before still gets the request, after the clean-up.
TEST(PlatformTest, AnEarlierHandlerStillRuns) {
  TempDir dir;
  fs::path file = dir.write("report.tmp", "x");
  int status = in_child([&] {
    ::signal(SIGTERM, [](int signal) { handled_signal = signal; });
    register_cleanup(file);
    ::raise(SIGTERM);
    _exit(handled_signal == SIGTERM ? 7 : 1);
  });
  EXPECT_EQ(status, 7);
  EXPECT_FALSE(fs::exists(file));
}

// A request during a hold waits for its end, then cleans up and ends the process.
TEST(PlatformTest, AHoldDefersTheRequest) {
  TempDir dir;
  fs::path file = dir.write("report.tmp", "x");
  // Through this folder the child tells the parent that it was still running, with the file in
  // place, after the signal was raised.
  fs::path witness = dir / "witness";
  int status = in_child([&] {
    register_cleanup(file);
    {
      // The waiting request takes effect when hold is destroyed at the closing brace.
      TerminationHold hold;
      ::raise(SIGTERM);
      // Still running, and the registered file is still there.
      if (fs::exists(file)) fs::create_directory(witness);
    }
    _exit(1);  // not reached
  });
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_TRUE(fs::exists(witness));
  EXPECT_FALSE(fs::exists(file));
}
#endif

TEST(PlatformTest, MappedMemoryIsZeroedAndKeepsItsContentWhenItGrows) {
  constexpr std::size_t SMALL = 4096;
  constexpr std::size_t LARGE = std::size_t{8} << 20;
  auto* area = static_cast<char*>(map_memory(SMALL));
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area[SMALL - 1], 0);
  std::memcpy(area, "kept", 4);
  // Growing may move the area, so the old pointer is overwritten and not used again.
  area = static_cast<char*>(remap_memory(area, SMALL, LARGE));
  ASSERT_NE(area, nullptr);
  // Start and length are both odd here, so the function has to cope with a range that does not fit
  // page boundaries.
  prefer_huge_pages(area + 1, LARGE - 1);
  EXPECT_EQ(std::string(area, 4), "kept");
  area[LARGE - 1] = 'x';
  unmap_memory(area, LARGE);
}

TEST(PlatformTest, AreaMarkedInPartStillGrows) {
  // Marking a part of an area splits its mapping; growing must still keep the bytes.
  constexpr std::size_t START = std::size_t{4} << 20;
  constexpr std::size_t GROWN = std::size_t{16} << 20;
  auto* area = static_cast<char*>(map_memory(START));
  ASSERT_NE(area, nullptr);
  std::memcpy(area + START - 4, "tail", 4);
  // The mark runs from 4096 to 4096 + 2 MiB inside an area of 4 MiB, which leaves unmarked pieces
  // before and after it. The bytes of "tail" lie in the last piece, so losing that one would show.
  prefer_huge_pages(area + 4096, START / 2);
  area = static_cast<char*>(remap_memory(area, START, GROWN));
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(std::string(area + START - 4, 4), "tail");
  EXPECT_EQ(area[GROWN - 1], 0);
  unmap_memory(area, GROWN);
}

TEST(PlatformTest, MappedFileShowsTheBytesAndSurvivesShrinking) {
  TempDir dir;
  // With 3 * 64 KiB the last byte lies in a page wholly beyond the first 4096 bytes, even where
  // pages are 64 KiB. The replace below swaps four bytes for four and keeps the size.
  std::string bytes(3 * 65536, 'x');
  bytes.replace(0, 4, "head");
  fs::path path = dir.write("big.csv", bytes);
  std::error_code error;
  ReadableFile file = ReadableFile::open(path, error);
  ASSERT_FALSE(error);
  MappedFile mapped = MappedFile::map(file, bytes.size(), error);
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(mapped.size(), bytes.size());
  EXPECT_EQ(std::string_view(mapped.data(), 4), "head");
  EXPECT_EQ(mapped.data()[bytes.size() - 1], 'x');
  EXPECT_FALSE(mapped.damaged());
  // A length of 0 is refused with an error and gives no data.
  EXPECT_TRUE(MappedFile::map(file, 0, error).data() == nullptr);
  EXPECT_TRUE(error);

  if (std::string(os_family()) == "nt") return;  // the system refuses to shrink a mapped file
  // Another program cuts the file short: the lost bytes read as zeros instead of
  // ending this process, and the mapping says so.
  fs::resize_file(path, 4096);
  // On POSIX systems, touching a mapped page wholly past the end of its file normally raises
  // SIGBUS, which would end the test at this read.
  EXPECT_EQ(mapped.data()[bytes.size() - 1], '\0');
  EXPECT_EQ(std::string_view(mapped.data(), 4), "head");
  EXPECT_TRUE(mapped.damaged());
}

TEST(PlatformTest, DescribesTheSystemAndTheProgram) {
  EXPECT_FALSE(os_description().empty());
  EXPECT_EQ(os_description().find('\n'), std::string::npos);
  std::error_code error;
  fs::path executable = executable_path(error);
  ASSERT_FALSE(error);
  EXPECT_TRUE(fs::exists(executable));
  void* frames[8];
  EXPECT_GT(capture_backtrace(frames, 8, 0), 0u);
  // An address from the backtrace lies in loaded code, so a module has to be found for it.
  std::optional<CodeLocation> here = locate_code(frames[0]);
  ASSERT_TRUE(here);
  EXPECT_FALSE(here->module.empty());
}

}  // namespace
}  // namespace quellbrook::platform
