// A side made of several sheets or files: how they are read as one table, what a
// mismatch or a missing file says, and how rule files, the command line and batch
// jobs name them.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/base/json.h"
#include "quellbrook/batch/batch.h"
#include "quellbrook/cli/cli.h"
#include "quellbrook/compare/compare.h"
#include "quellbrook/reading/fingerprint.h"
#include "quellbrook/reading/loader.h"
#include "quellbrook/report/report.h"
#include "quellbrook/rules/config.h"
#include "quellbrook/rules/where.h"
#include "quellbrook/window_model/result_table.h"
#include "quellbrook/window_model/row_detail.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

namespace fs = std::filesystem;
using quellbrook::testing::read_file;
using quellbrook::testing::TempDir;
using quellbrook::testing::throws_error;
using quellbrook::testing::WorkbookSheet;

// A workbook of monthly sheets: Jan and Feb agree (in another column order), Notes
// is empty, Other has other headers.
fs::path monthly_book(const TempDir& dir) {
  fs::path path = dir / "book.xlsx";
  // B stands on both Jan (20) and Feb (21), which gives the tests a key repeated across sheets.
  // The empty row inside Feb pushes its B down to row 4, so a reader that dropped the empty row
  // and renumbered would be noticed.
  testing::write_workbook(path,
                          {WorkbookSheet{"Jan", {{"id", "amount"}, {"A", 10.0}, {"B", 20.0}}},
                           WorkbookSheet{"Notes", {}},
                           WorkbookSheet{"Feb", {{"amount", "id"}, {30.0, "C"}, {}, {21.0, "B"}}},
                           WorkbookSheet{"Other", {{"id", "amt"}, {"D", 1.0}}}});
  return path;
}

SourceReading sheets(std::vector<std::string> names, std::optional<std::string> column = {}) {
  SourceReading reading;
  // An empty list asks for every sheet. The braces matter: their initialisers run left to right,
  // so names.empty() is read before names is moved from.
  reading.sheets = SheetChoice{names.empty(), std::move(names)};
  reading.source_column = std::move(column);
  return reading;
}

// Each row as "number: values" (nothing for an empty value), for comparing tables.
std::vector<std::string> rows_of(const DataTable& table) {
  std::vector<std::string> out;
  for (const DataRow& row : table.rows()) {
    // The number is the row's own number in its sheet or file, not its place in the table, so it
    // starts again at 2 with each source. A row 3 holding B and an empty value comes out as "3: B
    // -".
    std::string line = std::to_string(row.row_number) + ":";
    for (const CellValue& value : row.values) {
      line += " " + (is_empty(value) ? std::string("-") : cell_text(value));
    }
    out.push_back(line);
  }
  return out;
}

// ---------------------------------------------------------------- reading

TEST(SourcesRead, SheetsOfAWorkbookMakeOneTable) {
  TempDir dir;
  const fs::path book = monthly_book(dir);
  SourcesTable read = load_sources({book}, sheets({"Jan", "Feb"}, "Month"));
  // The first sheet sets the column order and the source column goes last. Feb stores amount
  // before id, so its row {30, C} has to be turned round to read "C 30 Feb".
  EXPECT_EQ(read.table.headers(), (std::vector<std::string>{"id", "amount", "Month"}));
  // Rows keep their numbers within their sheet; Feb's empty row 3 stays a row.
  EXPECT_EQ(rows_of(read.table),
            (std::vector<std::string>{"2: A 10 Jan", "3: B 20 Jan", "2: C 30 Feb", "3: - - Feb",
                                      "4: B 21 Feb"}));
  ASSERT_EQ(read.sources.size(), 2u);
  EXPECT_EQ(read.sources[1].sheet, "Feb");
  EXPECT_EQ(read.sources[1].rows, 3);
  // Two sheets of one workbook are two sources but one input on disk.
  EXPECT_EQ(read.sources[0].input, read.sources[1].input);
}

