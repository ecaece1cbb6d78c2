/*
 * Turns sheet layouts and a run of cell calls into an .xlsx workbook, which is a zip of XML parts.
 * Workbook first writes the parts that need only the layouts, then opens one worksheet entry at a
 * time and hands out its SheetWriter. SheetWriter gathers cell XML in a buffer and passes it to
 * the zip entry between rows, so a large sheet is never built as one string. Helper functions put
 * text, numbers and dates into the file format's forms. Sheets and rows must come in order, and
 * Workbook::finish must come last.
 */
#include "quellbrook/report/xlsx_writer.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "quellbrook/base/errors.h"
#include "quellbrook/base/fileio.h"
#include "quellbrook/report/report_detail.h"
#include "quellbrook/report/xlsx_zip.h"

namespace quellbrook::xlsx {
namespace {

// cell_string counts characters against this, while SheetWriter::text compares bytes as a quick
// first test.
constexpr std::size_t CELL_TEXT_LIMIT = 32767;  // characters
// The buffer is passed on once it holds 256 KiB (262144 bytes). The test runs between rows, so one
// long row can take it further.
constexpr std::size_t FLUSH_SIZE = 1 << 18;

// Put in front of the parts built here; THEME is the exception, as it carries its own declaration.
constexpr const char* XML_DECLARATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// The default namespace of the workbook and worksheet parts. STYLES spells the same address out in
// its literal.
constexpr const char* MAIN_NAMESPACE = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Serves twice: as the namespace behind the r: prefix, and as the start of the relationship types,
// to which "/worksheet", "/theme" and the like are added.
constexpr const char* RELATIONSHIP_NAMESPACE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// The namespace of both relationship parts, the package's and the workbook's.
constexpr const char* PACKAGE_RELATIONSHIPS =
    "http://schemas.openxmlformats.org/package/2006/relationships";

// The style sheet: cellXfs in the order of Style, so a style's number is its index.
constexpr const char* STYLES =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<numFmts count="3"><numFmt numFmtId="164" formatCode="yyyy-mm-dd hh:mm:ss"/>)"
    R"(<numFmt numFmtId="165" formatCode="yyyy-mm-dd"/>)"
    R"(<numFmt numFmtId="166" formatCode="hh:mm:ss"/></numFmts>)"
    R"(<fonts count="3"><font><sz val="11"/><color theme="1"/><name val="Calibri"/>)"
    R"(<family val="2"/><scheme val="minor"/></font>)"
    R"(<font><b/><sz val="14"/><color rgb="FFFFFFFF"/><name val="Calibri"/><family val="2"/>)"
    R"(<scheme val="minor"/></font>)"
    R"(<font><b/><sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/>)"
    R"(<scheme val="minor"/></font></fonts>)"
    R"(<fills count="6"><fill><patternFill patternType="none"/></fill>)"
    R"(<fill><patternFill patternType="gray125"/></fill>)"
    R"(<fill><patternFill patternType="solid"><fgColor rgb="FF1F4E78"/><bgColor indexed="64"/>)"
    R"(</patternFill></fill>)"
    R"(<fill><patternFill patternType="solid"><fgColor rgb="FFE6F4EA"/><bgColor indexed="64"/>)"
    R"(</patternFill></fill>)"
    R"(<fill><patternFill patternType="solid"><fgColor rgb="FFFCE8E6"/><bgColor indexed="64"/>)"
    R"(</patternFill></fill>)"
    R"(<fill><patternFill patternType="solid"><fgColor rgb="FFD9EAF7"/><bgColor indexed="64"/>)"
    R"(</patternFill></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>)"
    R"(</cellStyleXfs><cellXfs count="18">)"
    // None
    R"(<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
    // Title
    R"(<xf numFmtId="0" fontId="1" fillId="2" borderId="0" xfId="0" applyFont="1")"
    R"( applyFill="1"/>)"
    // PassVerdict, FailVerdict
    R"(<xf numFmtId="0" fontId="2" fillId="3" borderId="0" xfId="0" applyFont="1")"
    R"( applyFill="1" applyAlignment="1"><alignment horizontal="left"/></xf>)"
    R"(<xf numFmtId="0" fontId="2" fillId="4" borderId="0" xfId="0" applyFont="1")"
    R"( applyFill="1" applyAlignment="1"><alignment horizontal="left"/></xf>)"
    // LeftAligned
    R"(<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" applyAlignment="1">)"
    R"(<alignment horizontal="left"/></xf>)"
    // Heading, HeadingTop
    R"(<xf numFmtId="0" fontId="2" fillId="5" borderId="0" xfId="0" applyFont="1")"
    R"( applyFill="1"/>)"
    R"(<xf numFmtId="0" fontId="2" fillId="5" borderId="0" xfId="0" applyFont="1")"
    R"( applyFill="1" applyAlignment="1"><alignment vertical="top"/></xf>)"
    // DateTime, Date, Time
    R"(<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
    R"(<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
    R"(<xf numFmtId="166" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
    // Data, DataDateTime, DataDate, DataTime
    R"(<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" applyAlignment="1">)"
    R"(<alignment vertical="top" wrapText="1"/></xf>)"
    R"(<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1")"
    R"( applyAlignment="1"><alignment vertical="top" wrapText="1"/></xf>)"
    R"(<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1")"
    R"( applyAlignment="1"><alignment vertical="top" wrapText="1"/></xf>)"
    R"(<xf numFmtId="166" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1")"
    R"( applyAlignment="1"><alignment vertical="top" wrapText="1"/></xf>)"
    // DataPass, DataFail
    R"(<xf numFmtId="0" fontId="0" fillId="3" borderId="0" xfId="0" applyFill="1")"
    R"( applyAlignment="1"><alignment vertical="top" wrapText="1"/></xf>)"
    R"(<xf numFmtId="0" fontId="0" fillId="4" borderId="0" xfId="0" applyFill="1")"
    R"( applyAlignment="1"><alignment vertical="top" wrapText="1"/></xf>)"
    // PassFill, FailFill
    R"(<xf numFmtId="0" fontId="0" fillId="3" borderId="0" xfId="0" applyFill="1"/>)"
    R"(<xf numFmtId="0" fontId="0" fillId="4" borderId="0" xfId="0" applyFill="1"/>)"
    R"(</cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/>)"
    R"(</cellStyles><dxfs count="0"/><tableStyles count="0" defaultTableStyle="TableStyleMedium9")"
    R"( defaultPivotStyle="PivotStyleLight16"/></styleSheet>)";

