// A DOCX's theme colours as its text shows them: the colour a run, a
// shading, a border, a list's label or a style names from the theme,
// darkened or lightened as the file says, over the value written beside it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "viewers/rich_text/read/docx/docx_looks.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/color_text.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"

// The parts a case leaves out are empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvik::richtext {
namespace {

// An older scheme (its second dark colour navy), as a sent file may keep.
const std::string kTheme =
    "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Office\"><a:themeElements>"
    "<a:clrScheme name=\"Office\"><a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1>"
    "<a:lt1><a:sysClr val=\"window\" lastClr=\"FFFFFF\"/></a:lt1><a:dk2><a:srgbClr val=\"1F497D\"/></a:dk2>"
    "<a:lt2><a:srgbClr val=\"EEECE1\"/></a:lt2><a:accent1><a:srgbClr val=\"4472C4\"/></a:accent1>"
    "<a:accent2><a:srgbClr val=\"ED7D31\"/></a:accent2></a:clrScheme>"
    "<a:fontScheme name=\"Office\"><a:majorFont><a:latin typeface=\"Cambria\"/></a:majorFont>"
    "<a:minorFont><a:latin typeface=\"Calibri\"/></a:minorFont></a:fontScheme></a:themeElements></a:theme>";

// "words #colour" for each run.
std::string colors(const Document& document) {
  std::string out;
  for (const auto& block : document.body) {
    // This and the std::get below throw on anything but a paragraph or a run, so the helper suits
    // only documents made of plain paragraphs of text.
    for (const auto& item : std::get<Paragraph>(block.content).content) {
      const auto& run = std::get<richtext::Run>(item);
      // The separator goes before each run but the first, across paragraphs too, so paragraph ends
      // don't show in the result.
      out += (out.empty() ? "" : " | ") + run.text + " #" + testing::hexOf(run.style.color);
    }
  }
  return out;
}

// The attributes come as raw text, so that a case can pair any value with any theme name, shade or
// tint, unreadable ones included.
std::string coloredRun(const std::string& color, const std::string& text) {
  return "<w:r><w:rPr><w:color " + color + "/></w:rPr><w:t>" + text + "</w:t></w:r>";
}

TEST(DocxThemeColors, ARunsAndAStylesThemeColourWinOverTheValueBesideIt) {
  orvik::testing::DocxParts parts;
  // The title's colour comes only from its style, which checks that a style's colour goes through
  // the theme as well as a run's own.
  parts.styles =
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/><w:basedOn w:val=\"Normal\"/>"
      "<w:rPr><w:color w:val=\"44546A\" w:themeColor=\"text2\"/></w:rPr></w:style>";
  // Some values beside the names differ from the theme's colour on purpose: 808080 against text2's
  // 1F497D shows which one won. The last two runs name a slot this scheme lacks and a name that
  // doesn't exist, so their written values must remain.
  parts.body =
      "<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr><w:r><w:t>INVOICE</w:t></w:r></w:p>"
      "<w:p>" + coloredRun("w:val=\"808080\" w:themeColor=\"text2\"", "navy") +
      coloredRun("w:val=\"2F5496\" w:themeColor=\"accent1\" w:themeShade=\"BF\"", "darker") +
      coloredRun("w:val=\"B4C6E7\" w:themeColor=\"accent1\" w:themeTint=\"66\"", "lighter") +
      coloredRun("w:val=\"000000\" w:themeColor=\"text1\"", "ink") +
      coloredRun("w:val=\"70AD47\" w:themeColor=\"accent6\"", "not in the scheme") +
      coloredRun("w:val=\"123456\" w:themeColor=\"nothing\" w:themeShade=\"zz\"", "unknown name") + "</w:p>";
  parts.theme = kTheme;
  const ReadResult read = readDocx(orvik::testing::docxFrom(parts));
  ASSERT_EQ(read.status, ReadStatus::ok);
  // "darker" and "lighter" come out as the values written beside them, so they check that the
  // arithmetic agrees with those values; "INVOICE" and "navy" are the ones that prove the theme
  // wins.
  EXPECT_EQ(colors(read.document),
            "INVOICE #1f497d | navy #1f497d | darker #2f5496 | lighter #b4c6e7 | ink #000000 | "
            "not in the scheme #70ad47 | unknown name #123456");

  // Without a theme the values stand.
  parts.theme.clear();
  // The same parts are read again with only the theme gone, so any difference in colour comes from
  // the theme alone.
  const ReadResult plain = readDocx(orvik::testing::docxFrom(parts));
  ASSERT_EQ(plain.status, ReadStatus::ok);
  EXPECT_EQ(colors(plain.document),
            "INVOICE #44546a | navy #808080 | darker #2f5496 | lighter #b4c6e7 | ink #000000 | "
            "not in the scheme #70ad47 | unknown name #123456");
}

// One paragraph of "Text" with `properties`.
std::string paragraphWith(const std::string& properties, const std::string& run = "") {
  // Both arguments are raw markup and may be empty; the property elements are then written with
  // nothing in them.
  return "<w:p><w:pPr>" + properties + "</w:pPr><w:r><w:rPr>" + run + "</w:rPr><w:t>Text</w:t></w:r></w:p>";
}

// A table of one cell, in `style` where it names one, its header row's
// look asked for.
std::string tableWith(const std::string& tableProperties, const std::string& cellProperties,
                      const std::string& style = "") {
  // Because w:firstRow is named, the bits in w:val are ignored and the switches left out count as
  // set. The single cell is thus in the first row and first column, with no bands, and a style's
  // header look applies to it.
  return "<w:tbl><w:tblPr>" + (style.empty() ? "" : "<w:tblStyle w:val=\"" + style + "\"/>") +
         "<w:tblLook w:val=\"0020\" w:firstRow=\"1\"/>" + tableProperties +
         "</w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/></w:tblGrid><w:tr><w:tc><w:tcPr>" + cellProperties +
         "</w:tcPr><w:p><w:r><w:t>Cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>";
}

// These helpers return references into the document passed in, which must outlive them. The at()
// calls throw on an empty list instead of reading past its end, so a document that lost its
// content fails the test plainly.
const Paragraph& firstParagraph(const Document& document) { return std::get<Paragraph>(document.body.at(0).content); }
const richtext::Run& firstRun(const Document& document) {
  return std::get<richtext::Run>(firstParagraph(document).content.at(0));
}
// The table must be the first block of the body, as tableWith writes it.
const TableCell& firstCell(const Document& document) {
  return std::get<Table>(document.body.at(0).content).rows.at(0).cells.at(0);
}

// Shadings, borders and labels take the theme's colour the way a run's
// colour does: where the file names one it wins over the value beside it,
// which the writer left at "auto" or at what an older theme made of it;
// without a theme, or naming none the theme holds, the value stands.
TEST(DocxThemeColors, ShadingsBordersLabelsAndTableStylesTakeTheThemesColourOverTheValueBesideIt) {
  using Shown = std::function<std::optional<Color>(const Document&)>;
  // Each of these returns a copy of the colour, so nothing refers to the document once it has been
  // compared.
  const Shown paragraphShading = [](const Document& d) { return firstParagraph(d).style.background; };
  const Shown cellShading = [](const Document& d) { return firstCell(d).shading; };
  // One case is one file read twice, with and without kTheme, and one place in the result where
  // the colour should show.
  struct Case {
    // Printed when a check fails, since the loop below would otherwise not tell which case it was.
    const char* name;
    orvik::testing::DocxParts parts;
    // Picks the one colour under test out of the document that was read.
    Shown shown;
    // The expected colour as hexOf writes it; "none" stands for no colour at all.
    const char* themed;
    const char* plain;  // the same file without its theme
  };
  // One style serves two cases, one looking at the header row's fill and one at the rule below it.
  // The fill's tint of 66 is 102 / 255 = 0.4, so 0.4 of accent1's lightness is kept and the rest
  // raised to white, giving B4C6E7.
  const std::string table =
      "<w:style w:type=\"table\" w:styleId=\"Grid\"><w:name w:val=\"Grid\"/><w:tblStylePr w:type=\"firstRow\">"
      "<w:tcPr><w:tcBorders><w:bottom w:val=\"single\" w:sz=\"8\" w:color=\"auto\" w:themeColor=\"accent2\"/>"
      "</w:tcBorders><w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"auto\" w:themeFill=\"accent1\" "
      "w:themeFillTint=\"66\"/></w:tcPr></w:tblStylePr></w:style>";
  // The pct50 case mixes half ED7D31 with half white: (237 + 255) / 2 = 246, or F6, then BE and 98
  // the same way. Without the theme its "auto" pattern colour acts as black, which gives the grey
  // 808080. Where the value beside the name is "auto" the plain result is "none"; where it is a
  // real colour that colour comes back. The last case expects the same colour twice, since accent6
  // is not in the scheme.
  const Case cases[] = {
      {"a paragraph's fill left at auto",
       {.body = paragraphWith("<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"auto\" w:themeFill=\"accent1\"/>")},
       paragraphShading, "4472c4", "none"},
      {"a paragraph's fill darkened, the value beside it stale",
       {.body = paragraphWith("<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"FFFFFF\" w:themeFill=\"accent1\" "
                              "w:themeFillShade=\"BF\"/>")},
       paragraphShading, "2f5496", "ffffff"},
      {"a paragraph's pattern in a theme's colour over white",
       {.body = paragraphWith("<w:shd w:val=\"pct50\" w:color=\"auto\" w:themeColor=\"accent2\" w:fill=\"FFFFFF\"/>")},
       paragraphShading, "f6be98", "808080"},
      {"a paragraph style's fill",
       {.body = paragraphWith("<w:pStyle w:val=\"Note\"/>"),
        .styles = "<w:style w:type=\"paragraph\" w:styleId=\"Note\"><w:pPr><w:shd w:val=\"clear\" w:fill=\"auto\" "
                  "w:themeFill=\"background2\"/></w:pPr></w:style>"},
       paragraphShading, "eeece1", "none"},
      {"a run's shading",
       {.body = paragraphWith("", "<w:shd w:val=\"clear\" w:fill=\"auto\" w:themeFill=\"accent2\"/>")},
       [](const Document& d) { return firstRun(d).style.background; }, "ed7d31", "none"},
      {"a run's underline",
       {.body = paragraphWith("", "<w:u w:val=\"single\" w:color=\"FF0000\" w:themeColor=\"accent1\"/>")},
       [](const Document& d) { return firstRun(d).style.underlineColor; }, "4472c4", "ff0000"},
      {"a paragraph's border lightened",
       {.body = paragraphWith("<w:pBdr><w:top w:val=\"single\" w:sz=\"4\" w:color=\"FF0000\" w:themeColor=\"accent1\" "
                              "w:themeTint=\"66\"/></w:pBdr>")},
       [](const Document& d) { return firstParagraph(d).style.borders.top.color; }, "b4c6e7", "ff0000"},
      {"a cell's fill",
       {.body = tableWith("", "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"auto\" w:themeFill=\"accent1\" "
                              "w:themeFillTint=\"66\"/>")},
       cellShading, "b4c6e7", "none"},
      {"a table's border",
       {.body = tableWith("<w:tblBorders><w:top w:val=\"single\" w:sz=\"4\" w:color=\"000000\" w:themeColor=\"text2\"/>"
                          "</w:tblBorders>", "")},
       [](const Document& d) { return firstCell(d).top.color; }, "1f497d", "000000"},
      {"a cell's border",
       {.body = tableWith("", "<w:tcBorders><w:left w:val=\"single\" w:sz=\"4\" w:color=\"auto\" "
                              "w:themeColor=\"accent2\"/></w:tcBorders>")},
       [](const Document& d) { return firstCell(d).left.color; }, "ed7d31", "none"},
      {"a table style's header row fill", {.body = tableWith("", "", "Grid"), .styles = table}, cellShading,
       "b4c6e7", "none"},
      {"a table style's header row rule", {.body = tableWith("", "", "Grid"), .styles = table},
       [](const Document& d) { return firstCell(d).bottom.color; }, "ed7d31", "none"},
      {"a page's border darkened",
       {.body = paragraphWith(""),
        .sectionProperties = "<w:sectPr><w:pgBorders><w:top w:val=\"single\" w:sz=\"8\" w:color=\"auto\" "
                             "w:themeColor=\"accent1\" w:themeShade=\"BF\"/></w:pgBorders></w:sectPr>"},
       [](const Document& d) { return d.pageBorders.top.color; }, "2f5496", "none"},
      {"a list level's label",
       {.body = paragraphWith("<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>"),
        .numbering = "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/>"
                     "<w:lvlText w:val=\"%1.\"/><w:rPr><w:color w:val=\"FF0000\" w:themeColor=\"accent1\"/></w:rPr>"
                     "</w:lvl></w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"},
       [](const Document& d) { return firstParagraph(d).style.labelColor; }, "4472c4", "ff0000"},
      {"a name the scheme does not hold",
       {.body = paragraphWith("<w:shd w:val=\"clear\" w:fill=\"C00000\" w:themeFill=\"accent6\"/>")},
       paragraphShading, "c00000", "c00000"},
  };
  for (const auto& c : cases) {
    // The cases are const, so the theme is set and cleared on a copy.
    orvik::testing::DocxParts parts = c.parts;
    parts.theme = kTheme;
    const ReadResult themed = readDocx(orvik::testing::docxFrom(parts));
    // A failed read ends the whole test here, as its document would not be worth looking at; a
    // wrong colour below is only noted and the remaining cases still run.
    ASSERT_EQ(themed.status, ReadStatus::ok) << c.name;
    EXPECT_EQ(testing::hexOf(c.shown(themed.document)), c.themed) << c.name;
    // Clearing the theme on the same copy keeps the rest of the two files equal.
    parts.theme.clear();
    const ReadResult plain = readDocx(orvik::testing::docxFrom(parts));
    ASSERT_EQ(plain.status, ReadStatus::ok) << c.name;
    EXPECT_EQ(testing::hexOf(c.shown(plain.document)), c.plain) << c.name;
  }
}

// Darker and lighter keep the hue; the ends of the scale are black and
// white, a grey stays grey.
TEST(DocxThemeColors, ShadesAndTintsWorkOnLightness) {
  // Either share may be left out; std::nullopt means "not given", which differs from 0.
  struct Case {
    Color color;
    std::optional<int> shade, tint;
    const char* shown;
  };
  // Shade 0 takes the lightness to 0 and tint 0 takes it to 1, whatever the colour. The grey
  // 808080 has no saturation, so its channels all equal the lightness: 128 * 128 / 255 is about
  // 64.25, cut to 64, or 40. The last case keeps everything (0xFF for both), so it checks that the
  // way to hue, saturation and lightness and back loses no step.
  const Case cases[] = {
      {{0x44, 0x72, 0xC4}, 0xBF, std::nullopt, "2f5496"}, {{0x44, 0x72, 0xC4}, std::nullopt, 0x66, "b4c6e7"},
      {{0x44, 0x72, 0xC4}, 0, std::nullopt, "000000"},    {{0x44, 0x72, 0xC4}, std::nullopt, 0, "ffffff"},
      {{0x80, 0x80, 0x80}, 0x80, std::nullopt, "404040"}, {{0xED, 0x7D, 0x31}, 0xFF, 0xFF, "ed7d31"},
  };
  // Calls the arithmetic directly, with no file or theme between, so a failure here points to
  // shadedColor itself.
  for (const auto& c : cases) EXPECT_EQ(testing::hexOf(docx::shadedColor(c.color, c.shade, c.tint)), c.shown) << c.shown;
}

}  // namespace
}  // namespace orvik::richtext
