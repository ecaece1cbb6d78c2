/*
 * Builds a signed record of a register's run and later checks that record against the key, the
 * files and the register. Signing picks the run, gathers its facts and open differences through
 * the helpers below, refuses a signer who explained one of them unless that is allowed, signs the
 * canonical JSON and appends the result to the register. Verifying rebuilds facts from the current
 * register with the same helpers and compares canonical text, so a change to what a helper emits
 * also changes how sign-offs already stored compare. Both key readers go through one bounded file
 * reader.
 */
#include "quellbrook/review/sign_off.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/text.h"
#include "quellbrook/reading/fingerprint.h"

namespace quellbrook {
namespace fs = std::filesystem;

namespace {

// Written into each signature and compared again when verifying: a signature stored under another
// name is reported as not verified here, without trying the key.
constexpr const char* SIGNATURE_ALGORITHM = "Ed25519";
// A key file is a few hundred bytes; anything much larger is no key.
constexpr std::size_t KEY_FILE_LIMIT = 64 * 1024;
// How many differences the four-eyes refusal names before it counts the rest.
constexpr std::size_t NAMED_LIMIT = 3;

// ' (key "K", field "F")' without the parentheses: `key "K", field "F"`.
std::string difference_label(std::string_view key, std::string_view field) {
  // Key "a-1" and field "QTY" give key "a-1", field "QTY"; an empty field gives just key "a-1".
  // Both go through the JSON writer, so quotes inside them are escaped.
  std::string label = "key ";
  append_json_string(label, key);
  if (!field.empty()) {
    label += ", field ";
    append_json_string(label, field);
  }
  return label;
}

// Whether two facts are alike whatever the order of their members, as a signature
// sees them.
bool same_facts(const JsonValue& a, const JsonValue& b) {
  // Canonical text is also what gets signed, so facts that compare equal here are facts the
  // signature cannot tell apart.
  return to_canonical_json(a) == to_canonical_json(b);
}

// A missing member and one that is no string both read as "", so malformed facts end in a mismatch
// in verify_sign_off instead of an exception.
std::string text_of(const JsonValue& object, std::string_view name) {
  const JsonValue* value = object.find(name);
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

// The facts of one run: whose it is, when it ran, what it read and found.
JsonValue run_facts(const RegisterRun& run) {
  // Dereferences both counts unchecked: callers must first make sure that run.counts and
  // run.review_counts are set.
  JsonObject facts;
  if (run.owner.job) facts.emplace_back("job", *run.owner.job);
  facts.emplace_back("when", run.when);
  facts.emplace_back("left_file", run.owner.left_file);
  facts.emplace_back("right_file", run.owner.right_file);
  facts.emplace_back("fingerprints", JsonValue(run.fingerprints));
  auto counts = [](const Counts& counts) {
    JsonObject object;
    for (const auto& [name, count] : counts) object.emplace_back(name, count);
    return JsonValue(std::move(object));
  };
  facts.emplace_back("counts", counts(*run.counts));
  facts.emplace_back("review_counts", counts(*run.review_counts));
  return JsonValue(std::move(facts));
}

// One open difference of a run, without its explanation.
JsonObject difference_facts(const RunRecord& record, const DifferenceAge& age) {
  JsonObject facts = {{"status", to_text(record.status)},
                      {"key", record.key},
                      {"field", record.field},
                      {"left_value", record.left_value},
                      {"right_value", record.right_value}};
  // Without a known first_seen both members are left out, since a recurrence count would have no
  // starting point. Signing and verifying share this choice, so the facts still agree.
  if (!age.first_seen.empty()) {
    facts.emplace_back("first_seen", age.first_seen);
    facts.emplace_back("recurrences", age.recurrences);
  }
  return facts;
}

// Used when signing and again on the register's entries when verifying. A member added here would
// make explanations signed earlier look changed.
JsonValue explanation_facts(const RegisterEntry& entry) {
  JsonObject facts = {
      {"status", entry.status}, {"reason", entry.reason}, {"who", entry.who}, {"when", entry.when}};
  if (entry.expires) facts.emplace_back("expires", *entry.expires);
  return JsonValue(std::move(facts));
}

// The ages may be fewer than the records. With 2 ages and 3 records, record 2 gets a default age,
// whose empty first_seen keeps the age out of its facts.
DifferenceAge age_of(const RegisterRun& run, std::size_t i) {
  return i < run.ages.size() ? run.ages[i] : DifferenceAge{};
}

// The open differences as signed facts hold them, their explanations left out.
JsonArray differences_without_explanations(const JsonValue& differences) {
  JsonArray out;
  if (!differences.is_array()) return out;
  for (const JsonValue& difference : differences.as_array()) {
    JsonObject members;
    // An element that is no object still yields an empty one, so the array keeps its length and
    // the comparison with the run's records fails there.
    if (difference.is_object()) {
      for (const auto& [name, value] : difference.as_object()) {
        if (name != "explanation") members.emplace_back(name, value);
      }
    }
    out.emplace_back(std::move(members));
  }
  return out;
}

// The same name, whatever its letter case and surrounding blanks.
bool same_person(std::string_view a, std::string_view b) {
  // " J. Doe " and "j. doe" are one person. A blank name is nobody, so entries without a name do
  // not match each other.
  const std::string_view left = trim_view(a);
  return !left.empty() && case_fold(left) == case_fold(trim_view(b));
}

// The SHA-256 of a file, read through one handle a piece at a time, with the size
// that handle told.
std::pair<std::string, std::uint64_t> file_sha256(const fs::path& path) {
  OpenedInput input = open_regular_input(path);
  Sha256 hash;
  std::error_code error;
  std::string buffer(1 << 16, '\0');
  // A file of 150000 bytes arrives in pieces of at most 65536. A read of 0 ends the loop at the
  // end of the file and on failure alike, so the error must be looked at afterwards, before the
  // digest is used.
  for (std::size_t got; (got = input.file.read(buffer.data(), buffer.size(), error)) > 0;) {
    hash.update(std::string_view(buffer.data(), got));
  }
  if (error) throw_read_error(path, error);
  return {hash.hex_digest(), input.facts.size};
}

// "left input file" for the role "left", as messages name the files.
std::string role_name(std::string_view role) {
  if (role == "left") return "left input file";
  if (role == "right") return "right input file";
  if (role == "rules") return "rule file";
  return "file";
}

// The bytes of a key file, refused when it is no plain file or too large to be a
// key; with `private_key`, also when others may reach it.
std::string key_file_bytes(const fs::path& path, bool private_key) {
  OpenedInput input = open_regular_input(path);
  // Mode 0640 & 077 leaves 040, so group access alone is enough to refuse; 0600 leaves 0 and
  // passes. The check runs before any byte of the key is read.
  if (private_key && (input.facts.permissions & 077) != 0) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o",
                  static_cast<unsigned>(input.facts.permissions & 07777));
    throw FileSystemError("The key file " + path_text(path) +
                          " may be read by others (permissions " + mode +
                          "): make it readable by its owner only (chmod 600)");
  }
  // Checked before the buffer is allocated, because the buffer takes its length from this size.
  if (input.facts.size > KEY_FILE_LIMIT) {
    throw InvalidValueError("The key file " + path_text(path) + " is no key: it is " +
                            grouped_number(input.facts.size) + " bytes long");
  }
  // One byte more than the file's stated size, to notice growth: for a file of 119 bytes the
  // buffer holds 120, and filling the last one proves that the file grew after it was opened.
  std::string bytes(static_cast<std::size_t>(input.facts.size) + 1, '\0');
  std::size_t length = 0;
  std::error_code error;
  for (std::size_t got;
       length < bytes.size() &&
       (got = input.file.read(bytes.data() + length, bytes.size() - length, error)) > 0;) {
    length += got;
  }
  // What was read may be part of a private key, so it is wiped before either exception leaves the
  // function.
  if (error || length > input.facts.size) {
    wipe(bytes);
    if (error) throw_read_error(path, error);
    throw InvalidValueError("The key file " + path_text(path) + " grew while it was read");
  }
  // Drops the spare byte, and more if the file turned out shorter than stated.
  bytes.resize(length);
  return bytes;
}

}  // namespace

