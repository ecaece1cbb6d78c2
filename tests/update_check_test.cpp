/*
 * Tests the update check with keys, signed manifests, files and an HTTP server that the tests make
 * themselves. A payload is signed over its canonical JSON, wrapped with the base64 signature, and
 * then either handed straight to verify_update_document or put in a file or behind LoopbackServer
 * for check_for_update to read. The fixture supplies the public key and the default address
 * through a product configuration file named by an environment variable. Retrieval and
 * verification failures come back as a status with a message, while an invalid configuration and
 * failures inside read_manifest are thrown.
 */
#include "quellbrook/app/update_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/version.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using quellbrook::testing::ScopedEnv;
using quellbrook::testing::TempDir;

namespace quellbrook {
namespace {

// --- Keys and signed manifests made by the test itself ---------------------------

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Makes a new key pair on each call. EC has its own call because EVP_PKEY_Q_keygen then expects a
// curve name as a further argument, while ED25519 takes none.
Key new_key(const char* type) {
  EVP_PKEY* key = std::string(type) == "EC" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                                            : EVP_PKEY_Q_keygen(nullptr, nullptr, type);
  if (key == nullptr) throw std::runtime_error("key generation failed");
  return Key(key, EVP_PKEY_free);
}

// Writes only the public half of the key, in the PEM form that the product configuration carries.
std::string public_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  // BIO_get_mem_data yields a pointer into the BIO's own buffer, without a terminating NUL. The
  // text must therefore be copied by length, and before BIO_free.
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

// Returns the raw signature bytes. Ed25519 takes no separate digest and signs the whole message in
// one call, hence the null digest and EVP_DigestSign without update steps.
std::string sign(EVP_PKEY* key, const std::string& message) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // On input this is the room in the buffer, and an Ed25519 signature has exactly 64 bytes. The
  // call stores the length it wrote here.
  std::size_t size = 64;
  std::string signature(size, '\0');
  EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  EVP_MD_CTX_free(context);
  signature.resize(size);
  return signature;
}

// Encodes without line breaks, which the verifier would reject.
std::string base64(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. A 64-byte signature needs 4 * 22 + 1 = 89; the returned length is 88,
  // and the resize drops the NUL.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Only the version varies; tests that need another payload change or add members afterwards. The
// .invalid domain is reserved and never resolves, and the tests only compare the address as text.
JsonValue payload_for(const std::string& version) {
  return JsonValue::object({{"product", "Quellbrook"},
                            {"latest_version", version},
                            {"download_url", "https://example.invalid/quellbrook"},
                            {"sha256", "abc123"}});
}

// A release after the program's own, and what the check says of it.
const std::string NEWER = NEXT_PATCH_VERSION;
// Must stay below NEWER: objects at namespace scope in one source file are initialised in the
// order of their definitions.
const std::string NEWER_AVAILABLE = "Quellbrook " + NEWER + " is available.";

// Does not check that the two belong together, so tests can pair a payload with a wrong or
// malformed signature.
JsonValue manifest(const JsonValue& payload, const std::string& signature_b64) {
  return JsonValue::object({{"payload", payload}, {"signature_b64", signature_b64}});
}

// GoogleTest builds a new fixture for each test, so every test gets its own folder, key pair and
// configuration file.
class UpdateCheckTest : public ::testing::Test {
 protected:
  // HOME points into the temporary folder so that a path starting with "~/" is found there. Both
  // spellings of NO_PROXY are set because clients differ in which one they read; "*" exempts all
  // hosts, which keeps loopback requests away from a proxy configured on the machine.
  UpdateCheckTest()
      : key_(new_key("ED25519")),
        pem_(public_pem(key_.get())),
        home_("HOME", (temp_ / "home").string()),
        config_("QUELLBROOK_PRODUCT_CONFIG", std::nullopt),
        no_proxy_("NO_PROXY", "*"),
        no_proxy_lower_("no_proxy", "*") {
    use_config("");
  }

  // Signs the canonical text of the payload, not the text later written to a file, so layout and
  // member order may change without breaking the signature.
  JsonValue signed_manifest(const JsonValue& payload) {
    return manifest(payload, base64(sign(key_.get(), to_canonical_json(payload))));
  }

  // Points the product configuration at a file naming `url` and this test's key.
  void use_config(const std::string& url) {
    JsonValue config = JsonValue::object(
        {{"product", "Quellbrook"}, {"update_manifest_url", url}, {"update_public_key_pem", pem_}});
    fs::path file = temp_.write("product_config.json", to_pretty_json(config));
    // emplace destroys the earlier override before it builds the new one, so repeated calls within
    // a test do not stack up.
    config_override_.emplace("QUELLBROOK_PRODUCT_CONFIG", file.string());
  }

  // Fixes the current version at 0.5.0, so the expected results do not depend on the program's own
  // version.
  UpdateStatus verify(const JsonValue& document) {
    return verify_update_document(document, pem_, "0.5.0");
  }

  // The order of these members matters. They are initialised from top to bottom: temp_ must exist
  // before home_ uses its path, and key_ before pem_ is made from it. Destruction runs the other
  // way, so the overrides go before the folder they point into.
  TempDir temp_;
  Key key_;
  std::string pem_;
  ScopedEnv home_, config_, no_proxy_, no_proxy_lower_;
  std::optional<ScopedEnv> config_override_;
};

// A failed check must give out no version, address or hash, even when the manifest contained them.
void expect_failure(const UpdateStatus& status, const std::string& message) {
  EXPECT_FALSE(status.valid);
  EXPECT_FALSE(status.update_available);
  EXPECT_EQ(status.latest_version, "");
  EXPECT_EQ(status.download_url, "");
  EXPECT_EQ(status.sha256, "");
  EXPECT_EQ(status.message, message);
}

// For messages whose ending comes from a library or the system and may differ between machines.
void expect_failure_starting(const UpdateStatus& status, const std::string& prefix) {
  EXPECT_FALSE(status.valid);
  EXPECT_FALSE(status.update_available);
  EXPECT_EQ(status.latest_version, "");
  EXPECT_EQ(status.message.substr(0, prefix.size()), prefix) << status.message;
  // The prefix alone is not enough; some reason must follow it.
  EXPECT_GT(status.message.size(), prefix.size());
}

const std::string VERIFY_FAILED = "Update manifest verification failed: ";
const std::string NOT_RETRIEVED = "Could not retrieve update manifest: ";

// --- Verification ------------------------------------------------------------------

TEST(VersionTupleTest, Examples) {
  struct Case {
    const char* text;
    std::vector<mpz_class> numbers;
  };
  // Each part between dots keeps just its digits, joined together: in "1.2-beta3" the second part
  // gives 2 and 3, hence 23. A part without digits counts as 0, so "1..2." has four numbers. The
  // 30-digit part shows why the numbers are mpz_class: it would overflow a 64-bit integer.
  const Case cases[] = {
      {"0.5.10", {0, 5, 10}},
      {" 1.2-beta3 ", {1, 23}},
      {"rel1.2", {1, 2}},
      {"", {0}},
      {"1..2.", {1, 0, 2, 0}},
      {"\xD9\xA1.\xD9\xA2", {1, 2}},  // Arabic-Indic digits
      {"2.123456789012345678901234567890", {2, mpz_class("123456789012345678901234567890")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(version_tuple(c.text), c.numbers);
  }
  // Parts compare as numbers, so 10 is above 9, where comparing text would say the opposite. When
  // one tuple is the beginning of the other, the shorter one is lower.
  EXPECT_GT(version_tuple("0.5.10"), version_tuple("0.5.9"));
  EXPECT_LT(version_tuple("0.5"), version_tuple("0.5.0"));
  EXPECT_GT(version_tuple("0.5.0.0"), version_tuple("0.5.0"));
}

TEST_F(UpdateCheckTest, VersionComparison) {
  struct Case {
    const char* latest;
    bool available;
    const char* message;
  };
  const Case cases[] = {
      {"0.5.1", true, "Quellbrook 0.5.1 is available."},
      {"0.5.0", false, "Quellbrook 0.5.0 is current."},
      {"0.5", false, "Quellbrook 0.5.0 is current."},
      {"0.5.0.0", true, "Quellbrook 0.5.0.0 is available."},
      {"0.4.99", false, "Quellbrook 0.5.0 is current."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.latest);
    UpdateStatus status = verify(signed_manifest(payload_for(c.latest)));
    EXPECT_TRUE(status.valid);
    EXPECT_EQ(status.update_available, c.available);
    EXPECT_EQ(status.latest_version, c.latest);
    EXPECT_EQ(status.message, c.message);
    EXPECT_EQ(status.download_url, "https://example.invalid/quellbrook");
    EXPECT_EQ(status.sha256, "abc123");
  }
}

TEST_F(UpdateCheckTest, OptionalMembersAndNumericVersion) {
  // A version given as the number 1.5 is turned into text and then compared as {1, 5}, which is
  // above 0.5.0. A null address and a numeric hash become empty strings, not "null" or "0". An
  // additional member such as notes is signed with the rest and does no harm.
  JsonValue payload = JsonValue::object({{"product", "Quellbrook"},
                                         {"latest_version", 1.5},
                                         {"download_url", nullptr},
                                         {"sha256", 0},
                                         {"notes", JsonValue::array({"covered", 1})}});
  UpdateStatus status = verify(signed_manifest(payload));
  EXPECT_TRUE(status.valid);
  EXPECT_EQ(status.latest_version, "1.5");
  EXPECT_TRUE(status.update_available);
  EXPECT_EQ(status.download_url, "");
  EXPECT_EQ(status.sha256, "");
}

TEST_F(UpdateCheckTest, VerificationFailuresInStepOrder) {
  JsonValue good = signed_manifest(payload_for("0.5.1"));
  std::string good_signature = good.find("signature_b64")->as_string();

  JsonValue tampered = good;
  // Only the case of the last letter changes, and the signature stays as it was.
  tampered.find("payload")->set("download_url", "https://example.invalid/quellbrooK");
  JsonValue other_product = payload_for("0.5.1");
  other_product.set("product", "Otherbrook");
  JsonValue no_version = JsonValue::object({{"product", "Quellbrook"}});
  // 1 and 1.0 stay distinct: a payload signed with an integer fails as a real.
  JsonValue integer_payload = payload_for("0.5.1");
  integer_payload.set("build", 1);
  JsonValue real_manifest = signed_manifest(integer_payload);
  real_manifest.find("payload")->set("build", 1.0);
  // The break follows 40 characters, so it is the 41st. The messages count positions from 1.
  std::string with_line_break = good_signature.substr(0, 40) + "\n" + good_signature.substr(40);
  // 63 bytes encode to 84 characters without padding. The text is valid base64 and thus gets as
  // far as the length check.
  std::string short_signature = base64(std::string(63, 'x'));

  struct Case {
    const char* name;
    JsonValue document;
    std::string message;
  };
  // A missing member is reported by its quoted name alone. In "ab==abcd" the first padding
  // character is the unexpected one, because more data follows it. "a===" has a single data
  // character, which carries 6 bits and so cannot make up a byte.
  const Case cases[] = {
      {"not an object", JsonValue::array({good}), "the manifest is not a JSON object"},
      {"no payload", JsonValue::object({{"signature_b64", good_signature}}), "'payload'"},
      {"no signature", JsonValue::object({{"payload", payload_for("0.5.1")}}), "'signature_b64'"},
      // Base64 is checked before the product: a wrong product is not reported here.
      {"line break in signature", manifest(other_product, with_line_break),
       "signature_b64 is not valid base64: unexpected character at position 41"},
      {"blank in signature", manifest(payload_for("0.5.1"), " " + good_signature),
       "signature_b64 is not valid base64: unexpected character at position 1"},
      {"url-safe alphabet", manifest(payload_for("0.5.1"), "ab-_"),
       "signature_b64 is not valid base64: unexpected character at position 3"},
      {"padding inside", manifest(payload_for("0.5.1"), "ab==abcd"),
       "signature_b64 is not valid base64: unexpected character at position 3"},
      {"missing padding", manifest(payload_for("0.5.1"), "abc"),
       "signature_b64 is not valid base64: incorrect padding"},
      {"three padding characters", manifest(payload_for("0.5.1"), "a==="),
       "signature_b64 is not valid base64: incorrect padding"},
      {"other product, valid signature", signed_manifest(other_product),
       "manifest product mismatch"},
      {"payload not an object", signed_manifest(JsonValue::array({"Quellbrook"})),
       "manifest product mismatch"},
      {"changed after signing", tampered, "signature does not match the payload"},
      {"integer became real", real_manifest, "signature does not match the payload"},
      {"short signature", manifest(payload_for("0.5.1"), short_signature),
       "signature is 63 bytes long; an Ed25519 signature has 64"},
      {"missing latest_version", signed_manifest(no_version), "'latest_version'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_failure(verify(c.document), VERIFY_FAILED + c.message);
  }
}

TEST_F(UpdateCheckTest, KeyProblems) {
  // The document is signed correctly, so each failure below comes from the key that is passed in.
  JsonValue document = signed_manifest(payload_for(NEWER));
  Key other = new_key("ED25519");
  Key ec = new_key("EC");
  expect_failure(verify_update_document(document, public_pem(other.get())),
                 VERIFY_FAILED + "signature does not match the payload");
  expect_failure(verify_update_document(document, public_pem(ec.get())),
                 VERIFY_FAILED + "update public key is not Ed25519");
  expect_failure(verify_update_document(document, "Schlüssel"),
                 VERIFY_FAILED + "update public key is not ASCII text");
  // Empty text, text that is not PEM and a PEM cut in half all stop at the loading step. Only the
  // beginning of the message is compared, since the reason in brackets varies.
  for (const std::string& unusable :
       {std::string(), std::string("not a key"), pem_.substr(0, pem_.size() / 2)}) {
    SCOPED_TRACE(unusable);
    expect_failure_starting(verify_update_document(document, unusable),
                            VERIFY_FAILED + "cannot load the update public key (");
  }
  // The default current version is the program's own.
  EXPECT_EQ(verify_update_document(document, pem_).message, NEWER_AVAILABLE);
}

// --- Reading from files ------------------------------------------------------------

TEST_F(UpdateCheckTest, ReformattedManifestFileStillVerifies) {
  JsonValue document = signed_manifest(payload_for(NEWER));
  // Members reordered, other white space, the same parsed values.
  std::string signature = document.find("signature_b64")->as_string();
  // The text starts with a UTF-8 byte order mark, which the reader has to accept. Verification
  // still succeeds because the signature covers the canonical form of the parsed payload, not the
  // bytes of the file.
  std::string text = "\xEF\xBB\xBF{\n    \"signature_b64\" : \"" + signature +
                     "\",\n\t\"payload\": {\"sha256\":\"abc123\", \"latest_version\": \"" + NEWER +
                     "\",\n \"download_url\": \"https://example.invalid/quellbrook\", "
                     "\"product\": \"Quellbrook\"}}";
  // Lies in the folder that HOME names, so "~/manifest.json" below reaches the same file.
  fs::path file = temp_.write("home/manifest.json", text);
  UpdateStatus status = check_for_update(file.string());
  EXPECT_TRUE(status.valid) << status.message;
  EXPECT_EQ(status.message, NEWER_AVAILABLE);
  EXPECT_TRUE(check_for_update("~/manifest.json").valid);
}

TEST_F(UpdateCheckTest, SourceAndConfiguredAddress) {
  fs::path file =
      temp_.write("manifest.json", to_pretty_json(signed_manifest(payload_for("0.5.1"))));
  // The configured address may be a plain file path as well as a URL.
  use_config(file.string());
  EXPECT_TRUE(check_for_update().valid);
  // An empty argument means the same as none: the configured address is used.
  EXPECT_TRUE(check_for_update("").valid);
  EXPECT_TRUE(check_for_update("  " + file.string() + "\n").valid);
  // Blanks are not the same as empty. They do not fall back to the configured address, although
  // one is set here, and after trimming nothing is left to read.
  expect_failure(check_for_update(" \t "),
                 "Update manifest URL is not configured for this release candidate.");
  use_config("   ");
  expect_failure(check_for_update(),
                 "Update manifest URL is not configured for this release candidate.");
  expect_failure_starting(check_for_update((temp_ / "missing.json").string()), NOT_RETRIEVED);
  expect_failure_starting(check_for_update("file://" + file.string()), NOT_RETRIEVED);
  fs::path malformed = temp_.write("malformed.json", "{\"payload\": ");
  // Text that does not parse counts as a failure to retrieve the manifest, not as a failed
  // verification.
  expect_failure_starting(check_for_update(malformed.string()), NOT_RETRIEVED);
}

TEST_F(UpdateCheckTest, NoKeyConfiguredFailsAtKeyLoading) {
  fs::path file =
      temp_.write("manifest.json", to_pretty_json(signed_manifest(payload_for("0.5.1"))));
  // The configuration is valid without a key. The manifest can be read and is properly signed, so
  // the missing key is the only cause of failure.
  fs::path config = temp_.write("bare_config.json", R"({"product": "Quellbrook"})");
  ScopedEnv bare("QUELLBROOK_PRODUCT_CONFIG", config.string());
  expect_failure_starting(check_for_update(file.string()),
                          VERIFY_FAILED + "cannot load the update public key (");
}

TEST_F(UpdateCheckTest, InvalidProductConfigurationEscapes) {
  fs::path config = temp_.write("bad_config.json", R"({"product": "Other"})");
  ScopedEnv bad("QUELLBROOK_PRODUCT_CONFIG", config.string());
  // A missing manifest file would be reported in the status, so the exception shows that
  // configuration errors are passed on to the caller.
  EXPECT_THROW(check_for_update("manifest.json"), ConfigurationError);
}

// A local manifest is held to the download's cap, and only a plain file is read.
TEST_F(UpdateCheckTest, LocalManifestMustBeAPlainFileWithinTheCap) {
  std::string body = to_pretty_json(signed_manifest(payload_for("0.5.1")));
  // JSON allows blanks after the value, so padding changes the size and nothing else. The file
  // with exactly 1,000,000 bytes is accepted, and one more byte is refused because of its size
  // alone.
  fs::path exact = temp_.write("exact.json", body + std::string(1'000'000 - body.size(), ' '));
  EXPECT_TRUE(check_for_update(exact.string()).valid);
  fs::path over = temp_.write("over.json", body + std::string(1'000'001 - body.size(), ' '));
  fs::path pipe = temp_.path() / "pipe.json";
  // Nobody writes to this pipe, so an ordinary blocking open for reading would hang. The kind of
  // file has to be found out without waiting on it.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  fs::path zero = temp_.path() / "zero.json";
  // /dev/zero never ends, and the link has an ordinary name. The check must look at the link's
  // target, while the message still names the path that was given.
  fs::create_symlink("/dev/zero", zero);
  struct Case {
    fs::path path;
    std::string why;
  };
  const Case cases[] = {{over, "larger than 1,000,000 bytes"},
                        {pipe, "not a regular file"},
                        {zero, "not a regular file"},
                        {temp_.path(), "it is a folder"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    expect_failure(check_for_update(c.path.string()),
                   NOT_RETRIEVED + "Could not read " + c.path.string() + ": " + c.why);
  }
}

// --- Reading over HTTP -----------------------------------------------------------

// A one-thread HTTP/1.0 server on 127.0.0.1 that answers each request from a table
// of raw responses by path, and records the User-Agent headers it saw.
class LoopbackServer {
 public:
  struct Response {
    std::string bytes;   // the whole response, status line included
    bool stall = false;  // keep the connection open without sending more
    int dribble_ms = 0;  // when set, send the body one byte at a time with this pause
  };

  explicit LoopbackServer(std::map<std::string, Response> routes) : routes_(std::move(routes)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, so tests running side by side do not collide.
    // getsockname then tells which one it was.
    address.sin_port = 0;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started here and not in the initialiser list, because the thread uses mutex_ and
    // user_agents_, which are declared after thread_ and would not exist yet.
    thread_ = std::thread([this] { serve(); });
  }

  // The order matters: the flag ends the waiting loops, join waits for the thread, and only then
  // may the listener be closed, since the thread polls it until the end.
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    close(listener_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

  // Returns a copy made under the lock, as the server thread may be adding to the list.
  std::vector<std::string> user_agents() {
    std::lock_guard lock(mutex_);
    return user_agents_;
  }

 private:
  // Waits in steps of 50 ms so that a stop request is noticed soon. False therefore means that the
  // server is stopping. An error or a hang-up also counts as readable, and the following accept or
  // recv reports it.
  bool wait_readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    while (!stop_) {
      if (poll(&entry, 1, 50) > 0) return true;
    }
    return false;
  }

  // Serves one connection at a time; further clients wait in the listen queue. Closing after each
  // answer makes the client open a new connection for the next request, including one that follows
  // a redirect.
  void serve() {
    while (wait_readable(listener_)) {
      int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      answer(connection);
      close(connection);
    }
  }

  void answer(int connection) {
    std::string request;
    char buffer[4096];
    // The headers end at the first empty line, which may arrive in a later piece, so the whole
    // text collected so far is searched.
    while (request.find("\r\n\r\n") == std::string::npos && wait_readable(connection)) {
      ssize_t got = recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    // The path stands between the first two blanks: "GET /moved HTTP/1.1" gives "/moved".
    std::size_t start = request.find(' ') + 1;
    std::string path = request.substr(start, request.find(' ', start) - start);
    {
      std::lock_guard lock(mutex_);
      std::size_t agent = request.find("User-Agent: ");
      if (agent != std::string::npos) {
        // Skips the 12 characters of "User-Agent: ".
        agent += 12;
        user_agents_.push_back(request.substr(agent, request.find("\r\n", agent) - agent));
      }
    }
    auto route = routes_.find(path);
    Response response = route != routes_.end()
                            ? route->second
                            : Response{"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
    std::size_t sent = 0;
    std::size_t body = response.bytes.find("\r\n\r\n") + 4;
    while (sent < response.bytes.size() && !stop_) {
      bool dribble = response.dribble_ms > 0 && sent >= body;
      // When dribbling, the first pieces end where the body begins, and after that one byte goes
      // out at a time. Otherwise all that is left is offered at once. The subtraction belongs to
      // the last branch only.
      std::size_t piece =
          dribble ? 1 : (response.dribble_ms > 0 ? body : response.bytes.size()) - sent;
      if (dribble) {
        std::this_thread::sleep_for(std::chrono::milliseconds(response.dribble_ms));
      }
      // A client that timed out may have closed the connection. MSG_NOSIGNAL turns that into a
      // failed send instead of a SIGPIPE that would end the test program. A partial send is
      // continued by the loop.
      ssize_t wrote = send(connection, response.bytes.data() + sent, piece, MSG_NOSIGNAL);
      if (wrote <= 0) return;
      sent += static_cast<std::size_t>(wrote);
    }
    if (response.stall) {
      // Ten seconds is longer than the eight that StalledServerTimesOut allows, so a client that
      // merely waited for the server to hang up would fail that test.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!stop_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

  // Not changed after construction, so the server thread reads it without a lock.
  std::map<std::string, Response> routes_;
  int listener_ = -1;
  int port_ = 0;
  // Set by the destructor on the test's thread and read by the server thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<std::string> user_agents_;
};

LoopbackServer::Response ok(const std::string& body) {
  return {"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body};
}

LoopbackServer::Response redirect(const std::string& location) {
  return {"HTTP/1.0 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n"};
}

TEST_F(UpdateCheckTest, FetchesOverHttp) {
  std::string body = to_pretty_json(signed_manifest(payload_for(NEWER)));
  // A body of exactly the limit is read whole; one byte more is cut and fails to parse.
  std::string exact = body + std::string(1'000'000 - body.size(), ' ');
  // Valid JSON as a whole, 1,000,011 bytes long. Cutting it at one million removes the closing
  // quote and brace.
  std::string over = "{\"pad\": \"" + std::string(1'000'000, 'x') + "\"}";
  LoopbackServer server({
      {"/manifest.json", ok(body)},
      {"/moved", redirect("/manifest.json")},
      {"/to-ftp", redirect("ftp://127.0.0.1:1/manifest.json")},
      {"/exact", ok(exact)},
      {"/over", ok(over)},
      {"/broken", {"HTTP/1.0 500 Internal Server Error\r\nContent-Length: 2\r\n\r\n{}"}},
  });

  UpdateStatus status = check_for_update(server.url("/manifest.json"));
  EXPECT_TRUE(status.valid) << status.message;
  EXPECT_EQ(status.message, NEWER_AVAILABLE);
  // Looked up after the first request, so entry 0 belongs to the plain fetch.
  EXPECT_EQ(server.user_agents().at(0), "Quellbrook-update-check/1");

  // Capital letters in the scheme still mean the network, not a file.
  std::string capitals = "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/manifest.json";
  EXPECT_TRUE(check_for_update(capitals).valid);
  use_config(server.url("/moved"));
  EXPECT_TRUE(check_for_update().valid);
  EXPECT_TRUE(check_for_update(server.url("/exact")).valid);

  // Refused as a redirect target, not merely unreachable.
  UpdateStatus to_ftp = check_for_update(server.url("/to-ftp"));
  expect_failure_starting(to_ftp, NOT_RETRIEVED);
  EXPECT_NE(to_ftp.message.find("\"ftp\""), std::string::npos) << to_ftp.message;
  expect_failure_starting(check_for_update(server.url("/over")), NOT_RETRIEVED);
  expect_failure(check_for_update(server.url("/missing")),
                 NOT_RETRIEVED + "the server answered with HTTP status 404");
  // The body "{}" is valid JSON, so only the status code can cause this failure.
  expect_failure(check_for_update(server.url("/broken")),
                 NOT_RETRIEVED + "the server answered with HTTP status 500");
  // The server speaks plain HTTP, so the TLS handshake fails. The wording comes from lower layers,
  // and only the prefix is compared.
  expect_failure_starting(
      check_for_update("https://127.0.0.1:" + std::to_string(server.port()) + "/manifest.json"),
      NOT_RETRIEVED);
}

TEST_F(UpdateCheckTest, CutBodyIsParsedAsFarAsItGoes) {
  std::string body = "{\"pad\": \"" + std::string(1'000'000, 'x') + "\"}";
  LoopbackServer server({{"/over", ok(body)}});
  try {
    // Called directly because it throws: the type of the exception tells a parse error from a
    // transfer error, which check_for_update reports under the same prefix.
    read_manifest(server.url("/over"));
    ADD_FAILURE() << "a cut body parsed";
  } catch (const InvalidValueError&) {
    // Malformed JSON, not a transfer failure: the first million bytes were read.
  }
}

TEST_F(UpdateCheckTest, StalledServerTimesOut) {
  // Announces 100 bytes, sends 11 and then falls silent, so only the client's own limit of 300 ms
  // can end the wait in time.
  LoopbackServer server(
      {{"/stall", {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n{\"payload\":", true}}});
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(read_manifest(server.url("/stall"), std::chrono::milliseconds(300)),
               FileSystemError);
  // Far above 300 ms to leave room for a slow machine, but below the ten seconds for which the
  // server holds the connection.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
}

// A byte now and then keeps every wait short; the overall deadline still ends the
// check, as a failure to retrieve the manifest.
TEST_F(UpdateCheckTest, DribblingServerEndsAtTheOverallDeadline) {
  // At 40 ms per byte the 2000 bytes would take 80 seconds. Each pause is well below the 400 ms
  // limit, so the 700 ms deadline is what ends the transfer, and the message names that figure.
  LoopbackServer server(
      {{"/dribble",
        {"HTTP/1.0 200 OK\r\nContent-Length: 2000\r\n\r\n" + std::string(2000, ' '), false, 40}}});
  try {
    read_manifest(server.url("/dribble"), std::chrono::milliseconds(400),
                  std::chrono::milliseconds(700));
    ADD_FAILURE() << "the check did not end";
  } catch (const FileSystemError& error) {
    EXPECT_STREQ(error.what(), "timed out: no complete answer within 700 ms");
  }
}

}  // namespace
}  // namespace quellbrook
