#pragma once
// One value as read from a data file, and its canonical text forms.

#include <gmpxx.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quellbrook {

struct Date {
  int year = 1;
  int month = 1;
  int day = 1;
  friend bool operator==(const Date&, const Date&) = default;
};

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

struct DateTime {
  Date date;
  TimeOfDay time;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};

// Delimited text gives only Empty and text; workbooks give every kind. Integers
// are exact at any width: a workbook may store one wider than 64 bits.
using CellValue =
    std::variant<Empty, std::string, mpz_class, double, bool, DateTime, Date, TimeOfDay>;

inline bool is_empty(const CellValue& value) { return std::holds_alternative<Empty>(value); }

// Canonical text: text as it is; integers in decimal digits; reals in the shortest
// form that reads back to the same double (10.0, 0.0001, 1e-05, 1e+16, inf, nan);
// True/False; YYYY-MM-DD HH:MM:SS[.ffffff]; YYYY-MM-DD; HH:MM:SS[.ffffff].
// The empty value gives the empty text.
std::string cell_text(const CellValue& value);

// A value inside an error message: text quoted and escaped, other kinds as cell_text.
std::string quoted_value(const CellValue& value);
// The quoting of quoted_value applied to a text.
std::string quoted_text(std::string_view text);

// The shortest text that reads back to the same double, in the form of cell_text.
std::string real_text(double value);

// One data row: a value for every cleaned header of its file, in header order, and
// the row number reports show (the header is row 1).
struct DataRow {
  std::vector<CellValue> values;
  std::int64_t row_number = 0;
};

}  // namespace quellbrook
