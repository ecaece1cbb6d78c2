// Runs the shared harness's DuckDB anchor with DuckDB's own memory limit and a
// temporary folder of our choosing, so that it spills instead of running out of
// memory under a control group's limit:
//   DUCKDB_MEMORY_LIMIT=256MB DUCKDB_TEMP=/path node duckdb_capped.cjs ANCHOR LEFT RIGHT OUT THREADS [full]
// The anchor is loaded as it is; only the options it opens DuckDB with gain the two.
const api = require('@duckdb/node-api');

const create = api.DuckDBInstance.create.bind(api.DuckDBInstance);
api.DuckDBInstance.create = (path, options) =>
  create(path, {
    ...options,
    memory_limit: process.env.DUCKDB_MEMORY_LIMIT || '256MB',
    temp_directory: process.env.DUCKDB_TEMP || '.duckdb.tmp',
  });

// The anchor reads its arguments from argv[2] on.
const anchor = process.argv[2];
process.argv.splice(1, 1);
require(anchor);
