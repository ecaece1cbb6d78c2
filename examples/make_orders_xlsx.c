/* Writes orders_warehouse.xlsx, the workbook side of the example batch.
 * Build and run once from this folder:
 *   cc make_orders_xlsx.c -o /tmp/make_orders_xlsx -lxlsxwriter && /tmp/make_orders_xlsx
 */
#include <stdio.h>
#include <xlsxwriter.h>

/* One data row of the sheet. The date is kept in parts because lxw_datetime is filled from them. */
struct order {
  const char* id;
  const char* customer;
  const char* sku;
  double quantity;
  double unit_price;
  int year, month, day;
  const char* bin;
};

int main(void) {
  /* SO-10046 appears twice, differing only in its bin (E-11 and E-12), so the order ID alone does
     not identify a row here. */
  static const struct order orders[] = {
      {"SO-10041", "Brightwater Foods", "BW-2210", 12, 4.5, 2024, 3, 1, "A-01"},
      {"SO-10042", "Halden Tools", "HT-0093", 3, 129, 2024, 3, 1, "C-14"},
      {"SO-10043", "Marlow & Finch", "MF-7781", 36, 0.85, 2024, 3, 2, "B-07"},
      {"SO-10044", "Oakridge Clinic", "OC-1200", 1, 2450, 2024, 3, 2, "D-02"},
      {"SO-10045", "Brightwater Foods", "BW-2215", 24, 4.15, 2024, 3, 3, "A-03"},
      {"SO-10046", "Kestrel Outdoor", "KO-5502", 6, 59.9, 2024, 3, 6, "E-11"},
      {"SO-10046", "Kestrel Outdoor", "KO-5502", 6, 59.9, 2024, 3, 6, "E-12"},
      {"SO-10047", "Halden Tools", "HT-0101", 10, 18.25, 2024, 3, 4, "C-15"},
  };
  /* The position in this list is the column index, and the row loop below writes columns 0 to 6 in
     the same order. A new heading needs the loop bound of 7 and a matching write changed too. */
  static const char* headings[] = {"Order ID", "Customer", "SKU", "Quantity",
                                   "Unit Price", "Order Date", "Bin"};
  lxw_workbook* workbook = workbook_new("orders_warehouse.xlsx");
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, "Shipments");
  lxw_format* bold = workbook_add_format(workbook);
  format_set_bold(bold);
  lxw_format* date = workbook_add_format(workbook);
  /* Excel stores a date as a serial number, so without this format 2024-03-01 would show as 45352. */
  format_set_num_format(date, "yyyy-mm-dd");
  for (int c = 0; c < 7; ++c) worksheet_write_string(sheet, 0, (lxw_col_t)c, headings[c], bold);
  for (int r = 0; r < (int)(sizeof orders / sizeof orders[0]); ++r) {
    const struct order* o = &orders[r];
    /* Row 0 holds the headings, so order 0 lands in row 1 and the eighth order in row 8. */
    lxw_row_t row = (lxw_row_t)(r + 1);
    lxw_datetime when = {o->year, o->month, o->day, 0, 0, 0};
    worksheet_write_string(sheet, row, 0, o->id, NULL);
    worksheet_write_string(sheet, row, 1, o->customer, NULL);
    worksheet_write_string(sheet, row, 2, o->sku, NULL);
    worksheet_write_number(sheet, row, 3, o->quantity, NULL);
    worksheet_write_number(sheet, row, 4, o->unit_price, NULL);
    worksheet_write_datetime(sheet, row, 5, &when, date);
    worksheet_write_string(sheet, row, 6, o->bin, NULL);
  }
  /* The file is written here, in the current folder, and the workbook is freed with its sheets and
     formats, so none of them may be used afterwards. */
  lxw_error error = workbook_close(workbook);
  if (error != LXW_NO_ERROR) {
    fprintf(stderr, "cannot write orders_warehouse.xlsx: %s\n", lxw_strerror(error));
    return 1;
  }
  return 0;
}