TEST(SourcesRead, FilesOfAFolderInNameOrder) {
  TempDir dir;
  // The later day is written first, so the expected order can come from the file names and not
  // from the order of creation. Its columns are swapped as well, so 7,C must land as "C 7" under
  // the headers of the first day.
  dir.write("daily/2024-03-02.csv", "amount,id\n7,C\n");
  dir.write("daily/2024-03-01.csv", "id,amount\nA,5\nB\n");  // B's record is short
  dir.write("daily/notes.txt", "not a data file");
  dir.write("daily/2024-03-03.csv", "");  // no header row: adds nothing
  // The third initialiser is the source column; the sheet settings before it stay empty because
  // text files have no sheets.
  SourcesTable read = load_sources({dir / "daily"}, SourceReading{{}, {}, "File", {}});
  EXPECT_EQ(read.table.headers(), (std::vector<std::string>{"id", "amount", "File"}));
  EXPECT_EQ(rows_of(read.table),
            (std::vector<std::string>{"2: A 5 2024-03-01.csv", "3: B - 2024-03-01.csv",
                                      "2: C 7 2024-03-02.csv"}));
  // Three sources, not four: notes.txt is passed over without an error, while the empty CSV file
  // is still listed, with 0 rows.
  ASSERT_EQ(read.sources.size(), 3u);
  EXPECT_EQ(read.sources[2].path.filename(), "2024-03-03.csv");
  EXPECT_EQ(read.sources[2].rows, 0);
  // A short record's missing value stays the empty value, not an empty text.
  EXPECT_TRUE(read.table.cell(1, 1).is_empty());
}

TEST(SourcesRead, WorkbooksAndTextFilesTogether) {
  TempDir dir;
  const fs::path book = monthly_book(dir);
  const fs::path csv = dir.write("march.csv", "amount,id\n40,E\n");
  SourceReading reading;
  // One named sheet applies to the workbook alone; march.csv has no sheets and is read all the
  // same.
  reading.sheet = "Feb";
  reading.source_column = "From";
  SourcesTable read = load_sources({book, csv}, reading);
  // Feb's headers come first, and so their order.
  EXPECT_EQ(rows_of(read.table),
            (std::vector<std::string>{"2: 30 C book.xlsx", "3: - - book.xlsx", "4: 21 B book.xlsx",
                                      "2: 40 E march.csv"}));
  // Text from a text file stays text; the workbook's numbers stay numbers.
  EXPECT_TRUE(read.table.cell(3, 0).is_text());
  EXPECT_FALSE(read.table.cell(0, 0).is_text());
  // With several sheets chosen, the file name no longer tells the rows apart, so the label becomes
  // "book.xlsx: Jan"; the text file keeps its plain name. Jan now sets the column order, which
  // turns the record 40,E into "E 40".
  SourceReading both = sheets({"Jan", "Feb"}, "From");
  EXPECT_EQ(rows_of(load_sources({book, csv}, both).table).back(), "2: E 40 march.csv");
  EXPECT_EQ(rows_of(load_sources({book, csv}, both).table).front(), "2: A 10 book.xlsx: Jan");
}

