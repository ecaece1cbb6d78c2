/*
 * Checks how a rule document becomes a Config and how a Config is written back as JSON. Most tests
 * build their text with document(), pass it through read(), and look at either the resulting
 * Config or the kind and wording of the error thrown. Refused documents are mostly rows of one
 * table run by a parameterised test, while accepted ones have tests that pin how loosely typed
 * values are converted. The writing tests start from sample(), check the text produced and load it
 * again, so reader and writer have to change together.
 */
#include "quellbrook/rules/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "quellbrook/base/errors.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using quellbrook::testing::TempDir;
using quellbrook::testing::throws_error;

// Parses and converts in one step, so an error a test sees may come from the JSON parser or from
// the rule checks.
Config read(const std::string& json) { return config_from_dict(parse_json(json, false)); }

// A document with one KEY rule and one COMPARE rule, plus `extra` top-level members.
std::string document(const std::string& key, const std::string& field,
                     const std::string& extra = "") {
  // `extra` goes first and brings its comma only when it is not empty, since JSON allows no stray
  // comma: an `extra` of "left":null gives {"left":null,"keys":[...],"fields":[...]}. `key` and
  // `field` land inside the brackets as they are, so one argument can hold several rules separated
  // by commas, or a value that is no object at all.
  return "{" + extra + (extra.empty() ? "" : ",") + "\"keys\":[" + key + "],\"fields\":[" + field +
         "]}";
}
// KEY and FIELD leave out type, tolerance and case_sensitive, so tests that use them also rely on
// the defaults. Their names, ID and V, must stay different under case folding, or documents built
// from the pair would be refused for repeated names.
const std::string KEY = R"({"name":"ID","left":"Id","right":"Id"})";
const std::string FIELD = R"({"name":"V","left":"V","right":"V"})";

// ---------------------------------------------------------------- failures

struct FailureCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string json;
  std::string error;  // "Kind: message", or only "Kind" when the wording is the parser's
};

class ConfigFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ConfigFailureTest, Rejects) {
  const FailureCase& c = GetParam();
  // A colon marks a row that gives the whole text, which must then match. A bare kind such as
  // "InvalidValueError" has none and goes on to the check of the kind alone.
  if (c.error.find(':') != std::string::npos) {
    EXPECT_TRUE(throws_error([&] { read(c.json); }, c.error));
    return;
  }
  try {
    read(c.json);
    // This records a failure without throwing, so the handler below does not see it. An exception
    // that is not an Error passes the handler as well, and GoogleTest reports it as a failure of
    // the test.
    ADD_FAILURE() << "nothing thrown";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), c.error) << error.what();
  }
}

// The tail shared by the messages about an unsupported type. It is a std::string so that a plain
// literal can be joined to it with +.
const std::string TYPES = "; expected one of ['date', 'integer', 'number', 'text']";

