#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using quellbrook::testing::read_file;
using quellbrook::testing::TempDir;

std::size_t entries(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(AtomicFileWriterTest, PiecesAppearOnlyAtCommit) {
  TempDir dir;
  auto target = dir / "a/b/out.txt";
  AtomicFileWriter writer(target, AtomicFileWriter::Mode::Binary);
  writer.write("one\r\n");
  writer.write("");
  writer.write("two\n");
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(writer.temporary_path().parent_path(), target.parent_path());
  EXPECT_EQ(writer.commit(), target);
  EXPECT_EQ(read_file(target), "one\r\ntwo\n");
  EXPECT_EQ(entries(dir / "a/b"), 1u);
}

TEST(AtomicFileWriterTest, AbandonedWriterKeepsTheEarlierFile) {
  TempDir dir;
  auto target = dir.write("out.txt", "earlier");
  {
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
  dir.write(writer.temporary_path().filename().string(), "filled elsewhere");
  writer.commit();
  EXPECT_EQ(read_file(target), "filled elsewhere");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(AtomicFileWriterTest, FailuresAreFileSystemErrors) {
  TempDir dir;
  dir.write("file", "x");
  EXPECT_THROW(AtomicFileWriter(dir / "file/inner/out.txt"), AlreadyExistsError);
  EXPECT_THROW(make_folders(dir / "file"), AlreadyExistsError);
  EXPECT_THROW(make_folders(dir / "file/inner"), AlreadyExistsError);
  // A folder where the file must go: the rename fails and nothing is left behind.
  std::filesystem::create_directory(dir / "folder");
  AtomicFileWriter writer(dir / "folder");
  writer.write("x");
  EXPECT_THROW(writer.commit(), FileSystemError);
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
    AtomicFileWriter a(dir / "a.txt");
    AtomicFileWriter c(dir / "c.txt");
    a.write("newer a");
    EXPECT_THROW(AtomicFileWriter::commit_together({&a, &c}), FileSystemError);
  }
  EXPECT_EQ(read_file(dir / "a.txt"), "new a");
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
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "out/report.html"));
  EXPECT_EQ(read_file(dir / "out/report.html"), "report");
}
#endif

}  // namespace
}  // namespace quellbrook