// One failing read: the files to list, how to read them, and the whole message expected, led by
// the name of the error type. "{dir}/" in the message stands for the temporary folder, whose path
// is known only once the test runs.
struct FailureCase {
  const char* name;
  std::vector<std::string> files;  // below the test's folder
  SourceReading reading;
  std::string error;
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in
// failure output instead of the bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SourcesFailTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SourcesFailTest, NamesTheSourceAndTheColumns) {
  const FailureCase& c = GetParam();
  TempDir dir;
  // Every case gets the same full set of files and lists some of them, so a case's outcome depends
  // on its own list and reading alone.
  monthly_book(dir);
  dir.write("a.csv", "id,amount\nA,1\n");
  dir.write("b.csv", "ID,amount,note\nB,2,x\n");
  dir.write("c.csv", "amount,id\nC,3\n");
  dir.write("empty/readme.txt", "");
  std::vector<fs::path> files;
  for (const std::string& file : c.files) files.push_back(dir / file);
  std::string expected = c.error;
  const std::string root = path_text(dir.path()) + "/";
  // Each pass replaces one marker of six characters and searches again from the start, because a
  // message can hold several: FileWithOtherHeaders names both b.csv and a.csv. The loop ends when
  // find returns npos, which relies on the folder's own path not containing the marker.
  for (std::size_t at; (at = expected.find("{dir}/")) != std::string::npos;) {
    expected.replace(at, 6, root);
  }
  EXPECT_TRUE(throws_error([&] { load_sources(files, c.reading); }, expected));
}

