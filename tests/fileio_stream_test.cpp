/*
 * Exercises writing through a temporary file that lies beside its target. A writer gathers its
 * pieces there, and commit renames the result over the target; a writer destroyed without a commit
 * leaves the target as it was. The tests compare the target's content and often count the entries
 * of its folder, since a stray temporary file would add one. The second half covers files left by
 * writers that never finished: their names carry a mark of the writing process, by which a later
 * writer in that folder decides what it may remove.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/platform/platform.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using quellbrook::testing::read_file;
using quellbrook::testing::TempDir;

// Counts what lies directly in the folder, subfolders as one entry each; the empty braces make the
// end iterator.
std::size_t entries(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(AtomicFileWriterTest, PiecesAppearOnlyAtCommit) {
  TempDir dir;
  auto target = dir / "a/b/out.txt";
  // The folders a and b do not exist yet; the writer makes them.
  AtomicFileWriter writer(target, AtomicFileWriter::Mode::Binary);
  writer.write("one\r\n");
  writer.write("");
  writer.write("two\n");
  EXPECT_FALSE(std::filesystem::exists(target));
  // A rename replaces its target in one step only within one file system, so the temporary file
  // has to be in the target's own folder.
  EXPECT_EQ(writer.temporary_path().parent_path(), target.parent_path());
  EXPECT_EQ(writer.commit(), target);
  EXPECT_EQ(read_file(target), "one\r\ntwo\n");
  EXPECT_EQ(entries(dir / "a/b"), 1u);
}

TEST(AtomicFileWriterTest, AbandonedWriterKeepsTheEarlierFile) {
  TempDir dir;
  auto target = dir.write("out.txt", "earlier");
  {
    // The inner block ends the writer's life without a commit, so its destructor has run before
    // the folder is counted.
    AtomicFileWriter writer(target);
    writer.write("half a rep");
  }
  EXPECT_EQ(read_file(target), "earlier");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFileWriterTest, TextModeUsesThePlatformLineEnd) {
  TempDir dir;
  AtomicFileWriter writer(dir / "t.txt", AtomicFileWriter::Mode::Text);
  writer.write("a\nb\r\n");
#ifdef _WIN32
  // Every \n gains a \r, even one that already has it, so b\r\n comes out as b\r\r\n.
  const char* expected = "a\r\nb\r\r\n";
#else
  const char* expected = "a\nb\r\n";
#endif
  EXPECT_EQ(read_file(writer.commit()), expected);
}

TEST(AtomicFileWriterTest, ExternalModeHandsOverTheTemporaryFile) {
  TempDir dir;
  auto target = dir.write("out.bin", "earlier");
  AtomicFileWriter writer(target, AtomicFileWriter::Mode::External);
  ASSERT_TRUE(std::filesystem::exists(writer.temporary_path()));
  // The temporary file lies directly in dir, so writing to its bare name there fills that very
  // file without going through the writer.
  dir.write(writer.temporary_path().filename().string(), "filled elsewhere");
  writer.commit();
  EXPECT_EQ(read_file(target), "filled elsewhere");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFileWriterTest, FailuresAreFileSystemErrors) {
  TempDir dir;
  dir.write("file", "x");
  // A plain file stands where a folder is needed, so the constructor itself throws, before
  // anything is written.
  EXPECT_THROW(AtomicFileWriter(dir / "file/inner/out.txt"), AlreadyExistsError);
  EXPECT_THROW(make_folders(dir / "file"), AlreadyExistsError);
  EXPECT_THROW(make_folders(dir / "file/inner"), AlreadyExistsError);
  // A folder where the file must go: the rename fails and nothing is left behind.
  std::filesystem::create_directory(dir / "folder");
  AtomicFileWriter writer(dir / "folder");
  writer.write("x");
  EXPECT_THROW(writer.commit(), FileSystemError);
  // Missing parents are made as well, and the path comes back for use in the same expression.
  EXPECT_EQ(make_folders(dir / "new/deep"), dir / "new/deep");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "new/deep"));
}

TEST(AtomicFileWriterTest, CommitTogetherReplacesTheWholeSetOrNothing) {
  TempDir dir;
  dir.write("a.txt", "old a");
  dir.write("b.txt", "old b");
  {
    AtomicFileWriter a(dir / "a.txt");
    AtomicFileWriter b(dir / "b.txt");
    a.write("new a");
    b.write("new b");
    AtomicFileWriter::commit_together({&a, &b});
  }
  EXPECT_EQ(read_file(dir / "a.txt"), "new a");
  EXPECT_EQ(read_file(dir / "b.txt"), "new b");
  EXPECT_EQ(entries(dir.path()), 2u);

  // A folder standing at one target's name stops the set before any rename.
  std::filesystem::create_directory(dir / "c.txt");
  {
    // The writer of a.txt could commit on its own and is listed first: renaming one by one would
    // have put its new text in place before the folder at c.txt made the second rename fail.
    AtomicFileWriter a(dir / "a.txt");
    AtomicFileWriter c(dir / "c.txt");
    a.write("newer a");
    EXPECT_THROW(AtomicFileWriter::commit_together({&a, &c}), FileSystemError);
  }
  EXPECT_EQ(read_file(dir / "a.txt"), "new a");
  // The three entries are a.txt, b.txt and the folder c.txt; both writers are gone by now, and
  // their temporary files with them.
  EXPECT_EQ(entries(dir.path()), 3u);
}

#ifndef _WIN32
// A link planted at the target's name is replaced; what it points at stays as it was.
TEST(AtomicFileWriterTest, ReplacesALinkInsteadOfWritingThroughIt) {
  TempDir dir;
  auto outside = dir.write("outside/precious.txt", "precious");
  std::filesystem::create_directory(dir / "out");
  std::filesystem::create_symlink(outside, dir / "out/report.html");
  AtomicFileWriter writer(dir / "out/report.html");
  writer.write("report");
  writer.commit();
  EXPECT_EQ(read_file(outside), "precious");
  // Reading the report alone would not tell a replaced link from one written through, so the name
  // itself is checked as well.
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "out/report.html"));
  EXPECT_EQ(read_file(dir / "out/report.html"), "report");
}
#endif

// ---------------------------------------------------------------- leftovers

TEST(TemporaryFileTest, NamedAfterTheTargetAndItsWriter) {
  TempDir dir;
  const std::string mark = platform::process_mark();
  const std::string name = path_text(temporary_path_for(dir / "report.html").filename());
  EXPECT_EQ(name.rfind("report.html.", 0), 0u) << name;
  EXPECT_TRUE(name.ends_with(".tmp")) << name;
  if (!mark.empty()) {
    // The mark stands between .qb and a dash. It is empty where the system tells none, and then
    // there is nothing to look for.
    EXPECT_NE(name.find(".qb" + mark + "-"), std::string::npos) << name;
    EXPECT_FALSE(platform::process_ended(mark));
  }
  // Two calls for the same target in one process differ, so writers working side by side do not
  // share a temporary file.
  EXPECT_NE(temporary_path_for(dir / "report.html"), temporary_path_for(dir / "report.html"));
}

#ifndef _WIN32
// The mark of a process that has ended: a child that tells its own and exits.
std::string ended_process_mark() {
  int channel[2];
  if (pipe(channel) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    const std::string mark = platform::process_mark();
    ssize_t wrote = write(channel[1], mark.data(), mark.size());
    // _exit ends the child at once, without running the test program's exit handlers or flushing
    // its copied output buffers a second time.
    _exit(wrote == static_cast<ssize_t>(mark.size()) ? 0 : 1);
  }
  // The parent has to close its own writing end: read reports the end of the data only once no
  // writing end is open, and the loop below would otherwise wait forever.
  close(channel[1]);
  std::string mark;
  char buffer[256];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) mark.append(buffer, got);
  close(channel[0]);
  // Until it is waited for, an ended child stays in the process table as a zombie and keeps its
  // number.
  waitpid(child, nullptr, 0);
  return mark;
}

// A later writer in a folder removes what writers that have certainly ended left
// there, and nothing else: not the file of a writer that runs, of one that cannot be
// told, of another program, nor anything that is not a plain file.
TEST(TemporaryFileTest, AWriterRemovesOnlyTheLeftoversOfEndedWriters) {
  const std::string own = platform::process_mark();
  const std::string ended = ended_process_mark();
  if (own.empty() || ended.empty()) GTEST_SKIP() << "the system tells no process marks";
  ASSERT_NE(own, ended);
  ASSERT_TRUE(platform::process_ended(ended));
  // The mark is taken apart at its first and last dash. With own as S-P-T, earlier becomes S-P-1,
  // and a mark of another system becomes X-P-T.
  const std::string system = own.substr(0, own.find('-'));
  const std::string pid_and_start = own.substr(own.find('-'));
  // The same process number started at another time: the number was used again.
  const std::string earlier = own.substr(0, own.rfind('-') + 1) + "1";
  std::string other_system = system;
  // Changing a single character keeps the mark well formed, so the file is spared for its foreign
  // system and not for a broken name.
  other_system[0] = other_system[0] == '0' ? '1' : '0';
  const std::string tail = "-0123456789ab.tmp";

  struct Case {
    const char* name;
    std::string file;
    bool removed;
  } cases[] = {
      {"EndedWriter", "report.html.qb" + ended + tail, true},
      {"EndedWriterOfAnotherTarget", "notes.txt.qb" + ended + tail, true},
      {"NumberUsedAgain", "audit_report.xlsx.qb" + earlier + tail, true},
      {"RunningWriter", "evidence.json.qb" + own + tail, false},
      {"AnotherMachineOrStart", "report.html.qb" + other_system + pid_and_start + tail, false},
      {"EarlierProgramsName", "report.html.1234567.tmp", false},
      {"NotARandomEnd", "report.html.qb" + ended + "-12.tmp", false},
      {"NotAMark", "report.html.qbnot-a-mark-0123456789ab.tmp", false},
      {"NoTargetName", ".qb" + ended + tail, false},
      {"AnotherEnding", "report.html.qb" + ended + "-0123456789ab.temp", false},
  };
  TempDir dir;
  for (const Case& c : cases) dir.write(c.file, "left");
  // A folder and a link under a leftover's name are not the program's files.
  std::filesystem::create_directory(dir / ("folder.qb" + ended + tail));
  std::filesystem::create_symlink(dir / cases[0].file, dir / ("link.qb" + ended + tail));

  // Nothing is written, so report.html ends up empty; what counts is that a writer has been at
  // work in this folder.
  AtomicFileWriter(dir / "report.html").commit();
  for (const Case& c : cases) {
    EXPECT_EQ(std::filesystem::exists(dir / c.file), !c.removed) << c.name;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir / ("folder.qb" + ended + tail)));
  // The link points at the first case's file, which has just been removed. exists would follow the
  // link and give false, while is_symlink looks at the link itself.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / ("link.qb" + ended + tail)));

  // Whole files go the same way, and only in their own folder.
  dir.write("sub/differences.csv.qb" + ended + tail, "left");
  write_text_file(dir / "other" / "used_config.json", "{}");
  EXPECT_TRUE(std::filesystem::exists(dir / ("sub/differences.csv.qb" + ended + tail)));
  // The write into the folder other left this leftover alone; a write into sub itself removes it.
  write_text_file(dir / "sub" / "used_config.json", "{}");
  EXPECT_FALSE(std::filesystem::exists(dir / ("sub/differences.csv.qb" + ended + tail)));
}
#endif

}  // namespace
}  // namespace quellbrook