// Indexed by a Style's number, so that no number is formatted for each cell. A new style needs an
// entry here, an xf at the same place in STYLES and a higher cellXfs count there; all three now
// stand at 18.
constexpr const char* STYLE_NUMBERS[] = {"0", "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",
                                         "9", "10", "11", "12", "13", "14", "15", "16", "17"};

// The standard office theme, which the fonts' theme colour refers to.
constexpr const char* THEME =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Office)"
    R"( Theme"><a:themeElements><a:clrScheme name="Office"><a:dk1>)"
    R"(<a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:lt1>)"
    R"(<a:sysClr val="window" lastClr="FFFFFF"/></a:lt1><a:dk2><a:srgbClr val="1F497D"/>)"
    R"(</a:dk2><a:lt2><a:srgbClr val="EEECE1"/></a:lt2><a:accent1><a:srgbClr val="4F81BD"/>)"
    R"(</a:accent1><a:accent2><a:srgbClr val="C0504D"/></a:accent2><a:accent3>)"
    R"(<a:srgbClr val="9BBB59"/></a:accent3><a:accent4><a:srgbClr val="8064A2"/></a:accent4>)"
    R"(<a:accent5><a:srgbClr val="4BACC6"/></a:accent5><a:accent6><a:srgbClr val="F79646"/>)"
    R"(</a:accent6><a:hlink><a:srgbClr val="0000FF"/></a:hlink><a:folHlink>)"
    R"(<a:srgbClr val="800080"/></a:folHlink></a:clrScheme><a:fontScheme name="Office">)"
    R"(<a:majorFont><a:latin typeface="Cambria"/><a:ea typeface=""/><a:cs typeface=""/>)"
    R"(<a:font script="Jpan" typeface="ＭＳ Ｐゴシック"/><a:font script="Hang" typeface="맑은 고딕"/>)"
    R"(<a:font script="Hans" typeface="宋体"/><a:font script="Hant" typeface="新細明體"/>)"
    R"(<a:font script="Arab" typeface="Times New Roman"/>)"
    R"(<a:font script="Hebr" typeface="Times New Roman"/>)"
    R"(<a:font script="Thai" typeface="Tahoma"/><a:font script="Ethi" typeface="Nyala"/>)"
    R"(<a:font script="Beng" typeface="Vrinda"/><a:font script="Gujr" typeface="Shruti"/>)"
    R"(<a:font script="Khmr" typeface="MoolBoran"/><a:font script="Knda" typeface="Tunga"/>)"
    R"(<a:font script="Guru" typeface="Raavi"/><a:font script="Cans" typeface="Euphemia"/>)"
    R"(<a:font script="Cher" typeface="Plantagenet Cherokee"/>)"
    R"(<a:font script="Yiii" typeface="Microsoft Yi Baiti"/>)"
    R"(<a:font script="Tibt" typeface="Microsoft Himalaya"/>)"
    R"(<a:font script="Thaa" typeface="MV Boli"/><a:font script="Deva" typeface="Mangal"/>)"
    R"(<a:font script="Telu" typeface="Gautami"/><a:font script="Taml" typeface="Latha"/>)"
    R"(<a:font script="Syrc" typeface="Estrangelo Edessa"/>)"
    R"(<a:font script="Orya" typeface="Kalinga"/><a:font script="Mlym" typeface="Kartika"/>)"
    R"(<a:font script="Laoo" typeface="DokChampa"/>)"
    R"(<a:font script="Sinh" typeface="Iskoola Pota"/>)"
    R"(<a:font script="Mong" typeface="Mongolian Baiti"/>)"
    R"(<a:font script="Viet" typeface="Times New Roman"/>)"
    R"(<a:font script="Uigh" typeface="Microsoft Uighur"/></a:majorFont><a:minorFont>)"
    R"(<a:latin typeface="Calibri"/><a:ea typeface=""/><a:cs typeface=""/>)"
    R"(<a:font script="Jpan" typeface="ＭＳ Ｐゴシック"/><a:font script="Hang" typeface="맑은 고딕"/>)"
    R"(<a:font script="Hans" typeface="宋体"/><a:font script="Hant" typeface="新細明體"/>)"
    R"(<a:font script="Arab" typeface="Arial"/><a:font script="Hebr" typeface="Arial"/>)"
    R"(<a:font script="Thai" typeface="Tahoma"/><a:font script="Ethi" typeface="Nyala"/>)"
    R"(<a:font script="Beng" typeface="Vrinda"/><a:font script="Gujr" typeface="Shruti"/>)"
    R"(<a:font script="Khmr" typeface="DaunPenh"/><a:font script="Knda" typeface="Tunga"/>)"
    R"(<a:font script="Guru" typeface="Raavi"/><a:font script="Cans" typeface="Euphemia"/>)"
    R"(<a:font script="Cher" typeface="Plantagenet Cherokee"/>)"
    R"(<a:font script="Yiii" typeface="Microsoft Yi Baiti"/>)"
    R"(<a:font script="Tibt" typeface="Microsoft Himalaya"/>)"
    R"(<a:font script="Thaa" typeface="MV Boli"/><a:font script="Deva" typeface="Mangal"/>)"
    R"(<a:font script="Telu" typeface="Gautami"/><a:font script="Taml" typeface="Latha"/>)"
    R"(<a:font script="Syrc" typeface="Estrangelo Edessa"/>)"
    R"(<a:font script="Orya" typeface="Kalinga"/><a:font script="Mlym" typeface="Kartika"/>)"
    R"(<a:font script="Laoo" typeface="DokChampa"/>)"
    R"(<a:font script="Sinh" typeface="Iskoola Pota"/>)"
    R"(<a:font script="Mong" typeface="Mongolian Baiti"/>)"
    R"(<a:font script="Viet" typeface="Arial"/>)"
    R"(<a:font script="Uigh" typeface="Microsoft Uighur"/></a:minorFont></a:fontScheme>)"
    R"(<a:fmtScheme name="Office"><a:fillStyleLst><a:solidFill><a:schemeClr val="phClr"/>)"
    R"(</a:solidFill><a:gradFill rotWithShape="1"><a:gsLst><a:gs pos="0">)"
    R"(<a:schemeClr val="phClr"><a:tint val="50000"/><a:satMod val="300000"/></a:schemeClr>)"
    R"(</a:gs><a:gs pos="35000"><a:schemeClr val="phClr"><a:tint val="37000"/>)"
    R"(<a:satMod val="300000"/></a:schemeClr></a:gs><a:gs pos="100000">)"
    R"(<a:schemeClr val="phClr"><a:tint val="15000"/><a:satMod val="350000"/></a:schemeClr>)"
    R"(</a:gs></a:gsLst><a:lin ang="16200000" scaled="1"/></a:gradFill>)"
    R"(<a:gradFill rotWithShape="1"><a:gsLst><a:gs pos="0"><a:schemeClr val="phClr">)"
    R"(<a:shade val="51000"/><a:satMod val="130000"/></a:schemeClr></a:gs><a:gs pos="80000">)"
    R"(<a:schemeClr val="phClr"><a:shade val="93000"/><a:satMod val="130000"/></a:schemeClr>)"
    R"(</a:gs><a:gs pos="100000"><a:schemeClr val="phClr"><a:shade val="94000"/>)"
    R"(<a:satMod val="135000"/></a:schemeClr></a:gs></a:gsLst>)"
    R"(<a:lin ang="16200000" scaled="0"/></a:gradFill></a:fillStyleLst><a:lnStyleLst>)"
    R"(<a:ln w="9525" cap="flat" cmpd="sng" algn="ctr"><a:solidFill><a:schemeClr val="phClr">)"
    R"(<a:shade val="95000"/><a:satMod val="105000"/></a:schemeClr></a:solidFill>)"
    R"(<a:prstDash val="solid"/></a:ln><a:ln w="25400" cap="flat" cmpd="sng" algn="ctr">)"
    R"(<a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:prstDash val="solid"/></a:ln>)"
    R"(<a:ln w="38100" cap="flat" cmpd="sng" algn="ctr"><a:solidFill><a:schemeClr val="phClr"/>)"
    R"(</a:solidFill><a:prstDash val="solid"/></a:ln></a:lnStyleLst><a:effectStyleLst>)"
    R"(<a:effectStyle><a:effectLst>)"
    R"(<a:outerShdw blurRad="40000" dist="20000" dir="5400000" rotWithShape="0">)"
    R"(<a:srgbClr val="000000"><a:alpha val="38000"/></a:srgbClr></a:outerShdw></a:effectLst>)"
    R"(</a:effectStyle><a:effectStyle><a:effectLst>)"
    R"(<a:outerShdw blurRad="40000" dist="23000" dir="5400000" rotWithShape="0">)"
    R"(<a:srgbClr val="000000"><a:alpha val="35000"/></a:srgbClr></a:outerShdw></a:effectLst>)"
    R"(</a:effectStyle><a:effectStyle><a:effectLst>)"
    R"(<a:outerShdw blurRad="40000" dist="23000" dir="5400000" rotWithShape="0">)"
    R"(<a:srgbClr val="000000"><a:alpha val="35000"/></a:srgbClr></a:outerShdw></a:effectLst>)"
    R"(<a:scene3d><a:camera prst="orthographicFront"><a:rot lat="0" lon="0" rev="0"/>)"
    R"(</a:camera><a:lightRig rig="threePt" dir="t"><a:rot lat="0" lon="0" rev="1200000"/>)"
    R"(</a:lightRig></a:scene3d><a:sp3d><a:bevelT w="63500" h="25400"/></a:sp3d>)"
    R"(</a:effectStyle></a:effectStyleLst><a:bgFillStyleLst><a:solidFill>)"
    R"(<a:schemeClr val="phClr"/></a:solidFill><a:gradFill rotWithShape="1"><a:gsLst>)"
    R"(<a:gs pos="0"><a:schemeClr val="phClr"><a:tint val="40000"/><a:satMod val="350000"/>)"
    R"(</a:schemeClr></a:gs><a:gs pos="40000"><a:schemeClr val="phClr"><a:tint val="45000"/>)"
    R"(<a:shade val="99000"/><a:satMod val="350000"/></a:schemeClr></a:gs><a:gs pos="100000">)"
    R"(<a:schemeClr val="phClr"><a:shade val="20000"/><a:satMod val="255000"/></a:schemeClr>)"
    R"(</a:gs></a:gsLst><a:path path="circle">)"
    R"(<a:fillToRect l="50000" t="-80000" r="50000" b="180000"/></a:path></a:gradFill>)"
    R"(<a:gradFill rotWithShape="1"><a:gsLst><a:gs pos="0"><a:schemeClr val="phClr">)"
    R"(<a:tint val="80000"/><a:satMod val="300000"/></a:schemeClr></a:gs><a:gs pos="100000">)"
    R"(<a:schemeClr val="phClr"><a:shade val="30000"/><a:satMod val="200000"/></a:schemeClr>)"
    R"(</a:gs></a:gsLst><a:path path="circle">)"
    R"(<a:fillToRect l="50000" t="50000" r="50000" b="50000"/></a:path></a:gradFill>)"
    R"(</a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults/>)"
    R"(<a:extraClrSchemeLst/></a:theme>)"
    "\n";

