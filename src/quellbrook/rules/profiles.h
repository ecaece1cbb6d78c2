#pragma once
// The profile store: named rule sets kept as JSON files in one folder. A profile
// file is a complete rule file followed by a "profile" member with the name, a
// description and two UTC time stamps, so either kind of file loads as the other.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quellbrook/app/paths.h"
#include "quellbrook/model/model.h"

namespace quellbrook {

inline constexpr int PROFILE_SCHEMA_VERSION = 1;

// The data files a profile may name besides its rules, as path texts.
struct ProfilePaths {
  std::string left;
  std::string right;
  friend bool operator==(const ProfilePaths&, const ProfilePaths&) = default;
};

// What the store knows about one profile file.
struct ProfileInfo {
  std::string name;
  std::string description;
  std::filesystem::path path;  // the root as passed in, joined with the file name
  std::string created_utc;     // empty when a loaded file does not say
  std::string updated_utc;     // empty when a loaded file does not say
  // The files saved with the profile ("left_path", "right_path"); absent when the file
  // names none.
  std::optional<ProfilePaths> paths;
};

// The profile file for a name: `root` joined with the name's safe stem and ".json".
// The stem keeps letters and numbers of any script, "-" and "_"; blanks and points
// between them become one "_", and it is cut to 64 characters. Touches no file.
// Throws InvalidValueError when the name has no letter or number.
std::filesystem::path profile_path(const std::filesystem::path& root, std::string_view name);

// Writes the profile (rule members first, then the "profile" member) into `root`,
// created first with its parents, replacing an existing file atomically only when
// `overwrite` is true; an overwritten profile keeps its creation time. Name and
// description are stored trimmed. With `paths`, "left_path" and "right_path" follow
// the "profile" member; without, the file is as it always was. Returns the stored
// ProfileInfo. Throws InvalidValueError (name), AlreadyExistsError (file exists, no
// overwrite) and FileSystemError (folder or file not writable).
ProfileInfo save_profile(const std::filesystem::path& root, std::string_view name,
                         const Config& config, std::string_view description = {},
                         bool overwrite = false,
                         const std::optional<ProfilePaths>& paths = std::nullopt);

// Loads the named profile from `root`. Throws InvalidValueError (name),
// NotFoundError when there is no such file, and the errors of load_profile_file.
std::pair<Config, ProfileInfo> load_profile(const std::filesystem::path& root,
                                            std::string_view name);

// Loads any profile or plain rule file. A file without profile metadata is named
// after its file name without the extension; "left_path" and "right_path" are read
// when either is a string (the other then counts as ""). Throws NotFoundError and
// FileSystemError (unreadable), InvalidValueError (malformed JSON, bad UTF-8, a
// profile schema other than 1), WrongTypeError (metadata that is not an object), and
// the errors of config_from_dict.
std::pair<Config, ProfileInfo> load_profile_file(const std::filesystem::path& path);

// Every loadable "*.json" profile directly in `root`, ordered by case-folded file
// name; files that fail to load are left out silently. A missing root gives an empty
// list and is not created. Throws FileSystemError only when the folder itself cannot
// be listed.
std::vector<ProfileInfo> list_profiles(const std::filesystem::path& root);

// The store's default folder is default_profile_dir() of the paths unit: the
// profiles folder, created.

// Removes the named profile's file and returns its path. Throws InvalidValueError
// (name), NotFoundError when there is no such file, FileSystemError when it cannot
// be removed.
std::filesystem::path delete_profile(const std::filesystem::path& root, std::string_view name);

}  // namespace quellbrook
