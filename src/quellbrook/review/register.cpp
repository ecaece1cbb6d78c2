/*
 * Converts a review register between its JSON form and the Register structure in both directions,
 * and checks an explanation's reason, status and expiry. register_from_json looks at the declared
 * version first, then hands entries, runs and sign-offs to one reader each. The readers raise
 * Problem with a bare description, and the loop or function that knows the position turns it into
 * an InvalidValueError naming the place. Members that the readers of entries, runs, run records
 * and sign-offs do not know are carried in other_members or record_members, and register_to_json
 * appends them again after the known ones.
 */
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
  // Says only what is wrong, not where: the catcher puts the place before it, such as "Entry 3 of
  // the register ..." followed by entry_label.
  std::string text;
};

// "the register {path}", for messages.
std::string register_name(std::string_view where) { return "the register " + std::string(where); }

// Treats an explicit null like an absent member, so every reader built on this accepts both. The
// pointer leads into `object` and is valid only as long as that lives.
const JsonValue* member(const JsonValue& object, std::string_view name) {
  const JsonValue* value = object.find(name);
  return value == nullptr || value->is_null() ? nullptr : value;
}

// A text member; absent or null is `fallback`, another kind a Problem.
std::string text_member(const JsonValue& object, std::string_view name,
                        const std::string& fallback = {}) {
  // Null falls through to the fallback, but an empty text is returned as it is, even where the
  // fallback is not empty.
  const JsonValue* value = member(object, name);
  if (value == nullptr) return fallback;
  if (!value->is_string()) throw Problem{"\"" + std::string(name) + "\" must be a text"};
  return value->as_string();
}

// Demands presence, not content: an empty text passes. The kind of the value is checked by
// text_member.
std::string required_text(const JsonValue& object, std::string_view name) {
  if (member(object, name) == nullptr) throw Problem{"\"" + std::string(name) + "\" is missing"};
  return text_member(object, name);
}

// ' (key "K-1", field "amount")' for messages, the texts shown as JSON would.
std::string entry_label(const JsonValue& object) {
  std::string label;
  for (const char* name : {"key", "field"}) {
    const JsonValue* value = member(object, name);
    // Members of another kind are skipped instead of reported, because the label is built while
    // another problem is already being told.
    if (value == nullptr || !value->is_string()) continue;
    // An empty label means that nothing has been added yet, so the first part opens the bracket
    // and a second one follows a comma. The closing bracket is added only when there is something
    // to close.
    label += label.empty() ? " (" : ", ";
    label += std::string(name) + " ";
    append_json_string(label, value->as_string());
  }
  return label.empty() ? label : label + ")";
}

// Accepts exactly ten characters with dashes at positions 4 and 7 and digits elsewhere, so months
// and days need their leading zero. The digits must also name a day of the calendar: month 2 with
// day 30 has the right form but fails ok().
bool is_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < lengths[i]; ++j) {
      char c = text[starts[i] + j];
      if (c < '0' || c > '9') return false;
      // Builds the number digit by digit: "12" gives 0 * 10 + 1 = 1, then 1 * 10 + 2 = 12.
      parts[i] = parts[i] * 10 + (c - '0');
    }
  }
  using namespace std::chrono;
  return year_month_day(year(parts[0]), month(static_cast<unsigned>(parts[1])),
                        day(static_cast<unsigned>(parts[2])))
      .ok();
}

// Returns the message instead of throwing, since entry_from_json raises it as a Problem and
// check_explanation as an InvalidValueError. No expiry at all is fine; an empty text is not a date
// and is refused.
std::optional<std::string> expiry_problem(const std::optional<std::string>& expires) {
  if (expires && !is_date(*expires)) {
    return "the expiry \"" + *expires + "\" is not a date written YYYY-MM-DD";
  }
  return std::nullopt;
}

// Compares exactly, so another letter case or a surrounding blank is refused. Like expiry_problem,
// it leaves the kind of exception to its caller.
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
    // Values are copied untouched, nulls included, so an unknown member set to null is still there
    // when the register is written.
    if (std::find(known.begin(), known.end(), name) == known.end()) out.emplace_back(name, value);
  }
  return out;
}

// Does not look for names already in `out`. They stay unique because other_members left out the
// names that the writers add themselves, so the lists there and the writers must change together.
void append_members(JsonObject& out, const JsonObject& members) {
  out.insert(out.end(), members.begin(), members.end());
}