// Both letter cases count, so cell_string treats "_x00e9_" as an escape just as it does "_x00E9_".
bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes that send a text down the careful path: controls, markup, a possible
// escape's underscore and everything outside ASCII.
constexpr std::array<bool, 256> SPECIAL_BYTES = [] {
  std::array<bool, 256> special{};
  // The counter is an int so that it can reach 256 and end the loop. Tab and line feed are marked
  // too, although append_escaped leaves them as they are.
  for (int c = 0; c < 256; ++c) {
    special[c] = c < 0x20 || c >= 0x7F || c == '&' || c == '<' || c == '>' || c == '_';
  }
  return special;
}();

// A column's letters (1 is A, 27 is AA), appended without building a string: one
// is written for every cell.
void append_column(std::string& out, int column) {
  // Letters come out last first and are then appended in reverse. Four are enough, since the file
  // format's last column, 16384, is XFD. A column of zero or less appends nothing.
  char letters[4];
  int count = 0;
  while (column > 0 && count < 4) {
    // There is no letter for zero, so each digit runs from 1 to 26 and is moved down by one first.
    // For column 28 this gives 27, letter B with 1 carried; then 0, letter A: "AB". Without it,
    // column 26 would not come out as Z.
    --column;
    letters[count++] = static_cast<char>('A' + column % 26);
    column /= 26;
  }
  while (count > 0) out += letters[--count];
}

