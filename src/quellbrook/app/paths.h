#pragma once
// Where the program finds its shipped resources and where it keeps what it writes
// for the user. Nothing is cached: every call reads the environment and the file
// system again, and every folder function creates its folder before returning it.
//
// Packaged or development mode: a binary whose resolved path lies inside the source
// tree it was built from or inside that build's own folder (QUELLBROOK_SOURCE_ROOT
// and QUELLBROOK_BUILD_ROOT, fixed at build time) runs in development mode; any
// other binary, such as an installed one, is packaged.
//
// A packaged program is installed in one of two ways. A portable folder holds the
// executable with its resources (quellbrook_assets/) beside it, as the archives ship
// it; the program keeps its data beside itself when it can. An installation by the
// system's conventions (a Debian package, `cmake --install` with a prefix) puts the
// executable in bin/ and the resources in share/quellbrook/; the executable's folder
// then holds no quellbrook_assets/ and ../share/quellbrook/ does (the build fixes
// that relative path as QUELLBROOK_INSTALLED_RESOURCES), and the program keeps its
// data in the user's own data folder, never beside the executable.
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

// How a packaged program was installed (see above); a program whose folder tells
// neither way is taken for a portable one.
enum class Installation { portable, system };
Installation installation(const std::filesystem::path& executable);

// Packaged: the executable's folder. Development: the source tree's root. Not created.
std::filesystem::path runtime_root();
std::filesystem::path runtime_root(const std::filesystem::path& executable);

// Where shipped resources (quellbrook_assets/) are looked for: share/quellbrook/ of
// a system installation (absolute, links resolved), otherwise the runtime root. Not
// created.
std::filesystem::path resource_root();
std::filesystem::path resource_root(const std::filesystem::path& executable);

// The user data folder, created: QUELLBROOK_DATA_DIR (home-expanded and resolved)
// when set; in development mode ".quellbrook_data" in the runtime root; installed
// by the system's conventions, "Quellbrook" in the user's data folder
// (platform::installed_data_home: $XDG_DATA_HOME or ~/.local/share) with no probe;
// otherwise (a portable folder) "Quellbrook_Data" beside the executable when a write
// probe there succeeds, else "Quellbrook" in the per-user application-data folder
// (Windows: LOCALAPPDATA, then APPDATA) or in the home folder. Throws FileSystemError
// when the chosen folder cannot be created.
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