std::optional<RecordStatus> record_status_text(const std::string& text) {
  std::optional<RecordStatus> status = parse_record_status(text);
  // Throwing here means that a returned optional holds a value, which record_status_member relies
  // on when it dereferences the result without a test.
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
  // An entry without a status counts as explained; one that is given must pass status_problem.
  entry.status = text_member(object, "status", ENTRY_EXPLAINED);
  if (auto problem = status_problem(entry.status)) throw Problem{*problem};
  entry.reason = required_text(object, "reason");
  entry.who = text_member(object, "who");
  entry.when = text_member(object, "when");
  // The test for presence keeps "no expiry" apart from an empty text, which expiry_problem then
  // refuses.
  if (member(object, "expires")) entry.expires = text_member(object, "expires");
  if (auto problem = expiry_problem(entry.expires)) throw Problem{*problem};
  if (member(object, "record_status")) {
    const std::string text = text_member(object, "record_status");
    entry.record_status = parse_record_status(text);
    // An entry may be tied to one kind of difference, and a match is none, so it is refused along
    // with texts that parse_record_status does not know.
    if (!entry.record_status || *entry.record_status == RecordStatus::match) {
      throw Problem{"the record status \"" + text + "\" is no difference"};
    }
  }
  // Must list every member read above. A name forgotten here would be kept as unknown and written
  // a second time by register_to_json.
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
  // Read before the other members, so a record with several mistakes is reported for its status
  // first.
  RecordStatus status = record_status_member(object);
  return RunRecord{status, required_text(object, "key"), text_member(object, "field"),
                   text_member(object, "left_value"), text_member(object, "right_value")};
}

// A day member written YYYY-MM-DD; absent is empty.
std::string day_member(const JsonValue& object, std::string_view name) {
  // An absent day and an empty one both come back as "", which stands for an unknown day.
  std::string day = text_member(object, name);
  if (!day.empty() && !is_date(day)) {
    throw Problem{"\"" + std::string(name) + "\" is not a date written YYYY-MM-DD"};
  }
  return day;
}

// The age of a difference first seen in the run kept at `run_when`.
DifferenceAge age_in_run(const std::string& run_when) {
  DifferenceAge age;
  // Only the leading ten characters must be a date, so a time may follow: it is cut from
  // first_seen but kept in first_run. If they are no date, the age stays empty and so unknown.
  if (run_when.size() >= 10 && is_date(std::string_view(run_when).substr(0, 10))) {
    age.first_seen = run_when.substr(0, 10);
    age.first_run = run_when;
  }
  return age;
}

// "first_seen", "first_run" and "recurrences" of a record; without them its age is
// not known. A record kept before registers knew ages (`ages_known` false) counts as
// first seen in the run that kept it; should it hold such members that do not read
// as an age, they are not its own and the run's day stands in for them.
DifferenceAge age_from_json(const JsonValue& object, const std::string& run_when,
                            bool ages_known = true) {
  // first_seen decides alone: without it, first_run and recurrences are ignored even when present.
  if (member(object, "first_seen") == nullptr) {
    return ages_known ? DifferenceAge{} : age_in_run(run_when);
  }
  // Calls itself once with `ages_known` back at its default of true, so the members are read by
  // the strict rules below. With a version 2 run, a first_seen of "soon" raises a Problem in that
  // inner call, and the outer one answers with the day of the run; in a version 3 run the same
  // text is an error.
  if (!ages_known) {
    try {
      return age_from_json(object, run_when);
    } catch (const Problem&) {
      return age_in_run(run_when);
    }
  }
  DifferenceAge age;
  age.first_seen = day_member(object, "first_seen");
  age.first_run = text_member(object, "first_run");
  if (const JsonValue* count = member(object, "recurrences")) {
    // The integers have no fixed size, and get_si would cut one that does not fit a long, so the
    // range is tested before the conversion.
    if (!count->is_integer() || count->as_integer() < 0 || !count->as_integer().fits_slong_p()) {
      throw Problem{"\"recurrences\" must be a whole number from 0"};
    }
    age.recurrences = count->as_integer().get_si();
  }
  return age;
}

// Writes all three members or none. An unknown age leaves no first_seen, which age_from_json reads
// back as unknown.
void append_age(JsonObject& out, const DifferenceAge& age) {
  if (age.first_seen.empty()) return;
  out.emplace_back("first_seen", age.first_seen);
  out.emplace_back("first_run", age.first_run);
  out.emplace_back("recurrences", mpz_class(std::to_string(age.recurrences)));
}

JsonObject record_json(const RunRecord& record) {
  return {{"status", to_text(record.status)},
          {"key", record.key},
          {"field", record.field},
          {"left_value", record.left_value},
          {"right_value", record.right_value}};
}