std::string column_letter(int column) {
  std::string letters;
  append_column(letters, column);
  return letters;
}

// Column and row both count from 1, so (3, 12) gives "C12".
std::string cell_reference(int column, std::int64_t row) {
  return column_letter(column) + std::to_string(row);
}

void append_integer(std::string& out, std::int64_t value) {
  // The longest 64-bit value takes 20 characters with its sign. to_chars writes no closing zero,
  // so the end pointer marks the length.
  char buffer[24];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// Numbers as the file format's writers keep them: 16 significant digits, an
// exponent as "E+17"; independent of the process's locale.
void append_number(std::string& out, double value) {
  // Whole numbers below 1e15 are exact in a double and fit an int64, so they take the shorter
  // integer path: 42.0 is written as "42".
  bool whole = value == std::trunc(value) && std::fabs(value) < 1e15;
  // Negative zero would lose its sign as an integer, so it goes on to the general form and becomes
  // "-0".
  if (whole && !(value == 0 && std::signbit(value))) {
    append_integer(out, static_cast<std::int64_t>(value));
    return;
  }
  char buffer[40];
  // Sixteen digits drop the noise of binary fractions: 0.1 + 0.2, stored as 0.30000000000000004,
  // is written as "0.3".
  auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 16).ptr;
  // to_chars writes a small "e", so 1e17 arrives as "1e+17" and leaves as "1E+17".
  for (char* c = buffer; c != end; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
  out.append(buffer, end);
}

// A column width as stored: the character count turned into whole pixels of the
// default font (7 pixels a character, 5 of padding) and back.
void append_width(std::string& out, double width) {
  // Up to one character, the padding shrinks with the width at 12 pixels a character. Both rules
  // give 12 pixels at a width of 1, so there is no jump between them.
  double pixels = width > 1 ? std::floor(width * 7 + 0.5) + 5 : std::floor(width * 12 + 0.5);
  // Widths are stored in steps of 1/256 character, rounded down. A width of 10 is 75 pixels, and
  // 75 / 7 * 256 = 2742.86 becomes 2742 / 256 = 10.7109375.
  append_number(out, std::floor(pixels / 7 * 256) / 256);
}

// Markup characters as entities; control characters other than tab and line feed
// (which XML 1.0 cannot carry, or would fold) in the file format's "_xHHHH_" form.
void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    // Made unsigned before the comparison with 0x20; with a signed char, the bytes of non-ASCII
    // text would be negative and be taken for controls.
    auto byte = static_cast<unsigned char>(c);
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (byte < 0x20 && c != '\t' && c != '\n') {
      // Holds the seven characters of the escape and the closing zero. A carriage return becomes
      // "_x000D_".
      char escape[8];
      std::snprintf(escape, sizeof escape, "_x%04X_", byte);
      out += escape;
    } else {
      out += c;
    }
  }
}

std::string escaped(std::string_view text) {
  std::string out;
  append_escaped(out, text);
  return out;
}

// A sheet name as a formula refers to it: quoted unless it is a plain word.
std::string quoted_sheet_name(const std::string& name) {
  // Bytes from 0x80 up count as word characters, so letters outside ASCII do not force quotes.
  bool plain = true;
  for (char c : name) {
    bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_' || static_cast<unsigned char>(c) >= 0x80;
    plain = plain && word;
  }
  if (plain) return name;
  std::string quoted = "'";
  for (char c : name) {
    quoted += c;
    // An apostrophe inside the quotes is doubled, as formulas require: Day's end becomes 'Day''s
    // end'.
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

// Declares the content type of the parts. Relationship parts are covered by the "rels" extension,
// and the others have an Override whose path must match the name Workbook gives the zip entry.
std::string content_types(const std::vector<SheetLayout>& sheets) {
  std::string xml = XML_DECLARATION;
  xml += R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.)"
         R"(relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>)"
         R"(<Override PartName="/docProps/app.xml" ContentType="application/)"
         R"(vnd.openxmlformats-officedocument.extended-properties+xml"/>)"
         R"(<Override PartName="/docProps/core.xml" ContentType="application/)"
         R"(vnd.openxmlformats-package.core-properties+xml"/>)"
         R"(<Override PartName="/xl/styles.xml" ContentType="application/)"
         R"(vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
         R"(<Override PartName="/xl/theme/theme1.xml" ContentType="application/)"
         R"(vnd.openxmlformats-officedocument.theme+xml"/>)"
         R"(<Override PartName="/xl/workbook.xml" ContentType="application/)"
         R"(vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)";
  // Sheet parts are numbered from 1 in layout order, the same names that Workbook::sheet builds
  // from next_sheet_.
  for (std::size_t i = 1; i <= sheets.size(); ++i) {
    xml += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
           ".xml\" ContentType=\"application/"
           "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  }
  return xml + "</Types>";
}

