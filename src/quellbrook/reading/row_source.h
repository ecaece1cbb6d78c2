#pragma once
// Row sources: what a comparison reads one side through. A source gives its cleaned
// headers, then its records one after another, each with a locator that finds the
// record again later, and how far it has come. The delimited reader, the workbook
// reader and the database readers each give one; the comparison is written over the
// source types, so a cell is read without a call through a table of functions.
//
// A source type `S` offers
//   S::Cursor                      one record's cells; one per thread, reused
//   headers()                      the cleaned headers, in column order
//   cursor()                       a cursor to read records into
//   next(Cursor&, locator&)        the next record, and its locator; false at the end
//   fetch(locator, Cursor&, n)     the record at `locator` again; only its first n
//                                  cells will be asked for
//   address(locator)               where the record's data starts, to fetch it into
//                                  the cache ahead (null when there is nothing to fetch)
//   progress()                     the share of the source read so far, 0 to 1
// and a cursor offers cell(column), giving a RowCell, and is_blank(), true when every
// value of the record is empty or the empty text. Every record has one cell per
// header. The record at position i (from 0, in source order) is row i + 2 in the
// reports, as in a file whose header is row 1.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quellbrook/base/cell_value.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/reading/loader_internal.h"

namespace quellbrook {

// A cell as a source shows it, without copying. Text cells are seen through a view;
// other kinds point at their value.
struct RowCell {
  std::string_view text;             // the text when `value` is null
  const CellValue* value = nullptr;  // a non-text, non-empty value
  bool empty = false;                // the empty value (text is then empty too)

  static RowCell of(const CellValue& value);
  bool is_blank() const { return value == nullptr && text.empty(); }
  // The value as read, for differences.
  CellValue to_value() const;
};

// The number reports show for the record at a position of any source.
constexpr std::int64_t source_row_number(std::uint64_t position) {
  return static_cast<std::int64_t>(position) + 2;
}

template <class S>
concept RowSource = requires(S& source, const S& reading, typename S::Cursor& cursor,
                             const typename S::Cursor& seen, std::uint64_t& locator) {
  { reading.headers() } -> std::same_as<const std::vector<std::string>&>;
  { reading.cursor() } -> std::same_as<typename S::Cursor>;
  { source.next(cursor, locator) } -> std::same_as<bool>;
  reading.fetch(locator, cursor, std::size_t{});
  { reading.address(locator) } -> std::same_as<const char*>;
  { reading.progress() } -> std::same_as<double>;
  { seen.cell(std::size_t{}) } -> std::same_as<RowCell>;
  { seen.is_blank() } -> std::same_as<bool>;
};

// A delimited file read where it stands, record by record; a record is found again
// by where its text starts.
class DelimitedRows {
 public:
  explicit DelimitedRows(loader_detail::DelimitedFile& file)
      : file_(&file), width_(file.headers().size()) {}

  class Cursor {
   public:
    RowCell cell(std::size_t column) const {
      if (column >= record.size()) return RowCell{{}, nullptr, true};
      return RowCell{record.value(column), nullptr, false};
    }
    bool is_blank() const { return record.blank(width_); }

    loader_detail::Record record;

   private:
    friend class DelimitedRows;
    std::size_t width_ = 0;
  };

  const std::vector<std::string>& headers() const { return file_->headers(); }
  Cursor cursor() const {
    Cursor cursor;
    cursor.width_ = width_;
    return cursor;
  }
  bool next(Cursor& cursor, std::uint64_t& locator) { return file_->next(cursor.record, locator); }
  void fetch(std::uint64_t locator, Cursor& cursor, std::size_t columns) const {
    cursor.width_ = width_;
    file_->read_at(locator, cursor.record, columns);
  }
  const char* address(std::uint64_t locator) const { return file_->address(locator); }
  double progress() const {
    return file_->size() == 0
               ? 1.0
               : static_cast<double>(file_->position()) / static_cast<double>(file_->size());
  }

 private:
  loader_detail::DelimitedFile* file_;
  std::size_t width_;
};

// A workbook sheet loaded as a table; a record is found again by its position.
class SheetRows {
 public:
  explicit SheetRows(const DataTable& table) : table_(&table), width_(table.headers().size()) {}

  class Cursor {
   public:
    RowCell cell(std::size_t column) const {
      CellView view = table_->cell(row_, column);
      if (view.is_empty()) return RowCell{{}, nullptr, true};
      if (view.is_text()) return RowCell{view.text(), nullptr, false};
      return RowCell{{}, view.other(), false};
    }
    bool is_blank() const {
      for (std::size_t column = 0; column < width_; ++column) {
        if (!cell(column).is_blank()) return false;
      }
      return true;
    }

   private:
    friend class SheetRows;
    const DataTable* table_ = nullptr;
    std::size_t row_ = 0;
    std::size_t width_ = 0;
  };

  const std::vector<std::string>& headers() const { return table_->headers(); }
  Cursor cursor() const {
    Cursor cursor;
    cursor.table_ = table_;
    cursor.width_ = width_;
    return cursor;
  }
  bool next(Cursor& cursor, std::uint64_t& locator) {
    if (next_ >= table_->size()) return false;
    fetch(next_, cursor, width_);
    locator = next_++;
    return true;
  }
  void fetch(std::uint64_t locator, Cursor& cursor, std::size_t) const {
    cursor.table_ = table_;
    cursor.width_ = width_;
    cursor.row_ = static_cast<std::size_t>(locator);
  }
  const char* address(std::uint64_t) const { return nullptr; }
  double progress() const {
    return table_->size() == 0 ? 1.0
                               : static_cast<double>(next_) / static_cast<double>(table_->size());
  }

 private:
  const DataTable* table_;
  std::size_t width_;
  std::size_t next_ = 0;
};

static_assert(RowSource<DelimitedRows>);
static_assert(RowSource<SheetRows>);

}  // namespace quellbrook