const RegisterRun& run_to_sign_off(const Register& register_file,
                                   const std::optional<std::string>& job) {
  // The vector is local but its pointers lead into register_file, so the returned reference lives
  // as long as the register's run does.
  const std::vector<const RegisterRun*> runs = kept_runs(register_file);
  if (runs.empty()) throw MissingEntryError("The register has no run yet");
  if (!job) return *runs.front();
  for (const RegisterRun* run : runs) {
    if (run->owner.job == job) return *run;
  }
  std::string message = "The register keeps no run of the job ";
  append_json_string(message, *job);
  throw MissingEntryError(message);
}

const SignOff& sign_off_run(Register& register_file, const SignOffRequest& request) {
  // Blanks alone are refused too. same_person treats a blank name as nobody, so such a signer
  // would otherwise pass the four-eyes check.
  if (trim(request.by).empty()) {
    throw InvalidValueError("A sign-off needs the name of who signs off");
  }
  const RegisterRun& run = run_to_sign_off(register_file, request.job);
  // Must come before run_facts, which dereferences both counts.
  if (!run.counts || !run.review_counts) {
    throw InvalidValueError("The run of " + run.when +
                            " was kept by an older version of the program, without its counts: "
                            "compare again before signing off");
  }
  const std::string when = request.when.empty() ? utc_timestamp() : request.when;
  // Explanations are judged on the day of the sign-off: "2026-10-31T17:00:00+00:00" is cut to
  // "2026-10-31". The result runs parallel to run.records, and a negative index means that no
  // entry explains the record.
  const std::vector<std::int32_t> explaining =
      explaining_entries(register_file, run.records, when.substr(0, 10));

  // The open differences with their explanations; whoever signs off must not have
  // written one of them (four eyes).
  JsonArray differences;
  std::vector<std::string> own;
  for (std::size_t i = 0; i < run.records.size(); ++i) {
    const RunRecord& record = run.records[i];
    JsonObject facts = difference_facts(record, age_of(run, i));
    if (explaining[i] >= 0) {
      const RegisterEntry& entry = register_file.entries[static_cast<std::size_t>(explaining[i])];
      facts.emplace_back("explanation", explanation_facts(entry));
      if (same_person(entry.who, request.by)) {
        own.push_back(difference_label(record.key, record.field));
      }
    }
    differences.emplace_back(std::move(facts));
  }
  // Tested after the loop so that the message can count all of the signer's own explanations.
  // Nothing has been added to the register yet when this throws.
  if (!own.empty() && !request.allow_own_explanations) {
    std::string named;
    for (std::size_t i = 0; i < own.size() && i < NAMED_LIMIT; ++i) {
      named += (i == 0 ? "" : "; ") + own[i];
    }
    // With 5 own explanations the first 3 are named and "; 2 more" follows; with exactly 3 nothing
    // is added.
    if (own.size() > NAMED_LIMIT)
      named += "; " + std::to_string(own.size() - NAMED_LIMIT) + " more";
    throw InvalidValueError(
        std::string(trim(request.by)) + " explained " + std::to_string(own.size()) +
        (own.size() == 1 ? " open difference" : " open differences") + " of the run (" + named +
        ") and may not also sign it off: another person signs off, unless "
        "own explanations are allowed");
  }

  JsonObject facts = {{"by", std::string(trim(request.by))}, {"when", when}};
  if (!request.note.empty()) facts.emplace_back("note", request.note);
  facts.emplace_back("run", run_facts(run));
  facts.emplace_back("open_differences", JsonValue(std::move(differences)));
  SignOff sign_off;
  // The facts must be complete before they are signed. The signature is stored beside them, not
  // among them, so a verifier can produce the same canonical text again.
  sign_off.facts = JsonValue(std::move(facts));
  if (request.key) {
    SignOffSignature signature;
    signature.algorithm = SIGNATURE_ALGORITHM;
    // Naming the key lets verify_sign_off tell a sign-off made with another key from one whose
    // facts were changed.
    signature.public_key_sha256 = request.key->public_key().sha256();
    signature.value = encode_base64(request.key->sign(to_canonical_json(sign_off.facts)));
    sign_off.signature = std::move(signature);
  }
  // The reference returned below leads into register_file.sign_offs, so adding another sign-off
  // may leave it dangling.
  register_file.sign_offs.push_back(std::move(sign_off));
  return register_file.sign_offs.back();
}

