/*
 * Keeps one flag in a small JSON file: mark_onboarding_completed writes it, and
 * onboarding_completed reads it back unless an environment variable has already answered.
 */
#include "quellbrook/app/onboarding.h"

#include <cstdlib>
#include <string>

#include "quellbrook/app/paths.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/version.h"

namespace quellbrook {

std::filesystem::path onboarding_state_path() { return user_data_dir() / ONBOARDING_FILE_NAME; }

bool onboarding_completed() {
  const char* skip = std::getenv(SKIP_ONBOARDING_VARIABLE);
  if (skip != nullptr && std::string(skip) == "1") return true;
  // Outside the try on purpose: a data folder that cannot be created throws here instead of
  // counting as not seen.
  std::filesystem::path path = onboarding_state_path();
  JsonValue state;
  try {
    // A byte-order mark is not skipped: such a file is malformed, so not seen.
    state = parse_json(read_file_bytes(path), false);
  } catch (const Error&) {
    return false;
  }
  if (!state.is_object()) return false;
  const JsonValue* completed = state.find("completed");
  // Only this member decides; schema_version and version are not looked at.
  return completed != nullptr && json_truth(*completed);
}

std::filesystem::path mark_onboarding_completed() {
  JsonValue state = JsonValue::object({
      {"schema_version", 1},
      {"completed", true},
      {"version", VERSION},
  });
  return write_text_file(onboarding_state_path(), to_pretty_json(state));
}

}  // namespace quellbrook
