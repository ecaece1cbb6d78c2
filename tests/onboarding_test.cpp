/*
 * Checks the small state file that records whether the first run has been completed. The fixture
 * points the data folder at a temporary place and clears the skip variable, so each test starts
 * without a state. The tests then write the file through the code or by hand and ask for the
 * verdict.
 */
#include "quellbrook/app/onboarding.h"

#include <gtest/gtest.h>

#include <string>

#include "quellbrook/base/fileio.h"
#include "quellbrook/base/version.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Each test keeps its state file in its own data folder.
class OnboardingTest : public ::testing::Test {
 protected:
  // Members are built in order of declaration, and data takes its value from dir, so dir has to
  // come first.
  TempDir dir;
  ScopedEnv data{"QUELLBROOK_DATA_DIR", (dir / "data").string()};
  ScopedEnv skip{SKIP_ONBOARDING_VARIABLE, std::nullopt};
};

TEST_F(OnboardingTest, FreshFolderIsNotSeenUntilMarked) {
  EXPECT_FALSE(onboarding_completed());
  std::filesystem::path path = mark_onboarding_completed();
  EXPECT_EQ(path, onboarding_state_path());
  EXPECT_EQ(path.filename(), "first_run.json");
  // The whole file is compared, with its two-space indent and final newline, so a change of layout
  // fails here.
  EXPECT_EQ(testing::read_file(path),
            "{\n  \"schema_version\": 1,\n  \"completed\": true,\n  \"version\": \"" +
                std::string(VERSION) + "\"\n}\n");
  EXPECT_TRUE(onboarding_completed());
}

struct StateCase {
  const char* name;
  const char* content;
  bool completed;
};

// WithParamInterface adds the parameter alone; TestWithParam would bring in a second
// ::testing::Test base beside the one from OnboardingTest.
class OnboardingStateTest : public OnboardingTest,
                            public ::testing::WithParamInterface<StateCase> {};

TEST_P(OnboardingStateTest, ReadsCompletedAsTruthValue) {
  write_binary_file(onboarding_state_path(), GetParam().content);
  EXPECT_EQ(onboarding_completed(), GetParam().completed);
}

// Text that does not parse, or a top level that is not an object, counts as not completed. Inside
// an object the value is judged by truthiness: 0, null and the empty string are false, while the
// string no is not empty and therefore true.
INSTANTIATE_TEST_SUITE_P(Onboarding, OnboardingStateTest,
                         ::testing::Values(StateCase{"TrueLiteral", "true", false},
                                           StateCase{"Array", "[{\"completed\": true}]", false},
                                           StateCase{"String", "\"completed\"", false},
                                           StateCase{"Malformed", "{\"completed\": tru", false},
                                           StateCase{"ByteOrderMark",
                                                     "\xef\xbb\xbf{\"completed\": true}", false},
                                           StateCase{"Missing", "{\"schema_version\": 1}", false},
                                           StateCase{"Zero", "{\"completed\": 0}", false},
                                           StateCase{"Null", "{\"completed\": null}", false},
                                           StateCase{"EmptyString", "{\"completed\": \"\"}", false},
                                           StateCase{"StringNo", "{\"completed\": \"no\"}", true},
                                           StateCase{"One", "{\"completed\": 1}", true},
                                           StateCase{"True", "{\"completed\": true}", true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(OnboardingTest, SkipVariableOnlyForExactlyOne) {
  // A folder where the state file should be makes any read fail.
  std::filesystem::create_directories(onboarding_state_path());
  for (const char* value : {"true", "yes", " 1", ""}) {
    ScopedEnv set{SKIP_ONBOARDING_VARIABLE, std::string(value)};
    EXPECT_FALSE(onboarding_completed()) << value;
  }
  // With the state file unreadable, a true answer can come only from the variable.
  ScopedEnv set{SKIP_ONBOARDING_VARIABLE, std::string("1")};
  EXPECT_TRUE(onboarding_completed());
}

TEST_F(OnboardingTest, MarkingReplacesAnUnreadableState) {
  write_binary_file(onboarding_state_path(), "[1, 2");
  EXPECT_FALSE(onboarding_completed());
  mark_onboarding_completed();
  EXPECT_TRUE(onboarding_completed());
}

}  // namespace
}  // namespace quellbrook