// Several rows pin an order or an edge. A schema_version of 0.9 is cut to 0 before it is compared,
// hence the 0 in its message. For required members 0, null, [] and "" all count as missing, and
// the message lists them as name, left, right. An unsupported type in a field is reported before
// the absence of keys. An empty text or object in place of a rule array counts as no rules, but
// the text "ID" is a wrong type. Names are compared after full folding, where ß equals ss.
INSTANTIATE_TEST_SUITE_P(
    Documents, ConfigFailureTest,
    ::testing::Values(
        FailureCase{"TopLevelArray", "[]", "WrongTypeError: A rule file must hold a JSON object"},
        FailureCase{"SchemaTwo", document(KEY, FIELD, R"("schema_version":2)"),
                    "InvalidValueError: Unsupported config schema_version 2; expected 1"},
        FailureCase{"SchemaZeroPointNine", document(KEY, FIELD, R"("schema_version":0.9)"),
                    "InvalidValueError: Unsupported config schema_version 0; expected 1"},
        FailureCase{"SchemaText", document(KEY, FIELD, R"("schema_version":"one")"),
                    "InvalidValueError"},
        FailureCase{"SchemaNull", document(KEY, FIELD, R"("schema_version":null)"),
                    "WrongTypeError"},
        FailureCase{"MissingNameAndEmptyRight", document(R"({"left":"Id","right":""})", FIELD),
                    "InvalidValueError: Rule missing required keys: name, right"},
        FailureCase{"FalseValuesAreMissing",
                    document(R"({"name":0,"left":null,"right":[]})", FIELD),
                    "InvalidValueError: Rule missing required keys: name, left, right"},
        FailureCase{"TypeDecimal",
                    document(R"({"name":"ID","left":"Id","right":"Id","type":"Decimal"})", FIELD),
                    "InvalidValueError: Unsupported type 'Decimal'" + TYPES},
        FailureCase{"TypeIsExact",
                    document(R"({"name":"ID","left":"Id","right":"Id","type":"Text"})", FIELD),
                    "InvalidValueError: Unsupported type 'Text'" + TYPES},
        FailureCase{"TypeNumber",
                    document(R"({"name":"ID","left":"Id","right":"Id","type":5})", FIELD),
                    "InvalidValueError: Unsupported type 5" + TYPES},
        FailureCase{"TypeNull",
                    document(R"({"name":"ID","left":"Id","right":"Id","type":null})", FIELD),
                    "InvalidValueError: Unsupported type null" + TYPES},
        FailureCase{"TypeArray",
                    document(R"({"name":"ID","left":"Id","right":"Id","type":["text"]})", FIELD),
                    "WrongTypeError: Rule type must be a text, not an array"},
        FailureCase{"NegativeTolerance",
                    document(KEY, R"({"name":"V","left":"V","right":"V","tolerance":-0.5})"),
                    "InvalidValueError: Numeric tolerance cannot be negative"},
        FailureCase{"NegativeInfinityTolerance",
                    document(KEY, R"({"name":"V","left":"V","right":"V","tolerance":-Infinity})"),
                    "InvalidValueError: Numeric tolerance cannot be negative"},
        FailureCase{"KeyTolerance",
                    document(R"({"name":"ID","left":"Id","right":"Id","tolerance":0.001})", FIELD),
                    "InvalidValueError: Key rules cannot use a numeric tolerance"},
        FailureCase{"KeyNaNTolerance",
                    document(R"({"name":"ID","left":"Id","right":"Id","tolerance":NaN})", FIELD),
                    "InvalidValueError: Key rules cannot use a numeric tolerance"},
        FailureCase{"ToleranceText",
                    document(KEY, R"({"name":"V","left":"V","right":"V","tolerance":"abc"})"),
                    "InvalidValueError"},
        FailureCase{"ToleranceNull",
                    document(KEY, R"({"name":"V","left":"V","right":"V","tolerance":null})"),
                    "WrongTypeError"},
        FailureCase{"NoKeyRule", R"({"fields":[{"name":"V","left":"V","right":"V"}]})",
                    "InvalidValueError: At least one key rule is required"},
        FailureCase{"BadFieldBeforeMissingKey",
                    R"({"keys":[],"fields":[{"name":"V","left":"V","right":"V","type":"x"}]})",
                    "InvalidValueError: Unsupported type 'x'" + TYPES},
        FailureCase{"EmptyTextKeysCountAsNone",
                    R"({"keys":"","fields":[{"name":"V","left":"V","right":"V"}]})",
                    "InvalidValueError: At least one key rule is required"},
        FailureCase{"NoFieldRule",
                    R"({"keys":[{"name":"ID","left":"Id","right":"Id"}],"fields":{}})",
                    "InvalidValueError: At least one comparison field rule is required"},
        FailureCase{
            "NamesFoldAlikeAcrossKinds",
            document(R"({"name":"Qty","left":"Id","right":"Id"})",
                     R"({"name":"QTY","left":"V","right":"V"})"),
            "InvalidValueError: Rule names must be unique across keys and comparison fields"},
        FailureCase{
            "NamesFoldFully",
            document(KEY, R"({"name":"Stra\u00dfe","left":"V","right":"V"}, )"
                          R"({"name":"STRASSE","left":"W","right":"W"})"),
            "InvalidValueError: Rule names must be unique across keys and comparison fields"},
        FailureCase{"KeysNotArray", R"({"keys":"ID","fields":[]})",
                    "WrongTypeError: \"keys\" must be an array of rule objects"},
        FailureCase{"RuleNotObject", document(KEY, "\"V\""),
                    "WrongTypeError: Each rule must be a JSON object"},
        FailureCase{"OptionsNull", document(KEY, FIELD, R"("options":null)"),
                    "WrongTypeError: \"options\" must be a JSON object"},
        FailureCase{"SheetSideNotObject", document(KEY, FIELD, R"("left":"Data")"),
                    "WrongTypeError: \"left\" must be an object with a \"sheet\""},
        FailureCase{"SheetNotText", document(KEY, FIELD, R"("right":{"sheet":3})"),
                    "WrongTypeError: A sheet name must be a text or null"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- reading

TEST(ConfigRead, Defaults) {
  Config config = read(document(KEY, FIELD));
  ASSERT_EQ(config.keys.size(), 1u);
  // A rule that names only its columns is a text rule with tolerance 0.0 that ignores case.
  EXPECT_EQ(config.keys[0], (ColumnRule{"ID", "Id", "Id", "text", 0.0, false}));
  EXPECT_FALSE(config.left_sheet);
  EXPECT_FALSE(config.right_sheet);
  EXPECT_TRUE(config.trim_strings);
  EXPECT_TRUE(config.ignore_blank_rows);
}

TEST(ConfigRead, Conversions) {
  // Gives nearly every member a value of another type than its usual one. Numbers and true become
  // texts for names and columns ("5", "True", "2.5"), and a tolerance may be a text with blanks
  // around it or a boolean. A key may state a tolerance as long as it is zero, while the failure
  // table shows 0.001 and NaN refused.
  Config config = read(document(
      R"({"name":5,"left":true,"right":"Id","type":"integer","tolerance":0.0})",
      R"({"name":"T","left":"V","right":"V","type":"text","tolerance":0.5,"case_sensitive":"false"},)"
      R"({"name":"N","left":"V","right":"V","type":"number","tolerance":" 0.25 "},)"
      R"({"name":"B","left":"V","right":"V","type":"number","tolerance":true},)"
      R"({"name":"C","left":2.5,"right":"V","type":"date","type":"number","tolerance":NaN},)"
      R"({"name":"D","left":"V","right":"V","tolerance":Infinity,"case_sensitive":0})",
      R"("schema_version":"1","options":{"trim_strings":null,"ignore_blank_rows":"no"},"profile":{"name":"p"},"left":{},"right":{"sheet":""})"));
  EXPECT_EQ(config.keys[0], (ColumnRule{"5", "True", "Id", "integer", 0.0, false}));
  // Stops the test here on a wrong count, because the checks below index fields 0 to 4.
  ASSERT_EQ(config.fields.size(), 5u);
  // The text "false" is not empty and so counts as true, which makes this rule case-sensitive. The
  // number 0 given to the last rule counts as false.
  EXPECT_EQ(config.fields[0], (ColumnRule{"T", "V", "V", "text", 0.5, true}));
  EXPECT_EQ(config.fields[1].tolerance, 0.25);
  EXPECT_EQ(config.fields[2].tolerance, 1.0);
  EXPECT_EQ(config.fields[3].left, "2.5");
  EXPECT_EQ(config.fields[3].type, "number");  // a repeated member keeps its last value
  // NaN is unequal to itself, so comparing this rule as a whole with an expected one could not
  // succeed.
  EXPECT_TRUE(std::isnan(config.fields[3].tolerance));
  EXPECT_TRUE(std::isinf(config.fields[4].tolerance));
  EXPECT_FALSE(config.fields[4].case_sensitive);
  // Options follow the same truth rule: null turns trim_strings off although its default is on,
  // and the text "no" leaves ignore_blank_rows on.
  EXPECT_FALSE(config.trim_strings);
  EXPECT_TRUE(config.ignore_blank_rows);
  EXPECT_FALSE(config.left_sheet);
  // An empty sheet name is kept as a name and is not the same as having no sheet, which is what
  // the empty object for "left" gives.
  EXPECT_EQ(config.right_sheet, std::optional<std::string>(""));
}

TEST(ConfigRead, SchemaVersionConversions) {
  // Each of these converts to 1: 1.5 loses its fraction, true counts as 1, and a text may have a
  // sign and blanks around the digits.
  for (const char* version : {"1", "1.5", "\"1\"", "true", "\" +1 \""}) {
    EXPECT_NO_THROW(read(document(KEY, FIELD, std::string("\"schema_version\":") + version)))
        << version;
  }
}

TEST(ConfigRead, SheetChoices) {
  // Null, false and an empty array stand for no choice of sheet, just as an empty object or a null
  // "sheet" does. A text such as "Data" in the same place is refused, as the failure table shows.
  for (const char* side : {R"("left":null)", R"("left":false)", R"("left":{})",
                           R"("left":{"sheet":null})", R"("left":[])"}) {
    EXPECT_FALSE(read(document(KEY, FIELD, side)).left_sheet) << side;
  }
  // The unknown member "x" beside "sheet" is ignored.
  EXPECT_EQ(read(document(KEY, FIELD, R"("left":{"sheet":"Data","x":1})")).left_sheet,
            std::optional<std::string>("Data"));
}

// ---------------------------------------------------------------- writing

Config sample() {
  Config config;
  config.keys = {ColumnRule{"ID", "Id", "Id", "text"}};
  // Both rules have a zero tolerance, but only the number rule is expected to write it, so the
  // pair covers both outcomes.
  config.fields = {ColumnRule{"PRICE", "Price", "Price", "number", 0.0},
                   ColumnRule{"QTY", "Qty", "Qty", "integer"}};
  config.right_sheet = "Daten \u00fcbersicht";
  // Differs from the default of true, so the round trip fails if the reader or the writer drops
  // this option.
  config.ignore_blank_rows = false;
  return config;
}

TEST(ConfigWrite, WritesMembersInOrder) {
  TempDir dir;
  // Nothing here creates nested/folder, so save_config has to make the missing parent folders
  // itself.
  std::filesystem::path target = dir / "nested/folder/used_config.json";
  EXPECT_EQ(save_config(sample(), target), target);
  // Compares the whole text, which fixes the member order, the two-space indent, the final line
  // feed and the sheet name written as UTF-8 instead of an escape.
  EXPECT_EQ(quellbrook::testing::read_file(target),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"left\": {\n"
            "    \"sheet\": null\n"
            "  },\n"
            "  \"right\": {\n"
            "    \"sheet\": \"Daten \u00fcbersicht\"\n"
            "  },\n"
            "  \"keys\": [\n"
            "    {\n"
            "      \"name\": \"ID\",\n"
            "      \"left\": \"Id\",\n"
            "      \"right\": \"Id\",\n"
            "      \"type\": \"text\"\n"
            "    }\n"
            "  ],\n"
            "  \"fields\": [\n"
            "    {\n"
            "      \"name\": \"PRICE\",\n"
            "      \"left\": \"Price\",\n"
            "      \"right\": \"Price\",\n"
            "      \"type\": \"number\",\n"
            "      \"tolerance\": 0.0\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"QTY\",\n"
            "      \"left\": \"Qty\",\n"
            "      \"right\": \"Qty\",\n"
            "      \"type\": \"integer\"\n"
            "    }\n"
            "  ],\n"
            "  \"options\": {\n"
            "    \"trim_strings\": true,\n"
            "    \"ignore_blank_rows\": false\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(load_config(target), sample());
}

TEST(ConfigWrite, ToleranceAndCaseMembers) {
  Config config = sample();
  // One rule for each spelling of a tolerance: an exponent, plain decimals, NaN and an infinity. B
  // is a text rule and E an integer rule, so a tolerance other than zero is written for those
  // types too.
  config.fields = {
      ColumnRule{"A", "A", "A", "number", 1e-05}, ColumnRule{"B", "B", "B", "text", 0.5, true},
      ColumnRule{"C", "C", "C", "number", 0.01}, ColumnRule{"D", "D", "D", "number", std::nan("")},
      ColumnRule{"E", "E", "E", "integer", -HUGE_VAL}};
  std::string json = to_pretty_json(config_to_dict(config));
  EXPECT_NE(json.find("\"tolerance\": 1e-05"), std::string::npos);
  // The text runs across the line break to pin that case_sensitive directly follows the tolerance.
  EXPECT_NE(json.find("\"tolerance\": 0.5,\n      \"case_sensitive\": true"), std::string::npos);
  // The line feed right after 0.01, with no comma, shows that the tolerance is the rule's last
  // member when case is ignored.
  EXPECT_NE(json.find("\"tolerance\": 0.01\n"), std::string::npos);
  EXPECT_NE(json.find("\"tolerance\": NaN"), std::string::npos);
  EXPECT_NE(json.find("\"tolerance\": -Infinity"), std::string::npos);
  EXPECT_EQ(json.find("\"case_sensitive\": false"), std::string::npos);

  // What is written reads back, the NaN token included (rejecting only the negative
  // infinity, as any negative tolerance).
  config.fields.pop_back();
  TempDir dir;
  Config back = load_config(save_config(config, dir / "rules.json"));
  // Four rules remain once E is removed, and the checks below index all of them.
  ASSERT_EQ(back.fields.size(), 4u);
  EXPECT_EQ(back.fields[0], config.fields[0]);
  EXPECT_EQ(back.fields[1], config.fields[1]);
  EXPECT_EQ(back.fields[2], config.fields[2]);
  EXPECT_TRUE(std::isnan(back.fields[3].tolerance));
}

TEST(ConfigFile, FailuresOfTheFile) {
  TempDir dir;
  EXPECT_THROW(load_config(dir / "absent.json"), NotFoundError);
  std::string body = document(KEY, FIELD);
  EXPECT_NO_THROW(load_config(dir.write("plain.json", body)));
  // The three bytes are the UTF-8 byte order mark. The same body loads without them, so the mark
  // alone causes the refusal.
  EXPECT_THROW(load_config(dir.write("bom.json", "\xEF\xBB\xBF" + body)), InvalidValueError);
  EXPECT_THROW(load_config(dir.write("broken.json", "{\"keys\": [")), InvalidValueError);
  // Carriage returns between tokens are ordinary JSON white space, so a file with Windows line
  // ends loads.
  EXPECT_NO_THROW(load_config(dir.write(
      "crlf.json", "{\r\n\"keys\":[" + KEY + "],\r\n\"fields\":[" + FIELD + "]\r\n}\r\n")));
  // The target's parent is a regular file, so it can neither serve as a folder nor be made into
  // one.
  EXPECT_THROW(save_config(sample(), dir.write("file", "x") / "rules.json"), FileSystemError);
}

}  // namespace
}  // namespace quellbrook
