#include "quellbrook/review/register.h"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/text.h"

namespace quellbrook {
namespace fs = std::filesystem;

namespace {

// Raised while one entry or record is read, and given its name by the caller.
struct Problem {
  std::string text;
};

// "the register {path}", for messages.
std::string register_name(std::string_view where) { return "the register " + std::string(where); }

const JsonValue* member(const JsonValue& object, std::string_view name) {
  const JsonValue* value = object.find(name);
  return value == nullptr || value->is_null() ? nullptr : value;
}

// A text member; absent or null is `fallback`, another kind a Problem.
std::string text_member(const JsonValue& object, std::string_view name,
                        const std::string& fallback = {}) {
  const JsonValue* value = member(object, name);
  if (value == nullptr) return fallback;
  if (!value->is_string()) throw Problem{"\"" + std::string(name) + "\" must be a text"};
  return value->as_string();
}

std::string required_text(const JsonValue& object, std::string_view name) {
  if (member(object, name) == nullptr) throw Problem{"\"" + std::string(name) + "\" is missing"};
  return text_member(object, name);
}

// ' (key "K-1", field "amount")' for messages, the texts shown as JSON would.
std::string entry_label(const JsonValue& object) {
  std::string label;
  for (const char* name : {"key", "field"}) {
    const JsonValue* value = member(object, name);
    if (value == nullptr || !value->is_string()) continue;
    label += label.empty() ? " (" : ", ";
    label += std::string(name) + " ";
    append_json_string(label, value->as_string());
  }
  return label.empty() ? label : label + ")";
}

bool is_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < lengths[i]; ++j) {
      char c = text[starts[i] + j];
      if (c < '0' || c > '9') return false;
      parts[i] = parts[i] * 10 + (c - '0');
    }
  }
  using namespace std::chrono;
  return year_month_day(year(parts[0]), month(static_cast<unsigned>(parts[1])),
                        day(static_cast<unsigned>(parts[2])))
      .ok();
}

std::optional<std::string> expiry_problem(const std::optional<std::string>& expires) {
  if (expires && !is_date(*expires)) {
    return "the expiry \"" + *expires + "\" is not a date written YYYY-MM-DD";
  }
  return std::nullopt;
}

std::optional<std::string> status_problem(const std::string& status) {
  if (status != ENTRY_EXPLAINED && status != ENTRY_ACCEPTED) {
    return "the status \"" + status + "\" is neither \"explained\" nor \"accepted\"";
  }
  return std::nullopt;
}

RegisterEntry entry_from_json(const JsonValue& object) {
  if (!object.is_object()) throw Problem{"it is not an object"};
  RegisterEntry entry;
  entry.key = required_text(object, "key");
  entry.field = text_member(object, "field");
  entry.left_value = text_member(object, "left_value");
  entry.right_value = text_member(object, "right_value");
  entry.status = text_member(object, "status", ENTRY_EXPLAINED);
  if (auto problem = status_problem(entry.status)) throw Problem{*problem};
  entry.reason = required_text(object, "reason");
  entry.who = text_member(object, "who");
  entry.when = text_member(object, "when");
  if (member(object, "expires")) entry.expires = text_member(object, "expires");
  if (auto problem = expiry_problem(entry.expires)) throw Problem{*problem};
  return entry;
}

RecordStatus record_status_member(const JsonValue& object) {
  const std::string text = required_text(object, "status");
  std::optional<RecordStatus> status = parse_record_status(text);
  if (!status) throw Problem{"the status \"" + text + "\" is not a record status"};
  return *status;
}

RunRecord record_from_json(const JsonValue& object) {
  if (!object.is_object()) throw Problem{"it is not an object"};
  RecordStatus status = record_status_member(object);
  return RunRecord{status, required_text(object, "key"), text_member(object, "field"),
                   text_member(object, "left_value"), text_member(object, "right_value")};
}

const JsonArray& array_member(const JsonValue& object, std::string_view name,
                              std::string_view where) {
  static const JsonArray NONE;
  const JsonValue* value = member(object, name);
  if (value == nullptr) return NONE;
  if (!value->is_array()) {
    throw InvalidValueError("The register " + std::string(where) + " is not valid: \"" +
                            std::string(name) + "\" must be a list");
  }
  return value->as_array();
}

}  // namespace

