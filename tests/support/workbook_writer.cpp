/*
 * Turns rows of typed cells into an .xlsx file: the type a cell holds picks the libxlsxwriter
 * call, and its place in the vectors gives the zero-based row and column. The two number formats
 * belong to the workbook and are shared by its sheets. A failed assertion returns from the
 * function at once.
 */
#include <xlsxwriter.h>

#include "support/test_support.h"

namespace quellbrook::testing {

void write_workbook(const std::filesystem::path& path, const std::vector<WorkbookSheet>& sheets) {
  lxw_workbook* workbook = workbook_new(path.c_str());
  ASSERT_NE(workbook, nullptr);
  lxw_format* date_time = workbook_add_format(workbook);
  format_set_num_format(date_time, "yyyy-mm-dd hh:mm:ss");
  lxw_format* time = workbook_add_format(workbook);
  format_set_num_format(time, "hh:mm:ss");
  for (const auto& sheet : sheets) {
    lxw_worksheet* worksheet = workbook_add_worksheet(workbook, sheet.name.c_str());
    ASSERT_NE(worksheet, nullptr) << sheet.name;
    for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
      for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
        auto row = static_cast<lxw_row_t>(r);
        auto column = static_cast<lxw_col_t>(c);
        const WorkbookCell& cell = sheet.rows[r][c];
        // An empty cell matches no branch below, so nothing is written and the error stays
        // LXW_NO_ERROR.
        lxw_error error = LXW_NO_ERROR;
        if (const auto* text = std::get_if<std::string>(&cell)) {
          error = worksheet_write_string(worksheet, row, column, text->c_str(), nullptr);
        } else if (const auto* number = std::get_if<double>(&cell)) {
          error = worksheet_write_number(worksheet, row, column, *number, nullptr);
        } else if (const auto* flag = std::get_if<bool>(&cell)) {
          error = worksheet_write_boolean(worksheet, row, column, *flag, nullptr);
        } else if (const auto* moment = std::get_if<DateTime>(&cell)) {
          // lxw_datetime holds seconds as a double, so 5 seconds and 250000 microseconds become
          // 5.25.
          lxw_datetime value = {
              moment->date.year,   moment->date.month,
              moment->date.day,    moment->time.hour,
              moment->time.minute, moment->time.second + moment->time.microsecond / 1e6};
          error = worksheet_write_datetime(worksheet, row, column, &value, date_time);
        } else if (const auto* clock = std::get_if<TimeOfDay>(&cell)) {
          // With the date left at zero the cell holds just the fraction of a day: 06:00:00 is
          // stored as 0.25.
          lxw_datetime value = {
              0, 0, 0, clock->hour, clock->minute, clock->second + clock->microsecond / 1e6};
          error = worksheet_write_datetime(worksheet, row, column, &value, time);
        }
        ASSERT_EQ(error, LXW_NO_ERROR) << lxw_strerror(error);
      }
    }
  }
  // The file is assembled and written here, so a path that cannot be written shows up in this
  // result.
  ASSERT_EQ(workbook_close(workbook), LXW_NO_ERROR);
}

}  // namespace quellbrook::testing
