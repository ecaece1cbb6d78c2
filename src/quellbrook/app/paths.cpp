/*
 * Derives every folder from the path of an executable. is_frozen compares that path with the
 * source and build trees, runtime_root and installation build on its answer, and user_data_dir
 * chooses from all three; the profile, output and diagnostics folders hang below its result unless
 * overridden. The forms without an argument look up the running executable and forward to the
 * others.
 */
#include "quellbrook/app/paths.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/platform/platform.h"

namespace fs = std::filesystem;

namespace quellbrook {
namespace {

constexpr const char* DEVELOPMENT_DATA_DIR = ".quellbrook_data";
constexpr const char* FALLBACK_DIR_NAME = "Quellbrook";
constexpr const char* WRITE_PROBE_NAME = ".quellbrook_write_probe";
constexpr const char* ASSETS_DIR_NAME = "quellbrook_assets";
#ifdef QUELLBROOK_INSTALLED_RESOURCES
constexpr const char* INSTALLED_RESOURCES = QUELLBROOK_INSTALLED_RESOURCES;
#else
constexpr const char* INSTALLED_RESOURCES = "../share/quellbrook";
#endif

fs::path make_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  // Catches a path that exists but is no folder, in case create_directories reported nothing. The
  // last test keeps an error from is_directory itself from being overwritten.
  if (!error && !fs::is_directory(folder, error) && !error) {
    error = std::make_error_code(std::errc::not_a_directory);
  }
  if (error) {
    throw FileSystemError("Cannot create folder " + path_text(folder) + ": " + error.message());
  }
  return folder;
}

// A leading tilde becomes the home folder; the result is absolute and resolved as
// far as it exists.
fs::path expanded_and_resolved(const fs::path& value) { return resolve_path(expand_home(value)); }

// Compares whole path elements, not characters, so "/src/app2" is not within "/src/app", while a
// folder is within itself. With "/a/b/" as outer and "/a/b/c" as inner, the mismatch falls on the
// empty last element and still counts as within. An empty outer path would contain everything, so
// callers must rule it out first.
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto [outer_end, inner_at] =
      std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  if (outer_end == outer.end()) return true;
  // A trailing separator gives an empty last element.
  return outer_end->empty() && std::next(outer_end) == outer.end();
}

// canonical needs the path to exist, so a tree fixed at build time but absent on this machine
// gives an empty path.
fs::path existing_folder(const char* text) {
  std::error_code error;
  fs::path folder = fs::canonical(fs::path(text), error);
  return error ? fs::path() : folder;
}

fs::path source_root() { return existing_folder(QUELLBROOK_SOURCE_ROOT); }

// Binaries built outside the source tree still belong to the development tree.
fs::path build_root() {
#ifdef QUELLBROOK_BUILD_ROOT
  return existing_folder(QUELLBROOK_BUILD_ROOT);
#else
  return {};
#endif
}

fs::path home_folder() {
  fs::path home = expand_home(fs::path("~"));
  // A tilde that comes back unexpanded means that no home folder was found.
  if (home == fs::path("~")) throw FileSystemError("Cannot find the home folder");
  return home;
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// The folder of resources that a system installation puts beside its bin/ folder.
fs::path installed_resources(const fs::path& executable_folder) {
  // For "/usr/bin" the default gives "/usr/bin/../share/quellbrook", left unnormalized. An
  // absolute setting would replace the left side altogether.
  return executable_folder / fs::path(INSTALLED_RESOURCES);
}

// The per-user application-data folder that holds the fallback data folder.
fs::path fallback_base() {
  std::vector<fs::path> folders = platform::application_data_folders();
  return folders.empty() ? home_folder() : folders.front();
}

}  // namespace

std::optional<fs::path> environment_path(const char* name) {
  return platform::environment_path(name);
}

fs::path executable_path() {
  std::error_code os_error;
  fs::path raw = platform::executable_path(os_error);
  if (os_error) {
    throw FileSystemError("Cannot determine the program's own path: " + os_error.message());
  }
  std::error_code error;
  fs::path resolved = fs::canonical(raw, error);
  return error ? fs::absolute(raw) : resolved;
}

bool is_frozen() { return is_frozen(executable_path()); }