SignOff sign_off_register(const fs::path& path, const SignOffRequest& request) {
  SignOff made;
  // The register belongs to update_register and is lent to the callback, so the sign-off is copied
  // into made while the reference is still good.
  update_register(path, [&](Register& register_file) {
    made = sign_off_run(register_file, request);
    return std::size_t{1};
  });
  return made;
}

PrivateKey read_private_key(const fs::path& path) {
  std::string pem = key_file_bytes(path, true);
  // The PEM text is wiped as soon as the key is parsed, and again in the handler, which is where a
  // parse that throws InvalidValueError ends up.
  try {
    PrivateKey key = PrivateKey::from_pem(pem);
    wipe(pem);
    if (!key.is_ed25519()) {
      throw InvalidValueError("The key file " + path_text(path) + " holds no Ed25519 key");
    }
    return key;
  } catch (const InvalidValueError& error) {
    wipe(pem);
    const std::string reason = error.what();
    // The Ed25519 refusal above is thrown inside the try and lands here as well. Its prefix marks
    // it as already naming the file, so it passes on unwrapped; rewording that message must keep
    // the prefix.
    if (reason.starts_with("The key file ")) throw;
    // Compared with the exact text of the parser's error; any other wording falls through to the
    // general PEM message.
    if (reason == "the key is protected by a passphrase") {
      throw InvalidValueError("The key file " + path_text(path) +
                              " is protected by a passphrase, which is not asked for");
    }
    throw InvalidValueError("The key file " + path_text(path) + " is no private key in PEM form (" +
                            reason + ")");
  }
}

