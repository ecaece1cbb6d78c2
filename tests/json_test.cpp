/*
 * Pins down how JSON text becomes a JsonValue, how such a value is edited and copied, and how it
 * is written back or converted to a truth value, whole number or real. Many tests send text
 * through parse_json and compare what to_canonical_json gives back, so reader and writer are
 * checked against each other. Failures are compared with their message, position included, so
 * rewording an error or counting columns differently breaks tests here. Malformed input and
 * nesting depth run as parameterized suites with one named test per case, while the conversion
 * tests loop over local tables and print the JSON of a failing row. The tests share only constants
 * and helpers, so they can run in any order.
 */
#include "quellbrook/base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "quellbrook/base/errors.h"
#include "support/test_support.h"

namespace quellbrook {
namespace {

using testing::throws_error;

constexpr double inf = std::numeric_limits<double>::infinity();

// A document touching every form the writers have: nesting, empty containers,
// escapes, non-ASCII text, a wide integer, 1 against 1.0 and the non-finite reals.
constexpr const char* worked_document = R"({"name": "Zo\u00eb \"q\" \\ \n\t\u0001\u001f\/ \u007f",
  "big": 123456789012345678901234567890, "one": 1, "one_real": 1.0, "tiny": 0.00001,
  "nums": [NaN, Infinity, -Infinity, 0.01, -0.0, 1e16],
  "empty_a": [], "empty_o": {},
  "nested": {"b": [true, false, null], "a": {"x": []}},
  "\u00c4": 2, "a": 3})";

// Members stay in document order and the text is normalized: 0.00001 becomes 1e-05, 1e16 becomes
// 1e+16, and the escaped slash becomes a plain one. U+0001 and U+001F are escaped again, but
// U+007F is written raw, as are non-ASCII letters in UTF-8. Empty containers stay on one line.
TEST(JsonWriterTest, PrettyFormOfWorkedDocument) {
  const std::string expected =
      "{\n"
      "  \"name\": \"Zo\xC3\xAB \\\"q\\\" \\\\ \\n\\t\\u0001\\u001f/ \x7F\",\n"
      "  \"big\": 123456789012345678901234567890,\n"
      "  \"one\": 1,\n"
      "  \"one_real\": 1.0,\n"
      "  \"tiny\": 1e-05,\n"
      "  \"nums\": [\n"
      "    NaN,\n"
      "    Infinity,\n"
      "    -Infinity,\n"
      "    0.01,\n"
      "    -0.0,\n"
      "    1e+16\n"
      "  ],\n"
      "  \"empty_a\": [],\n"
      "  \"empty_o\": {},\n"
      "  \"nested\": {\n"
      "    \"b\": [\n"
      "      true,\n"
      "      false,\n"
      "      null\n"
      "    ],\n"
      "    \"a\": {\n"
      "      \"x\": []\n"
      "    }\n"
      "  },\n"
      "  \"\xC3\x84\": 2,\n"
      "  \"a\": 3\n"
      "}";
  // The document holds a NaN, so the read-back check below passes only if JsonValue equality takes
  // two NaNs as equal, unlike the == of double.
  JsonValue document = parse_json(worked_document, false);
  EXPECT_EQ(to_pretty_json(document), expected + "\n");
  // The second argument only decides the final newline; the rest of the text is the same.
  EXPECT_EQ(to_pretty_json(document, false), expected);
  // The pretty form reads back to the same document.
  EXPECT_EQ(parse_json(expected, false), document);
}