bool is_frozen(const fs::path& executable) {
  fs::path root = source_root();
  // Without a source tree on this machine nothing can be in development mode. The test also keeps
  // an empty root away from is_within.
  if (root.empty()) return true;
  std::error_code error;
  // Both sides of the comparison have their links resolved, as a linked path would otherwise not
  // match. The weak form also accepts a path whose last parts do not exist.
  fs::path resolved = fs::weakly_canonical(executable, error);
  if (error) return true;
  if (is_within(resolved, root)) return false;
  fs::path build = build_root();
  // The emptiness test must come first: is_within answers true for an empty build folder, which
  // would make every program a development one.
  return build.empty() || !is_within(resolved, build);
}

fs::path runtime_root() { return runtime_root(executable_path()); }

fs::path runtime_root(const fs::path& executable) {
  if (!is_frozen(executable)) return source_root();
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(executable, error);
  return (error ? fs::absolute(executable) : resolved).parent_path();
}

fs::path resource_root() { return resource_root(executable_path()); }

Installation installation(const fs::path& executable) {
  fs::path folder = runtime_root(executable);
  // Assets beside the executable win, even when the shared folder has some too.
  if (is_folder(folder / ASSETS_DIR_NAME)) return Installation::portable;
  return is_folder(installed_resources(folder) / ASSETS_DIR_NAME) ? Installation::system
                                                                  : Installation::portable;
}

fs::path resource_root(const fs::path& executable) {
  fs::path root = runtime_root(executable);
  // Development mode is asked about first, so its resources come from the source tree whatever
  // installation would say.
  if (!is_frozen(executable) || installation(executable) == Installation::portable) return root;
  std::error_code error;
  fs::path resources = fs::canonical(installed_resources(root), error);
  // When the links cannot be resolved, the ".." is still removed by text:
  // "/opt/q/bin/../share/quellbrook" becomes "/opt/q/share/quellbrook".
  return error ? installed_resources(root).lexically_normal() : resources;
}

bool can_write_directory(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder, error)) return false;
  fs::path probe = folder / WRITE_PROBE_NAME;
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << "ok";
    // Closed by hand because buffered bytes may reach the disk only now, so a full disk shows in
    // the test after it. The stream is also closed before the removal, which Windows can refuse
    // for an open file.
    out.close();
    if (!out) return false;
  }
  fs::remove(probe, error);  // a probe file that has gone already is no failure
  return !error;
}

fs::path user_data_dir() { return user_data_dir(executable_path()); }

fs::path user_data_dir(const fs::path& executable) {
  // The override is taken before anything else is examined, so neither the mode nor the write
  // probe plays a part.
  if (auto overridden = environment_path("QUELLBROOK_DATA_DIR")) {
    return make_folder(expanded_and_resolved(*overridden));
  }
  fs::path root = runtime_root(executable);
  if (!is_frozen(executable)) return make_folder(root / DEVELOPMENT_DATA_DIR);
  // A system's program folder is shared and belongs to the system, however the
  // probe would answer as root.
  if (installation(executable) == Installation::system) {
    fs::path data_home = platform::installed_data_home();
    return make_folder((data_home.empty() ? home_folder() : data_home) / FALLBACK_DIR_NAME);
  }
  fs::path portable = root / APP_DIR_NAME;
  // The probe has already created the folder, so it is returned without make_folder.
  if (can_write_directory(portable)) return portable;
  return make_folder(fallback_base() / FALLBACK_DIR_NAME);
}

fs::path default_profile_dir() { return default_profile_dir(executable_path()); }

fs::path default_profile_dir(const fs::path& executable) {
  // With this override the user data folder is neither worked out nor created.
  if (auto overridden = environment_path("QUELLBROOK_PROFILE_DIR")) {
    return make_folder(expanded_and_resolved(*overridden));
  }
  return make_folder(user_data_dir(executable) / "profiles");
}

fs::path default_output_dir() { return default_output_dir(executable_path()); }

fs::path default_output_dir(const fs::path& executable) {
  return make_folder(user_data_dir(executable) / "output");
}

fs::path diagnostics_dir() { return diagnostics_dir(executable_path()); }

fs::path diagnostics_dir(const fs::path& executable) {
  return make_folder(user_data_dir(executable) / "diagnostics");
}

}  // namespace quellbrook