PublicKey read_public_key(const fs::path& path) {
  const std::string pem = key_file_bytes(path, false);
  // Optional so that the key outlives the try block. The Ed25519 test then stands outside the
  // handler, and its message is not wrapped as a PEM error.
  std::optional<PublicKey> key;
  try {
    key = PublicKey::from_pem(pem);
  } catch (const InvalidValueError& error) {
    throw InvalidValueError("The key file " + path_text(path) + " is no public key in PEM form (" +
                            error.what() + ")");
  }
  if (!key->is_ed25519()) {
    throw InvalidValueError("The key file " + path_text(path) + " holds no Ed25519 key");
  }
  return *key;
}

const SignOff* latest_sign_off(const Register& register_file) {
  return register_file.sign_offs.empty() ? nullptr : &register_file.sign_offs.back();
}

const SignOff* latest_sign_off_of(const Register& register_file,
                                  const std::optional<std::string>& job) {
  // sign_off_run appends, so walking backwards meets the newest first. The pointer returned leads
  // into the register.
  for (auto sign_off = register_file.sign_offs.rbegin(); sign_off != register_file.sign_offs.rend();
       ++sign_off) {
    if (sign_off->job() == job) return &*sign_off;
  }
  return nullptr;
}

SignOffCheck verify_sign_off(const Register& register_file, const SignOff& sign_off,
                             const PublicKey& key) {
  SignOffCheck check;
  const JsonValue& facts = sign_off.facts;

  // The signature: made, by this key, over these facts.
  if (!sign_off.signature) {
    check.problems.push_back("The sign-off is not signed");
  } else if (sign_off.signature->algorithm != SIGNATURE_ALGORITHM) {
    check.problems.push_back("The sign-off is signed with " + sign_off.signature->algorithm +
                             ", which is not verified here");
  } else {
    std::string signature;
    std::string key_sha256;
    try {
      signature = decode_base64_strict(sign_off.signature->value);
      key_sha256 = key.sha256();
    } catch (const InvalidValueError& error) {
      check.problems.push_back(std::string("The signature of the sign-off is not valid base64: ") +
                               error.what());
    }
    const std::string& named = sign_off.signature->public_key_sha256;
    // Works as "decoding failed" only because nothing before the signature check adds a problem. A
    // check placed earlier that reports one would make the key and signature tests be skipped.
    if (!check.problems.empty()) {
      // Told above.
    } else if (!named.empty() && named != key_sha256) {
      check.problems.push_back(
          "The sign-off was signed with another key (its public key's "
          "SHA-256 is " +
          named + ", this key's " + key_sha256 + ")");
    } else if (!key.verifies(signature, to_canonical_json(facts))) {
      check.problems.push_back(
          "The signature does not match the facts of the sign-off: they were changed after it "
          "was signed, or another key signed them");
    }
  }

  // The files the run read, as they are now.
  const JsonValue* run = facts.find("run");
  // Missing or misshapen fingerprints skip the file checks without a problem of their own.
  const JsonValue* fingerprints = run ? run->find("fingerprints") : nullptr;
  if (fingerprints != nullptr && fingerprints->is_array()) {
    for (const JsonValue& fingerprint : fingerprints->as_array()) {
      const std::string path = text_of(fingerprint, "path");
      const std::string role = role_name(text_of(fingerprint, "role"));
      const JsonValue* size = fingerprint.find("size");
      try {
        const auto [sha256, now_size] = file_sha256(path_from_text(path));
        // The size is compared as a big integer, going through decimal text so that 64 bits arrive
        // whole even where unsigned long is narrower.
        const bool same_size = size != nullptr && size->is_integer() &&
                               size->as_integer() == mpz_class(std::to_string(now_size));
        // A fingerprint without a sha256 reads as "", which equals no digest, so it counts as
        // changed.
        if (sha256 != text_of(fingerprint, "sha256") || !same_size) {
          check.problems.push_back("The " + role + " changed since the sign-off: " + path);
        }
      } catch (const NotFoundError&) {
        check.problems.push_back("The " + role + " is gone since the sign-off: " + path);
      } catch (const Error& error) {
        check.problems.push_back("The " + role + " could not be read: " + error.what());
      }
    }
  }

  // Each explanation signed off, still in the register as it was.
  const JsonValue* differences = facts.find("open_differences");
  if (differences != nullptr && differences->is_array()) {
    for (const JsonValue& difference : differences->as_array()) {
      const JsonValue* explanation = difference.find("explanation");
      if (explanation == nullptr) continue;
      const std::string status = text_of(difference, "status");
      const std::string key_text = text_of(difference, "key");
      const std::string field = text_of(difference, "field");
      // Searched by content, not position, so entries may be added or reordered. An entry without
      // a record_status fits a difference of any status; one that has it must match.
      const bool kept =
          std::any_of(register_file.entries.begin(), register_file.entries.end(),
                      [&](const RegisterEntry& entry) {
                        return entry.key == key_text && entry.field == field &&
                               entry.left_value == text_of(difference, "left_value") &&
                               entry.right_value == text_of(difference, "right_value") &&
                               (!entry.record_status || to_text(*entry.record_status) == status) &&
                               same_facts(explanation_facts(entry), *explanation);
                      });
      if (!kept) {
        check.problems.push_back("The register's explanation of " +
                                 difference_label(key_text, field) +
                                 " is not the one signed off: it was changed or removed");
      }
    }
  }

  // The run itself, while the register keeps it.
  const RegisterRun* kept_run = nullptr;
  if (run != nullptr) {
    const JsonValue* job = run->find("job");
    for (const RegisterRun* candidate : kept_runs(register_file)) {
      // Testing job for null matters: text_of gives "" for a missing member, which would equal a
      // job with an empty name. A run without a job matches only facts without one.
      const bool same_job = candidate->owner.job
                                ? job != nullptr && text_of(*run, "job") == *candidate->owner.job
                                : job == nullptr;
      // These members only identify the run; its contents are compared below, so an altered count
      // is reported as a change and not taken for a missing run.
      if (candidate->when == text_of(*run, "when") && same_job &&
          candidate->owner.left_file == text_of(*run, "left_file") &&
          candidate->owner.right_file == text_of(*run, "right_file")) {
        kept_run = candidate;
        break;
      }
    }
  }
  if (kept_run == nullptr) {
    check.notes.push_back(
        "The register no longer keeps the run signed off: a later run of its job took its place");
  } else {
    std::vector<std::string> changed;
    // The order matters: run_facts is reached only once both counts are known to be set. *run is
    // valid because kept_run is found only when run is not null.
    if (!kept_run->counts || !kept_run->review_counts || !same_facts(run_facts(*kept_run), *run)) {
      changed.push_back("its files or counts");
    }
    JsonArray now;
    for (std::size_t i = 0; i < kept_run->records.size(); ++i) {
      now.emplace_back(difference_facts(kept_run->records[i], age_of(*kept_run, i)));
    }
    // Explanations are stripped from the signed side because the rebuilt side has none; they were
    // checked against the entries above. Signed facts without a list of differences count as
    // changed.
    if (differences == nullptr ||
        !same_facts(JsonValue(std::move(now)),
                    JsonValue(differences_without_explanations(*differences)))) {
      changed.push_back("its open differences");
    }
    if (!changed.empty()) {
      std::string what;
      // Both parts together read "its files or counts and its open differences".
      for (const std::string& part : changed) what += (what.empty() ? "" : " and ") + part;
      check.problems.push_back("The run signed off was changed in the register: " + what);
    }
  }
  return check;
}

std::string sign_off_text(const SignOff& sign_off) {
  // Tells only whether a signature is present; whether it holds is for verify_sign_off to find
  // out.
  return sign_off.by() + " at " + sign_off.when() +
         (sign_off.signature ? ", signed" : ", not signed");
}

}  // namespace quellbrook