// Sorting reaches nested objects too: "nested" is read with b before a and written with a first.
// Array order is data and stays. The name U+00C4 comes after "tiny" because its code point is
// above the ASCII letters.
TEST(JsonWriterTest, CanonicalFormSortsMembersByCodePoint) {
  JsonValue document = parse_json(worked_document, false);
  EXPECT_EQ(to_canonical_json(document),
            "{\"a\":3,\"big\":123456789012345678901234567890,\"empty_a\":[],\"empty_o\":{},"
            "\"name\":\"Zo\xC3\xAB \\\"q\\\" \\\\ \\n\\t\\u0001\\u001f/ \x7F\","
            "\"nested\":{\"a\":{\"x\":[]},\"b\":[true,false,null]},"
            "\"nums\":[NaN,Infinity,-Infinity,0.01,-0.0,1e+16],"
            "\"one\":1,\"one_real\":1.0,\"tiny\":1e-05,\"\xC3\x84\":2}");
  // U+FF61 sorts before U+1F600 by code point, though not by UTF-16 units.
  EXPECT_EQ(to_canonical_json(parse_json("{\"\\ud83d\\ude00\": 1, \"\\uff61\": 2}", false)),
            "{\"\xEF\xBD\xA1\":2,\"\xF0\x9F\x98\x80\":1}");
  // An integer and a real of equal value keep different canonical texts, so whatever compares
  // documents by that text sees 1 and 1.0 as a change.
  EXPECT_NE(to_canonical_json(parse_json("[1]", false)),
            to_canonical_json(parse_json("[1.0]", false)));
}

TEST(JsonWriterTest, ScalarsAtTopLevel) {
  EXPECT_EQ(to_pretty_json(JsonValue()), "null\n");
  // Control characters without a short escape take the four-digit form with lower-case hex.
  EXPECT_EQ(to_pretty_json(JsonValue("\x1b"), false), "\"\\u001b\"");
  EXPECT_EQ(to_canonical_json(JsonValue::array()), "[]");
  EXPECT_EQ(to_canonical_json(JsonValue::object()), "{}");
}

// The list names b twice: the second value, 2, lands in the place of the first, so three members
// remain once c is added. Setting a replaces its value without moving it. The pretty form shows
// the order b, a, c; the canonical form hides it by sorting.
TEST(JsonValueTest, BuildersKeepInsertionOrderAndLastValue) {
  JsonValue value =
      JsonValue::object({{"b", 1}, {"a", JsonValue::array({1.5, "x", nullptr, true})}, {"b", 2}});
  value.set("c", JsonValue::object());
  value.set("a", false);
  ASSERT_EQ(value.as_object().size(), 3u);
  EXPECT_EQ(to_canonical_json(value), "{\"a\":false,\"b\":2,\"c\":{}}");
  EXPECT_EQ(to_pretty_json(value, false), "{\n  \"b\": 2,\n  \"a\": false,\n  \"c\": {}\n}");
  ASSERT_NE(value.find("b"), nullptr);
  EXPECT_EQ(value.find("b")->as_integer(), 2);
  EXPECT_EQ(value.find("missing"), nullptr);
  // Looking up a name in a value that is not an object gives nullptr instead of an error, whereas
  // setting a member on the wrong kind throws.
  EXPECT_EQ(JsonValue(5).find("b"), nullptr);

  JsonValue list = JsonValue::array();
  // push_back returns the list, so calls chain. The two extremes must keep their sign and every
  // digit; the unsigned maximum would turn into -1 if it passed through a signed 64-bit integer.
  list.push_back(std::numeric_limits<long long>::min())
      .push_back(std::numeric_limits<unsigned long long>::max());
  EXPECT_EQ(to_canonical_json(list), "[-9223372036854775808,18446744073709551615]");

  // A copy must behave as independent all the way down: adding d inside the copy's c may not show
  // in the original, whose c is still empty.
  JsonValue copy = value;
  copy.find("c")->set("d", 1);
  EXPECT_EQ(to_canonical_json(value.find("c") ? *value.find("c") : JsonValue()), "{}");
  EXPECT_FALSE(copy == value);
}

// Each refusal names the wanted kind and the kind found. as_real asks for "a number" rather than a
// real because it also takes integers.
TEST(JsonValueTest, AccessorsRefuseOtherKinds) {
  EXPECT_TRUE(throws_error([] { JsonValue(1).as_string(); },
                           "WrongTypeError: Expected a string JSON value, got an integer"));
  EXPECT_TRUE(throws_error([] { JsonValue("x").as_real(); },
                           "WrongTypeError: Expected a number JSON value, got a string"));
  EXPECT_TRUE(throws_error([] { JsonValue::array().set("a", 1); },
                           "WrongTypeError: Expected an object JSON value, got an array"));
  EXPECT_TRUE(throws_error([] { JsonValue().push_back(1); },
                           "WrongTypeError: Expected an array JSON value, got null"));
}