// {"NEW": 1, ...} as Counts, in its order.
Counts counts_from_json(const JsonValue& object, std::string_view name) {
  if (!object.is_object()) throw Problem{"\"" + std::string(name) + "\" must be an object"};
  Counts counts;
  for (const auto& [status, count] : object.as_object()) {
    // Same range test as for recurrences: get_si must not see a number beyond a long. One bad
    // count refuses the whole object.
    if (!count.is_integer() || count.as_integer() < 0 || !count.as_integer().fits_slong_p()) {
      throw Problem{"\"" + std::string(name) + "\" must hold whole numbers from 0"};
    }
    counts.emplace_back(status, count.as_integer().get_si());
  }
  return counts;
}

JsonValue counts_json(const Counts& counts) {
  JsonObject out;
  for (const auto& [name, count] : counts) out.emplace_back(name, count);
  return JsonValue(std::move(out));
}

ResolvedDifference resolved_from_json(const JsonValue& object) {
  if (!object.is_object()) throw Problem{"it is not an object"};
  ResolvedDifference gone;
  gone.record = record_from_json(object);
  // The empty run text is never used, because ages_known is true by default: a resolved difference
  // without first_seen has an unknown age.
  gone.age = age_from_json(object, {});
  gone.resolved = day_member(object, "resolved");
  gone.resolved_run = text_member(object, "resolved_run");
  return gone;
}

JsonValue resolved_json(const ResolvedDifference& gone) {
  JsonObject out = record_json(gone.record);
  append_age(out, gone.age);
  out.emplace_back("resolved", gone.resolved);
  out.emplace_back("resolved_run", gone.resolved_run);
  return JsonValue(std::move(out));
}

// An absent or null list reads as empty. The returned reference leads into `object`, or to the
// static empty list, which outlives every call. A wrong kind raises the final InvalidValueError
// directly, not a Problem, so callers need not wrap it with a place.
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

// The first version whose runs keep the ages of their records.
constexpr int AGES_VERSION = 3;

// One run, "the last run" or "run 2 of the other runs" in messages, of a register
// of `version`.
RegisterRun run_from_json(const JsonValue& object, const std::string& label,
                          std::string_view not_an_object, std::string_view where, int version) {
  // Reads in a fixed order, as `when` must be known before the ages of the records are worked out
  // from it. `version` is that of the register, whereas run.version is a text stored with the run
  // itself.
  const std::string name = register_name(where);
  if (!object.is_object()) {
    throw InvalidValueError("The register " + std::string(where) +
                            " is not valid: " + std::string(not_an_object));
  }
  RegisterRun run;
  try {
    run.when = text_member(object, "when");
    // The job is optional and told apart from an empty name, while a missing file name simply
    // becomes "".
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
  run.ages.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    try {
      run.records.push_back(record_from_json(records[i]));
      // Pushed right after its record, so ages[i] belongs to records[i]; any change that skips or
      // reorders records must treat both alike. Runs of versions below AGES_VERSION take the
      // lenient path of age_from_json.
      run.ages.push_back(age_from_json(records[i], run.when, version >= AGES_VERSION));
    } catch (const Problem& problem) {
      throw InvalidValueError("Record " + std::to_string(i + 1) + " of the " + label + " of " +
                              name + entry_label(records[i]) + ": " + problem.text);
    }
    // The three age members are left out for older versions too, since run_to_json writes them
    // from run.ages and they would otherwise appear twice.
    JsonObject others =
        other_members(records[i], {"status", "key", "field", "left_value", "right_value",
                                   "first_seen", "first_run", "recurrences"});
    if (!others.empty()) {
      // record_members stays empty until a record has unknown members, then gets one slot per
      // record. With five records of which only the third has extras, it holds five lists, four of
      // them empty. Later calls to resize change nothing.
      run.record_members.resize(records.size());
      run.record_members[i] = std::move(others);
    }
  }
  try {
    // Absent counts stay unset, whereas an empty object gives counts that are set but empty;
    // run_to_json keeps that difference.
    if (const JsonValue* counts = member(object, "counts")) {
      run.counts = counts_from_json(*counts, "counts");
    }
    if (const JsonValue* counts = member(object, "review_counts")) {
      run.review_counts = counts_from_json(*counts, "review_counts");
    }
  } catch (const Problem& problem) {
    throw InvalidValueError("The " + label + " of " + name + ": " + problem.text);
  }
  const JsonArray& resolved = array_member(object, "resolved", where);
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    try {
      run.resolved.push_back(resolved_from_json(resolved[i]));
    } catch (const Problem& problem) {
      throw InvalidValueError("Resolved difference " + std::to_string(i + 1) + " of the " + label +
                              " of " + name + entry_label(resolved[i]) + ": " + problem.text);
    }
  }
  run.other_members =
      other_members(object, {"when", "fingerprints", "records", "job", "left_file", "right_file",
                             "version", "counts", "review_counts", "resolved"});
  return run;
}