// The first source with headers is the reference for the rest. In SheetWithOtherHeaders every
// sheet is read: Feb differs from Jan only in order and Notes is empty, so Other is the one
// reported. Names are compared with their case, hence "missing id; extra ID, note".
// AFileListedTwice spells a.csv as ./a.csv and puts c.csv between the two, so neither equal
// spelling nor being neighbours is needed. The lambda at the end turns each case's name into the
// test's suffix, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Sources, SourcesFailTest,
    ::testing::Values(
        FailureCase{"SheetWithOtherHeaders",
                    {"book.xlsx"},
                    sheets({}),
                    "DataFileError: The headers of sheet 'Other' of book.xlsx differ from those of "
                    "sheet 'Jan' of book.xlsx: missing amount; extra amt"},
        FailureCase{"MissingSheet",
                    {"book.xlsx"},
                    sheets({"Jan", "Mar"}),
                    "DataFileError: Worksheet 'Mar' not found in book.xlsx"},
        FailureCase{"FileWithOtherHeaders",
                    {"a.csv", "c.csv", "b.csv"},
                    {},
                    "DataFileError: The headers of {dir}/b.csv differ from those of {dir}/a.csv: "
                    "missing id; extra ID, note"},
        FailureCase{"AFileThatVanished",
                    {"a.csv", "gone.csv"},
                    {},
                    "DataFileError: File not found: {dir}/gone.csv"},
        FailureCase{"AFolderWithoutDataFiles",
                    {"a.csv", "empty"},
                    {},
                    "DataFileError: No data files in the folder {dir}/empty"},
        FailureCase{"AFileListedTwice",
                    {"a.csv", "c.csv", "./a.csv"},
                    {},
                    "DataFileError: {dir}/./a.csv is listed twice"},
        FailureCase{"SourceColumnAlreadyThere",
                    {"a.csv", "c.csv"},
                    SourceReading{{}, {}, "amount"},
                    "DataFileError: The source column amount is already a column of {dir}/a.csv"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SourcesRead, InspectGivesTheHeadersOfTheTable) {
  TempDir dir;
  const fs::path book = monthly_book(dir);
  // Notes is named first but has no header row, so Feb supplies both the headers, in its own
  // order, and the selected sheet. The source column is reported too, although no sheet contains
  // it.
  DataFileInfo info = inspect_sources({book}, sheets({"Notes", "Feb"}, "Month"));
  EXPECT_EQ(info.headers, (std::vector<std::string>{"amount", "id", "Month"}));
  EXPECT_EQ(info.selected_sheet, "Feb");
}

// ---------------------------------------------------------------- comparing

Config rules(const char* key = "id") {
  // The argument renames the key column on the left side only; the right side keeps id. A column
  // rule lists its name, the left column, the right column and, where given, the type.
  Config config;
  config.keys = {ColumnRule{"ID", key, "id"}};
  config.fields = {ColumnRule{"AMOUNT", "amount", "amount", "number"}};
  return config;
}

TEST(SourcesCompare, AKeyRepeatedAcrossSheetsIsADuplicate) {
  TempDir dir;
  const fs::path book = monthly_book(dir);
  const fs::path ledger = dir.write("ledger.csv", "id,amount\nA,10\nB,20\nC,30\n");
  Config config = rules();
  config.left_sheets = SheetChoice{false, {"Jan", "Feb"}};
  config.left_source_column = "Month";
  // Month exists on the left side only, as the added source column, so the context column has no
  // right counterpart.
  config.context = {ContextColumn{"Month", "Month", std::nullopt}};
  config.fields[0].name = "AMOUNT";
  config.fingerprints = true;
  ComparisonResult result = compare_files(book, ledger, config);
  // The left side has five rows: A 10, B 20, C 30, an empty one and B 21. The empty one is the
  // invalid key, A, B and C match the ledger, and the second B counts as a duplicate instead of a
  // difference of 21 against 20.
  EXPECT_EQ(result.counts(), (Counts{{"INVALID_KEY", 1},
                                     {"MATCH", 3},
                                     {"DUPLICATE_LEFT_KEYS", 1},
                                     {"DUPLICATE_RIGHT_KEYS", 0}}));
  // Feb's empty row 3 has no key; B's first row (Jan, row 3) is the one compared.
  EXPECT_EQ(result.rows[0].note, "blank key component");
  EXPECT_EQ(result.rows[0].left_row, 3);
  ASSERT_EQ(result.duplicate_left.size(), 1u);
  // The two numbers come from different sheets, row 3 of Jan and row 4 of Feb, so they identify a
  // row only together with its source.
  EXPECT_EQ(result.duplicate_left[0].second, (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(result.rows[3].context[0], CellValue("Feb"));  // C
  EXPECT_EQ(result.left_file, book);
  ASSERT_EQ(result.left_sources.size(), 2u);
  // The workbook is fingerprinted once, the ledger too.
  std::vector<Fingerprint> prints = comparison_fingerprints(result);
  // Two left sources and one right file would make three entries if sheets were counted; the
  // result has one for each file on disk.
  ASSERT_EQ(prints.size(), 2u);
  EXPECT_EQ(prints[0].path.filename(), "book.xlsx");
  EXPECT_TRUE(prints[0].input.sha256);
}

TEST(SourcesCompare, TheSourceColumnServesScopesAndRules) {
  TempDir dir;
  dir.write("daily/01.csv", "id,amount\nA,1\nB,2\n");
  dir.write("daily/02.csv", "id,amount\nA,1\nC,3\n");
  const fs::path ledger = dir.write("ledger.csv", "id,amount,day\nA,1,01.csv\nA,1,02.csv\n");
  Config config;
  // The file name is half of the key. A stands in both daily files, but (A, 01.csv) and (A,
  // 02.csv) are different keys, so neither counts as a duplicate and each finds its own ledger
  // row.
  config.keys = {ColumnRule{"ID", "id", "id"}, ColumnRule{"DAY", "File", "day"}};
  config.fields = {ColumnRule{"AMOUNT", "amount", "amount", "number"}};
  config.left_source_column = "File";
  // The scope keeps the two A rows and leaves out B and C, which have no partner in the ledger and
  // would otherwise keep the counts from being two matches alone.
  config.left_scope = scope_from_json(
      parse_json(R"({"all":[{"column":"id","op":"equals","value":"A"}]})", false), "left");
  ComparisonResult result =
      compare_files(std::vector<fs::path>{dir / "daily"}, std::vector<fs::path>{ledger}, config);
  EXPECT_EQ(result.counts(),
            (Counts{{"MATCH", 2}, {"DUPLICATE_LEFT_KEYS", 0}, {"DUPLICATE_RIGHT_KEYS", 0}}));
  EXPECT_EQ(result.left_scope, (ScopeCounts{2, 0}));
  // A side given as a folder is named by the folder; the files found in it appear in the source
  // lines.
  EXPECT_EQ(result.left_file, dir / "daily");
  // The counts are of rows read, so B and C are included although the scope leaves them out. The
  // right side is a single plain file and gets no line.
  EXPECT_EQ(
      source_lines(result),
      std::vector<std::string>{"Left sources: " + path_text(dir / "daily" / "01.csv") +
                               " (2 rows), " + path_text(dir / "daily" / "02.csv") + " (2 rows)"});
}

TEST(SourcesCompare, OneFileReadsAsBeforeAndAFolderOnlyInAList) {
  TempDir dir;
  const fs::path left = dir.write("left.csv", "id,amount\nA,1\n");
  const fs::path right = dir.write("right.csv", "id,amount\nA,1\n");
  using Files = std::vector<fs::path>;
  ComparisonResult result = compare_files(Files{left}, Files{right}, rules());
  // A list of one file leaves no sources behind, so the result looks like that of the call with
  // two plain paths.
  EXPECT_TRUE(result.left_sources.empty());
  EXPECT_TRUE(result.passed());
  dir.write("folder/x.csv", "id,amount\nA,1\n");
  // A folder given as a plain path is judged by its extension. It has none, which is why nothing
  // stands between "type: " and the full stop. The same folder inside a list is opened and its
  // files are read.
  EXPECT_TRUE(throws_error([&] { compare_files(dir / "folder", right, rules()); },
                           "DataFileError: Unsupported file type: . Use CSV, TSV, XLSX or XLSM."));
  EXPECT_TRUE(compare_files(Files{dir / "folder"}, Files{right}, rules()).passed());
}

TEST(SourcesReports, ListEveryFileRead) {
  TempDir dir;
  const fs::path book = monthly_book(dir);
  const fs::path ledger = dir.write("ledger.csv", "id,amount\nA,10\nB,20\n");
  Config config = rules();
  // Choosing a sheet by list is enough to have the source recorded, even when the list holds one
  // sheet.
  config.left_sheets = SheetChoice{false, {"Jan"}};
  ComparisonResult result = compare_files(book, ledger, config);
  write_report_set(result, dir / "out");
  const std::string evidence = read_file(dir / "out" / "evidence.json");
  // The text starts with the comma after the preceding member and runs to the closing brace of the
  // document, so it also fixes "sources" as the last member. It has no "right" entry, because the
  // ledger is one plain file.
  EXPECT_NE(evidence.find(R"(,
  "sources": {
    "left": [
      {
        "path": ")" + path_text(book) +
                          R"(",
        "sheet": "Jan",
        "rows": 2
      }
    ]
  }
})"),
            std::string::npos)
      << evidence;
  const std::string html = read_file(dir / "out" / "report.html");
  EXPECT_NE(html.find("<h2>Sources</h2><p class='mono'>Left sources: sheet &#x27;Jan&#x27; of "
                      "book.xlsx (2 rows)</p>"),
            std::string::npos);
  // The texts are searched for in the XML of the sheet itself, so this check depends on the report
  // writing its strings inside the cells and not in a shared string table.
  const std::string summary =
      testing::zip_entry(dir / "out" / "audit_report.xlsx", "xl/worksheets/sheet1.xml");
  for (const char* text : {"Sources read", "Left, sheet Jan: 2 rows"}) {
    EXPECT_NE(summary.find(text), std::string::npos) << text;
  }
}

// A row number names a row of one source; the window's row detail shows none rather
// than the row of that number in another source.
TEST(SourcesReports, RowDetailShowsNoRowOfAnotherSource) {
  TempDir dir;
  dir.write("daily/01.csv", "id,amount\nA,1\n");
  dir.write("daily/02.csv", "id,amount\nB,2\n");
  const fs::path ledger = dir.write("ledger.csv", "id,amount\nB,3\n");
  // The row sources and the result table share this one result, so a row index handed from the
  // table to the details refers to the same list.
  auto result = std::make_shared<ComparisonResult>(
      compare_files(std::vector<fs::path>{dir / "daily"}, std::vector<fs::path>{ledger}, rules()));
  RowSources sources(result);
  ResultTable table(result);
  table.set_filter(default_result_filter());
  // A is left row 2 of 01.csv, B left row 2 of 02.csv: neither is shown.
  ASSERT_EQ(table.size(), 2u);
  for (std::size_t row = 0; row < table.size(); ++row) {
    RowDetail detail = sources.detail(table.source(row));
    EXPECT_EQ(detail.left_heading, "Left row 2");
    EXPECT_EQ(detail.note,
              "The left side was read from several sheets or files: its rows are not shown.");
    for (const DetailLine& line : detail.lines) EXPECT_EQ(line.left_value, "") << line.left_column;
  }
  // The right side was read from one file, so its row number is unambiguous and its values are
  // still shown beside the empty left ones.
  EXPECT_EQ(sources.detail(table.source(1)).lines.at(0).right_value, "B");
}

// ---------------------------------------------------------------- rule files

Config read_config(const std::string& left) {
  // The argument is pasted in as JSON text and must be a complete object. Keys and fields are
  // fixed and valid, so an error can only come from the left side.
  return config_from_dict(parse_json(
      R"({"left":)" + left +
          R"(,"keys":[{"name":"ID","left":"Id","right":"Id"}],"fields":[{"name":"V","left":"V","right":"V"}]})",
      false));
}

TEST(SourcesConfig, ReadsAndWritesAfterTheScope) {
  Config config = read_config(R"({"sheet":null,"where":{"all":[{"column":"V","op":"blank"}]},)"
                              R"("sheets":["Jan","Feb"],"source_column":"Month"})");
  EXPECT_EQ(config.left_sheets, (SheetChoice{false, {"Jan", "Feb"}}));
  EXPECT_EQ(config.left_source_column, "Month");
  const std::string text = to_pretty_json(config_to_dict(config));
  // The closing bracket at the top belongs to the scope's condition list, so the match fails if
  // "sheets" is written before "where" or another member slips in between. It also fixes the
  // indentation and "source_column" as the last member of the side.
  EXPECT_NE(text.find(R"(      ]
    },
    "sheets": [
      "Jan",
      "Feb"
    ],
    "source_column": "Month"
  },)"),
            std::string::npos)
      << text;
  // Writing and reading again must give an equal configuration; otherwise a saved rule file would
  // not repeat the run that wrote it.
  EXPECT_EQ(config_from_dict(config_to_dict(config)), config);
  Config all = read_config(R"({"sheets":"*"})");
  EXPECT_EQ(all.left_sheets, (SheetChoice{true, {}}));
  EXPECT_NE(to_pretty_json(config_to_dict(all)).find("\"sheets\": \"*\""), std::string::npos);
  // A null means the same as leaving the member out.
  EXPECT_EQ(read_config(R"({"sheets":null,"source_column":null})"), read_config("{}"));
}