// The repeated a becomes an object but stays in front of b, the same rule that the builders
// follow. The canonical text sorts names and cannot prove this, hence the look at the first
// member.
TEST(JsonReaderTest, RepeatedNameKeepsFirstPositionAndLastValue) {
  JsonValue value = parse_json(R"({"a": 1, "b": 2, "a": {"x": 3}})", false);
  EXPECT_EQ(to_canonical_json(value), R"({"a":{"x":3},"b":2})");
  EXPECT_EQ(value.as_object().front().first, "a");

  // Larger objects find repeats through an index.
  std::string wide = "{";
  // Names k0 to k19 and then k3 again make 21 members read and 20 kept, with "last" at index 3.
  // Each step leaves a comma behind, so the closing member can follow directly.
  for (int i = 0; i < 20; ++i)
    wide += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  wide += "\"k3\": \"last\"}";
  JsonValue many = parse_json(wide, false);
  ASSERT_EQ(many.as_object().size(), 20u);
  EXPECT_EQ(many.as_object()[3].first, "k3");
  EXPECT_EQ(many.as_object()[3].second.as_string(), "last");
}

// A point or an exponent makes a number real, so 1E2 is written as 100.0 while -0 is an integer
// and loses its sign. Reals out of range are no error: 1e400 becomes Infinity and 1e-400 becomes
// 0.0, but 5e-324, the smallest positive double, survives.
TEST(JsonReaderTest, NumbersKeepTheirKindAndEveryDigit) {
  JsonValue value =
      parse_json(" [1 , 1.0, 2.5e3, -0, 1E2, 1e400, -1e400, 1e-400, 5e-324, -Infinity]\r\n", false);
  EXPECT_EQ(to_canonical_json(value),
            "[1,1.0,2500.0,0,100.0,Infinity,-Infinity,0.0,5e-324,-Infinity]");
  EXPECT_TRUE(value.as_array()[0].is_integer());
  EXPECT_TRUE(value.as_array()[1].is_real());

  // An integer of 400 nines is far above the largest double, about 1.8e308. It keeps its digits as
  // an integer and turns into an infinity with its sign only when asked for as a real.
  std::string digits = "-" + std::string(400, '9');
  JsonValue big = parse_json(digits, false);
  EXPECT_EQ(big.as_integer().get_str(), digits);
  EXPECT_EQ(to_canonical_json(big), digits);
  EXPECT_EQ(big.as_real(), -inf);
  // This is 2^53 + 1, which no double can hold; the result is 2^53.
  EXPECT_EQ(parse_json("9007199254740993", false).as_real(), 9007199254740992.0);
}

TEST(JsonReaderTest, StringEscapesAndUtf8) {
  // The surrogate pair joins into one four-byte character, U+1F600. The expected string gives its
  // length, 15 bytes, because it ends in a NUL that would otherwise cut it short.
  EXPECT_EQ(parse_json(R"("\u00e9\ud83d\ude00\/\b\f\n\r\t\"\\\u0000")", false).as_string(),
            std::string("\xC3\xA9\xF0\x9F\x98\x80/\b\f\n\r\t\"\\\0", 15));
  // Characters of three and four bytes pass through unchanged, up to U+10FFFF, the last code
  // point. U+007F may stand raw in a string.
  EXPECT_EQ(parse_json("\"\xE2\x82\xAC \xF4\x8F\xBF\xBF \x7F\"", false).as_string(),
            "\xE2\x82\xAC \xF4\x8F\xBF\xBF \x7F");
}

// The second argument of parse_json permits a mark but does not demand one.
TEST(JsonReaderTest, ByteOrderMarkOnlyWhenAsked) {
  const std::string with_bom = "\xEF\xBB\xBF{\"a\": 1}";
  EXPECT_EQ(to_canonical_json(parse_json(with_bom, true)), "{\"a\":1}");
  EXPECT_EQ(to_canonical_json(parse_json("{\"a\": 1}", true)), "{\"a\":1}");
  EXPECT_TRUE(throws_error(
      [&] { parse_json(with_bom, false); },
      "InvalidValueError: Malformed JSON: unexpected byte-order mark at line 1 column 1"));
  // Just one mark is skipped. The second is refused as a value at column 2, so the skipped mark
  // still counts as a column.
  EXPECT_TRUE(
      throws_error([] { parse_json("\xEF\xBB\xBF\xEF\xBB\xBF{}", true); },
                   "InvalidValueError: Malformed JSON: expected a value at line 1 column 2"));
}