JsonValue run_to_json(const RegisterRun& run) {
  JsonArray records;
  records.reserve(run.records.size());
  for (std::size_t i = 0; i < run.records.size(); ++i) {
    JsonObject object = record_json(run.records[i]);
    // ages and record_members may be shorter than the records, as record_members is when no record
    // had unknown members, so each index is tested before use.
    if (i < run.ages.size()) append_age(object, run.ages[i]);
    if (i < run.record_members.size()) append_members(object, run.record_members[i]);
    records.emplace_back(std::move(object));
  }
  JsonObject out = {{"when", run.when},
                    {"fingerprints", JsonValue(run.fingerprints)},
                    {"records", JsonValue(std::move(records))}};
  // A job is written whenever it is set, even if empty, but empty file names are left out; reading
  // gives the same run either way.
  if (run.owner.job) out.emplace_back("job", *run.owner.job);
  if (!run.owner.left_file.empty()) out.emplace_back("left_file", run.owner.left_file);
  if (!run.owner.right_file.empty()) out.emplace_back("right_file", run.owner.right_file);
  if (run.counts) out.emplace_back("counts", counts_json(*run.counts));
  if (run.review_counts) out.emplace_back("review_counts", counts_json(*run.review_counts));
  if (!run.resolved.empty()) {
    JsonArray resolved;
    resolved.reserve(run.resolved.size());
    for (const ResolvedDifference& gone : run.resolved) resolved.push_back(resolved_json(gone));
    out.emplace_back("resolved", JsonValue(std::move(resolved)));
  }
  // The maker last, as in the other files that record it.
  if (!run.version.empty()) out.emplace_back("version", run.version);
  append_members(out, run.other_members);
  return JsonValue(std::move(out));
}

// Checks the form of a sign-off: the facts need "by", "when" and an object "run", and a job must
// be a text if given. Whether the signature fits the facts is not decided here.
SignOff sign_off_from_json(const JsonValue& object) {
  if (!object.is_object()) throw Problem{"it is not an object"};
  SignOff sign_off;
  const JsonValue* facts = member(object, "facts");
  if (facts == nullptr || !facts->is_object()) throw Problem{"\"facts\" must be an object"};
  // Called for its exceptions only; the texts are fetched from the facts later by by() and when().
  required_text(*facts, "by");
  required_text(*facts, "when");
  const JsonValue* run = member(*facts, "run");
  if (run == nullptr || !run->is_object()) throw Problem{"\"run\" of its facts must be an object"};
  text_member(*run, "job");
  // Keeps the facts as the whole JSON value, not as separate fields, so members not checked here
  // are still in place when sign_off_json writes them.
  sign_off.facts = *facts;
  if (const JsonValue* signature = member(object, "signature")) {
    if (!signature->is_object()) throw Problem{"\"signature\" must be an object"};
    SignOffSignature read;
    read.algorithm = required_text(*signature, "algorithm");
    // The only known member of a signature that may be missing; it then reads as "" and is left
    // out again on writing.
    read.public_key_sha256 = text_member(*signature, "public_key_sha256");
    read.value = required_text(*signature, "value");
    read.other_members = other_members(*signature, {"algorithm", "public_key_sha256", "value"});
    sign_off.signature = std::move(read);
  }
  sign_off.other_members = other_members(object, {"facts", "signature"});
  return sign_off;
}

JsonValue sign_off_json(const SignOff& sign_off) {
  JsonObject out = {{"facts", sign_off.facts}};
  if (sign_off.signature) {
    const SignOffSignature& signature = *sign_off.signature;
    JsonObject members = {{"algorithm", signature.algorithm}};
    if (!signature.public_key_sha256.empty()) {
      members.emplace_back("public_key_sha256", signature.public_key_sha256);
    }
    members.emplace_back("value", signature.value);
    append_members(members, signature.other_members);
    out.emplace_back("signature", JsonValue(std::move(members)));
  }
  append_members(out, sign_off.other_members);
  return JsonValue(std::move(out));
}