Register register_from_json(const JsonValue& json, std::string_view where) {
  const std::string name = register_name(where);
  if (!json.is_object()) {
    throw InvalidValueError("The register " + std::string(where) +
                            " is not valid: it is not a JSON object");
  }
  Register out;
  const JsonArray& entries = array_member(json, "entries", where);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    try {
      out.entries.push_back(entry_from_json(entries[i]));
    } catch (const Problem& problem) {
      throw InvalidValueError("Entry " + std::to_string(i + 1) + " of " + name +
                              entry_label(entries[i]) + ": " + problem.text);
    }
  }
  const JsonValue* last = member(json, "last_run");
  if (last == nullptr) return out;
  if (!last->is_object()) {
    throw InvalidValueError("The register " + std::string(where) +
                            " is not valid: \"last_run\" must be an object");
  }
  RegisterRun run;
  try {
    run.when = text_member(*last, "when");
  } catch (const Problem& problem) {
    throw InvalidValueError("The last run of " + name + ": " + problem.text);
  }
  run.fingerprints = array_member(*last, "fingerprints", where);
  const JsonArray& records = array_member(*last, "records", where);
  run.records.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    try {
      run.records.push_back(record_from_json(records[i]));
    } catch (const Problem& problem) {
      throw InvalidValueError("Record " + std::to_string(i + 1) + " of the last run of " + name +
                              entry_label(records[i]) + ": " + problem.text);
    }
  }
  out.last_run = std::move(run);
  return out;
}

JsonValue register_to_json(const Register& register_file) {
  JsonArray entries;
  for (const RegisterEntry& entry : register_file.entries) {
    JsonObject object = {{"key", entry.key},
                         {"field", entry.field},
                         {"left_value", entry.left_value},
                         {"right_value", entry.right_value},
                         {"status", entry.status},
                         {"reason", entry.reason},
                         {"who", entry.who},
                         {"when", entry.when}};
    if (entry.expires) object.emplace_back("expires", *entry.expires);
    entries.emplace_back(std::move(object));
  }
  JsonObject out = {{"register_version", 1}, {"entries", JsonValue(std::move(entries))}};
  if (register_file.last_run) {
    const RegisterRun& run = *register_file.last_run;
    JsonArray records;
    records.reserve(run.records.size());
    for (const RunRecord& record : run.records) {
      records.push_back(JsonValue::object({{"status", to_text(record.status)},
                                           {"key", record.key},
                                           {"field", record.field},
                                           {"left_value", record.left_value},
                                           {"right_value", record.right_value}}));
    }
    out.emplace_back("last_run", JsonValue::object({{"when", run.when},
                                                    {"fingerprints", JsonValue(run.fingerprints)},
                                                    {"records", JsonValue(std::move(records))}}));
  }
  return JsonValue(std::move(out));
}

Register load_register(const fs::path& path) {
  std::string bytes;
  try {
    bytes = read_regular_file(path);
  } catch (const NotFoundError&) {
    return Register{};
  }
  JsonValue json;
  try {
    json = parse_json(bytes, true);
  } catch (const InvalidValueError& error) {
    throw InvalidValueError("The register " + path_text(path) + " is not valid: " + error.what());
  }
  return register_from_json(json, path_text(path));
}

void save_register(const Register& register_file, const fs::path& path) {
  write_text_file(path, to_pretty_json(register_to_json(register_file)));
}

platform::FileLock lock_register(const fs::path& path) {
  // A register in a folder of its own is made with the folder on first use.
  if (path.has_parent_path()) make_folders(path.parent_path());
  fs::path lock_path = path;
  lock_path += ".lock";
  std::error_code error;
  std::optional<platform::FileLock> lock = platform::FileLock::try_acquire(lock_path, error);
  if (lock) return std::move(*lock);
  if (error) {
    throw FileSystemError("Could not lock the register " + path_text(path) + ": " +
                          error.message());
  }
  throw FileSystemError("The register " + path_text(path) + " is in use by another run");
}

void check_explanation(const Explanation& explanation) {
  if (trim(explanation.reason).empty()) throw InvalidValueError("An explanation needs a reason");
  if (auto problem = status_problem(explanation.status)) {
    throw InvalidValueError("Cannot explain differences: " + *problem);
  }
  if (auto problem = expiry_problem(explanation.expires)) {
    throw InvalidValueError("Cannot explain differences: " + *problem);
  }
}

}  // namespace quellbrook