struct MalformedCase {
  const char* name;
  std::string input;
  std::string reason;  // with its position
};

// GoogleTest finds this by argument-dependent lookup. Printing the name alone keeps the raw
// control bytes and broken UTF-8 of the inputs out of the test output.
void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }

class JsonMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

// GetParam is a static member, which is why the lambda can call it without capturing anything.
TEST_P(JsonMalformedTest, FailsWithReasonAndPosition) {
  EXPECT_TRUE(throws_error([] { parse_json(GetParam().input, false); },
                           "InvalidValueError: Malformed JSON: " + GetParam().reason));
}

// Lines and columns start at 1. A bad number is reported at its first character, a bad escape at
// its backslash, an unterminated string at its opening quote. Columns count characters, not bytes:
// in ColumnsCountCharacters the x is at column 7, though it is the eighth byte. The case names
// become test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Inputs, JsonMalformedTest,
    ::testing::Values(
        MalformedCase{"Empty", "", "unexpected end of input at line 1 column 1"},
        MalformedCase{"OnlySpace", " \n ", "unexpected end of input at line 2 column 2"},
        MalformedCase{"Unclosed", "[", "unexpected end of input at line 1 column 2"},
        MalformedCase{"TrailingCommaArray", "[1,]", "expected a value at line 1 column 4"},
        MalformedCase{"TrailingCommaObject", "{\"a\":1,}",
                      "expected a member name at line 1 column 8"},
        MalformedCase{"LineComment", "// c\n1", "expected a value at line 1 column 1"},
        MalformedCase{"BlockCommentAfter", "[1] /* c */",
                      "unexpected characters after the value at line 1 column 5"},
        MalformedCase{"TrailingValue", "[1] [2]",
                      "unexpected characters after the value at line 1 column 5"},
        MalformedCase{"LeadingZero", "01", "leading zero in number at line 1 column 1"},
        MalformedCase{"BarePoint", "[1.]", "invalid number at line 1 column 2"},
        MalformedCase{"LoneMinus", "-", "invalid number at line 1 column 1"},
        MalformedCase{"EmptyExponent", "1e+", "invalid number at line 1 column 1"},
        MalformedCase{"PlusSign", "+1", "expected a value at line 1 column 1"},
        MalformedCase{"LeadingPoint", ".5", "expected a value at line 1 column 1"},
        MalformedCase{"LowerNan", "nan", "expected a value at line 1 column 1"},
        MalformedCase{"ShortInfinity", "Inf", "expected a value at line 1 column 1"},
        MalformedCase{"NegativeNaN", "-NaN", "invalid number at line 1 column 1"},
        MalformedCase{"InfinitySuffix", "Infinityx",
                      "unexpected characters after the value at line 1 column 9"},
        MalformedCase{"SingleQuotes", "['a']", "expected a value at line 1 column 2"},
        MalformedCase{"BadEscape", "\"\\x\"", "invalid escape at line 1 column 2"},
        MalformedCase{"BadHex", "\"\\u12G4\"", "invalid \\u escape at line 1 column 2"},
        MalformedCase{"LoneHigh", "\"\\ud800\"", "lone surrogate in \\u escape at line 1 column 2"},
        MalformedCase{"LoneLow", "\"ab\\udc00\"",
                      "lone surrogate in \\u escape at line 1 column 4"},
        MalformedCase{"HighThenLetter", "\"\\ud800\\u0041\"",
                      "lone surrogate in \\u escape at line 1 column 2"},
        MalformedCase{"Overlong", "\"\xC0\x80\"", "invalid UTF-8 at line 1 column 2"},
        MalformedCase{"EncodedSurrogate", "\"\xED\xA0\x80\"", "invalid UTF-8 at line 1 column 2"},
        MalformedCase{"BeyondMax", "\"\xF4\x90\x80\x80\"", "invalid UTF-8 at line 1 column 2"},
        MalformedCase{"TruncatedSequence", "\"\xE2\x82\"", "invalid UTF-8 at line 1 column 2"},
        MalformedCase{"StrayByte", "\"\xFF\"", "invalid UTF-8 at line 1 column 2"},
        MalformedCase{"RawControl", "\"a\x01\"", "control character in string at line 1 column 3"},
        MalformedCase{"RawNewline", "\"a\nb\"", "control character in string at line 1 column 3"},
        MalformedCase{"Unterminated", "\"abc", "unterminated string at line 1 column 1"},
        MalformedCase{"MissingComma", "[1 2]", "expected ',' or ']' at line 1 column 4"},
        MalformedCase{"MissingColon", "{\"a\" 1}", "expected ':' at line 1 column 6"},
        MalformedCase{"MissingMemberComma", "{\"a\":1 \"b\":2}",
                      "expected ',' or '}' at line 1 column 8"},
        MalformedCase{"UnquotedName", "{a:1}", "expected a member name at line 1 column 2"},
        MalformedCase{"ColumnsCountCharacters", "{\"\xC3\xA9\": x}",
                      "expected a value at line 1 column 7"},
        MalformedCase{"LaterLine", "[\n\n  tru]", "expected a value at line 3 column 3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonReaderTest, DeepNestingParsesWritesCopiesAndDestroys) {
  // Passed as the third argument of parse_json, this replaces the default cap on nesting. It has
  // to stay a compile-time constant, since the lambda at the end uses it without a capture.
  constexpr std::size_t depth = 100000;
  const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  {
    // The scope ends while the copy is still deep, so its destructor is tested here as well as the
    // replacement of value.
    JsonValue value = parse_json(arrays, false, depth);
    EXPECT_EQ(to_canonical_json(value), arrays);
    JsonValue copy = value;
    EXPECT_TRUE(copy == value);
    value = JsonValue(1);  // replacing a deep value releases it without recursion
  }
  std::string objects;
  for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(depth, '}');
  // The input has no spaces, so it already is its own canonical form.
  EXPECT_EQ(to_canonical_json(parse_json(objects, false, depth)), objects);

  // The depth equals the limit, so the error is the missing end at column 100001 and not the
  // nesting.
  EXPECT_TRUE(throws_error(
      [] { parse_json(std::string(depth, '['), false, depth); },
      "InvalidValueError: Malformed JSON: unexpected end of input at line 1 column 100001"));
}

struct DepthCase {
  const char* name;
  // A case that reads is compared with its own text, so it must be written in canonical form.
  std::string text;
  std::string error;  // empty: read
};

void PrintTo(const DepthCase& c, std::ostream* out) { *out << c.name; }

class JsonDepthTest : public ::testing::TestWithParam<DepthCase> {};

// A file of a few kilobytes nested thousands deep would take gigabytes written back
// indented, so every file the program reads stops at the cap.
TEST_P(JsonDepthTest, NestingStopsAtTheCap) {
  // Leaving out the third argument applies the default cap. The depth error carries no "Malformed
  // JSON: " prefix, unlike the syntax errors above.
  if (GetParam().error.empty()) {
    EXPECT_EQ(to_canonical_json(parse_json(GetParam().text, false)), GetParam().text);
  } else {
    EXPECT_TRUE(throws_error([] { parse_json(GetParam().text, false); },
                             "InvalidValueError: " + GetParam().error));
  }
}

// A depth of 2 gives {"a":{"a":1}}. Each level opens with five characters, so the 1 sits at offset
// depth * 5, which a case below relies on.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  return text + "1" + std::string(depth, '}');
}

