/*
 * Checks where the program finds its resources and where it keeps its data, for a development
 * build, a portable folder and a system installation. The functions accept the path of an
 * executable, so tests place a dummy file in a temporary tree and pass it in; without an argument
 * the running test binary is judged. For the data folder an override variable comes first, then
 * the place that fits the kind of installation, then a fallback in the home folder.
 */
#include "quellbrook/app/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quellbrook/base/errors.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using quellbrook::testing::ScopedCurrentPath;
using quellbrook::testing::ScopedEnv;
using quellbrook::testing::TempDir;

namespace quellbrook {
namespace {

// Every variable the unit reads is set or cleared per test, and HOME points into the
// test's own folder so that no fallback ever touches the real home folder.
class PathsTest : public ::testing::Test {
 protected:
  // temp_ is declared before the variables and is therefore ready when home_ takes its path from
  // it. Tests that need another value put a local ScopedEnv on top of these.
  PathsTest()
      : home_("HOME", (temp_ / "home").string()),
        data_("QUELLBROOK_DATA_DIR", std::nullopt),
        profiles_("QUELLBROOK_PROFILE_DIR", std::nullopt),
        local_("LOCALAPPDATA", std::nullopt),
        roaming_("APPDATA", std::nullopt),
        xdg_data_("XDG_DATA_HOME", std::nullopt) {
    fs::create_directories(temp_ / "home");
    packaged_exe_ = temp_.write("app/quellbrook", "binary");
    // The code under test resolves symbolic links, and the temporary folder may itself be reached
    // through one, so the expected root must be canonical too.
    packaged_root_ = fs::canonical(temp_ / "app");
  }

  // weakly_canonical resolves the part of a path that exists and only tidies the rest, so it also
  // works for a folder that has yet to be created.
  fs::path real(const fs::path& path) { return fs::weakly_canonical(path); }