// The version a register declares; absent when it declares none.
std::optional<int> register_version(const JsonValue& json, std::string_view where) {
  // A missing version is not an error at this point; register_from_json refuses it after the other
  // members were checked.
  const JsonValue* value = member(json, "register_version");
  if (value == nullptr) return std::nullopt;
  if (!value->is_integer() || value->as_integer() < 1) {
    throw InvalidValueError("The register " + std::string(where) +
                            " is not valid: \"register_version\" must be a whole number from 1");
  }
  // Compared as a big integer, before any narrowing, so a huge number is refused here with its
  // full digits in the message. What gets past lies between 1 and REGISTER_VERSION, so the
  // conversion to int below loses nothing.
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
  // Comes before the members are read, so a register of a newer version is refused for its version
  // and not for members whose form may have changed.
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
    // Without a declared version the run is read by the rules of the current one, only to find
    // mistakes in it: the missing version ends the reading further down.
    out.last_run = run_from_json(*last, "last run", "\"last_run\" must be an object", where,
                                 version.value_or(REGISTER_VERSION));
  }
  const JsonArray& others = array_member(json, "other_runs", where);
  for (std::size_t i = 0; i < others.size(); ++i) {
    // Counts from 1 for people: index 1 is "run 2 of the other runs".
    out.other_runs.push_back(run_from_json(
        others[i], "run " + std::to_string(i + 1) + " of the other runs",
        "\"other_runs\" must be a list of objects", where, version.value_or(REGISTER_VERSION)));
  }
  const JsonArray& sign_offs = array_member(json, "sign_offs", where);
  for (std::size_t i = 0; i < sign_offs.size(); ++i) {
    try {
      out.sign_offs.push_back(sign_off_from_json(sign_offs[i]));
    } catch (const Problem& problem) {
      throw InvalidValueError("Sign-off " + std::to_string(i + 1) + " of " + name + ": " +
                              problem.text);
    }
  }
  // Only now, so that a register whose members are wrong is told what is wrong: any
  // other JSON object (a report, a rule file, another program's settings) must not be
  // taken for an empty register and replaced.
  if (!version) {
    throw InvalidValueError("The file " + std::string(where) +
                            " is no review register: it has no \"register_version\"");
  }
  out.other_members =
      other_members(json, {"register_version", "entries", "last_run", "other_runs", "sign_offs"});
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
  // Writes the current version whatever was read. Ages that were worked out from the day of an
  // older run are by then stored as the records' own, and are read as such next time.
  JsonObject out = {{"register_version", REGISTER_VERSION},
                    {"entries", JsonValue(std::move(entries))}};
  if (register_file.last_run) out.emplace_back("last_run", run_to_json(*register_file.last_run));
  // Empty lists of other runs and sign-offs are left out, while "entries" is written even when
  // empty; array_member reads a missing list as an empty one.
  if (!register_file.other_runs.empty()) {
    JsonArray others;
    for (const RegisterRun& run : register_file.other_runs) others.push_back(run_to_json(run));
    out.emplace_back("other_runs", JsonValue(std::move(others)));
  }
  if (!register_file.sign_offs.empty()) {
    JsonArray sign_offs;
    for (const SignOff& sign_off : register_file.sign_offs) {
      sign_offs.push_back(sign_off_json(sign_off));
    }
    out.emplace_back("sign_offs", JsonValue(std::move(sign_offs)));
  }
  append_members(out, register_file.other_members);
  return JsonValue(std::move(out));
}

// Reads from the facts on each call, giving "" if the member is absent. For a sign-off that came
// through sign_off_from_json the member is known to be a text.
std::string SignOff::by() const { return text_member(facts, "by"); }
std::string SignOff::when() const { return text_member(facts, "when"); }
std::optional<std::string> SignOff::job() const {
  const JsonValue* run = member(facts, "run");
  // Facts without a run and a run without a job both answer nullopt, while an empty job name is
  // returned as an empty text.
  if (run == nullptr || member(*run, "job") == nullptr) return std::nullopt;
  return text_member(*run, "job");
}

// Throws on the first failure, in the order reason, status, expiry, and changes nothing. The
// status and expiry rules are those used for reading entries, so what passes here is also accepted
// when the register is read again.
void check_explanation(const Explanation& explanation) {
  // Trimmed for the test only, so a reason of nothing but blanks counts as none.
  if (trim(explanation.reason).empty()) throw InvalidValueError("An explanation needs a reason");
  if (auto problem = status_problem(explanation.status)) {
    throw InvalidValueError("Cannot explain differences: " + *problem);
  }
  if (auto problem = expiry_problem(explanation.expires)) {
    throw InvalidValueError("Cannot explain differences: " + *problem);
  }
}

}  // namespace quellbrook