// The entry point of the package: a reader finds the workbook and the two property parts through
// these targets, which are relative to the package root.
std::string package_relationships() {
  return std::string(XML_DECLARATION) + "<Relationships xmlns=\"" + PACKAGE_RELATIONSHIPS +
         "\"><Relationship Id=\"rId1\" Type=\"" + RELATIONSHIP_NAMESPACE +
         "/officeDocument\" Target=\"xl/workbook.xml\"/><Relationship Id=\"rId2\" "
         "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
         "core-properties\" Target=\"docProps/core.xml\"/><Relationship Id=\"rId3\" Type=\"" +
         RELATIONSHIP_NAMESPACE +
         "/extended-properties\" Target=\"docProps/app.xml\"/></Relationships>";
}

// Links the workbook to its sheets, theme and styles. Targets are relative to the xl folder, and
// the ids of the sheets must agree with the r:id values in workbook_part.
std::string workbook_relationships(const std::vector<SheetLayout>& sheets) {
  std::string xml =
      std::string(XML_DECLARATION) + "<Relationships xmlns=\"" + PACKAGE_RELATIONSHIPS + "\">";
  auto relationship = [&](std::size_t id, const char* type, const std::string& target) {
    xml += "<Relationship Id=\"rId" + std::to_string(id) + "\" Type=\"" + RELATIONSHIP_NAMESPACE +
           "/" + type + "\" Target=\"" + target + "\"/>";
  };
  for (std::size_t i = 1; i <= sheets.size(); ++i) {
    relationship(i, "worksheet", "worksheets/sheet" + std::to_string(i) + ".xml");
  }
  // The two shared parts take the ids after the sheets, so with three sheets the theme is rId4 and
  // the styles are rId5.
  relationship(sheets.size() + 1, "theme", "theme/theme1.xml");
  relationship(sheets.size() + 2, "styles", "styles.xml");
  return xml + "</Relationships>";
}

// The number of sheets appears twice, as the "Worksheets" count and as the size of the title list,
// and both must equal the number of names written below.
std::string application_properties(const std::vector<SheetLayout>& sheets) {
  std::string count = std::to_string(sheets.size());
  std::string xml = std::string(XML_DECLARATION) +
                    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                    "extended-properties\" xmlns:vt=\"http://schemas.openxmlformats.org/"
                    "officeDocument/2006/docPropsVTypes\"><Application>Microsoft Excel"
                    "</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
                    "<HeadingPairs><vt:vector size=\"2\" baseType=\"variant\"><vt:variant>"
                    "<vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>" +
                    count +
                    "</vt:i4></vt:variant></vt:vector></HeadingPairs><TitlesOfParts>"
                    "<vt:vector size=\"" +
                    count + "\" baseType=\"lpstr\">";
  for (const SheetLayout& sheet : sheets) xml += "<vt:lpstr>" + escaped(sheet.name) + "</vt:lpstr>";
  return xml +
         "</vt:vector></TitlesOfParts><Company></Company><LinksUpToDate>false</LinksUpToDate>"
         "<SharedDoc>false</SharedDoc><HyperlinksChanged>false</HyperlinksChanged>"
         "<AppVersion>12.0000</AppVersion></Properties>";
}

std::string core_properties() {
  // The creation time to the second, in UTC.
  std::string now =
      utc_timestamp(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()))
          .substr(0, 19) +
      "Z";
  // The new workbook carries the same moment as its creation and modification time. The creator
  // and last editor are left empty.
  return std::string(XML_DECLARATION) +
         "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
         "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:dcterms=\"http://purl.org/dc/terms/\" xmlns:dcmitype=\"http://purl.org/dc/"
         "dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><dc:creator>"
         "</dc:creator><cp:lastModifiedBy></cp:lastModifiedBy><dcterms:created "
         "xsi:type=\"dcterms:W3CDTF\">" +
         now + "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + now +
         "</dcterms:modified></cp:coreProperties>";
}

