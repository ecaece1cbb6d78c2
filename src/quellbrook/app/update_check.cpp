/*
 * Obtains a signed manifest, verifies it and turns the outcome into an UpdateStatus.
 * check_for_update chooses the target, read_manifest gets the bytes through fetch or
 * read_manifest_file and parses them, and verify_update_document judges the parsed document.
 * During a download the two curl callbacks share one Transfer, which carries the body, the time
 * limits and the reason for a stop back to fetch. Retrieval problems travel as Error exceptions
 * and verification problems as VerificationFailure; both end as the message of a status whose
 * valid flag is still false.
 */
#include "quellbrook/app/update_check.h"

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "quellbrook/app/product_config.h"
#include "quellbrook/base/cell_value.h"
#include "quellbrook/base/ed25519.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/text.h"
#include "quellbrook/base/version.h"
#include "quellbrook/platform/platform.h"

namespace quellbrook {
namespace {

constexpr const char* USER_AGENT = "Quellbrook-update-check/1";
// Both sources share this cap with different effects: a download is cut here and still parsed, a
// larger local file is refused.
constexpr std::size_t MAX_MANIFEST_BYTES = 1'000'000;

// --- Fetching -------------------------------------------------------------------

struct Transfer {
  std::string body;
  // Set only by on_data at the cap, so that fetch can tell this deliberate stop from a real write
  // error.
  bool cut = false;
  std::chrono::milliseconds idle_limit{0};
  std::chrono::steady_clock::time_point last_data;
  std::chrono::steady_clock::time_point deadline;
  // Starts at -1, a count curl does not report, so the first progress call registers as a change
  // and restarts the idle clock.
  curl_off_t received = -1;
  bool idle_expired = false;
  bool deadline_passed = false;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  // The body never grows past the cap, so this cannot wrap. With 999,000 bytes held and 4,096
  // arriving, room is 1,000 and the body ends at exactly 1,000,000.
  std::size_t room = MAX_MANIFEST_BYTES - transfer.body.size();
  if (bytes <= room) {
    transfer.body.append(data, bytes);
    return bytes;
  }
  // Keep what fits and stop the transfer; the cut body is still parsed.
  transfer.body.append(data, room);
  transfer.cut = true;
  // A return value other than the delivered count makes curl stop with CURLE_WRITE_ERROR. bytes is
  // above zero here, so 0 cannot pass for full acceptance.
  return 0;
}

// The connect time-out covers only connecting, and curl's low-speed limit averages
// over several seconds; this bounds every single wait for data instead. The
// deadline bounds the whole check: a server that sends a byte now and then would
// otherwise keep every single wait short and the check busy for ever.
int on_progress(void* user, curl_off_t, curl_off_t now_received, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  // Tested before the received count, so newly arrived data cannot postpone the deadline. A
  // non-zero return makes curl abort the transfer.
  if (now > transfer.deadline) {
    transfer.deadline_passed = true;
    return 1;
  }
  // Any change of the count restarts the idle clock, a fall included.
  if (now_received != transfer.received) {
    transfer.received = now_received;
    transfer.last_data = now;
    return 0;
  }
  if (now - transfer.last_data > transfer.idle_limit) {
    transfer.idle_expired = true;
    return 1;
  }
  return 0;
}

void initialize_curl() {
  // call_once also makes concurrent first callers wait until the global set-up has finished, so no
  // handle is created before it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string fetch(const std::string& url, std::chrono::milliseconds idle_limit,
                  std::chrono::milliseconds total_limit) {
  initialize_curl();
  // Owns the handle, so that each throw below still cleans it up.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) throw FileSystemError("cannot start an HTTP transfer");
  CURL* h = handle.get();
  // curl is given raw pointers to this object and to detail, so both have to stay alive until
  // curl_easy_perform returns.
  Transfer transfer;
  transfer.idle_limit = idle_limit;
  transfer.last_data = std::chrono::steady_clock::now();
  // Idle clock and deadline start at the same instant, before connecting, so name lookup,
  // connecting and redirects all use up total_limit.
  transfer.deadline = transfer.last_data + total_limit;
  char detail[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, USER_AGENT);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  // Redirect targets have their own protocol list; this one keeps a server from steering the
  // transfer to another scheme.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate's name matches the host.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idle_limit.count()));
  // Keeps curl from using signals for time-outs, which would disturb other threads of the process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // curl calls the progress function only when this option is 0; without it on_progress would
  // never run and neither of its limits would hold.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);

  CURLcode result = curl_easy_perform(h);
  // A write error counts as success only if on_data caused it by cutting the body. The status
  // check below still applies to the cut answer.
  if (result == CURLE_WRITE_ERROR && transfer.cut) result = CURLE_OK;
  if (result != CURLE_OK) {
    // An abort from on_progress reaches this point only as a general curl error, so the flags
    // supply the real reason.
    if (transfer.deadline_passed) {
      throw FileSystemError("timed out: no complete answer within " +
                            std::to_string(total_limit.count()) + " ms");
    }
    if (transfer.idle_expired) {
      throw FileSystemError("timed out: no data received for " +
                            std::to_string(idle_limit.count()) + " ms");
    }
    // curl may leave the detail buffer empty; the general text for the code then stands in.
    throw FileSystemError(detail[0] != '\0' ? std::string(detail) : curl_easy_strerror(result));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // curl treats an HTTP error answer as a completed transfer, so without this test an error page
  // would go to the JSON parser.
  if (status < 200 || status > 299) {
    throw FileSystemError("the server answered with HTTP status " + std::to_string(status));
  }
  return std::move(transfer.body);
}

// A local manifest under the same cap as a download. Only a plain file is read: a
// named pipe could keep the check waiting and a device could feed it for ever.
std::string read_manifest_file(const std::filesystem::path& path) {
  // Always throws; the std::string return type only lets callers write "return fail(...)" in a
  // function that returns text.
  auto fail = [&](const std::string& why) -> std::string {
    throw FileSystemError("Could not read " + path_text(path) + ": " + why);
  };
  std::error_code error;
  platform::ReadableFile file = platform::ReadableFile::open(path, error);
  if (error == std::errc::no_such_file_or_directory) {
    throw NotFoundError("Could not read " + path_text(path) + ": " + error.message());
  }
  if (error) return fail(error.message());
  // The facts are asked of the opened file, not of the path, so they describe what is about to be
  // read.
  platform::FileFacts facts = file.facts(error);
  if (error) return fail(error.message());
  if (!facts.regular) return fail(facts.directory ? "it is a folder" : "not a regular file");
  std::string bytes;
  char chunk[1 << 16];
  for (std::size_t got; (got = file.read(chunk, sizeof chunk, error)) > 0;) {
    // Tested before appending, so bytes stays within the cap: exactly 1,000,000 bytes pass, one
    // more fails.
    if (bytes.size() + got > MAX_MANIFEST_BYTES) {
      return fail("larger than " + grouped_number(MAX_MANIFEST_BYTES) + " bytes");
    }
    bytes.append(chunk, got);
  }
  // A read of 0 ends the loop both at the end of the file and on a failure; only error tells them
  // apart.
  if (error) return fail(error.message());
  return bytes;
}

bool is_web_address(std::string_view target) {
  auto starts_with = [&](std::string_view prefix) {
    if (target.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = target[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return starts_with("https://") || starts_with("http://");
}

// --- Verifying ------------------------------------------------------------------

// Ends a verification; its text follows "Update manifest verification failed: ".
struct VerificationFailure {
  std::string message;
};

// Strict base64 of the signature text.
std::string signature_bytes(std::string_view text) {
  try {
    return decode_base64_strict(text);
  } catch (const InvalidValueError& error) {
    throw VerificationFailure{std::string("signature_b64 is not valid base64: ") + error.what()};
  }
}

PublicKey load_public_key(std::string_view pem) {
  // The unsigned type matters: as a signed char, a byte from 0x80 up would be negative and pass
  // the test.
  for (unsigned char c : pem) {
    if (c >= 0x80) throw VerificationFailure{"update public key is not ASCII text"};
  }
  try {
    return PublicKey::from_pem(pem);
  } catch (const InvalidValueError& error) {
    throw VerificationFailure{"cannot load the update public key (" + std::string(error.what()) +
                              ")"};
  }
}

void verify_signature(const PublicKey& key, const std::string& signature,
                      const std::string& message) {
  // Checking the length first gives a wrong-sized signature its own message instead of a plain
  // mismatch.
  if (signature.size() != ED25519_SIGNATURE_BYTES) {
    throw VerificationFailure{"signature is " + std::to_string(signature.size()) +
                              " bytes long; an Ed25519 signature has 64"};
  }
  if (!key.verifies(signature, message)) {
    throw VerificationFailure{"signature does not match the payload"};
  }
}

// The failure text is just the quoted name: without a payload the status reads "Update manifest
// verification failed: 'payload'". The returned reference points into object and lives no longer
// than it.
const JsonValue& required_member(const JsonValue& object, const char* name) {
  const JsonValue* value = object.find(name);
  if (value == nullptr) throw VerificationFailure{quoted_text(name)};
  return *value;
}

std::string optional_text(const JsonValue& payload, const char* name) {
  const JsonValue* value = payload.find(name);
  // An absent member and one that json_truth rejects both give empty text, so these fields never
  // fail a verification.
  if (value == nullptr || !json_truth(*value)) return {};
  return json_value_text(*value);
}

UpdateStatus failed(std::string message) {
  UpdateStatus status;
  status.message = std::move(message);
  return status;
}

}  // namespace

std::vector<mpz_class> version_tuple(std::string_view version) {
  // Text that is not valid UTF-8 is treated as empty and so becomes the single number 0.
  std::u32string text = is_valid_utf8(version) ? to_utf32(trim(version)) : std::u32string();
  std::vector<mpz_class> numbers;
  std::string digits;
  auto finish_piece = [&] {
    // mpz_class rejects an empty digit string, hence the separate zero. Other characters in a
    // piece are skipped: "1.10.0rc2" gives 1, 10, 2, the last from the digits "02".
    numbers.push_back(digits.empty() ? mpz_class(0) : mpz_class(digits, 10));
    digits.clear();
  };
  for (char32_t c : text) {
    if (c == U'.') {
      finish_piece();
      continue;
    }
    int digit = decimal_digit_value(c);
    if (digit >= 0) digits.push_back(static_cast<char>('0' + digit));
  }
  // The last piece has no "." after it and is closed here, so the result holds at least one
  // number.
  finish_piece();
  return numbers;
}

JsonValue read_manifest(const std::string& target, std::chrono::milliseconds idle_limit,
                        std::chrono::milliseconds total_limit) {
  if (is_web_address(target)) {
    return parse_json(fetch(target, idle_limit, total_limit), /*skip_bom=*/true);
  }
  return parse_json(read_manifest_file(expand_home(std::filesystem::path(target))),
                    /*skip_bom=*/true);
}

UpdateStatus verify_update_document(const JsonValue& document, std::string_view public_key_pem,
                                    std::string_view current_version) {
  std::string latest;
  const JsonValue* payload = nullptr;
  try {
    if (!document.is_object()) throw VerificationFailure{"the manifest is not a JSON object"};
    payload = &required_member(document, "payload");
    std::string signature =
        signature_bytes(json_value_text(required_member(document, "signature_b64")));
    // A payload that is not an object, or a product that is not text, ends as the same mismatch;
    // the order of the tests keeps as_string from being called on another kind.
    const JsonValue* product = payload->is_object() ? payload->find("product") : nullptr;
    if (product == nullptr || !product->is_string() || product->as_string() != PRODUCT_NAME) {
      throw VerificationFailure{"manifest product mismatch"};
    }
    PublicKey key = load_public_key(public_key_pem);
    if (!key.is_ed25519()) throw VerificationFailure{"update public key is not Ed25519"};
    // The signature covers the payload as to_canonical_json writes it, not the received bytes.
    // Changing that output would make manifests already signed fail.
    verify_signature(key, signature, to_canonical_json(*payload));
    latest = json_value_text(required_member(*payload, "latest_version"));
  } catch (const VerificationFailure& failure) {
    return failed("Update manifest verification failed: " + failure.message);
  }

  UpdateStatus status;
  status.valid = true;
  // The lists compare number by number from the left, so 1.10 ranks above 1.9, which a text
  // comparison would get wrong.
  status.update_available = version_tuple(latest) > version_tuple(current_version);
  status.message =
      status.update_available
          ? std::string(PRODUCT_NAME) + " " + latest + " is available."
          : std::string(PRODUCT_NAME) + " " + std::string(current_version) + " is current.";
  status.latest_version = latest;
  status.download_url = optional_text(*payload, "download_url");
  status.sha256 = optional_text(*payload, "sha256");
  return status;
}

UpdateStatus check_for_update(const std::optional<std::string>& source) {
  ProductConfig config = load_product_config();
  std::string target = trim(source && !source->empty() ? *source : config.update_manifest_url);
  if (target.empty()) {
    return failed("Update manifest URL is not configured for this release candidate.");
  }
  JsonValue document;
  try {
    // Uses the default limits of read_manifest: 8 seconds idle, 30 in total.
    document = read_manifest(target);
  } catch (const Error& error) {
    return failed(std::string("Could not retrieve update manifest: ") + error.what());
  }
  return verify_update_document(document, config.update_public_key_pem, VERSION);
}

}  // namespace quellbrook
