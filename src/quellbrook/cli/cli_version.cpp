// The version command: the program's version, its compiler and its libraries.

#include <curl/curl.h>
#include <expat.h>
#include <gmp.h>
#include <openssl/crypto.h>
#include <unicode/uversion.h>
#include <zip.h>

#include "quellbrook/app/diagnostics.h"
#include "quellbrook/base/json.h"
#include "quellbrook/base/version.h"
#include "quellbrook/cli/cli_detail.h"
#include "quellbrook/report/xlsx_deflate.h"

namespace quellbrook {

namespace cli {

// Asks the libraries themselves through their run-time calls and gmp_version, instead of using the
// version macros of their headers, so the list shows what the program is really running with.
std::vector<LibraryVersion> engine_libraries() {
  UVersionInfo icu;
  u_getVersion(icu);
  // u_versionToString takes no buffer length, so the array must have the size ICU defines for it.
  char icu_text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(icu, icu_text);
  const XML_Expat_Version expat = XML_ExpatVersionInfo();
  // The name is asked for along with the version, since the deflate library is not fixed here.
  const xlsx::DeflateLibrary deflate = xlsx::deflate_library();
  return {
      {"ICU", icu_text},
      {"OpenSSL", OpenSSL_version(OPENSSL_VERSION_STRING)},
      {"libcurl", curl_version_info(CURLVERSION_NOW)->version},
      {"Expat", std::to_string(expat.major) + "." + std::to_string(expat.minor) + "." +
                    std::to_string(expat.micro)},
      {"GMP", gmp_version},
      {"libzip", zip_libzip_version()},
      {deflate.name, deflate.version},
  };
}

}  // namespace cli

namespace cli_detail {

// Collects the libraries once and prints them either as JSON or as text, so both forms list the
// same entries in the same order: those supplied through io first, then the engine's.
int version_command(const ParsedArguments& arguments, cli::CommandIo& io) {
  if (!arguments.positionals.empty()) {
    throw UsageError{"unrecognized arguments: " + arguments.positionals.front()};
  }
  std::vector<cli::LibraryVersion> libraries = io.window_libraries;
  for (cli::LibraryVersion& library : cli::engine_libraries()) libraries.push_back(library);
  const std::string runtime = runtime_description();
  if (arguments.has("--json")) {
    // Names become the members of one object. They are appended as they come, with no check for a
    // name already present, so the names in the two lists need to differ.
    JsonObject named;
    for (const cli::LibraryVersion& library : libraries) {
      named.emplace_back(library.name, library.version);
    }
    io.out << to_pretty_json(JsonValue::object({{"schema_version", 1},
                                                {"product", "Quellbrook"},
                                                {"version", VERSION},
                                                {"runtime", runtime},
                                                {"libraries", JsonValue(std::move(named))}}))
           << std::flush;
    // Returning here keeps the text form out of the output, which then holds a single JSON
    // document.
    return cli::EXIT_PASS;
  }
  io.out << "Quellbrook " << VERSION << "\n"
         << "Built with: " << runtime << "\n"
         << "Libraries:\n";
  for (const cli::LibraryVersion& library : libraries) {
    io.out << "  " << library.name << " " << library.version << "\n";
  }
  io.out << std::flush;
  return cli::EXIT_PASS;
}

}  // namespace cli_detail
}  // namespace quellbrook