// Lists the sheets in layout order, which is the order of their tabs, and adds the hidden or
// built-in names that belong to filters and repeated rows.
std::string workbook_part(const std::vector<SheetLayout>& sheets) {
  std::string xml = std::string(XML_DECLARATION) + "<workbook xmlns=\"" + MAIN_NAMESPACE +
                    "\" xmlns:r=\"" + RELATIONSHIP_NAMESPACE +
                    "\"><fileVersion appName=\"xl\" lastEdited=\"4\" lowestEdited=\"4\" "
                    "rupBuild=\"4505\"/><workbookPr defaultThemeVersion=\"124226\"/><bookViews>"
                    "<workbookView xWindow=\"240\" yWindow=\"15\" windowWidth=\"16095\" "
                    "windowHeight=\"9660\"/></bookViews><sheets>";
  // Names are gathered apart because their element has to follow the closed sheet list, while this
  // one loop builds both.
  std::string names;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // sheetId and the relationship id count from 1, but localSheetId below is the sheet's position
    // from 0. Mixing them would tie a name to the wrong sheet.
    std::string id = std::to_string(i + 1);
    xml += "<sheet name=\"" + escaped(sheets[i].name) + "\" sheetId=\"" + id + "\" r:id=\"rId" +
           id + "\"/>";
    // Each filter range is also a hidden name, which spreadsheet programs expect.
    if (sheets[i].filter_last_row > 0) {
      // The range always starts at A1. For a sheet called Data with last column 5 and last row 120
      // it reads Data!$A$1:$E$120. The name is quoted for the formula first and escaped for XML
      // after that.
      names += "<definedName name=\"_xlnm._FilterDatabase\" localSheetId=\"" + std::to_string(i) +
               "\" hidden=\"1\">" + escaped(quoted_sheet_name(sheets[i].name)) + "!$A$1:$" +
               column_letter(sheets[i].filter_last_column) + "$" +
               std::to_string(sheets[i].filter_last_row) + "</definedName>";
    }
    // The rows printed at the top of every page, which spreadsheet programs keep as
    // a name of the sheet.
    if (sheets[i].repeated_rows > 0) {
      // A reference to whole rows, without columns: two repeated rows give $1:$2.
      names += "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"" + std::to_string(i) +
               "\">" + escaped(quoted_sheet_name(sheets[i].name)) + "!$1:$" +
               std::to_string(sheets[i].repeated_rows) + "</definedName>";
    }
  }
  xml += "</sheets>";
  if (!names.empty()) xml += "<definedNames>" + names + "</definedNames>";
  // fullCalcOnLoad asks the spreadsheet program to calculate everything when it opens the file.
  return xml + "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";
}

// Everything that stands before the rows. It is written before the first cell is known, so the
// used range, frozen rows and column widths must already be right in the layout. The sheetData
// element stays open for sheet_tail to close.
std::string sheet_head(const SheetLayout& layout) {
  std::string xml = std::string(XML_DECLARATION) + "<worksheet xmlns=\"" + MAIN_NAMESPACE +
                    "\" xmlns:r=\"" + RELATIONSHIP_NAMESPACE +
                    "\"><sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr><dimension ref=\"A1";
  // A sheet of at most one cell keeps the plain reference "A1"; a larger one gets a range such as
  // "A1:E20".
  if (layout.last_row > 1 || layout.last_column > 1) {
    xml += ':' + cell_reference(layout.last_column, layout.last_row);
  }
  xml += "\"/><sheetViews><sheetView ";
  if (layout.selected) xml += "tabSelected=\"1\" ";
  xml += "workbookViewId=\"0\"";
  if (layout.frozen_rows > 0) {
    // The lower pane starts at the first row that scrolls: with two frozen rows, ySplit is 2 and
    // topLeftCell is A3. Both branches close the sheetView tag that was opened above.
    xml += "><pane ySplit=\"" + std::to_string(layout.frozen_rows) + "\" topLeftCell=\"" +
           cell_reference(1, layout.frozen_rows + 1) +
           "\" activePane=\"bottomLeft\" state=\"frozen\"/><selection pane=\"bottomLeft\"/>"
           "</sheetView>";
  } else {
    xml += "/>";
  }
  xml += "</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
  if (!layout.widths.empty()) {
    xml += "<cols>";
    // Widths belong to the columns from A onwards without gaps, one col element for each. Columns
    // past the end of the list keep the default width.
    for (std::size_t i = 0; i < layout.widths.size(); ++i) {
      std::string column = std::to_string(i + 1);
      xml += "<col min=\"" + column + "\" max=\"" + column + "\" width=\"";
      append_width(xml, layout.widths[i]);
      xml += "\" customWidth=\"1\"/>";
    }
    xml += "</cols>";
  }
  return xml + "<sheetData>";
}

// Everything that stands after the rows. The file format fixes the order of these elements:
// filter, merged cells, margins, page setup. Spreadsheet programs may reject a sheet that has them
// in another order.
std::string sheet_tail(const SheetLayout& layout) {
  std::string xml = "</sheetData>";
  if (layout.filter_last_row > 0) {
    // Covers the same cells as the hidden filter name in workbook_part; both are built from
    // filter_last_column and filter_last_row.
    xml += "<autoFilter ref=\"A1:" +
           cell_reference(layout.filter_last_column, layout.filter_last_row) + "\"/>";
  }
  // The mergeCells element needs at least one range inside it, so it is left out when there are
  // none.
  if (!layout.merges.empty()) {
    xml += "<mergeCells count=\"" + std::to_string(layout.merges.size()) + "\">";
    for (const std::string& range : layout.merges) xml += "<mergeCell ref=\"" + range + "\"/>";
    xml += "</mergeCells>";
  }
  // One page wide and as many pages high as needed, which is what a height of 0 means. The
  // fitToPage flag set in sheet_head makes these two values count.
  return xml +
         "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
         "footer=\"0.3\"/><pageSetup orientation=\"landscape\" fitToWidth=\"1\" "
         "fitToHeight=\"0\"/></worksheet>";
}

}  // namespace

