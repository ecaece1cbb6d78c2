/*
 * Keeps rule sets as named JSON files in one folder, and loads, lists and deletes them. Saving,
 * loading by name and deleting all derive the path through safe_stem, so they agree on the file,
 * and names that reduce to the same stem share it. A saved file is the config's own document with
 * a "profile" member for the metadata and, if given, the two side paths at the top level.
 * load_payload reads such files and plain rule files alike, and serves both loading and listing.
 * Nothing is remembered between calls: the folder itself is the list of profiles.
 */
#include "quellbrook/rules/profiles.h"

#include <algorithm>
#include <system_error>

#include "quellbrook/app/paths.h"
#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/text.h"
#include "quellbrook/platform/platform.h"
#include "quellbrook/rules/config.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;

// Counted in code points, not bytes: the cut is made on UTF-32 text, so it cannot split a
// character's UTF-8 sequence.
constexpr std::size_t kMaxStemLength = 64;
constexpr const char* kNameError = "Profile name must contain at least one letter or number";

// The file name stem of a profile name: letters and numbers of any script, "-" and
// "_" as they are; runs of blanks and points become one "_" so that "My Rules" and
// "My.Rules" address the same file; everything else is dropped.
std::string safe_stem(std::string_view name) {
  // NFKC comes first so that compatibility forms, such as full-width letters, lead to the same
  // stem as the plain ones.
  std::u32string characters = to_utf32(trim(nfkc(name)));
  std::u32string stem;
  // Set only by a "_" made from a blank or point. Dropped characters leave it alone, so "a / b"
  // gives "a_b", while a typed "_" clears it, so "a_ b" gives "a__b".
  bool last_was_separator = false;
  for (char32_t c : characters) {
    if (is_letter(c) || is_numeric(c) || c == U'-' || c == U'_') {
      stem.push_back(c);
      last_was_separator = false;
    } else if (is_whitespace(c) || c == U'.') {
      if (!stem.empty() && !last_was_separator) {
        stem.push_back(U'_');
        last_was_separator = true;
      }
    }
  }
  auto is_edge = [](char32_t c) { return c == U'_' || c == U'-'; };
  auto first = std::find_if_not(stem.begin(), stem.end(), is_edge);
  // The backward search stops at first. For a stem of edge characters only, such as "--", both
  // iterators then meet at the end and the range is empty instead of reversed.
  auto last = std::find_if_not(stem.rbegin(), std::make_reverse_iterator(first), is_edge).base();
  std::u32string trimmed(first, last);
  // Cut after trimming the ends, so a long stem may end in "_" or "-".
  if (trimmed.size() > kMaxStemLength) trimmed.resize(kMaxStemLength);
  // Names such as "***" or "--" end here. Any other stem starts with a letter or number, which the
  // cut above keeps.
  if (trimmed.empty()) throw InvalidValueError(kNameError);
  return to_utf8(trimmed);
}

// The member as text when it is present and true, else the empty text.
std::string metadata_text(const JsonValue& metadata, std::string_view member) {
  const JsonValue* value = metadata.find(member);
  return value != nullptr && json_truth(*value) ? json_value_text(*value) : std::string();
}

// A failed query counts as absent, because this overload of exists reports errors through the code
// and returns false.
bool file_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

// Reads one profile or rule file.
std::pair<Config, ProfileInfo> load_payload(const fs::path& path) {
  JsonValue data = parse_json(read_file_bytes(path), /*skip_bom=*/false);

  // A missing or false "profile" member means a plain rule file.
  JsonValue metadata = JsonValue::object();
  if (const JsonValue* member = data.find("profile"); member != nullptr && json_truth(*member)) {
    if (!member->is_object()) {
      throw WrongTypeError("Profile metadata in " + path_text(path.filename()) +
                           " must be an object");
    }
    metadata = *member;
  }

  // Starts at the current version, so a plain rule file, or metadata without the member, passes
  // the check. The arbitrary-precision type lets a huge number be compared in full instead of
  // wrapping round.
  mpz_class version = PROFILE_SCHEMA_VERSION;
  if (const JsonValue* member = metadata.find("schema_version"); member != nullptr) {
    version = json_whole_number(*member);
  }
  if (version != PROFILE_SCHEMA_VERSION) {
    throw InvalidValueError("Unsupported profile schema in " + path_text(path.filename()));
  }

  // The whole document is handed over, so the config reader has to accept the "profile",
  // "left_path" and "right_path" members that saving puts beside the rules.
  Config config = config_from_dict(data);

  ProfileInfo info;
  info.name = metadata_text(metadata, "name");
  // A plain rule file is named after itself: "orders.json" becomes "orders".
  if (info.name.empty()) info.name = path_text(path.stem());
  info.description = metadata_text(metadata, "description");
  info.path = path;
  info.created_utc = metadata_text(metadata, "created_utc");
  info.updated_utc = metadata_text(metadata, "updated_utc");
  const JsonValue* left = data.find("left_path");
  const JsonValue* right = data.find("right_path");
  bool left_given = left != nullptr && left->is_string();
  bool right_given = right != nullptr && right->is_string();
  // One path is enough to fill paths; the other side is then empty text. A path that is not a
  // string counts as not given.
  if (left_given || right_given) {
    info.paths = ProfilePaths{left_given ? left->as_string() : std::string(),
                              right_given ? right->as_string() : std::string()};
  }
  return {std::move(config), std::move(info)};
}