TEST(SourcesConfig, RefusesWhatNamesNoSheetOrColumn) {
  // Each case is the left side's JSON object with the full error it must give. A wrong JSON type
  // is a WrongTypeError, while a right type with an unusable value is an InvalidValueError. A name
  // such as " Month" is refused, not trimmed.
  struct Case {
    std::string left;
    std::string error;
  } cases[] = {
      {R"({"sheets":"Jan"})",
       "WrongTypeError: \"sheets\" of the left file must be \"*\" or a list of sheet names"},
      {R"({"sheets":[]})", "InvalidValueError: \"sheets\" of the left file lists no sheet"},
      {R"({"sheets":["Jan",""]})",
       "InvalidValueError: \"sheets\" of the left file lists a blank sheet name"},
      {R"({"sheets":["Jan","Jan"]})",
       "InvalidValueError: \"sheets\" of the left file lists the sheet 'Jan' twice"},
      {R"({"sheets":[1]})",
       "WrongTypeError: \"sheets\" of the left file must list sheet names as texts"},
      {R"({"sheet":"Jan","sheets":"*"})",
       "InvalidValueError: The left file names a \"sheet\" and \"sheets\"; give one of them"},
      {R"({"source_column":" Month"})",
       "InvalidValueError: \"source_column\" of the left file must be a column name without "
       "blanks around it, not ' Month'"},
      {R"({"source_column":7})",
       "WrongTypeError: \"source_column\" of the left file must be a column name"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(throws_error([&] { read_config(c.left); }, c.error)) << c.left;
  }
}

// ---------------------------------------------------------------- command line and batches

TEST(SourcesCommandLine, ListsFoldersAndSheets) {
  TempDir dir;
  const fs::path book = monthly_book(dir);
  dir.write("daily/01.csv", "id,amount\nA,10\n");
  dir.write("daily/02.csv", "id,amount\nB,20\n");
  dir.write("ledger.csv", "id,amount\nA,10\nB,20\n");
  // Puts the command name in front and the output folder behind, then joins both streams into one
  // text, so a check need not know which stream a message went to. The arguments are taken by
  // value because they are changed here.
  auto run = [&](std::vector<std::string> arguments, std::string& printed) {
    arguments.insert(arguments.begin(), "compare");
    arguments.push_back("--out");
    arguments.push_back((dir / "out").string());
    std::ostringstream out, err;
    cli::CommandIo io{out, err};
    int status = cli::run_command(arguments, io);
    printed = out.str() + err.str();
    return status;
  };
  std::string printed;
  // --left takes one path, so ledger.csv after it is the positional RIGHT file.
  EXPECT_EQ(run({"--left", (dir / "daily").string(), (dir / "ledger.csv").string(), "--key", "id",
                 "--compare", "amount:number", "--left-source-column", "Day"},
                printed),
            cli::EXIT_PASS)
      << printed;
  EXPECT_NE(printed.find("Left sources: "), std::string::npos) << printed;
  EXPECT_EQ(load_config(dir / "out" / "used_config.json").left_source_column, "Day");
  // Repeated options add up: two --right files make one side and two --left-sheets name two
  // sheets. The run fails because C has no partner, B occurs twice on the left and Feb's empty row
  // has no key.
  EXPECT_EQ(run({book.string(), "--right", (dir / "daily" / "01.csv").string(), "--right",
                 (dir / "daily" / "02.csv").string(), "--key", "id", "--left-sheets", "Jan",
                 "--left-sheets", "Feb"},
                printed),
            cli::EXIT_FAIL)
      << printed;
  EXPECT_EQ(load_config(dir / "out" / "used_config.json").left_sheets,
            (SheetChoice{false, {"Jan", "Feb"}}));

  // The test writes none of these files, yet each case must end as a usage error, so the arguments
  // have to be checked before a file is opened. The closing line break in the search makes sure
  // the message ends where expected.
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"a.csv", "--key", "id"}, "expected the two files LEFT and RIGHT"},
      {{"a.csv", "b.csv", "--left", "c.csv", "--key", "id"},
       "expected the one file RIGHT beside --left"},
      {{"a.csv", "--left", "c.csv", "--right", "d.csv", "--key", "id"},
       "expected no LEFT or RIGHT beside --left and --right"},
      {{"a.csv", "b.csv", "--key", "id", "--left-sheets", "*", "--left-sheets", "Jan"},
       "argument --left-sheets: * already reads every sheet"},
      {{"a.csv", "b.csv", "--key", "id", "--left-sheets", "Jan", "--left-sheet", "Feb"},
       "argument --left-sheets: not allowed with argument --left-sheet"},
      {{"a.csv", "b.csv", "--key", "id", "--right-source-column", ""},
       "argument --right-source-column: expected a column name without blanks around it"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.arguments, printed), cli::EXIT_USAGE);
    EXPECT_NE(printed.find("error: " + c.error + "\n"), std::string::npos) << printed;
  }
}