// Makes text fit for a cell: broken UTF-8 is replaced, text that looks like an escape is
// protected, and the result is cut at the limit. Markup and control characters stay as they are
// here and count once; append_escaped expands them afterwards.
std::string cell_string(std::string_view text) {
  std::string out;
  std::size_t characters = 0;
  // Takes a piece whole or not at all, so a cut at the limit cannot split an escape or a
  // multi-byte character. An escape counts with all its seven characters.
  auto append = [&](std::string_view piece, std::size_t piece_characters) {
    if (characters + piece_characters > CELL_TEXT_LIMIT) return false;
    out += piece;
    characters += piece_characters;
    return true;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Finds an underscore, x, four hex digits and an underscore in the source text, which a reader
    // would decode into one character. The length test comes before the indexing, so a text that
    // ends early is not read past its end.
    bool escaped_pattern = text[pos] == '_' && pos + 6 < text.size() && text[pos + 1] == 'x' &&
                           is_hex_digit(text[pos + 2]) && is_hex_digit(text[pos + 3]) &&
                           is_hex_digit(text[pos + 4]) && is_hex_digit(text[pos + 5]) &&
                           text[pos + 6] == '_';
    if (escaped_pattern) {
      // Escaping the first underscore is enough: "_x0041_" becomes "_x005F_x0041_", which reads
      // back as the original text.
      if (!append("_x005F_", 7)) break;
      // Steps over one byte only. The rest runs through the loop as ordinary text, and its closing
      // underscore may itself begin another pattern.
      ++pos;
      continue;
    }
    std::size_t length = report_detail::utf8_sequence_length(text, pos);
    std::string_view piece = text.substr(pos, length);
    bool fits = true;
    if (length == 0) {
      // A length of zero marks bytes that are not valid UTF-8. One byte is replaced by U+FFFD and
      // skipped; setting the length to 1 is what keeps the loop moving.
      fits = append("\xEF\xBF\xBD", 1);
      length = 1;
    } else if (piece == "\xEF\xBF\xBE") {
      // U+FFFE and U+FFFF are valid UTF-8 but not allowed in XML 1.0, so they are written as
      // escapes.
      fits = append("_xFFFE_", 7);
    } else if (piece == "\xEF\xBF\xBF") {
      fits = append("_xFFFF_", 7);
    } else {
      fits = append(piece, 1);
    }
    // Stops at the first piece that does not fit, even if a shorter one comes later, so the result
    // always stands for a prefix of the text.
    if (!fits) break;
    pos += length;
  }
  return out;
}

// Gives the part of a long text that cell_string can make use of, at most 131076 bytes, so a
// caller need not provide more. The result is a view into the caller's bytes and lasts no longer
// than they do.
std::string_view cell_string_source(std::string_view text) {
  // Every character cell_string takes is at most four bytes and counts at least
  // once, and it looks at most six bytes ahead of where it stands.
  constexpr std::size_t READ = 4 * CELL_TEXT_LIMIT + 8;
  return text.substr(0, READ);
}

// Days since the file format's day zero, with the time of day as the fraction: 18:00 is 64800 of
// 86400 seconds, or 0.75. A year of 0 means that there is a time but no date.
double serial_date_time(const Date& date, const TimeOfDay& time) {
  int year = date.year;
  int month = date.month;
  int day = date.day;
  if (year == 0) {
    // A time of day alone counts from the day before the first day.
    year = 1899;
    month = 12;
    day = 31;
  }
  double seconds = time.hour * 3600 + time.minute * 60 + (time.second + time.microsecond / 1e6);
  double fraction = seconds / (24 * 60 * 60.0);
  if (year == 1899 && month == 12 && day == 31) return fraction;
  // Day 0 of January 1900 is another way to write day zero, so it too gives the fraction alone.
  if (year == 1900 && month == 1 && day == 0) return fraction;
  // The file format counts a 29 February 1900 that never was.
  if (year == 1900 && month == 2 && day == 29) return 60 + fraction;

  // February is raised to 29 for a leap year. 1900 is not one by the rule below, so the day it has
  // in the file format is handled apart.
  int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (leap) month_days[1] = 29;
  int range = year - 1900;
  long days = day;
  for (int i = 0; i < month - 1; ++i) days += month_days[i];
  // Adds the leap days since 1900: every fourth year, less the centuries, plus each century
  // divisible by 400. Adding 300 makes that last term step up in 2000, where the sum is 25 - 1 + 1
  // = 25.
  days += range * 365L + range / 4 - range / 100 + (range + 300) / 400;
  // In a leap year the term above already includes this year's 29 February, which the month
  // lengths count as well. Taking one off leaves 1 January 2000 at 36525.
  if (leap) days -= 1;
  // Leaves number 60 to the 29 February 1900: 28 February 1900 stays 59, 1 March 1900 moves from
  // 60 to 61, and 1 January 2000 ends at 36526.
  if (days > 59) days += 1;
  return static_cast<double>(days) + fraction;
}

// ---------------------------------------------------------------- sheets

SheetWriter::SheetWriter(ZipStream& entry, const SheetLayout& layout)
    : entry_(entry), layout_(layout) {
  out_.reserve(FLUSH_SIZE + (1 << 16));
  // The head waits in the buffer with the first rows, so a sheet without any cell still gets a
  // complete part.
  out_ = sheet_head(layout_);
}

// Called from cell_start between two rows, after the finished row has been closed. Clearing the
// string normally keeps its memory for the next rows.
void SheetWriter::flush_if_full() {
  if (out_.size() < FLUSH_SIZE) return;
  entry_.write(out_);
  out_.clear();
}

// Opens a cell and, when the row changes, closes the old row and opens the new one. The c tag is
// left open so that the caller can add a type before closing it. Rows count from 1, as 0 in row_
// means that no row is open.
void SheetWriter::cell_start(std::int64_t row, int column, Style style) {
  if (row != row_) {
    // Rows may be skipped but not revisited, since earlier ones may already have left the buffer.
    // Columns are not checked, so the caller has to give the cells of a row from left to right.
    if (row < row_) throw InvalidValueError("Worksheet rows must be written in order");
    if (row_ != 0) out_ += "</row>";
    flush_if_full();
    row_ = row;
    // The digits are formatted once for each row and reused in the reference of every cell in it.
    row_digits_.clear();
    append_integer(row_digits_, row);
    out_ += "<row r=\"";
    out_ += row_digits_;
    out_ += "\">";
  }
  out_ += "<c r=\"";
  append_column(out_, column);
  out_ += row_digits_;
  out_ += '"';
  // A cell without the s attribute uses style 0, which is None, so plain cells are kept shorter.
  if (style != Style::None) {
    out_ += " s=\"";
    out_ += STYLE_NUMBERS[static_cast<int>(style)];
    out_ += '"';
  }
}