  TempDir temp_;
  ScopedEnv home_, data_, profiles_, local_, roaming_, xdg_data_;
  fs::path packaged_exe_;
  fs::path packaged_root_;
};

TEST_F(PathsTest, BinaryInsideTheSourceTreeRunsInDevelopmentMode) {
  fs::path source = fs::canonical(QUELLBROOK_SOURCE_ROOT);
  EXPECT_FALSE(is_frozen());  // this test binary lives in the build tree
  EXPECT_EQ(runtime_root(), source);
  EXPECT_EQ(resource_root(), source);
#if defined(__linux__)
  EXPECT_EQ(executable_path(), fs::canonical("/proc/self/exe"));
#endif

  // Passing a path replaces the running binary as the thing to judge, so one process can check
  // both modes.
  EXPECT_TRUE(is_frozen(packaged_exe_));
  EXPECT_EQ(runtime_root(packaged_exe_), packaged_root_);
  EXPECT_EQ(resource_root(packaged_exe_), packaged_root_);
}

TEST_F(PathsTest, PackagedRootFollowsSymbolicLinks) {
  fs::create_directory_symlink(temp_ / "app", temp_ / "linked");
  EXPECT_EQ(runtime_root(temp_ / "linked" / "quellbrook"), packaged_root_);
}

TEST_F(PathsTest, DataFolderOverride) {
  struct Case {
    const char* name;
    std::string value;
    fs::path expected;
  };
  fs::path work = temp_ / "work";
  fs::create_directories(work);
  // The relative case is resolved against the current folder, so that is moved into the temporary
  // tree first.
  ScopedCurrentPath cwd(work);
  const Case cases[] = {
      {"tilde", "~/custom/data", real(temp_ / "home" / "custom" / "data")},
      {"relative", "rel/data", real(work / "rel" / "data")},
      {"absolute", (temp_ / "abs").string(), real(temp_ / "abs")},
      {"empty counts as unset", "", packaged_root_ / APP_DIR_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv data("QUELLBROOK_DATA_DIR", c.value);
    fs::path got = user_data_dir(packaged_exe_);
    EXPECT_EQ(got, c.expected);
    // None of the expected folders exists beforehand, so the call itself has to create them.
    EXPECT_TRUE(fs::is_directory(got));
    EXPECT_TRUE(got.is_absolute());
  }
}

TEST_F(PathsTest, OverrideIsReadOnEveryCall) {
  ScopedEnv first("QUELLBROOK_DATA_DIR", (temp_ / "one").string());
  EXPECT_EQ(diagnostics_dir(packaged_exe_), real(temp_ / "one" / "diagnostics"));
  // The first value was already used by a call, so a folder remembered from then would show up in
  // the next check.
  ScopedEnv second("QUELLBROOK_DATA_DIR", (temp_ / "two").string());
  EXPECT_EQ(diagnostics_dir(packaged_exe_), real(temp_ / "two" / "diagnostics"));
}

TEST_F(PathsTest, PackagedModeKeepsDataBesideTheExecutable) {
  fs::path data = user_data_dir(packaged_exe_);
  EXPECT_EQ(data, packaged_root_ / "Quellbrook_Data");
  EXPECT_TRUE(fs::is_directory(data));
  // The write probe must clean up after itself when it succeeds.
  EXPECT_FALSE(fs::exists(data / ".quellbrook_write_probe"));
  EXPECT_EQ(default_output_dir(packaged_exe_), data / "output");
  EXPECT_TRUE(fs::is_directory(data / "output"));
}

// Running as root makes permission bits useless for a test; a file where the data
// folder should go makes the probe fail for anyone.
TEST_F(PathsTest, UnwritableExecutableFolderFallsBack) {
  temp_.write("app/Quellbrook_Data", "in the way");
  // Both variables name usable places, so that ignoring them off Windows shows in the result.
  ScopedEnv local("LOCALAPPDATA", (temp_ / "local").string());
  ScopedEnv roaming("APPDATA", (temp_ / "roaming").string());
#if defined(_WIN32)
  EXPECT_EQ(user_data_dir(packaged_exe_), temp_ / "local" / "Quellbrook");
  ScopedEnv no_local("LOCALAPPDATA", "");
  EXPECT_EQ(user_data_dir(packaged_exe_), temp_ / "roaming" / "Quellbrook");
  ScopedEnv no_roaming("APPDATA", std::nullopt);
#endif
  // Off Windows the application-data variables are not consulted.
  fs::path fallback = user_data_dir(packaged_exe_);
  EXPECT_EQ(fallback, temp_ / "home" / "Quellbrook");
  EXPECT_TRUE(fs::is_directory(fallback));
}

// An installation by the system's conventions: bin/quellbrook, with its resources in
// share/quellbrook/quellbrook_assets/.
TEST_F(PathsTest, SystemInstallationTakesItsResourcesFromShare) {
  fs::path exe = temp_.write("usr/bin/quellbrook", "binary");
  temp_.write("usr/share/quellbrook/quellbrook_assets/product_config.json", "{}");
  EXPECT_TRUE(is_frozen(exe));
  EXPECT_EQ(installation(exe), Installation::system);
  EXPECT_EQ(runtime_root(exe), fs::canonical(temp_ / "usr" / "bin"));
  EXPECT_EQ(resource_root(exe), fs::canonical(temp_ / "usr" / "share" / "quellbrook"));

  // Resources beside the executable make a portable folder, whatever lies around it.
  temp_.write("usr/bin/quellbrook_assets/product_config.json", "{}");
  // The kind is worked out anew on each call: the same executable changes from system to portable
  // once resources appear next to it.
  EXPECT_EQ(installation(exe), Installation::portable);
  EXPECT_EQ(resource_root(exe), fs::canonical(temp_ / "usr" / "bin"));

  // A lone executable is taken for a portable one.
  EXPECT_EQ(installation(packaged_exe_), Installation::portable);
}

TEST_F(PathsTest, SystemInstallationKeepsDataInTheUsersDataFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg_data_home;  // relative to the test's folder when not absolute
    std::optional<std::string> data_dir;
    fs::path expected;  // relative to the test's folder
  };
  const Case cases[] = {
      {"default", std::nullopt, std::nullopt, "home/.local/share/Quellbrook"},
      {"XDG_DATA_HOME", "xdg", std::nullopt, "xdg/Quellbrook"},
      {"empty XDG_DATA_HOME counts as unset", "", std::nullopt, "home/.local/share/Quellbrook"},
      {"relative XDG_DATA_HOME is ignored", "relative/xdg", std::nullopt,
       "home/.local/share/Quellbrook"},
      {"QUELLBROOK_DATA_DIR wins", "xdg", "chosen", "chosen"},
  };
  fs::path exe = temp_.write("usr/bin/quellbrook", "binary");
  temp_.write("usr/share/quellbrook/quellbrook_assets/product_config.json", "{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> xdg = c.xdg_data_home;
    // Only a bare name is made absolute here. The empty value and relative/xdg, recognised by its
    // slash, are passed on unchanged, because their cases need them in that form.
    if (xdg && !xdg->empty() && xdg->find('/') == std::string::npos) {
      xdg = (temp_ / *xdg).string();
    }
    ScopedEnv xdg_data("XDG_DATA_HOME", xdg);
    std::optional<std::string> data_dir;
    if (c.data_dir) data_dir = (temp_ / *c.data_dir).string();
    ScopedEnv data("QUELLBROOK_DATA_DIR", data_dir);
    fs::path got = user_data_dir(exe);
    EXPECT_EQ(got, real(temp_.path() / c.expected));
    EXPECT_TRUE(fs::is_directory(got));
    EXPECT_EQ(diagnostics_dir(exe), got / "diagnostics");
  }
  // Nothing was written beside the executable, not even by a probe.
  EXPECT_FALSE(fs::exists(temp_ / "usr" / "bin" / APP_DIR_NAME));
  EXPECT_FALSE(fs::exists(temp_ / "usr" / APP_DIR_NAME));
  EXPECT_FALSE(fs::exists(temp_ / "Quellbrook_Data"));
}

TEST_F(PathsTest, DevelopmentModeUsesTheSourceTreeOnly) {
  ScopedEnv local("LOCALAPPDATA", (temp_ / "local").string());
  fs::path data = user_data_dir();
  // This folder is made in the real source tree, not in temp_. LOCALAPPDATA is set just to show
  // that it plays no part.
  EXPECT_EQ(data, fs::canonical(QUELLBROOK_SOURCE_ROOT) / ".quellbrook_data");
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_FALSE(fs::exists(temp_ / "local"));
}

TEST_F(PathsTest, ProfileFolder) {
  ScopedEnv data("QUELLBROOK_DATA_DIR", (temp_ / "data").string());
  EXPECT_EQ(default_profile_dir(packaged_exe_), real(temp_ / "data" / "profiles"));

  ScopedEnv profiles("QUELLBROOK_PROFILE_DIR", "~/my profiles");
  EXPECT_EQ(default_profile_dir(packaged_exe_), real(temp_ / "home" / "my profiles"));
  EXPECT_TRUE(fs::is_directory(temp_ / "home" / "my profiles"));
  // The profile variable moves the profiles alone; output and diagnostics go on following the data
  // folder.
  EXPECT_EQ(default_output_dir(packaged_exe_), real(temp_ / "data" / "output"));
  EXPECT_EQ(diagnostics_dir(packaged_exe_), real(temp_ / "data" / "diagnostics"));
}

TEST_F(PathsTest, OverrideThatCannotBeCreatedIsAnErrorNotAFallback) {
  temp_.write("blocked", "a file");
  // No folder can be created beneath a plain file, so the call has to throw. The last check of
  // this test makes sure that no folder in the home was made instead, which would put data where
  // the user did not ask for it.
  ScopedEnv data("QUELLBROOK_DATA_DIR", (temp_ / "blocked" / "data").string());
  EXPECT_THROW(user_data_dir(packaged_exe_), FileSystemError);
  ScopedEnv profiles("QUELLBROOK_PROFILE_DIR", (temp_ / "blocked").string());
  EXPECT_THROW(default_profile_dir(packaged_exe_), FileSystemError);
  EXPECT_FALSE(fs::exists(temp_ / "home" / "Quellbrook"));
}

TEST_F(PathsTest, WriteProbe) {
  // Missing parents are created on the way, and the folder is empty again afterwards.
  EXPECT_TRUE(can_write_directory(temp_ / "fresh" / "nested"));
  EXPECT_TRUE(fs::is_empty(temp_ / "fresh" / "nested"));

  // The probe file cannot be written: the folder it created stays behind.
  fs::create_directories(temp_ / "stuck" / ".quellbrook_write_probe");
  // A folder occupying the name of the probe makes the write fail although its parent is an
  // ordinary folder.
  EXPECT_FALSE(can_write_directory(temp_ / "stuck"));
  EXPECT_TRUE(fs::is_directory(temp_ / "stuck"));

  temp_.write("file", "x");
  EXPECT_FALSE(can_write_directory(temp_ / "file"));
}

TEST(PathsEnvironmentTest, EmptyValueCountsAsAbsent) {
  ScopedEnv empty("QUELLBROOK_TEST_VARIABLE", "");
  EXPECT_EQ(environment_path("QUELLBROOK_TEST_VARIABLE"), std::nullopt);
  ScopedEnv set("QUELLBROOK_TEST_VARIABLE", "~/x");
  // The value comes back as written; the tilde is not expanded at this stage.
  EXPECT_EQ(environment_path("QUELLBROOK_TEST_VARIABLE"), fs::path("~/x"));
}

}  // namespace
}  // namespace quellbrook