// Empty containers count as levels. In EmptyObjectBeyond one array and 255 objects make 256
// levels, and the {} put in place of the 1 is the 257th. Its column is 1 for the bracket plus 255
// * 5 = 1275 characters plus 1, which is 1277. ThirtyThousand stops at column 257 as well, so the
// rest of the text is not needed to refuse it.
INSTANTIATE_TEST_SUITE_P(
    Inputs, JsonDepthTest,
    ::testing::Values(
        DepthCase{"ArraysAtTheCap", std::string(256, '[') + std::string(256, ']'), ""},
        DepthCase{"ArraysBeyond", std::string(257, '[') + std::string(257, ']'),
                  "JSON nested more than 256 levels deep at line 1 column 257"},
        DepthCase{"EmptyObjectBeyond", "[" + nested_objects(255).replace(255 * 5, 1, "{}") + "]",
                  "JSON nested more than 256 levels deep at line 1 column 1277"},
        DepthCase{"ObjectsAtTheCap", nested_objects(256), ""},
        DepthCase{"ThirtyThousand", std::string(30000, '[') + std::string(30000, ']'),
                  "JSON nested more than 256 levels deep at line 1 column 257"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonReaderTest, MovedIntoOwnChildStaysWhole) {
  JsonValue value = parse_json(R"({"inner": {"keep": [1, 2]}})", false);
  // The source lives inside the target, so the assignment has to take over the child's content
  // before it releases the old tree.
  value = std::move(*value.find("inner"));
  EXPECT_EQ(to_canonical_json(value), R"({"keep":[1,2]})");
}

struct TruthCase {
  const char* json;
  bool expected;
};

// Null, false, zero of either kind and sign, and empty strings and containers are false. Content
// is not interpreted: the strings "false" and "0" are true for being non-empty, as is [0]. NaN is
// true because it is not zero.
TEST(JsonConversionTest, TruthValues) {
  const TruthCase cases[] = {
      {"null", false},     {"false", false}, {"0", false},  {"0.0", false},
      {"-0.0", false},     {"\"\"", false},  {"[]", false}, {"{}", false},
      {"true", true},      {"1", true},      {"-1", true},  {"NaN", true},
      {"\"false\"", true}, {"\"0\"", true},  {"[0]", true}, {"{\"a\": null}", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(json_truth(parse_json(c.json, false)), c.expected) << c.json;
}

struct WholeCase {
  const char* json;
  const char* expected;  // the number's digits, or the error text
};

// Reals are cut toward zero, so -1.9 gives -1, but text must be a whole number already and "1.5"
// is refused. Text may have a sign, leading zeros, surrounding Unicode white space, decimal digits
// of other scripts, and single underscores between digits. An unsuitable value gives
// InvalidValueError, an unsuitable kind such as null WrongTypeError. An error quotes the text in
// double quotes when it contains a single quote.
TEST(JsonConversionTest, WholeNumbers) {
  const WholeCase cases[] = {
      {"1", "1"},
      {"1.9", "1"},
      {"-1.9", "-1"},
      {"-0.5", "0"},
      {"1e20", "100000000000000000000"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"true", "1"},
      {"false", "0"},
      {"\"-42\"", "-42"},
      {"\" +1_000 \"", "1000"},
      {"\"007\"", "7"},
      {"\"\\u0661\\u0662\"", "12"},  // Arabic-Indic digits
      {"\"\\u3000 7\\u2028\\u001c\"", "7"},
      {"\"99999999999999999999999\"", "99999999999999999999999"},
      {"\"1.5\"", "InvalidValueError: Invalid whole number: '1.5'"},
      {"\"\"", "InvalidValueError: Invalid whole number: ''"},
      {"\"1__0\"", "InvalidValueError: Invalid whole number: '1__0'"},
      {"\"_1\"", "InvalidValueError: Invalid whole number: '_1'"},
      {"\"1_\"", "InvalidValueError: Invalid whole number: '1_'"},
      {"\"+\"", "InvalidValueError: Invalid whole number: '+'"},
      {"\"1 2\"", "InvalidValueError: Invalid whole number: '1 2'"},
      {"\"0x10\"", "InvalidValueError: Invalid whole number: '0x10'"},
      {"\"\\u00b2\"",
       "InvalidValueError: Invalid whole number: '\xC2\xB2'"},  // numeric, not a decimal digit
      {"\"a'\\n\"", "InvalidValueError: Invalid whole number: \"a'\\n\""},
      {"NaN", "InvalidValueError: Cannot convert NaN to a whole number"},
      {"Infinity", "InvalidValueError: Cannot convert Infinity to a whole number"},
      {"-Infinity", "InvalidValueError: Cannot convert -Infinity to a whole number"},
      {"null", "WrongTypeError: Expected a whole number, got null"},
      {"[1]", "WrongTypeError: Expected a whole number, got an array"},
      {"{}", "WrongTypeError: Expected a whole number, got an object"},
  };
  for (const auto& c : cases) {
    JsonValue value = parse_json(c.json, false);
    std::string expected = c.expected;
    // The expected text also tells which outcome is meant, as a row of digits can never contain
    // "Error: ".
    if (expected.find("Error: ") == std::string::npos) {
      EXPECT_EQ(json_whole_number(value).get_str(), expected) << c.json;
    } else {
      EXPECT_TRUE(throws_error([&] { json_whole_number(value); }, expected)) << c.json;
    }
  }
}

struct RealCase {
  const char* json;
  double expected;
  const char* error;  // nullptr when the conversion succeeds
};

// Text is read more freely here than numbers in a JSON document: "1.", ".5" and "iNf" convert
// although the reader refuses them bare. Digits are still needed beside the point and in the
// exponent, and an underscore must stand between two digits: "1_0e1_0" is 10e10, or 1e11, while
// "1_.5" fails.
TEST(JsonConversionTest, RealNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const RealCase cases[] = {
      {"1", 1.0, nullptr},
      {"2.5", 2.5, nullptr},
      {"1e400", inf, nullptr},
      {"NaN", nan, nullptr},
      {"true", 1.0, nullptr},
      {"false", 0.0, nullptr},
      {"\"0.25\"", 0.25, nullptr},
      {"\" 1_000.5 \"", 1000.5, nullptr},
      {"\"1_0e1_0\"", 1e11, nullptr},
      {"\"-1E-3\"", -0.001, nullptr},
      {"\"1.\"", 1.0, nullptr},
      {"\".5\"", 0.5, nullptr},
      {"\"1.e2\"", 100.0, nullptr},
      {"\"1e400\"", inf, nullptr},
      {"\"\\u0661.\\u0665\"", 1.5, nullptr},
      {"\"-inf\"", -inf, nullptr},
      {"\"+Infinity\"", inf, nullptr},
      {"\"iNf\"", inf, nullptr},
      {"\" nan\\t\"", nan, nullptr},
      {"\"abc\"", 0, "InvalidValueError: Invalid real number: 'abc'"},
      {"\"\"", 0, "InvalidValueError: Invalid real number: ''"},
      {"\".\"", 0, "InvalidValueError: Invalid real number: '.'"},
      {"\"1e\"", 0, "InvalidValueError: Invalid real number: '1e'"},
      {"\"e5\"", 0, "InvalidValueError: Invalid real number: 'e5'"},
      {"\"1__0\"", 0, "InvalidValueError: Invalid real number: '1__0'"},
      {"\"1_.5\"", 0, "InvalidValueError: Invalid real number: '1_.5'"},
      {"\"1,5\"", 0, "InvalidValueError: Invalid real number: '1,5'"},
      {"\"0x10\"", 0, "InvalidValueError: Invalid real number: '0x10'"},
      {"\"infinit\"", 0, "InvalidValueError: Invalid real number: 'infinit'"},
      {"\"--1\"", 0, "InvalidValueError: Invalid real number: '--1'"},
      {"null", 0, "WrongTypeError: Expected a real number, got null"},
      {"[]", 0, "WrongTypeError: Expected a real number, got an array"},
      {"{\"a\": 1}", 0, "WrongTypeError: Expected a real number, got an object"},
  };
  for (const auto& c : cases) {
    JsonValue value = parse_json(c.json, false);
    // Errors are tested first because the expected value of such a row is a mere filler 0.
    if (c.error) {
      EXPECT_TRUE(throws_error([&] { json_real_number(value); }, c.error)) << c.json;
    } else if (std::isnan(c.expected)) {
      // NaN is unequal to itself, so EXPECT_EQ would fail even on the right result.
      EXPECT_TRUE(std::isnan(json_real_number(value))) << c.json;
    } else {
      EXPECT_EQ(json_real_number(value), c.expected) << c.json;
    }
  }
  // The 1e400 row is already infinite once parsed. Here a true integer beyond the range of double
  // goes through the conversion, and it too must give infinity instead of an error.
  EXPECT_EQ(json_real_number(JsonValue(mpz_class(std::string(400, '9'), 10))), inf);
}

}  // namespace
}  // namespace quellbrook
