#pragma once
// The window's side of sign-offs without widgets: the texts of the "Sign off…"
// dialog made into a request, and what the status line says of sign-offs.

#include <filesystem>
#include <string>

#include "quellbrook/review/register.h"
#include "quellbrook/review/sign_off.h"

namespace quellbrook {

// The "Sign off…" dialog's fields.
struct SignOffTexts {
  std::string by;
  std::string note;
  std::string key_file;  // "" for an unsigned sign-off
  bool allow_own_explanations = false;
  friend bool operator==(const SignOffTexts&, const SignOffTexts&) = default;
};

// The sign-off the texts ask for, of the window's run (a run of no job): the name
// and note as typed, the key read from the key file when one is named (a leading ~
// is the home folder). Throws InvalidValueError "A sign-off needs the name of who
// signs off", and as read_private_key does.
SignOffRequest sign_off_request(const SignOffTexts& texts);

// "Last sign-off: A. Lee at 2026-10-31T17:00:00+00:00, signed": the latest sign-off
// of the window's runs in the register; "" when there is none.
std::string last_sign_off_line(const Register& register_file);

// "Signed off in /data/monthly.register.json: A. Lee at ..., signed".
std::string signed_off_line(const SignOff& sign_off, const std::filesystem::path& register_path);

}  // namespace quellbrook
