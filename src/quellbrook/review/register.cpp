#include "quellbrook/review/register.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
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

// The members of `object` that are not `known`, in their order.
JsonObject other_members(const JsonValue& object, std::initializer_list<std::string_view> known) {
  JsonObject out;
  for (const auto& [name, value] : object.as_object()) {
    if (std::find(known.begin(), known.end(), name) == known.end()) out.emplace_back(name, value);
  }
  return out;
}

void append_members(JsonObject& out, const JsonObject& members) {
  out.insert(out.end(), members.begin(), members.end());
}

std::optional<RecordStatus> record_status_text(const std::string& text) {
  std::optional<RecordStatus> status = parse_record_status(text);
  if (!status) throw Problem{"the status \"" + text + "\" is not a record status"};
  return status;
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
  if (member(object, "record_status")) {
    const std::string text = text_member(object, "record_status");
    entry.record_status = parse_record_status(text);
    if (!entry.record_status || *entry.record_status == RecordStatus::match) {
      throw Problem{"the record status \"" + text + "\" is no difference"};
    }
  }
  entry.other_members =
      other_members(object, {"key", "field", "left_value", "right_value", "status", "reason", "who",
                             "when", "expires", "record_status"});
  return entry;
}

RecordStatus record_status_member(const JsonValue& object) {
  return *record_status_text(required_text(object, "status"));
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

// One run, "the last run" or "run 2 of the other runs" in messages.
RegisterRun run_from_json(const JsonValue& object, const std::string& label,
                          std::string_view not_an_object, std::string_view where) {
  const std::string name = register_name(where);
  if (!object.is_object()) {
    throw InvalidValueError("The register " + std::string(where) +
                            " is not valid: " + std::string(not_an_object));
  }
  RegisterRun run;
  try {
    run.when = text_member(object, "when");
    if (member(object, "job")) run.owner.job = text_member(object, "job");
    run.owner.left_file = text_member(object, "left_file");
    run.owner.right_file = text_member(object, "right_file");
    run.version = text_member(object, "version");
  } catch (const Problem& problem) {
    throw InvalidValueError("The " + label + " of " + name + ": " + problem.text);
  }
  run.fingerprints = array_member(object, "fingerprints", where);
  const JsonArray& records = array_member(object, "records", where);
  run.records.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    try {
      run.records.push_back(record_from_json(records[i]));
    } catch (const Problem& problem) {
      throw InvalidValueError("Record " + std::to_string(i + 1) + " of the " + label + " of " +
                              name + entry_label(records[i]) + ": " + problem.text);
    }
    JsonObject others =
        other_members(records[i], {"status", "key", "field", "left_value", "right_value"});
    if (!others.empty()) {
      run.record_members.resize(records.size());
      run.record_members[i] = std::move(others);
    }
  }
  run.other_members = other_members(
      object, {"when", "fingerprints", "records", "job", "left_file", "right_file", "version"});
  return run;
}

JsonValue run_to_json(const RegisterRun& run) {
  JsonArray records;
  records.reserve(run.records.size());
  for (std::size_t i = 0; i < run.records.size(); ++i) {
    const RunRecord& record = run.records[i];
    JsonObject object = {{"status", to_text(record.status)},
                         {"key", record.key},
                         {"field", record.field},
                         {"left_value", record.left_value},
                         {"right_value", record.right_value}};
    if (i < run.record_members.size()) append_members(object, run.record_members[i]);
    records.emplace_back(std::move(object));
  }
  JsonObject out = {{"when", run.when},
                    {"fingerprints", JsonValue(run.fingerprints)},
                    {"records", JsonValue(std::move(records))}};
  if (run.owner.job) out.emplace_back("job", *run.owner.job);
  if (!run.owner.left_file.empty()) out.emplace_back("left_file", run.owner.left_file);
  if (!run.owner.right_file.empty()) out.emplace_back("right_file", run.owner.right_file);
  if (!run.version.empty()) out.emplace_back("version", run.version);
  append_members(out, run.other_members);
  return JsonValue(std::move(out));
}

// The version a register declares; absent when it declares none.
std::optional<int> register_version(const JsonValue& json, std::string_view where) {
  const JsonValue* value = member(json, "register_version");
  if (value == nullptr) return std::nullopt;
  if (!value->is_integer() || value->as_integer() < 1) {
    throw InvalidValueError("The register " + std::string(where) +
                            " is not valid: \"register_version\" must be a whole number from 1");
  }
  if (value->as_integer() > REGISTER_VERSION) {
    throw InvalidValueError("The register " + std::string(where) + " is of register_version " +
                            value->as_integer().get_str() + ", newer than this program reads (" +
                            std::to_string(REGISTER_VERSION) + ")");
  }
  return static_cast<int>(value->as_integer().get_si());
}

}  // namespace

Register register_from_json(const JsonValue& json, std::string_view where) {
  const std::string name = register_name(where);
  if (!json.is_object()) {
    throw InvalidValueError("The register " + std::string(where) +
                            " is not valid: it is not a JSON object");
  }
  const std::optional<int> version = register_version(json, where);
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
  if (const JsonValue* last = member(json, "last_run")) {
    out.last_run = run_from_json(*last, "last run", "\"last_run\" must be an object", where);
  }
  const JsonArray& others = array_member(json, "other_runs", where);
  for (std::size_t i = 0; i < others.size(); ++i) {
    out.other_runs.push_back(run_from_json(others[i],
                                           "run " + std::to_string(i + 1) + " of the other runs",
                                           "\"other_runs\" must be a list of objects", where));
  }
  // Only now, so that a register whose members are wrong is told what is wrong: any
  // other JSON object (a report, a rule file, another program's settings) must not be
  // taken for an empty register and replaced.
  if (!version) {
    throw InvalidValueError("The file " + std::string(where) +
                            " is no review register: it has no \"register_version\"");
  }
  out.other_members =
      other_members(json, {"register_version", "entries", "last_run", "other_runs"});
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
    if (entry.record_status) object.emplace_back("record_status", to_text(*entry.record_status));
    append_members(object, entry.other_members);
    entries.emplace_back(std::move(object));
  }
  JsonObject out = {{"register_version", REGISTER_VERSION},
                    {"entries", JsonValue(std::move(entries))}};
  if (register_file.last_run) out.emplace_back("last_run", run_to_json(*register_file.last_run));
  if (!register_file.other_runs.empty()) {
    JsonArray others;
    for (const RegisterRun& run : register_file.other_runs) others.push_back(run_to_json(run));
    out.emplace_back("other_runs", JsonValue(std::move(others)));
  }
  append_members(out, register_file.other_members);
  return JsonValue(std::move(out));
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
