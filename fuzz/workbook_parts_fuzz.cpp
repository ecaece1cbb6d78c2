// The workbook reader past the zip layer: the input replaces XML parts of a valid
// workbook (fuzz/data/template.xlsx). NUL bytes, which XML never holds, split the
// input into the first sheet, the shared strings, the styles and the workbook part;
// parts the input leaves out keep the template's bytes.

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "fuzz_support.h"
#include "quellbrook/base/errors.h"
#include "quellbrook/reading/loader.h"

using namespace quellbrook;

namespace {

// The order matters: the pieces of the input are handed out in this sequence. An input "A\0B"
// replaces the sheet with "A" and the shared strings with "B", while the styles and the workbook
// part stay the template's.
constexpr const char* REPLACED[] = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml",
                                    "xl/styles.xml", "xl/workbook.xml"};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "workbook template: %s\n", what);
  std::abort();
}

// The template's parts in archive order.
std::vector<std::pair<std::string, std::string>> template_parts() {
  const std::string bytes = fuzzing::data_file("template.xlsx");
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves ownership of the buffer here, so libzip reads straight from `bytes`, which must
  // outlive the archive.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (archive == nullptr) fail("cannot open");
  std::vector<std::pair<std::string, std::string>> parts;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (file == nullptr ||
        zip_fread(file, content.data(), stat.size) != static_cast<zip_int64_t>(stat.size)) {
      fail("cannot read a part");
    }
    zip_fclose(file);
    parts.emplace_back(stat.name, std::move(content));
  }
  zip_discard(archive);
  return parts;
}

void write_workbook(const std::filesystem::path& path,
                    const std::map<std::string, std::string_view>& replaced) {
  // Unpacked once, on the first input, and kept for the life of the process, so the views taken of
  // its contents below stay valid.
  static const auto parts = template_parts();
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) fail("cannot create");
  for (const auto& [name, content] : parts) {
    auto given = replaced.find(name);
    // A part that is present but empty still counts as given and is written with zero length.
    std::string_view bytes = given != replaced.end() ? given->second : std::string_view(content);
    // libzip keeps only the pointer and reads the bytes in zip_close, so both the template and the
    // fuzzer's input must live until then.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
      fail("cannot add a part");
    }
  }
  if (zip_close(archive) != 0) fail("cannot write");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto path = fuzzing::scratch_path("parts.xlsx");
  std::string_view rest = fuzzing::input_bytes(data, size);
  std::map<std::string, std::string_view> replaced;
  for (const char* name : REPLACED) {
    // Without a further NUL, substr takes all that is left and the loop ends. Bytes after a fourth
    // NUL are ignored.
    const std::size_t end = rest.find('\0');
    replaced[name] = rest.substr(0, end);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  write_workbook(path, replaced);
  // An Error is the expected answer to a malformed workbook. Any other exception escapes and ends
  // the run as a finding.
  try {
    inspect_file(path);
    load_table(path);
  } catch (const Error&) {
  }
  return 0;
}
