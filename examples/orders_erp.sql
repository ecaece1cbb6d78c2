-- The ERP's March orders (orders_erp.csv) as a database table, for the database
-- side example. Makes orders_erp.sqlite in this folder:
--   sqlite3 orders_erp.sqlite < orders_erp.sql
DROP TABLE IF EXISTS orders;
CREATE TABLE orders (
  "Order ID" TEXT PRIMARY KEY,
  "Customer" TEXT NOT NULL,
  "SKU" TEXT NOT NULL,
  "Qty" INTEGER NOT NULL,
  "Unit Price" TEXT NOT NULL,
  "Order Date" DATE NOT NULL,
  "Status" TEXT NOT NULL
);
INSERT INTO orders VALUES
  ('SO-10041', 'Brightwater Foods', 'BW-2210', 12, '4.50', '2024-03-01', 'shipped'),
  ('SO-10042', 'Halden Tools', 'HT-0093', 3, '129.00', '2024-03-01', 'shipped'),
  ('SO-10043', 'Marlow & Finch', 'MF-7781', 40, '0.85', '2024-03-02', 'open'),
  ('SO-10044', 'Oakridge Clinic', 'OC-1200', 1, '2450.00', '2024-03-02', 'shipped'),
  ('SO-10045', 'Brightwater Foods', 'BW-2215', 24, '3.95', '2024-03-03', 'open'),
  ('SO-10046', 'Kestrel Outdoor', 'KO-5502', 6, '59.90', '2024-03-04', 'shipped'),
  ('SO-10047', 'Halden Tools', 'HT-0101', 10, '18.25', '2024-03-04', 'cancelled'),
  ('SO-10048', 'Lindqvist AB', 'LQ-3300', 2, '310.00', '2024-03-05', 'open');
