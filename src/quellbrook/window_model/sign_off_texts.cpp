/*
 * Makes a sign-off request from the dialog's texts and words the status line's sentences.
 */
#include "quellbrook/window_model/sign_off_texts.h"

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/text.h"

namespace quellbrook {

SignOffRequest sign_off_request(const SignOffTexts& texts) {
  SignOffRequest request;
  request.by = trim(texts.by);
  // Checked before the key file is read, so a missing name is reported first. A name of blanks
  // alone counts as missing.
  if (request.by.empty()) throw InvalidValueError("A sign-off needs the name of who signs off");
  request.note = texts.note;
  request.allow_own_explanations = texts.allow_own_explanations;
  const std::string key_file = trim(texts.key_file);
  // Without a key file `request.key` keeps its default, which makes the sign-off unsigned.
  if (!key_file.empty()) request.key = read_private_key(expand_home(path_from_text(key_file)));
  return request;
}

std::string last_sign_off_line(const Register& register_file) {
  // No job is passed because the window's runs belong to none.
  const SignOff* last = latest_sign_off_of(register_file, std::nullopt);
  return last == nullptr ? std::string() : "Last sign-off: " + sign_off_text(*last);
}

std::string signed_off_line(const SignOff& sign_off, const std::filesystem::path& register_path) {
  return "Signed off in " + path_text(register_path) + ": " + sign_off_text(sign_off);
}

}  // namespace quellbrook
