#include "quellbrook/reading/loader.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "quellbrook/base/text.h"
#include "quellbrook/platform/platform.h"
#include "quellbrook/reading/loader_internal.h"

namespace quellbrook {

namespace loader_detail {

std::string clean_header(const CellValue& value) {
  if (is_empty(value)) return {};
  return trim(cell_text(value));
}

void validate_headers(const std::vector<std::string>& headers) {
  for (const auto& header : headers) {
    if (header.empty()) throw DataFileError("Blank column headers are not supported");
  }
  // Positions sorted by name find repeats at 4 bytes a column, which keeps a header
  // row of millions of columns within a small multiple of its own size.
  std::vector<std::uint32_t> order(headers.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return headers[a] < headers[b]; });
  auto repeat = std::adjacent_find(
      order.begin(), order.end(),
      [&](std::uint32_t a, std::uint32_t b) { return headers[a] == headers[b]; });
  if (repeat != order.end()) throw DataFileError("Duplicate column headers are not supported");
}

void out_of_memory(const std::filesystem::path& path, const std::string& what) {
  throw DataFileError("Not enough memory to read " + path_text(path) + ": " + what);
}

}  // namespace loader_detail

namespace {

// The extension is the last component's part from its last dot on, when that dot
// is neither the component's first nor its last character.
std::string extension_of(const std::filesystem::path& path) {
  std::string name = path_text(path.filename());
  if (name.empty()) name = path_text(path.parent_path().filename());
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

}  // namespace

namespace loader_detail {

FileKind file_kind(const std::filesystem::path& path) {
  // An empty path names the current folder, as it does for the operating system.
  std::error_code ignored;
  if (!std::filesystem::exists(path.empty() ? std::filesystem::path(".") : path, ignored)) {
    throw DataFileError("File not found: " + path_text(path));
  }
  std::string extension = extension_of(path);
  std::string lower = extension;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  if (lower == ".csv" || lower == ".tsv") return FileKind::delimited;
  if (lower == ".xlsx" || lower == ".xlsm") return FileKind::workbook;
  throw DataFileError("Unsupported file type: " + extension + ". Use CSV, TSV, XLSX or XLSM.");
}

}  // namespace loader_detail

using loader_detail::file_kind;
using loader_detail::FileKind;

CellView::CellView(const CellValue* value) {
  if (value == nullptr || quellbrook::is_empty(*value)) return;
  if (const auto* text = std::get_if<std::string>(value)) {
    kind_ = Kind::text;
    text_ = *text;
  } else {
    kind_ = Kind::other;
    value_ = value;
  }
}

CellValue CellView::value() const {
  switch (kind_) {
    case Kind::empty:
      return Empty{};
    case Kind::text:
      return std::string(text_);
    case Kind::other:
      break;
  }
  return *value_;
}

DataTable::DataTable() : impl_(std::make_unique<Impl>()) {}
DataTable::DataTable(DataTable&&) noexcept = default;
DataTable& DataTable::operator=(DataTable&&) noexcept = default;
DataTable::~DataTable() = default;

const std::vector<std::string>& DataTable::headers() const { return impl_->headers; }

const InputFacts& DataTable::input() const { return impl_->input; }

std::size_t DataTable::size() const { return impl_->row_count; }

const std::vector<std::size_t>& DataTable::source_starts() const { return impl_->source_starts; }

std::int64_t DataTable::number_in(const std::vector<std::size_t>& starts, std::size_t row) {
  if (starts.empty()) return row_number(row);
  std::size_t start = *(std::upper_bound(starts.begin(), starts.end(), row) - 1);
  return row_number(row - start);
}

CellView DataTable::cell(std::size_t row, std::size_t column) const {
  const Impl& table = *impl_;
  std::size_t width = table.headers.size();
  if (table.typed) return CellView(&table.values[row * width + column]);
  const std::uint32_t* ends = table.cell_ends.data() + row * width;
  std::uint32_t end = ends[column];
  if (end == Impl::ABSENT) return CellView();
  // A cell starts where the last cell before it that is present ends: a file's short
  // records leave absent cells at a row's end only, a table of several sources also
  // before its source column or a column another source orders first.
  std::uint32_t begin = 0;
  for (std::size_t before = column; before-- > 0;) {
    if (ends[before] != Impl::ABSENT) {
      begin = ends[before];
      break;
    }
  }
  return CellView(std::string_view(table.text.data() + table.row_starts[row] + begin, end - begin));
}

DataRow DataTable::row(std::size_t row) const {
  DataRow out;
  out.row_number = number_of(row);
  std::size_t width = impl_->headers.size();
  out.values.reserve(width);
  for (std::size_t column = 0; column < width; ++column)
    out.values.push_back(cell(row, column).value());
  return out;
}

std::vector<DataRow> DataTable::rows() const {
  std::vector<DataRow> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.push_back(row(i));
  return out;
}

namespace {

// Reads a file through the reader its extension selects; `on_header` is called
// exactly once unless reading fails first.
void read_file(const std::filesystem::path& path, const std::optional<std::string>& sheet,
               const HeaderCheck& on_header, DataTable::Impl& table, DataFileInfo* info,
               const ReadOptions& options, bool fingerprint = false) {
  bool shown = false;
  HeaderCheck once = [&](const std::vector<std::string>& headers) {
    shown = true;
    return on_header(headers);
  };
  if (file_kind(path) == FileKind::delimited) {
    loader_detail::read_delimited(path, once, table, options, fingerprint);
  } else {
    loader_detail::read_workbook(path, sheet, once, table, info, fingerprint);
  }
  // A file without a header row (empty text, a sheet without rows, a workbook
  // without sheets) ends before any header is read.
  if (!shown) on_header(table.headers);
}

// A memory failure that the readers did not put in closer words still ends as the
// reader's own error, naming the file.
template <class Read>
auto guarded_read(const std::filesystem::path& path, Read&& read) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    loader_detail::out_of_memory(path, "the whole file");
  }
}

}  // namespace

