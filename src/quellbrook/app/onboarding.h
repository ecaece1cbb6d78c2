#pragma once
// The first-run state: whether the quick start window was seen for the current user
// data folder, kept as "first_run.json" in that folder.

#include <filesystem>

namespace quellbrook {

inline constexpr const char* ONBOARDING_FILE_NAME = "first_run.json";
inline constexpr const char* SKIP_ONBOARDING_VARIABLE = "QUELLBROOK_SKIP_ONBOARDING";

// The state file's path in the user data folder, which is created when missing.
// Throws FileSystemError when that folder cannot be created.
std::filesystem::path onboarding_state_path();

// True when QUELLBROOK_SKIP_ONBOARDING is exactly "1" (no file is read then), or
// when the state file is a JSON object whose "completed" member is true as a JSON
// truth value. A missing, unreadable or malformed file, or one whose top level is
// not an object, counts as not seen. Throws FileSystemError only when the user data
// folder cannot be created.
bool onboarding_completed();

// Writes the state file {"schema_version": 1, "completed": true, "version": VERSION}
// as pretty JSON, replacing any earlier one, and returns its path. Throws
// FileSystemError.
std::filesystem::path mark_onboarding_completed();

}  // namespace quellbrook