TEST(SourcesBatch, AJobsSideMayListFiles) {
  TempDir dir;
  dir.write("daily/01.csv", "id,amount\nA,10\n");
  dir.write("daily/02.csv", "id,amount\nB,20\n");
  dir.write("more.csv", "id,amount\nC,30\n");
  dir.write("ledger.csv", "id,amount\nA,10\nB,20\nC,30\n");
  dir.write("rules.json", R"({"keys":[{"name":"ID","left":"id","right":"id"}],
      "fields":[{"name":"AMOUNT","left":"amount","right":"amount","type":"number"}],
      "options":{"fingerprints":true}})");
  // Paths are relative to the batch file's folder, and a list may mix folders and files. The
  // second job names a file that does not exist.
  dir.write("batch.json", R"({"config":"rules.json","jobs":[
      {"name":"month","left":["daily","more.csv"],"right":"ledger.csv"},
      {"name":"gone","left":["daily","gone.csv"],"right":"ledger.csv"}]})");
  BatchResult batch = run_batch(dir / "batch.json");
  ASSERT_EQ(batch.jobs.size(), 2u);
  EXPECT_EQ(batch.jobs[0].status, JobStatus::pass) << batch.jobs[0].error;
  // The side is named by the first path of its list. The folder is made canonical for the
  // comparison because a temporary folder may be reached through a symbolic link.
  EXPECT_EQ(batch.jobs[0].left, fs::canonical(dir.path()) / "daily");
  const std::string prints = read_file(batch.jobs[0].output_dir / "fingerprints.json");
  for (const char* file : {"01.csv", "02.csv", "more.csv", "ledger.csv"}) {
    EXPECT_NE(prints.find(file), std::string::npos) << file;
  }
  // A missing file fails its own job and is kept as that job's error; the call to run_batch
  // returns normally.
  EXPECT_EQ(batch.jobs[1].status, JobStatus::error);
  EXPECT_EQ(batch.jobs[1].error,
            "DataFileError: File not found: " + path_text(fs::canonical(dir.path()) / "gone.csv"));

  // A malformed list, unlike a missing file, stops the whole batch with an exception. The job has
  // no name, so the message gives its position, counted from 1.
  dir.write("bad.json",
            R"({"config":"rules.json","jobs":[{"left":["daily",3],"right":"ledger.csv"}]})");
  EXPECT_TRUE(throws_error([&] { run_batch(dir / "bad.json"); },
                           "InvalidValueError: Batch job #1 left must list its files as non-empty "
                           "paths"));
}

TEST(SourcesBatch, BundledExampleFindsTheSameInTheDailyFiles) {
  TempDir dir;
  const fs::path examples = fs::path(QUELLBROOK_SOURCE_ROOT) / "examples";
  for (const char* file : {"orders_batch_depth.json", "order_rules_depth.json", "orders_erp.csv",
                           "orders_warehouse.xlsx"}) {
    fs::copy_file(examples / file, dir / file);
  }
  fs::copy(examples / "shipments_by_day", dir / "shipments_by_day");
  BatchResult batch = run_batch(dir / "orders_batch_depth.json");
  ASSERT_EQ(batch.jobs.size(), 2u);
  // Both jobs of the example must reach equal counts, one of them from the folder of daily files.
  EXPECT_EQ(batch.jobs[0].counts, batch.jobs[1].counts);
  const std::string daily = read_file(batch.jobs[1].output_dir / "differences.csv");
  // The found line ends with the name of the daily file that holds the row. The CRLF is part of
  // the match, so nothing may follow that name.
  EXPECT_NE(daily.find("so-10043,DIFFERENT,4,2,QTY,40,36,,,2024-03-02.csv\r\n"), std::string::npos)
      << daily;
}

}  // namespace
}  // namespace quellbrook
