#pragma once
// Where the program finds its shipped resources and where it keeps what it writes
// for the user. Nothing is cached: every call reads the environment and the file
// system again, and every folder function creates its folder before returning it.
//
// Packaged or development mode: a binary whose resolved path lies inside the source
// tree it was built from or inside that build's own folder (QUELLBROOK_SOURCE_ROOT
// and QUELLBROOK_BUILD_ROOT, fixed at build time) runs in development mode; any
// other binary, such as an installed one, is packaged. An installed program keeps
// its resources beside the executable.
//
// Each function also comes in a form that takes the executable's path, so that both
// modes can be exercised from one test binary; the plain forms use the running
// executable.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quellbrook/base/fileio.h"  // path_text, for every user of these paths

namespace quellbrook {

inline constexpr const char* APP_DIR_NAME = "Quellbrook_Data";

// The running executable's absolute path with symbolic links resolved.
std::filesystem::path executable_path();

// True in packaged mode.
bool is_frozen();
bool is_frozen(const std::filesystem::path& executable);

// Packaged: the executable's folder. Development: the source tree's root. Not created.
std::filesystem::path runtime_root();
std::filesystem::path runtime_root(const std::filesystem::path& executable);

// Where shipped resources (quellbrook_assets/) are looked for: the runtime root in
// both modes. Not created.
std::filesystem::path resource_root();
std::filesystem::path resource_root(const std::filesystem::path& executable);

// The user data folder, created: QUELLBROOK_DATA_DIR (home-expanded and resolved)
// when set; in development mode ".quellbrook_data" in the runtime root; in packaged
// mode "Quellbrook_Data" beside the executable when a write probe there succeeds,
// otherwise "Quellbrook" in the per-user application-data folder (Windows:
// LOCALAPPDATA, then APPDATA) or in the home folder. Throws FileSystemError when the
// chosen folder cannot be created.
std::filesystem::path user_data_dir();
std::filesystem::path user_data_dir(const std::filesystem::path& executable);

// QUELLBROOK_PROFILE_DIR (home-expanded and resolved) when set, else "profiles" in
// the user data folder; created. Throws FileSystemError.
std::filesystem::path default_profile_dir();
std::filesystem::path default_profile_dir(const std::filesystem::path& executable);

// "output" and "diagnostics" in the user data folder, created. Throw FileSystemError.
std::filesystem::path default_output_dir();
std::filesystem::path default_output_dir(const std::filesystem::path& executable);
std::filesystem::path diagnostics_dir();
std::filesystem::path diagnostics_dir(const std::filesystem::path& executable);

// The value of an environment variable as a path, read now; unset or empty gives
// nullopt.
std::optional<std::filesystem::path> environment_path(const char* name);

// The write probe: creates `folder` with its parents, writes and removes the file
// ".quellbrook_write_probe" ("ok") in it. False when any step fails; the folder and
// a probe file that could not be removed stay behind.
bool can_write_directory(const std::filesystem::path& folder);

}  // namespace quellbrook
