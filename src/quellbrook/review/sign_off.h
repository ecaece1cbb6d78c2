#pragma once
// Closing a run: a sign-off records in the register who reviewed a run and when,
// the run's fingerprints, counts and review counts, and its open differences with
// the explanations the register held for them. Signed with an Ed25519 key, the
// canonical JSON of exactly those facts is signed; verifying checks the signature
// with the public key, and the facts against the files and the register as they are
// now.
//
// Sign-offs live in the register beside its runs ("sign_offs"), so that they are
// locked, read and replaced with it and never part from the runs they close. A
// sign-off closes one run: a batch whose jobs share a register is signed off job by
// job, each sign-off naming its job.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quellbrook/base/ed25519.h"
#include "quellbrook/review/register.h"

namespace quellbrook {

// Who signs off which run, and how.
struct SignOffRequest {
  std::string by;    // who signs off (free text, required)
  std::string note;  // "" for none
  // The batch job whose run is signed off; absent for the register's last run.
  std::optional<std::string> job;
  // Signs the facts when set (see read_private_key).
  std::optional<PrivateKey> key;
  // Whoever explained one of the run's open differences may sign it off too.
  bool allow_own_explanations = false;
  std::string when;  // UTC, as utc_timestamp writes it; empty: now
};

// The run a sign-off of `job` closes: that job's last run, or without a job the
// register's last run. Throws MissingEntryError "The register has no run yet" or
// "The register keeps no run of the job "NAME"".
const RegisterRun& run_to_sign_off(const Register& register_file,
                                   const std::optional<std::string>& job);

// Adds a sign-off of the run request.job names to the register and returns it. The
// facts, in this order: "by", "when", "note" (when given), "run" ("job" when it is a
// job's, "when", "left_file", "right_file", "fingerprints", "counts",
// "review_counts") and "open_differences" (each record of the run: "status",
// "key", "field", "left_value", "right_value", "first_seen" and "recurrences" when
// known, and "explanation" ("status", "reason", "who", "when", "expires" when set)
// when an entry in force on the sign-off's day explains it). With a key they are
// signed. Throws InvalidValueError "A sign-off needs the name of who signs off",
// the four-eyes refusal ("J. Doe explained 2 open differences of the run (key
// "a-1", field "QTY"; ...) and may not also sign it off: another person signs off,
// unless own explanations are allowed") unless allowed, InvalidValueError for a
// run that older versions kept without its counts, and as run_to_sign_off does.
const SignOff& sign_off_run(Register& register_file, const SignOffRequest& request);

// sign_off_run on the register at `path`, under its lock, replacing the file as
// save_register does. Nothing is written when anything fails. Throws as
// update_register and sign_off_run do.
SignOff sign_off_register(const std::filesystem::path& path, const SignOffRequest& request);

// Reads an Ed25519 private key from a PEM file the user names. The key's text is
// held only while it is read, wiped afterwards, and never shown. Throws
// NotFoundError and FileSystemError as reading a file does; FileSystemError "The
// key file {path} may be read by others (permissions 0644): make it readable by
// its owner only (chmod 600)" when group or others have any access to it (as ssh
// refuses such keys); InvalidValueError "The key file {path} is no private key in
// PEM form ({reason})", "... is protected by a passphrase, which is not asked for"
// and "... holds no Ed25519 key".
PrivateKey read_private_key(const std::filesystem::path& path);
// Reads an Ed25519 public key (SubjectPublicKeyInfo PEM). Throws as reading a file
// does, and InvalidValueError "The key file {path} is no public key in PEM form
// ({reason})" or "... holds no Ed25519 key".
PublicKey read_public_key(const std::filesystem::path& path);

// The latest sign-off of the register, of any job; null when none.
const SignOff* latest_sign_off(const Register& register_file);
// The latest sign-off of the run of `job` (absent: of a run of no job); null when
// none.
const SignOff* latest_sign_off_of(const Register& register_file,
                                  const std::optional<std::string>& job);

// What verifying a sign-off found.
struct SignOffCheck {
  // Each fault, in the order checked: the signature, the files, the register's
  // explanations, the register's run. None: verified.
  std::vector<std::string> problems;
  // What is worth knowing but fails nothing (the run is no longer kept, say).
  std::vector<std::string> notes;
  bool verified() const { return problems.empty(); }
};

// Verifies `sign_off` of `register_file` with `key`: that it is signed, by the key
// (the public key's SHA-256 the signature names), over its facts as they stand;
// that every file it fingerprinted (inputs, rule file) still has that size and
// SHA-256 ("The left input file changed since the sign-off: {path}"); that each
// explanation it recorded is still an entry of the register ("The register's
// explanation of key "K" (field "F") is not the one signed off"); and, while the
// register still keeps the run, that the run is as signed ("The run signed off was
// changed in the register: its open differences"). Throws nothing.
SignOffCheck verify_sign_off(const Register& register_file, const SignOff& sign_off,
                             const PublicKey& key);

// "A. Lee at 2026-10-31T17:00:00+00:00, signed": who signed a sign-off off, when,
// and whether a key signed it; for the command line and the window's status line.
std::string sign_off_text(const SignOff& sign_off);

}  // namespace quellbrook