std::optional<std::string> fallback_notice(const TextFormat& format, std::string_view side) {
  if (!format.not_utf8_at) return std::nullopt;
  return std::string(side) + " file read as CP932: not valid UTF-8 at byte " +
         std::to_string(*format.not_utf8_at);
}

DataFileInfo inspect_file(const std::filesystem::path& path,
                          const std::optional<std::string>& sheet, const ReadOptions& options) {
  return guarded_read(path, [&] {
    DataFileInfo info;
    info.path = path;
    DataTable::Impl table;
    read_file(
        path, sheet, [](const std::vector<std::string>&) { return false; }, table, &info, options);
    info.headers = std::move(table.headers);
    info.text_format = std::move(table.text_format);
    info.input = table.input;
    return info;
  });
}

DataTable load_table(const std::filesystem::path& path, const std::optional<std::string>& sheet,
                     const ReadOptions& options) {
  return load_table(
      path, sheet, [](const std::vector<std::string>&) { return true; }, options);
}

DataTable load_table(const std::filesystem::path& path, const std::optional<std::string>& sheet,
                     const HeaderCheck& on_header, const ReadOptions& options, bool fingerprint) {
  return guarded_read(path, [&] {
    DataTable table;
    read_file(path, sheet, on_header, *table.impl_, nullptr, options, fingerprint);
    return table;
  });
}

std::vector<DataRow> load_rows(const std::filesystem::path& path,
                               const std::optional<std::string>& sheet,
                               const ReadOptions& options) {
  DataTable table = load_table(path, sheet, options);
  DataTable::Impl& impl = *table.impl_;
  std::size_t width = impl.headers.size();
  try {
    if (!impl.typed) return table.rows();
    // Workbook values are moved out rather than copied.
    std::vector<DataRow> rows(impl.row_count);
    for (std::size_t i = 0; i < impl.row_count; ++i) {
      rows[i].row_number = DataTable::row_number(i);
      auto first = impl.values.begin() + static_cast<std::ptrdiff_t>(i * width);
      rows[i].values.assign(std::make_move_iterator(first),
                            std::make_move_iterator(first + static_cast<std::ptrdiff_t>(width)));
    }
    return rows;
  } catch (const std::bad_alloc&) {
    loader_detail::out_of_memory(
        path, grouped_number(impl.row_count) + " rows of " + grouped_number(width) + " columns");
  }
}

}  // namespace quellbrook