// Writes the text inside the cell itself, so the workbook needs no table of shared strings. Empty
// text becomes a blank cell, which vanishes when it has no style either.
void SheetWriter::text(std::int64_t row, int column, std::string_view text, Style style) {
  if (text.empty()) {
    blank(row, column, style);
    return;
  }
  cell_start(row, column, style);
  out_ += " t=\"inlineStr\"><is><t";
  // Text of at most 32767 bytes cannot have more characters than that. If it also has no special
  // byte, it is copied as it stands, without the two conversions.
  bool plain = text.size() <= CELL_TEXT_LIMIT;
  for (char c : text) plain = plain && !SPECIAL_BYTES[static_cast<unsigned char>(c)];
  std::string_view body = text;
  if (!plain) {
    escaped_.clear();
    // cell_string has to run first: it must see the original underscores and count characters
    // before entities lengthen the text. The escapes it adds contain nothing that append_escaped
    // changes.
    append_escaped(escaped_, cell_string(text));
    // A view into the member escaped_, whose memory is reused from cell to cell; it must be copied
    // to out_ before the next text is written.
    body = escaped_;
  }
  // Leading or trailing blanks, tabs and line feeds would be dropped without this.
  auto blank_like = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  if (!body.empty() && (blank_like(body.front()) || blank_like(body.back()))) {
    out_ += " xml:space=\"preserve\"";
  }
  out_ += '>';
  out_ += body;
  out_ += "</t></is></c>";
}

// Carries no type attribute, as a number is the default type of a cell.
void SheetWriter::number(std::int64_t row, int column, double value, Style style) {
  cell_start(row, column, style);
  out_ += "><v>";
  append_number(out_, value);
  out_ += "</v></c>";
}

void SheetWriter::boolean(std::int64_t row, int column, bool value, Style style) {
  cell_start(row, column, style);
  out_ += value ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>";
}

// An unstyled blank would show nothing, so it is left out altogether and does not even open its
// row.
void SheetWriter::blank(std::int64_t row, int column, Style style) {
  if (style == Style::None) return;
  cell_start(row, column, style);
  out_ += "/>";
}

void SheetWriter::date_time(std::int64_t row, int column, const Date& date, const TimeOfDay& time,
                            Style style) {
  // Stored as a plain number, so the cell reads as a date only if the style has a date or time
  // format. Without one, 1 January 2000 would show as 36526.
  number(row, column, serial_date_time(date, time), style);
}

// Closes the open row, adds the tail and passes on what is left in the buffer. It has to run
// before the zip entry is closed, and no cell may follow it.
void SheetWriter::finish() {
  if (row_ != 0) out_ += "</row>";
  row_ = 0;
  out_ += sheet_tail(layout_);
  entry_.write(out_);
  out_.clear();
}

// ---------------------------------------------------------------- workbook

Workbook::Workbook(ByteSink sink, std::vector<SheetLayout> sheets)
    : sheets_(std::move(sheets)), zip_(std::make_unique<ZipWriter>(std::move(sink))) {
  // These parts need nothing from the cells, so they are written at once. The worksheets follow
  // later, because their entries are filled while the cells arrive.
  zip_->add("[Content_Types].xml", content_types(sheets_));
  zip_->add("_rels/.rels", package_relationships());
  zip_->add("docProps/app.xml", application_properties(sheets_));
  zip_->add("docProps/core.xml", core_properties());
  zip_->add("xl/workbook.xml", workbook_part(sheets_));
  zip_->add("xl/_rels/workbook.xml.rels", workbook_relationships(sheets_));
  zip_->add("xl/styles.xml", std::string(XML_DECLARATION) + STYLES);
  // Has no XML_DECLARATION in front, since the literal begins with one; a second would make the
  // XML invalid.
  zip_->add("xl/theme/theme1.xml", THEME);
}

Workbook::~Workbook() = default;

// Moves on to the sheet at index, counted from 0, and returns its writer. Asking for the current
// sheet again gives the same writer. The reference ends when a later sheet is asked for or the
// workbook is finished.
SheetWriter& Workbook::sheet(std::size_t index) {
  // next_sheet_ is the number of sheets begun, so the current one has index next_sheet_ - 1. With
  // three begun, index 2 is still open, while 0 and 1 are refused.
  if (index >= sheets_.size() || index + 1 < next_sheet_) {
    throw InvalidValueError("Worksheets must be written once each, in order");
  }
  // Sheets that the caller passes over are opened and closed as empty ones, since the workbook
  // part already lists them. Going from 0 to 2 writes sheet 1 on the way.
  while (next_sheet_ <= index) {
    if (sheet_) {
      // The writer's last bytes have to reach the entry before it is closed, and the entry is
      // closed before the next one begins.
      sheet_->finish();
      entry_->close();
    }
    // The writer goes first because it was built on the entry that is about to be replaced.
    sheet_.reset();
    entry_ = std::make_unique<ZipStream>(
        *zip_, "xl/worksheets/sheet" + std::to_string(next_sheet_ + 1) + ".xml");
    sheet_ = std::make_unique<SheetWriter>(*entry_, sheets_[next_sheet_]);
    ++next_sheet_;
  }
  return *sheet_;
}

// Completes the remaining sheets, then the zip. Without this call the last sheet would lack its
// end.
void Workbook::finish() {
  // Sheets the caller left empty still get their part.
  if (!sheets_.empty()) sheet(sheets_.size() - 1);
  // Nothing is open when the workbook has no sheets; the zip is finished all the same.
  if (sheet_) {
    sheet_->finish();
    entry_->close();
  }
  sheet_.reset();
  entry_.reset();
  // A zip's directory stands after its entries, so this comes once the last entry is closed.
  zip_->finish();
}

}  // namespace quellbrook::xlsx
