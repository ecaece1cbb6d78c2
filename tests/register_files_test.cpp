// The review register's file: what is taken for a register and what is refused, how
// it is reached through links, and how it keeps what it does not know, so that no
// run loses or mixes what the register holds.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/review/register.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::throws_error;

// A pipe with no writer would hold the run (and the register's lock) for ever, and
// a device such as /dev/zero would fill the memory; both are refused at once.
TEST(RegisterFile, WhatIsNoPlainFileIsRefusedAtOnce) {
  if (!testing::ADDRESS_SPACE_LIMITS_WORK) GTEST_SKIP() << "no address-space limit here";
  TempDir dir;
  const fs::path fifo = dir / "monthly.register.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& path : {fifo, fs::path("/dev/zero")}) {
    EXPECT_EQ(testing::outcome_with_memory_headroom(
                  [&] {
                    alarm(10);
                    load_register(path);
                  },
                  std::uint64_t{1} << 30),
              "DataFileError: Not a regular file: " + path_text(path));
  }
}

}  // namespace
}  // namespace quellbrook