// The creation time recorded in an existing profile file, or empty when the file
// cannot be read or does not say.
std::string recorded_creation_time(const fs::path& path) {
  // An old file that cannot be read or parsed must not stop an overwrite, so these errors become
  // an empty answer and the caller keeps its fresh time.
  try {
    JsonValue old = parse_json(read_file_bytes(path), /*skip_bom=*/false);
    const JsonValue* metadata = old.find("profile");
    if (metadata == nullptr || !metadata->is_object()) return {};
    return metadata_text(*metadata, "created_utc");
  } catch (const Error&) {
    return {};
  }
}

bool is_json_file_name(const std::string& name) {
  constexpr std::string_view suffix = ".json";
  // Without this test the subtraction below would wrap for a shorter name and substr would throw.
  if (name.size() < suffix.size()) return false;
  std::string_view tail = std::string_view(name).substr(name.size() - suffix.size());
  if (!platform::file_names_ignore_case()) return tail == suffix;
  // Where names ignore letter case, A.JSON is a profile too.
  return std::equal(tail.begin(), tail.end(), suffix.begin(), suffix.end(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; });
}

}  // namespace

// Touches no file, but throws InvalidValueError for a name that leaves no stem.
fs::path profile_path(const fs::path& root, std::string_view name) {
  return root / path_from_text(safe_stem(name) + ".json");
}

ProfileInfo save_profile(const fs::path& root, std::string_view name, const Config& config,
                         std::string_view description, bool overwrite,
                         const std::optional<ProfilePaths>& paths) {
  std::error_code error;
  fs::create_directories(root, error);
  if (error) {
    throw FileSystemError("Could not create " + path_text(root) + ": " + error.message());
  }
  fs::path path = profile_path(root, name);

  std::string created = utc_timestamp();
  // The test is on the file, not the exact name: saving "My.Rules" finds the file of "My Rules"
  // and is refused unless overwrite is set.
  if (file_exists(path)) {
    if (!overwrite) throw AlreadyExistsError("Profile already exists: " + std::string(name));
    // Has to happen before the write below, which replaces the only record of the creation time.
    // Nothing else is carried over from the old file, so its paths are lost when none are passed.
    if (std::string recorded = recorded_creation_time(path); !recorded.empty()) {
      created = std::move(recorded);
    }
  }
  std::string updated = utc_timestamp();

  // The name is trimmed but not reduced to its stem, so "My Rules" stays readable although its
  // file is "My_Rules.json".
  ProfileInfo info{trim(name), trim(description), path, created, updated, paths};
  JsonValue document = config_to_dict(config);
  document.set("profile", JsonValue::object({
                              {"schema_version", PROFILE_SCHEMA_VERSION},
                              {"name", info.name},
                              {"description", info.description},
                              {"created_utc", info.created_utc},
                              {"updated_utc", info.updated_utc},
                          }));
  if (paths) {
    document.set("left_path", paths->left);
    document.set("right_path", paths->right);
  }
  write_text_file(path, to_pretty_json(document));
  return info;
}

std::pair<Config, ProfileInfo> load_profile(const fs::path& root, std::string_view name) {
  fs::path path = profile_path(root, name);
  if (!file_exists(path)) throw NotFoundError("Profile not found: " + std::string(name));
  return load_payload(path);
}

// Takes the path as it is, with neither a stem nor an existence test, so a missing file surfaces
// as the reader's own error.
std::pair<Config, ProfileInfo> load_profile_file(const fs::path& path) {
  return load_payload(path);
}

std::vector<ProfileInfo> list_profiles(const fs::path& root) {
  std::error_code error;
  // A folder that does not exist yet means no profiles, not a failure.
  if (!fs::is_directory(root, error)) return {};

  struct Entry {
    std::string folded;
    std::string name;
    fs::path path;
  };
  std::vector<Entry> entries;
  fs::directory_iterator it(root, error);
  // A failed step also ends the loop. The test after it tells that from a normal end, so a partial
  // list is never returned.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::string name = path_text(it->path().filename());
    // Only files: a folder or a pipe named like a profile is no profile.
    std::error_code ignored;
    if (!is_json_file_name(name) || !it->is_regular_file(ignored)) continue;
    // Folding is only applied to valid UTF-8; other names are sorted by their raw bytes.
    std::string folded = is_valid_utf8(name) ? case_fold(name) : name;
    entries.push_back({std::move(folded), std::move(name), root / it->path().filename()});
  }
  if (error) {
    throw FileSystemError("Could not list " + path_text(root) + ": " + error.message());
  }
  // Names equal after folding (possible where letter case matters) keep a fixed
  // order by their exact text.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.folded != b.folded ? a.folded < b.folded : a.name < b.name;
  });

  std::vector<ProfileInfo> profiles;
  for (const Entry& entry : entries) {
    try {
      // The config is parsed too and then discarded, so a file with intact metadata but invalid
      // rules is left out. The three error types caught here skip that one file; any other
      // exception ends the listing.
      profiles.push_back(load_payload(entry.path).second);
    } catch (const FileSystemError&) {
    } catch (const InvalidValueError&) {
    } catch (const WrongTypeError&) {
    }
  }
  return profiles;
}

fs::path delete_profile(const fs::path& root, std::string_view name) {
  fs::path path = profile_path(root, name);
  // Needed because remove does not report a missing file as an error.
  if (!file_exists(path)) throw NotFoundError("Profile not found: " + std::string(name));
  std::error_code error;
  fs::remove(path, error);
  if (error) {
    throw FileSystemError("Could not delete " + path_text(path) + ": " + error.message());
  }
  return path;
}

}  // namespace quellbrook
