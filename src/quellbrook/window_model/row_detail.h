#pragma once
// The rows behind the records of a result, read again from its two files: both whole
// rows of a record side by side for the Results view's row detail, with the cells of
// the differing fields and the key marked, and each key as the files spell it (a rule
// that ignores letter case keeps its keys folded, while a person reads them as the
// file writes them).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quellbrook/model/model.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/report/report.h"

namespace quellbrook {

// One line of the row detail: a column of each row and its value there, as its
// canonical text; an empty column name where the other row has a column this one
// has not.
struct DetailLine {
  std::string left_column;
  std::string left_value;
  std::string right_column;
  std::string right_value;
  bool key = false;      // the columns of a KEY rule
  bool differs = false;  // the columns of a COMPARE rule whose values differ here
  friend bool operator==(const DetailLine&, const DetailLine&) = default;
};

// The two rows of one record.
struct RowDetail {
  // "Left row 3" / "Right row 3"; for a repeated key both rows are of the one file
  // ("Left row 2" / "Left row 7"); "" for a side without a row.
  std::string left_heading;
  std::string right_heading;
  // First the KEY rules' columns, then the COMPARE rules', then the other columns of
  // both files (paired where a header is the same on both sides), left ones first.
  std::vector<DetailLine> lines;
  // Why a row is not shown, when one is not: "The left file has changed since the
  // run: its rows are not shown.", "The left side was read from several sheets or
  // files: its rows are not shown."; "" otherwise.
  std::string note;
};

// Both files of one result as its comparison read them (its rule set's sheets and
// read options). Holds both files' rows in compact form while it lives.
class RowSources {
 public:
  // Reads both files. Throws the reader's errors (DataFileError, FileSystemError) and
  // InvalidValueError for a result without a rule set. A file that has changed since
  // the run (its size or modification time differ from what the run saw) is not
  // read, nor is a side read from several sources (its rows are numbered within each
  // sheet or file): its rows are then missing from every detail, with a note saying
  // why.
  explicit RowSources(std::shared_ptr<const ComparisonResult> result);

  const ComparisonResult& result() const { return *result_; }
  // The rows of the record at `source`. Throws InvalidValueError for a source the
  // result does not hold.
  RowDetail detail(const RecordSource& source) const;
  // The key of the record at `source` as the file spells it: the key columns' values
  // of its left row (its right row when it has none), each trimmed when the rule set
  // trims texts, joined by " | "; the report's key text for an INVALID_KEY record or
  // when the row is not read. Throws InvalidValueError as detail does.
  std::string spelled_key(const RecordSource& source) const;

 private:
  struct Side {
    std::optional<DataTable> table;  // absent when the file changed since the run
    std::string note;
  };
  const DataRow* row_of(int side, std::optional<std::int64_t> number, DataRow& into) const;

  std::shared_ptr<const ComparisonResult> result_;
  Side sides_[2];
};

// The largest pair of files whose rows the window reads again right after a run, so
// that keys show as the files spell them at once; larger files are read when the row
// detail first asks for them.
inline constexpr std::uint64_t EAGER_ROW_SOURCES_LIMIT = 32'000'000;

// True when both files of `result`, as the run saw them, are within `limit` bytes
// together. Throws nothing.
bool read_rows_at_once(const ComparisonResult& result,
                       std::uint64_t limit = EAGER_ROW_SOURCES_LIMIT);

}  // namespace quellbrook
