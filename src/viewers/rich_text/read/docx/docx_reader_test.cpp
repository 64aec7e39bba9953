#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/color_text.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"
#include "viewers/rich_text/read/test_support/model_checks.h"
#include "viewers/rich_text/read/test_support/zip_writer.h"

// Cases name only the parts they need; the rest stay empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvik::richtext {
namespace {

using orvik::testing::DocxParts;
using orvik::testing::docxFrom;
using orvik::testing::docxPicture;
using orvik::testing::tinyPng;

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string dumpBlocks(const std::vector<Block>& blocks);

// A run as "«text»" after its look: b i u s, S for a double strike, C and K
// for capitals and small capitals, O E G for outlined, embossed and
// engraved letters, 2 for two lines in one (then its brackets, as ( [ < {),
// @points, #colour, bg#colour, ^ or _ for super- and subscript, 'font',
// ->link.
std::string dumpRun(const Run& run) {
  const RunStyle& s = run.style;
  std::string out;
  if (s.bold) out += "b";
  if (s.italic) out += "i";
  if (s.underline != Underline::none) out += "u";
  if (s.strike) out += "s";
  if (s.doubleStrike) out += "S";
  if (s.capitals) out += "C";
  if (s.smallCapitals) out += "K";
  if (s.outline) out += "O";
  if (s.emboss) out += "E";
  if (s.engrave) out += "G";
  if (s.twoLinesInOne) out += "2";
  if (s.twoLinesBrackets != CombineBrackets::none) out += "_([<{"[int(s.twoLinesBrackets)];
  if (s.points > 0) out += "@" + number(s.points);
  if (s.color) out += "#" + testing::hexOf(*s.color);
  if (s.background) out += "bg#" + testing::hexOf(*s.background);
  if (s.position == VerticalPosition::superscript) out += "^";
  if (s.position == VerticalPosition::subscript) out += "_";
  if (!s.font.empty()) out += "'" + s.font + "'";
  if (!s.link.empty()) out += "->" + s.link.str();
  return out + "«" + run.text + "»";
}

// A paragraph as "P(look){content}", the look listing only what differs
// from plain body text.
std::string dumpParagraph(const Paragraph& p) {
  const ParagraphStyle& s = p.style;
  std::vector<std::string> look;
  if (s.alignment == Alignment::center) look.push_back("center");
  if (s.alignment == Alignment::right) look.push_back("right");
  if (s.alignment == Alignment::justify) look.push_back("justify");
  if (s.rightToLeft) look.push_back("rtl");
  if (s.leftIndent || s.rightIndent || s.firstLineIndent) {
    look.push_back("ind " + number(s.leftIndent) + "/" + number(s.rightIndent) + "/" + number(s.firstLineIndent));
  }
  if (s.spaceBefore || s.spaceAfter) look.push_back("space " + number(s.spaceBefore) + "/" + number(s.spaceAfter));
  if (s.lineMultiple) look.push_back("line x" + number(s.lineMultiple));
  if (s.linePoints) look.push_back(std::string(s.lineExact ? "line =" : "line >=") + number(s.linePoints));
  if (!s.listLabel.empty()) look.push_back("list " + s.listLabel + " " + std::to_string(s.listLevel));
  if (s.outlineLevel >= 0) look.push_back("outline " + std::to_string(s.outlineLevel));
  for (const auto& name : p.bookmarks) look.push_back("#" + name);
  // Tab stops as "tabs 36L 200.R." (alignment L C R D, leader . - _).
  if (!s.tabs.empty()) {
    std::string tabs = "tabs";
    for (const auto& tab : s.tabs) {
      tabs += " " + number(tab.position) + "LCRD"[int(tab.alignment)];
      if (tab.leader != TabLeader::none) tabs += " .-_"[int(tab.leader)];
    }
    look.push_back(tabs);
  }
  std::string out = "P(";
  for (std::size_t i = 0; i < look.size(); ++i) out += (i ? "," : "") + look[i];
  out += "){";
  for (const auto& item : p.content) {
    if (const auto* run = std::get_if<Run>(&item)) {
      out += dumpRun(*run);
    } else if (const auto* picture = std::get_if<Picture>(&item)) {
      static const char* formats[] = {"png", "jpeg", "gif", "bmp"};
      out += std::string("[") + formats[int(picture->format)] + " " + number(picture->widthPoints) + "x" +
             number(picture->heightPoints) + (picture->description.empty() ? "" : " " + picture->description) + "]";
    } else if (const auto* placeholder = std::get_if<Placeholder>(&item)) {
      out += "[" + placeholder->kind + "]";
    }
  }
  return out + "}";
}

std::string dumpBorder(const Border& border) {
  if (border.points == 0) return "-";
  return number(border.points) + (border.color ? "#" + testing::hexOf(*border.color) : "");
}

std::string dumpBlocks(const std::vector<Block>& blocks) {
  std::string out;
  for (const auto& block : blocks) {
    if (!out.empty()) out += " ";
    if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      out += dumpParagraph(*paragraph);
    } else if (std::holds_alternative<PageBreak>(block.content)) {
      out += "---";
    } else if (const auto* table = std::get_if<Table>(&block.content)) {
      // A text box as "B(width){[line … bg#… text]}".
      out += table->textBox ? "B(" : "T(";
      for (std::size_t i = 0; i < table->columnWidths.size(); ++i) {
        out += (i ? "," : "") + number(table->columnWidths[i]);
      }
      out += std::string(table->rightToLeft ? ",rtl" : "");
      if (table->alignment == Alignment::center) out += ",center";
      if (table->alignment == Alignment::right) out += ",right";
      if (table->indent != 0) out += ",ind " + number(table->indent);
      if (table->widthPercent != 0) out += "," + number(table->widthPercent) + "%";
      out += "){";
      for (const auto& row : table->rows) {
        out += row.header ? "H[" : "[";
        for (std::size_t i = 0; i < row.cells.size(); ++i) {
          const TableCell& cell = row.cells[i];
          if (i) out += "|";
          if (cell.columnSpan != 1) out += "span" + std::to_string(cell.columnSpan) + " ";
          if (cell.rowSpan != 1) out += "rows" + std::to_string(cell.rowSpan) + " ";
          if (cell.shading) out += "bg#" + testing::hexOf(*cell.shading) + " ";
          if (table->textBox && cell.top.points > 0) out += "line " + dumpBorder(cell.top) + " ";
          out += dumpBlocks(cell.blocks);
        }
        out += "]";
      }
      out += "}";
    }
  }
  return out;
}

std::string dump(const ReadResult& result) {
  if (result.status != ReadStatus::ok) return "(" + std::string(describe(result.status)) + ")";
  return dumpBlocks(result.document.body);
}

struct Case {
  const char* name;
  DocxParts parts;
  std::string expected;
};

void expectCases(const std::vector<Case>& cases, const Limits& limits = {}) {
  for (const auto& c : cases) EXPECT_EQ(dump(readDocx(docxFrom(c.parts), limits)), c.expected) << c.name;
}

std::string paragraph(const std::string& properties, const std::string& text) {
  return "<w:p><w:pPr>" + properties + "</w:pPr><w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

std::string styled(const std::string& style, const std::string& text) {
  return paragraph("<w:pStyle w:val=\"" + style + "\"/>", text);
}

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(DocxReader, ALetterShowsEverythingItHoldsInPlace) {
  const ReadResult result = readDocx(orvik::testing::letterDocx());
  ASSERT_EQ(result.status, ReadStatus::ok);
  const Document& d = result.document;
  const std::string body = dumpBlocks(d.body);
  const std::vector<std::string> expected = {
      "P(space 12/6,line x1.07917,outline 0){b@18#1f3864'Liberation Serif'«A letter to the team»}",
      "«Dear team, this is a »@11#ff0000'Liberation Serif'«red»@11'Liberation Serif'« word and a »"
      "u@11#0563c1'Liberation Serif'->https://example.org/letters«link»@11'Liberation Serif'«.»"
      "@11^'Liberation Serif'«1»}",
      "P(ind 36/0/-18,space 0/8,line x1.07917,list 1. 0){@11'Liberation Serif'«First point»}",
      "P(ind 72/0/-18,space 0/8,line x1.07917,list a) 1){@11'Liberation Serif'«A detail»}",
      "list b) 1){@11'Liberation Serif'«Another detail»}",
      "list 2. 0){@11'Liberation Serif'«Second point»}",
      "list 1. 0){@11'Liberation Serif'«A new list»}",
      "T(100,100,100){[rows2 bg#d9e2f3 P(space 0/8,line x1.07917){@11'Liberation Serif'«Merged»}|",
      "«Cell C1»}][P(space 0/8,line x1.07917){@11'Liberation Serif'«Cell B2»}|",
      "P(center,space 0/8,line x1.07917){[png 48x48 A red square]}",
      "P(center,space 0/8,line x1.07917){@11'Liberation Serif'«A centred paragraph»}",
      "P(right,space 0/8,line x1.07917){@11'Liberation Serif'«A right-aligned paragraph»}",
      "P(rtl,space 0/8,line x1.07917){@11'Liberation Serif'«שלום לצוות, זהו מכתב.»}",
      "«你好，团队。这是一封信。»",
  };
  for (const auto& piece : expected) EXPECT_NE(body.find(piece), std::string::npos) << piece << "\nin " << body;
  ASSERT_EQ(d.notes.size(), 1u);
  EXPECT_EQ(dumpBlocks(d.notes[0]), "P(space 0/8,line x1.07917){@11^'Liberation Serif'«1»@11'Liberation Serif'« Signed at "
                                    "the office.»}");
  EXPECT_EQ(dumpBlocks(d.header),
            "P(right,space 0/8,line x1.07917){@11'Liberation Serif'«Orvik Letters · Confidential»}");
  EXPECT_EQ(dumpBlocks(d.footer), "P(center,space 0/8,line x1.07917){@11'Liberation Serif'«Page footer»}");
  // The merged cell's row below holds only its other two cells, and the
  // table's borders come from its style.
  const auto* table = std::get_if<Table>(&d.body[7].content);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->rows.size(), 2u);
  EXPECT_EQ(table->rows[0].cells.size(), 3u);
  EXPECT_EQ(table->rows[1].cells.size(), 2u);
  EXPECT_EQ(dumpBorder(table->rows[0].cells[0].top), "0.5#000000");
  EXPECT_EQ(dumpBorder(table->rows[1].cells[1].right), "0.5#000000");
  // The picture keeps the file's bytes.
  const auto* picture = std::get_if<Paragraph>(&d.body[8].content);
  ASSERT_NE(picture, nullptr);
  ASSERT_EQ(picture->content.size(), 1u);
  EXPECT_EQ(*std::get<Picture>(picture->content[0]).bytes, tinyPng());
}

TEST(DocxReader, ParagraphsTakeTheirLookFromDefaultsTheStyleChainAndThemselves) {
  const std::string chain =
      "<w:style w:type=\"paragraph\" w:styleId=\"Base\"><w:rPr><w:rFonts w:ascii=\"Serif\"/><w:sz w:val=\"20\"/>"
      "</w:rPr><w:pPr><w:spacing w:after=\"120\"/></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/><w:basedOn w:val=\"Base\"/>"
      "<w:rPr><w:b/><w:sz w:val=\"32\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"berschrift2\"><w:name w:val=\"heading 2\"/>"
      "<w:rPr><w:i/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"A\"><w:basedOn w:val=\"B\"/><w:rPr><w:b/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"B\"><w:basedOn w:val=\"A\"/><w:rPr><w:i/></w:rPr></w:style>"
      "<w:style w:type=\"character\" w:styleId=\"Strong\"><w:rPr><w:b/><w:color w:val=\"00AA00\"/></w:rPr></w:style>";
  std::string deep = "<w:style w:type=\"paragraph\" w:styleId=\"S0\"><w:rPr><w:b/></w:rPr></w:style>";
  for (int i = 1; i <= 40; ++i) {
    deep += "<w:style w:type=\"paragraph\" w:styleId=\"S" + std::to_string(i) + "\"><w:basedOn w:val=\"S" +
            std::to_string(i - 1) + "\"/></w:style>";
  }
  const std::vector<Case> cases = {
      {"a heading from its style, on top of the style it is based on",
       {.body = styled("Heading1", "Title"), .styles = chain}, "P(space 0/6,outline 0){b@16'Serif'«Title»}"},
      {"a heading style under another id is known by its name",
       {.body = styled("berschrift2", "Sub"), .styles = chain}, "P(outline 1){i«Sub»}"},
      {"a named heading the file does not define looks like one",
       {.body = styled("Heading2", "Sub") + styled("Title", "Big"), .styles = chain},
       "P(space 2/0,outline 1){b@13#2f5496«Sub»} P(space 12/0){@28«Big»}"},
      {"built-in headings without any styles part", {.body = styled("Heading3", "x")},
       "P(space 2/0,outline 2){b@12#2f5496«x»}"},
      {"a style chain that closes on itself is cut", {.body = styled("A", "loop"), .styles = chain},
       "P(){bi«loop»}"},
      {"a chain longer than the bound stops there", {.body = styled("S40", "deep"), .styles = deep}, "P(){«deep»}"},
      {"a chain within the bound reaches its root", {.body = styled("S20", "near"), .styles = deep}, "P(){b«near»}"},
      {"document defaults and the default paragraph style",
       {.body = paragraph("", "text"),
        .styles = "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"24\"/></w:rPr></w:rPrDefault><w:pPrDefault>"
                  "<w:pPr><w:spacing w:after=\"200\"/></w:pPr></w:pPrDefault></w:docDefaults>"
                  "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:rPr><w:i/></w:rPr></w:style>"},
       "P(space 0/10){i@12«text»}"},
      {"a character style over the paragraph's, the run's own over both",
       {.body = "<w:p><w:pPr><w:pStyle w:val=\"Base\"/></w:pPr><w:r><w:rPr><w:rStyle w:val=\"Strong\"/></w:rPr>"
                "<w:t>strong</w:t></w:r><w:r><w:rPr><w:rStyle w:val=\"Strong\"/><w:b w:val=\"0\"/><w:sz w:val=\"40\"/>"
                "</w:rPr><w:t>own</w:t></w:r></w:p>",
        .styles = chain},
       "P(space 0/6){b@10#00aa00'Serif'«strong»@20#00aa00'Serif'«own»}"},
      {"fonts of the theme",
       {.body = styled("Heading1", "big") + paragraph("", "small") +
                "<w:p><w:r><w:rPr><w:rFonts w:asciiTheme=\"minorBidi\" w:ascii=\"Named\"/></w:rPr><w:t>x</w:t></w:r>"
                "<w:r><w:rPr><w:rFonts w:asciiTheme=\"majorUnknown\" w:ascii=\"Named\"/></w:rPr><w:t>y</w:t></w:r></w:p>",
        .styles = "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme=\"minorHAnsi\" w:hAnsiTheme=\"minorHAnsi\"/>"
                  "</w:rPr></w:rPrDefault></w:docDefaults><w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:rPr>"
                  "<w:rFonts w:asciiTheme=\"majorHAnsi\"/></w:rPr></w:style>",
        .theme = "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:themeElements>"
                 "<a:fontScheme><a:majorFont><a:latin typeface=\"Heading Sans\"/><a:cs typeface=\"\"/></a:majorFont>"
                 "<a:minorFont><a:latin typeface=\"Body Serif\"/><a:cs typeface=\"Body Bidi\"/></a:minorFont>"
                 "</a:fontScheme></a:themeElements></a:theme>"},
       "P(){'Heading Sans'«big»} P(){'Body Serif'«small»} P(){'Body Bidi'«x»'Named'«y»}"},
      {"an unknown style is plain text", {.body = styled("Nowhere", "x"), .styles = chain}, "P(){«x»}"},
      {"styles that do not read leave the text as it is",
       {.body = styled("Heading1", "x"), .styles = "<w:style w:styleId=\"Heading1\"><w:rPr></w:style>"},
       "P(space 12/0,outline 0){b@16#2f5496«x»}"},
  };
  expectCases(cases);
}

// Between two paragraphs the larger of the first's space after and the
// second's space before is the gap, as word processors lay out a file that
// does not ask for the sum (the converters' files do not); two paragraphs of
// one style that ask for contextual spacing have none between them; a
// display formula alone in its paragraph is centred unless it says otherwise.
TEST(DocxReader, ParagraphsShareTheirSpacingAndDisplayFormulasAreCentred) {
  const std::string bodyText =
      "<w:style w:type=\"paragraph\" w:styleId=\"BodyText\"><w:pPr><w:spacing w:before=\"180\" w:after=\"180\"/>"
      "</w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\"><w:pPr><w:spacing w:before=\"120\" w:after=\"240\"/>"
      "<w:contextualSpacing/></w:pPr></w:style>";
  const std::string two = styled("BodyText", "one") + styled("BodyText", "two");
  const std::string sums = "<w:compat><w:doNotUseHTMLParagraphAutoSpacing/></w:compat>";
  const std::string formula = "<m:oMathPara><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></m:oMathPara>";
  const std::vector<Case> cases = {
      {"the larger spacing of two is the gap", {.body = two, .styles = bodyText},
       "P(space 9/9){«one»} P(space 0/9){«two»}"},
      {"a larger space before keeps what the one after does not give",
       {.body = paragraph("<w:spacing w:after=\"100\"/>", "one") + paragraph("<w:spacing w:before=\"300\"/>", "two")},
       "P(space 0/5){«one»} P(space 10/0){«two»}"},
      {"a file that asks for the sum keeps both", {.body = two, .styles = bodyText, .settings = sums},
       "P(space 9/9){«one»} P(space 9/9){«two»}"},
      {"contextual spacing between paragraphs of its style",
       {.body = styled("ListParagraph", "a") + styled("ListParagraph", "b") + styled("BodyText", "c"),
        .styles = bodyText, .settings = sums},
       "P(space 6/0){«a»} P(space 0/12){«b»} P(space 9/9){«c»}"},
      {"a table between paragraphs shares nothing",
       {.body = paragraph("<w:spacing w:after=\"200\"/>", "one") +
                "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>" +
                paragraph("<w:spacing w:before=\"200\"/>", "two")},
       "P(space 0/10){«one»} T(){[P(){«cell»}]} P(space 10/0){«two»}"},
      {"a display formula alone is centred", {.body = "<w:p>" + formula + "</w:p>"}, "P(center){«x»}"},
      {"a display formula where it says", {.body = "<w:p><m:oMathPara><m:oMathParaPr><m:jc m:val=\"right\"/>"
                                                "</m:oMathParaPr><m:oMath><m:r><m:t>y</m:t></m:r></m:oMath></m:oMathPara></w:p>"},
       "P(right){«y»}"},
      {"a formula in a line of text stays in it",
       {.body = "<w:p><w:r><w:t>so </w:t></w:r><m:oMath><m:r><m:t>x</m:t></m:r></m:oMath></w:p>"},
       "P(){«so x»}"},
  };
  expectCases(cases);
}

// A paragraph's borders come from its style and itself, side by side:
// line, width in eighths of a point, colour and space in points.
TEST(DocxReader, ParagraphBordersComeFromTheStyleAndTheParagraph) {
  DocxParts parts;
  parts.styles = "<w:style w:type=\"paragraph\" w:styleId=\"Name\"><w:pPr><w:pBdr><w:bottom w:val=\"single\" "
                 "w:sz=\"12\" w:space=\"1\" w:color=\"2E74B5\"/><w:left w:val=\"dotted\" w:sz=\"4\"/></w:pBdr>"
                 "</w:pPr></w:style>";
  parts.body = "<w:p><w:pPr><w:pStyle w:val=\"Name\"/><w:pBdr><w:left w:val=\"nil\"/><w:between w:val=\"double\" "
               "w:sz=\"8\" w:space=\"4\"/><w:top w:val=\"dashed\" w:sz=\"999\" w:space=\"999\"/></w:pBdr></w:pPr>"
               "<w:r><w:t>Ann</w:t></w:r></w:p>";
  const ReadResult result = readDocx(docxFrom(parts));
  ASSERT_EQ(result.status, ReadStatus::ok);
  const auto& borders = std::get<Paragraph>(result.document.body.at(0).content).style.borders;
  EXPECT_EQ(borders.bottom, (Border{1.5, Color{0x2e, 0x74, 0xb5}, LineStyle::single, 1}));
  EXPECT_EQ(borders.left, Border{});
  EXPECT_EQ(borders.between, (Border{1, std::nullopt, LineStyle::doubled, 4}));
  // Out of bounds: as wide and as far from the text as the format allows.
  EXPECT_EQ(borders.top, (Border{12, std::nullopt, LineStyle::dashed, 31}));
  EXPECT_EQ(borders.right, Border{});
}

// Tab stops come from the defaults, the style chain, the list level and the
// paragraph, each able to clear one set below it; the text column's width
// comes from the last section's page.
TEST(DocxReader, TabStopsAddUpAlongTheStyleChainAndTheTextColumnIsThePagesLessItsMargins) {
  const auto tab = [](const std::string& kind, int twips, const std::string& leader = "") {
    return "<w:tab w:val=\"" + kind + "\" w:pos=\"" + std::to_string(twips) + "\"" +
           (leader.empty() ? "" : " w:leader=\"" + leader + "\"") + "/>";
  };
  const std::string styles =
      "<w:docDefaults><w:pPrDefault><w:pPr><w:tabs>" + tab("left", 360) + "</w:tabs></w:pPr></w:pPrDefault></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Footer\"><w:pPr><w:tabs>" + tab("center", 4680) + tab("right", 9360) +
      "</w:tabs></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Prices\"><w:basedOn w:val=\"Footer\"/><w:pPr><w:tabs>" +
      tab("clear", 4680) + tab("right", 8000, "dot") + "</w:tabs></w:pPr></w:style>";
  const std::vector<Case> cases = {
      {"a footer's centre and right stops, after the defaults' own",
       {.body = styled("Footer", "a\tb\tc"), .styles = styles}, "P(tabs 18L 234C 468R){«a\tb\tc»}"},
      {"a style clears its base's stop and adds a dotted one",
       {.body = styled("Prices", "Tea\t2.50"), .styles = styles}, "P(tabs 18L 400R. 468R){«Tea\t2.50»}"},
      {"the paragraph's own: decimal, hyphens and a line; a bar tab stops nothing",
       {.body = paragraph("<w:tabs>" + tab("decimal", 2880, "hyphen") + tab("end", 1440, "underscore") + tab("bar", 720) +
                          tab("start", -200) + "</w:tabs>", "x")},
       "P(tabs 0L 72R_ 144D-){«x»}"},
      {"a paragraph clears its style's stop", {.body = paragraph("<w:pStyle w:val=\"Footer\"/><w:tabs>" + tab("clear", 9360) +
                                               "</w:tabs>", "x"), .styles = styles},
       "P(tabs 18L 234C){«x»}"},
      {"no more stops than the bound",
       {.body = paragraph("<w:tabs>" + [&] {
          std::string many;
          for (int i = 1; i <= 200; ++i) many += tab("left", i * 20);
          return many;
        }() + "</w:tabs>", "x")},
       "P(tabs " + [] {
         std::string stops;
         for (int i = 1; i <= 64; ++i) stops += (i > 1 ? " " : "") + std::to_string(i) + "L";
         return stops;
       }() + "){«x»}"},
  };
  expectCases(cases);
  DocxParts page{.body = paragraph("", "x")};
  page.sectionProperties = "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:left=\"1134\" w:right=\"1134\"/></w:sectPr>";
  EXPECT_DOUBLE_EQ(readDocx(docxFrom(page)).document.textWidth, (11906 - 2268) / 20.0);
  EXPECT_DOUBLE_EQ(readDocx(docxFrom({.body = paragraph("", "x")})).document.textWidth, 0);
}

TEST(DocxReader, CapitalsAndSmallCapitalsComeFromRunsAndStylesKeepingTheLettersAsWritten) {
  const std::string styles =
      "<w:style w:type=\"paragraph\" w:styleId=\"Head\"><w:rPr><w:caps/></w:rPr></w:style>";
  expectCases({
      {"from the run", {.body = "<w:p><w:r><w:rPr><w:smallCaps/></w:rPr><w:t>Lindqvist</w:t></w:r></w:p>"}, "P(){K«Lindqvist»}"},
      {"from the style, and off in the run",
       {.body = styled("Head", "Profile") + "<w:p><w:pPr><w:pStyle w:val=\"Head\"/></w:pPr><w:r><w:rPr><w:caps w:val=\"0\"/>"
                "</w:rPr><w:t>x</w:t></w:r></w:p>", .styles = styles},
       "P(){C«Profile»} P(){«x»}"},
  });
}

// Hollow, raised and pressed-in letters are toggles as bold is: on with
// no value or a true one, off with a false one, from the style chain and
// the run over it.
TEST(DocxReader, OutlinedEmbossedAndEngravedLettersComeFromRunsAndStyles) {
  const auto run = [](const std::string& properties, const std::string& text) {
    return "<w:r><w:rPr>" + properties + "</w:rPr><w:t>" + text + "</w:t></w:r>";
  };
  const std::string styles =
      "<w:style w:type=\"paragraph\" w:styleId=\"Hollow\"><w:rPr><w:outline/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Raised\"><w:basedOn w:val=\"Hollow\"/>"
      "<w:rPr><w:outline w:val=\"false\"/><w:emboss w:val=\"1\"/></w:rPr></w:style>"
      "<w:style w:type=\"character\" w:styleId=\"Pressed\"><w:rPr><w:imprint w:val=\"true\"/></w:rPr></w:style>";
  expectCases({
      {"from the run, and off again",
       {.body = "<w:p>" + run("<w:outline/>", "a") + run("<w:emboss/>", "b") + run("<w:imprint/>", "c") +
                run("<w:outline w:val=\"0\"/><w:emboss w:val=\"off\"/><w:imprint w:val=\"false\"/>", "d") +
                run("<w:outline/><w:emboss/>", "e") + "</w:p>"},
       "P(){O«a»E«b»G«c»«d»OE«e»}"},
      {"from a paragraph style, its chain, a character style, and off in the run",
       {.body = styled("Hollow", "a") + styled("Raised", "b") +
                "<w:p><w:pPr><w:pStyle w:val=\"Hollow\"/></w:pPr>" + run("<w:rStyle w:val=\"Pressed\"/>", "c") +
                run("<w:outline w:val=\"0\"/>", "d") + "</w:p>",
        .styles = styles},
       "P(){O«a»} P(){E«b»} P(){OG«c»«d»}"},
  });
}

// Two lines in one are on where w:eastAsianLayout combines (1, true, on),
// their brackets of the kinds it names, from the style chain and the run
// over it; the text stays the run's, whole.
TEST(DocxReader, TwoLinesInOneComeFromRunsAndStylesWithTheirBrackets) {
  const auto run = [](const std::string& layout, const std::string& text) {
    return "<w:r><w:rPr><w:eastAsianLayout w:id=\"1\" " + layout + "/></w:rPr><w:t>" + text + "</w:t></w:r>";
  };
  const std::string styles =
      "<w:style w:type=\"paragraph\" w:styleId=\"Paired\"><w:rPr><w:eastAsianLayout w:id=\"2\" "
      "w:combine=\"1\" w:combineBrackets=\"square\"/></w:rPr></w:style>"
      "<w:style w:type=\"character\" w:styleId=\"Curly\"><w:rPr><w:eastAsianLayout w:id=\"3\" "
      "w:combine=\"on\" w:combineBrackets=\"curly\"/></w:rPr></w:style>";
  expectCases({
      {"from the run, each kind of bracket, and off",
       {.body = "<w:p>" + run("w:combine=\"1\"", "ab") + run("w:combine=\"true\" w:combineBrackets=\"round\"", "cd") +
                run("w:combine=\"on\" w:combineBrackets=\"angle\"", "ef") +
                run("w:combine=\"1\" w:combineBrackets=\"none\"", "gh") +
                run("w:combine=\"0\" w:combineBrackets=\"round\"", "ij") + run("w:vert=\"1\"", "kl") + "</w:p>"},
       "P(){2«ab»2(«cd»2<«ef»2«gh»(«ij»«kl»}"},
      {"from a paragraph style, a character style, and off in the run",
       {.body = styled("Paired", "東京大阪") + "<w:p><w:pPr><w:pStyle w:val=\"Paired\"/></w:pPr>" +
                "<w:r><w:rPr><w:rStyle w:val=\"Curly\"/></w:rPr><w:t>ab</w:t></w:r>" +
                run("w:combine=\"false\"", "cd") + "</w:p>",
        .styles = styles},
       "P(){2[«東京大阪»} P(){2{«ab»«cd»}"},
  });
}

TEST(DocxReader, ParagraphAndRunPropertiesAreReadAsTheFileGivesThem) {
  const std::vector<Case> cases = {
      {"alignment",
       {.body = paragraph("<w:jc w:val=\"start\"/>", "a") + paragraph("<w:jc w:val=\"center\"/>", "b") +
                paragraph("<w:jc w:val=\"end\"/>", "c") + paragraph("<w:jc w:val=\"both\"/>", "d") +
                paragraph("<w:jc w:val=\"distribute\"/>", "e") + paragraph("<w:jc w:val=\"right\"/>", "f")},
       "P(){«a»} P(center){«b»} P(right){«c»} P(justify){«d»} P(justify){«e»} P(right){«f»}"},
      {"right to left", {.body = paragraph("<w:bidi/><w:jc w:val=\"left\"/>", "שלום")}, "P(rtl){«שלום»}"},
      {"indents",
       {.body = paragraph("<w:ind w:left=\"720\" w:right=\"360\" w:firstLine=\"240\"/>", "a") +
                paragraph("<w:ind w:start=\"1440\" w:end=\"20\" w:hanging=\"360\"/>", "b")},
       "P(ind 36/18/12){«a»} P(ind 72/1/-18){«b»}"},
      {"spacing and lines",
       {.body = paragraph("<w:spacing w:before=\"120\" w:after=\"240\" w:line=\"360\" w:lineRule=\"auto\"/>", "a") +
                paragraph("<w:spacing w:line=\"300\" w:lineRule=\"exact\"/>", "b") +
                paragraph("<w:spacing w:line=\"280\" w:lineRule=\"atLeast\"/>", "c")},
       "P(space 6/12,line x1.5){«a»} P(line =15){«b»} P(line >=14){«c»}"},
      {"outline levels", {.body = paragraph("<w:outlineLvl w:val=\"2\"/>", "a") + paragraph("<w:outlineLvl w:val=\"9\"/>", "b")},
       "P(outline 2){«a»} P(){«b»}"},
      {"run looks",
       {.body = "<w:p><w:r><w:rPr><w:rFonts w:ascii=\"Arial\" w:cs=\"David\"/><w:color w:val=\"FF0000\"/><w:strike/>"
                "</w:rPr><w:t>a</w:t></w:r><w:r><w:rPr><w:color w:val=\"auto\"/><w:dstrike/><w:highlight w:val=\"yellow\"/>"
                "<w:vertAlign w:val=\"superscript\"/></w:rPr><w:t>b</w:t></w:r><w:r><w:rPr><w:shd w:val=\"clear\" "
                "w:fill=\"00FF00\"/><w:vertAlign w:val=\"subscript\"/><w:caps/></w:rPr><w:t>c</w:t></w:r><w:r><w:rPr>"
                "<w:vanish/></w:rPr><w:t>hidden</w:t></w:r><w:r><w:rPr><w:color w:val=\"zz\"/><w:sz w:val=\"-4\"/>"
                "</w:rPr><w:t>d</w:t></w:r></w:p>"},
       "P(){s#ff0000'Arial'«a»Sbg#ffff00^«b»Cbg#00ff00_«c»«d»}"},
      {"breaks, tabs, symbols and page breaks, one where two meet",
       {.body = "<w:p><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:tab/><w:noBreakHyphen/><w:sym w:font=\"Symbol\" "
                "w:char=\"F0B7\"/><w:sym w:font=\"Symbol\" w:char=\"F061\"/><w:sym w:font=\"Wingdings\" "
                "w:char=\"F0FC\"/><w:sym w:font=\"Arial\" w:char=\"00A9\"/></w:r><w:r><w:br w:type=\"page\"/></w:r></w:p><w:p><w:pPr><w:pageBreakBefore/></w:pPr>"
                "<w:r><w:t>c</w:t></w:r></w:p>"},
       "P(){«a\nb\t\u2011•α✓©»} --- P(){«c»}"},
      {"control characters, C1 included, never reach the text",
       {.body = paragraph("", "a\xc2\x85" "b&#x1;c\xc2\x9f" "d")}, "P(){«abcd»}"},
  };
  expectCases(cases);
}

TEST(DocxReader, ListsAreNumberedByTheirLevelsFormatsStartsAndRestarts) {
  auto level = [](int l, const std::string& format, const std::string& text, int start = 1) {
    return "<w:lvl w:ilvl=\"" + std::to_string(l) + "\"><w:start w:val=\"" + std::to_string(start) +
           "\"/><w:numFmt w:val=\"" + format + "\"/><w:lvlText w:val=\"" + text + "\"/></w:lvl>";
  };
  auto item = [](int numId, int l, const std::string& text = "x") {
    return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(l) + "\"/><w:numId w:val=\"" +
           std::to_string(numId) + "\"/></w:numPr></w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
  };
  const std::string numbering =
      "<w:abstractNum w:abstractNumId=\"0\">" + level(0, "decimal", "%1.") + level(1, "lowerLetter", "%1.%2)") +
      level(2, "lowerRoman", "(%3)") + "</w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"1\">" + level(0, "upperLetter", "%1.", 25) + level(1, "upperRoman", "%2") +
      "</w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"2\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"\xef\x82\xb7\"/>"
      "<w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl>" + level(1, "bullet", "o") +
      "</w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
      "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"0\"/></w:num>"
      "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"0\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"1\"/>"
      "</w:lvlOverride></w:num>"
      "<w:num w:numId=\"4\"><w:abstractNumId w:val=\"1\"/></w:num>"
      "<w:num w:numId=\"5\"><w:abstractNumId w:val=\"2\"/></w:num>"
      "<w:num w:numId=\"6\"><w:abstractNumId w:val=\"0\"/><w:lvlOverride w:ilvl=\"0\">" + level(0, "decimal", "Step %1:", 7) +
      "</w:lvlOverride></w:num>";
  auto labels = [](const std::string& dumped) {
    std::string out;
    for (std::size_t at = dumped.find("list "); at != std::string::npos; at = dumped.find("list ", at + 1)) {
      const auto end = dumped.find_first_of(",)", dumped.find(' ', at + 5) + 1);
      out += (out.empty() ? "" : " ") + dumped.substr(at + 5, end - at - 5);
    }
    return out;
  };
  struct ListCase {
    const char* name;
    std::string body;
    std::string labels;
  };
  const std::vector<ListCase> cases = {
      {"levels count on and a deeper level starts again under each item",
       item(1, 0) + item(1, 1) + item(1, 1) + item(1, 2) + item(1, 0) + item(1, 1),
       "1. 0 1.a) 1 1.b) 1 (i) 2 2. 0 2.a) 1"},
      {"lists of one abstract list count on together", item(1, 0) + item(2, 0) + item(1, 0), "1. 0 2. 0 3. 0"},
      {"a list that restarts counts from its start", item(1, 0) + item(1, 0) + item(3, 0) + item(3, 0),
       "1. 0 2. 0 1. 0 2. 0"},
      {"letters from a start past z, roman capitals", item(4, 0) + item(4, 0) + item(4, 0) + item(4, 1),
       "Y. 0 Z. 0 AA. 0 I 1"},
      {"bullets with the symbol font's character shown as it looks", item(5, 0) + item(5, 1), "• 0 o 1"},
      {"a level given anew by the list", item(6, 0) + item(6, 0), "Step 7: 0 Step 8: 0"},
      {"no list, an unknown list, a level past the bound",
       item(0, 0) + item(99, 0) + item(1, 9) + item(1, 400), ""},
  };
  for (const auto& c : cases) {
    const std::string dumped = dump(readDocx(docxFrom({.body = c.body, .numbering = numbering})));
    EXPECT_EQ(labels(dumped), c.labels) << c.name << "\n" << dumped;
  }
  // Lists named by a paragraph style, and lists whose levels a list style
  // gives.
  const std::string styles =
      "<w:style w:type=\"paragraph\" w:styleId=\"ListBullet\"><w:pPr><w:numPr><w:numId w:val=\"5\"/></w:numPr>"
      "</w:pPr></w:style><w:style w:type=\"numbering\" w:styleId=\"Outline\"><w:pPr><w:numPr><w:numId w:val=\"1\"/>"
      "</w:numPr></w:pPr></w:style>";
  const std::string linked = numbering +
                             "<w:abstractNum w:abstractNumId=\"9\"><w:numStyleLink w:val=\"Outline\"/></w:abstractNum>"
                             "<w:num w:numId=\"9\"><w:abstractNumId w:val=\"9\"/></w:num>";
  EXPECT_EQ(labels(dump(readDocx(docxFrom({.body = "<w:p><w:pPr><w:pStyle w:val=\"ListBullet\"/></w:pPr><w:r><w:t>x"
                                                   "</w:t></w:r></w:p>" + item(9, 0) + item(9, 1),
                                           .styles = styles,
                                           .numbering = linked})))),
            "• 0 1. 0 1.a) 1");

  // The level's indents sit under the paragraph's own.
  EXPECT_EQ(dump(readDocx(docxFrom(
                {.body = item(5, 0) + "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"5\"/></w:numPr>"
                                      "<w:ind w:left=\"360\"/></w:pPr><w:r><w:t>y</w:t></w:r></w:p>",
                 .numbering = numbering}))),
            "P(ind 36/0/-18,list • 0){«x»} P(ind 18/0/-18,list • 0){«y»}");
}

// Where a table sits across the text column, and how much of it it takes.
TEST(DocxReader, TablesKeepTheirAlignmentIndentAndShareOfThePage) {
  const std::string row = "<w:tr><w:tc><w:p><w:r><w:t>x</w:t></w:r></w:p></w:tc></w:tr>";
  const auto table = [&](const std::string& properties) { return "<w:tbl><w:tblPr>" + properties + "</w:tblPr>" + row + "</w:tbl>"; };
  expectCases({
      {"centred", {.body = table("<w:jc w:val=\"center\"/>")}, "T(,center){[P(){«x»}]}"},
      {"at the end edge", {.body = table("<w:jc w:val=\"end\"/>")}, "T(,right){[P(){«x»}]}"},
      {"indented", {.body = table("<w:tblInd w:w=\"720\" w:type=\"dxa\"/>")}, "T(,ind 36){[P(){«x»}]}"},
      {"a share in fiftieths of a percent", {.body = table("<w:tblW w:w=\"5000\" w:type=\"pct\"/>")}, "T(,100%){[P(){«x»}]}"},
      {"a share written out", {.body = table("<w:tblW w:w=\"75%\" w:type=\"pct\"/>")}, "T(,75%){[P(){«x»}]}"},
      {"no more than all of it, and automatic widths are none",
       {.body = table("<w:tblW w:w=\"99999\" w:type=\"pct\"/>") + table("<w:tblW w:w=\"0\" w:type=\"auto\"/><w:tblInd w:w=\"-200\" w:type=\"dxa\"/>")},
       "T(,100%){[P(){«x»}]} T(){[P(){«x»}]}"},
  });
}

TEST(DocxReader, TablesKeepTheirGridSpansMergesBordersAndShading) {
  auto cell = [](const std::string& text, const std::string& properties = "") {
    return "<w:tc><w:tcPr>" + properties + "</w:tcPr><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:tc>";
  };
  const std::string grid = "<w:tblGrid><w:gridCol w:w=\"1440\"/><w:gridCol w:w=\"2880\"/><w:gridCol w:w=\"720\"/></w:tblGrid>";
  const std::vector<Case> cases = {
      {"a 2×3 grid with a cell across two columns",
       {.body = "<w:tbl>" + grid + "<w:tr>" + cell("a", "<w:gridSpan w:val=\"2\"/>") + cell("b") + "</w:tr><w:tr>" +
                cell("c") + cell("d") + cell("e") + "</w:tr></w:tbl>"},
       "T(72,144,36){[span2 P(){«a»}|P(){«b»}][P(){«c»}|P(){«d»}|P(){«e»}]}"},
      {"a cell merged down three rows",
       {.body = "<w:tbl>" + grid + "<w:tr>" + cell("a", "<w:vMerge w:val=\"restart\"/>") + cell("b") + cell("c") +
                "</w:tr><w:tr>" + cell("", "<w:vMerge/>") + cell("d") + cell("e") + "</w:tr><w:tr>" +
                cell("", "<w:vMerge w:val=\"continue\"/>") + cell("f") + cell("g") + "</w:tr></w:tbl>"},
       "T(72,144,36){[rows3 P(){«a»}|P(){«b»}|P(){«c»}][P(){«d»}|P(){«e»}][P(){«f»}|P(){«g»}]}"},
      {"a merge in a later column, and one continuing nothing",
       {.body = "<w:tbl><w:tr>" + cell("a") + cell("b", "<w:vMerge w:val=\"restart\"/>") + "</w:tr><w:tr>" +
                cell("c") + cell("", "<w:vMerge/>") + "</w:tr><w:tr>" + cell("lonely", "<w:vMerge/>") + "</w:tr>" +
                "</w:tbl>"},
       "T(){[P(){«a»}|rows2 P(){«b»}][P(){«c»}][P(){«lonely»}]}"},
      {"shading, a heading row, right to left, a table within a cell",
       {.body = "<w:tbl><w:tblPr><w:bidiVisual/></w:tblPr><w:tr><w:trPr><w:tblHeader/></w:trPr>" +
                cell("h", "<w:shd w:val=\"clear\" w:fill=\"FFEE00\"/>") + "</w:tr><w:tr><w:tc><w:tbl><w:tr>" +
                cell("inner") + "</w:tr></w:tbl><w:p/></w:tc></w:tr></w:tbl><w:p/>"},
       "T(,rtl){H[bg#ffee00 P(){«h»}][T(){[P(){«inner»}]} P(){}]} P(){}"},
      // As converters write a cell's fill, with no margins: the pattern's
      // colour solid over an "auto" fill, or at a share of it.
      {"cells shaded by their pattern's colour, solid or at a share, with no margins",
       {.body = "<w:tbl><w:tblPr><w:tblCellMar><w:left w:w=\"0\" w:type=\"dxa\"/><w:right w:w=\"0\" "
                "w:type=\"dxa\"/></w:tblCellMar></w:tblPr><w:tr>" +
                cell("a", "<w:tcMar><w:top w:w=\"0\" w:type=\"nil\"/></w:tcMar><w:shd w:val=\"solid\" "
                          "w:color=\"D9E2F3\" w:fill=\"auto\"/>") +
                cell("b", "<w:shd w:val=\"pct50\" w:color=\"FF0000\" w:fill=\"FFFFFF\"/>") +
                cell("c", "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"auto\"/>") + "</w:tr></w:tbl>"},
       "T(){[bg#d9e2f3 P(){«a»}|bg#ff8080 P(){«b»}|P(){«c»}]}"},
      {"tables nested past the bound are refused",
       {.body = repeated("<w:tbl><w:tr><w:tc>", 9) + "<w:p/>" + repeated("</w:tc></w:tr></w:tbl>", 9)},
       "(is nested too deeply)"},
  };
  expectCases(cases);

  // Borders: the table's own edges outside, its inside lines between cells,
  // a cell's own over both.
  const std::string bordered =
      "<w:tbl><w:tblPr><w:tblBorders><w:top w:val=\"single\" w:sz=\"8\" w:color=\"FF0000\"/><w:left w:val=\"single\" "
      "w:sz=\"8\"/><w:bottom w:val=\"double\" w:sz=\"16\"/><w:right w:val=\"nil\"/><w:insideH w:val=\"single\" "
      "w:sz=\"2\"/></w:tblBorders></w:tblPr><w:tr>" +
      cell("a") + cell("b", "<w:tcBorders><w:top w:val=\"none\"/><w:end w:val=\"single\" w:sz=\"24\" w:color=\"00FF00\"/></w:tcBorders>") +
      "</w:tr><w:tr>" + cell("c") + cell("d") + "</w:tr></w:tbl>";
  const ReadResult result = readDocx(docxFrom({.body = bordered}));
  ASSERT_EQ(result.status, ReadStatus::ok);
  const auto& rows = std::get<Table>(result.document.body.at(0).content).rows;
  auto edges = [](const TableCell& c) {
    return dumpBorder(c.top) + " " + dumpBorder(c.right) + " " + dumpBorder(c.bottom) + " " + dumpBorder(c.left);
  };
  EXPECT_EQ(edges(rows[0].cells[0]), "1#ff0000 - 0.25 1");
  EXPECT_EQ(edges(rows[0].cells[1]), "- 3#00ff00 0.25 -");
  EXPECT_EQ(edges(rows[1].cells[0]), "0.25 - 2 1");
  EXPECT_EQ(edges(rows[1].cells[1]), "0.25 - 2 -");

  Limits fewCells;
  fewCells.tableCells = 5;
  EXPECT_EQ(dump(readDocx(docxFrom({.body = "<w:tbl><w:tr>" + repeated(cell("x"), 6) + "</w:tr></w:tbl>"}), fewCells)),
            "(is too large)");
}

std::string jpegOf(int width, int height) {
  std::string b = "\xFF\xD8\xFF\xE0";
  b += std::string("\x00\x04\x00\x00", 4);  // an APP0 segment of two bytes' payload
  b += "\xFF\xC0";
  b += std::string("\x00\x11\x08", 3);
  b += char(height >> 8);
  b += char(height & 0xff);
  b += char(width >> 8);
  b += char(width & 0xff);
  b += std::string(12, '\0');
  return b;
}

std::string gifOf(int width, int height) {
  return std::string("GIF89a") + char(width & 0xff) + char(width >> 8) + char(height & 0xff) + char(height >> 8) +
         std::string(10, '\0');
}

std::string bmpOf(int width, int height) {
  std::string b = "BM" + std::string(16, '\0');
  for (int value : {width, height}) {
    for (int i = 0; i < 4; ++i) b += char((unsigned(value) >> (8 * i)) & 0xff);
  }
  return b + std::string(30, '\0');
}

std::string pngOf(unsigned width, unsigned height) {
  std::string b = tinyPng();
  for (int i = 0; i < 4; ++i) {
    b[std::size_t(16 + i)] = char((width >> (8 * (3 - i))) & 0xff);
    b[std::size_t(20 + i)] = char((height >> (8 * (3 - i))) & 0xff);
  }
  return b;
}

// A cell's place for its text, its margins and its direction: from the
// cell over the table over the table's style over word processors' own
// (a little room at either side, none above or below); "nil" is none. A
// table's style gives its paragraphs their spacing before their own style,
// and the borders keep their dashes.
TEST(DocxReader, CellsKeepTheirAlignmentMarginsDirectionAndTheTableStylesLook) {
  DocxParts parts;
  parts.styles =
      "<w:docDefaults><w:pPrDefault><w:pPr><w:spacing w:after=\"160\" w:line=\"259\" w:lineRule=\"auto\"/></w:pPr>"
      "</w:pPrDefault></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
      "<w:style w:type=\"table\" w:styleId=\"Grid\"><w:name w:val=\"Table Grid\"/>"
      "<w:pPr><w:spacing w:after=\"0\" w:line=\"240\" w:lineRule=\"auto\"/></w:pPr>"
      "<w:tblPr><w:tblCellMar><w:top w:w=\"40\" w:type=\"dxa\"/><w:left w:w=\"100\" w:type=\"dxa\"/></w:tblCellMar>"
      "<w:tblBorders><w:top w:val=\"dashed\" w:sz=\"8\"/></w:tblBorders></w:tblPr></w:style>";
  const auto cell = [](const std::string& properties, const std::string& text) {
    return "<w:tc><w:tcPr>" + properties + "</w:tcPr><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:tc>";
  };
  parts.body =
      "<w:tbl><w:tblPr><w:tblStyle w:val=\"Grid\"/><w:tblCellMar><w:right w:w=\"340\" w:type=\"dxa\"/></w:tblCellMar>"
      "</w:tblPr><w:tr>" +
      cell("<w:vMerge w:val=\"restart\"/><w:vAlign w:val=\"center\"/>", "centred") +
      cell("<w:textDirection w:val=\"btLr\"/><w:tcMar><w:left w:w=\"0\" w:type=\"nil\"/></w:tcMar>", "Complaints") +
      "</w:tr><w:tr>" + cell("<w:vMerge/>", "") + cell("<w:vAlign w:val=\"bottom\"/><w:textDirection w:val=\"tbRl\"/>", "low") +
      "</w:tr></w:tbl><w:p><w:r><w:t>after</w:t></w:r></w:p>";
  const ReadResult result = readDocx(docxFrom(parts));
  ASSERT_EQ(result.status, ReadStatus::ok);
  ASSERT_EQ(result.document.body.size(), 2u);
  const auto& table = std::get<Table>(result.document.body[0].content);
  ASSERT_EQ(table.rows.size(), 2u);
  const TableCell& merged = table.rows[0].cells.at(0);
  const TableCell& turned = table.rows[0].cells.at(1);
  const TableCell& low = table.rows[1].cells.at(0);
  EXPECT_EQ(merged.rowSpan, 2);
  EXPECT_EQ(merged.alignment, CellAlignment::center);
  EXPECT_EQ(merged.flow, TextFlow::across);
  EXPECT_EQ(turned.alignment, CellAlignment::top);
  EXPECT_EQ(turned.flow, TextFlow::upwards);
  EXPECT_EQ(low.alignment, CellAlignment::bottom);
  EXPECT_EQ(low.flow, TextFlow::downwards);
  // Top from the style, left from it but for the cell's "nil", right from
  // the table, bottom the word processors' own.
  EXPECT_EQ(merged.margins, (CellMargins{2, 0, 5, 17}));
  EXPECT_EQ(turned.margins, (CellMargins{2, 0, 0, 17}));
  EXPECT_EQ(merged.top.line, LineStyle::dashed);
  EXPECT_EQ(dumpParagraph(std::get<Paragraph>(merged.blocks.at(0).content)), "P(line x1){«centred»}");
  EXPECT_EQ(dumpParagraph(std::get<Paragraph>(result.document.body[1].content)), "P(space 0/8,line x1.07917){«after»}");
  // A table without a style or margins of its own.
  const ReadResult plain = readDocx(docxFrom({.body = "<w:tbl><w:tr>" + cell("", "x") + "</w:tr></w:tbl>"}));
  ASSERT_EQ(plain.status, ReadStatus::ok);
  EXPECT_EQ(std::get<Table>(plain.document.body.at(0).content).rows.at(0).cells.at(0).margins,
            (CellMargins{0, 0, 5.4, 5.4}));
}

// A table in a named style takes the style's conditional looks where its
// "w:tblLook" asks for them, laid as word processors lay them: the whole
// table's fill, then column and row bands (counted past a header row and
// first column, in bands as many rows as the style or table says), then
// the first and last columns, the first and last rows, then the corner
// cells. A cell's own fill and a run's own look stay over them. Each cell
// reads as its text's look, "=" its fill, "v" the points of its bottom
// rule and "^=" for a double rule above it.
TEST(DocxReader, ATablesStyleGivesItsHeaderRowFirstColumnBandsAndTotalRowTheirLooks) {
  const auto condition = [](const char* type, const std::string& run, const std::string& cell) {
    return std::string("<w:tblStylePr w:type=\"") + type + "\"><w:rPr>" + run + "</w:rPr><w:tcPr>" + cell +
           "</w:tcPr></w:tblStylePr>";
  };
  const auto fill = [](const char* hex) { return std::string("<w:shd w:val=\"clear\" w:fill=\"") + hex + "\"/>"; };
  const std::string styles =
      "<w:style w:type=\"table\" w:styleId=\"LightGrid\"><w:name w:val=\"Light Grid\"/>"
      "<w:tblPr><w:tblStyleRowBandSize w:val=\"1\"/><w:tblStyleColBandSize w:val=\"1\"/></w:tblPr>"
      "<w:tcPr>" + fill("FAFAFA") + "</w:tcPr>" +
      condition("firstRow", "<w:b/>",
                fill("4F81BD") + "<w:tcBorders><w:bottom w:val=\"single\" w:sz=\"18\"/></w:tcBorders>") +
      condition("lastRow", "<w:b/>",
                fill("C0C0C0") + "<w:tcBorders><w:top w:val=\"double\" w:sz=\"6\"/></w:tcBorders>") +
      condition("firstCol", "<w:b/>", "") + condition("lastCol", "<w:i/>", "") +
      condition("band1Vert", "", fill("EEEEEE")) + condition("band1Horz", "", fill("D3DFEE")) +
      condition("nwCell", "", fill("FFFFFF")) + "</w:style>";
  // b2 has a fill of its own; c1's run says it is not bold.
  const auto table = [](const std::string& properties) {
    std::string rows;
    for (const char* row : {"1", "2", "3", "4"}) {
      rows += "<w:tr>";
      for (const char* column : {"a", "b", "c"}) {
        const std::string name = std::string(column) + row;
        rows += "<w:tc><w:tcPr>" +
                std::string(name == "b2" ? "<w:shd w:val=\"clear\" w:fill=\"FF0000\"/>" : "") +
                "</w:tcPr><w:p><w:r>" + (name == "c1" ? "<w:rPr><w:b w:val=\"0\"/></w:rPr>" : "") + "<w:t>" + name +
                "</w:t></w:r></w:p></w:tc>";
      }
      rows += "</w:tr>";
    }
    return "<w:tbl><w:tblPr><w:tblStyle w:val=\"LightGrid\"/>" + properties +
           "</w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/>"
           "</w:tblGrid>" + rows + "</w:tbl><w:p/>";
  };
  const auto cellLook = [](const TableCell& cell) {
    std::string out;
    const auto& paragraph = std::get<Paragraph>(cell.blocks.at(0).content);
    const auto& run = std::get<richtext::Run>(paragraph.content.at(0));
    if (run.style.bold) out += "b";
    if (run.style.italic) out += "i";
    out += "=" + (cell.shading ? testing::hexOf(*cell.shading) : std::string("."));
    if (cell.bottom.points > 0) out += " v" + number(cell.bottom.points);
    if (cell.top.line == LineStyle::doubled && cell.top.points > 0) out += " ^=";
    return out;
  };
  struct Case {
    const char* name;
    std::string properties;
    std::vector<std::string> rows;
  };
  // Word processors' own look when a table names none: header row, first
  // column and row bands.
  const std::vector<std::string> usual = {
      "b=ffffff v2.25|b=4f81bd v2.25|=4f81bd v2.25", "b=d3dfee|=ff0000|=d3dfee", "b=fafafa|=fafafa|=fafafa",
      "b=d3dfee|=d3dfee|=d3dfee"};
  const std::vector<Case> cases = {
      {"the usual look as bits", "<w:tblLook w:val=\"04A0\"/>", usual},
      {"no look named", "", usual},
      {"last row, last column and column bands, named",
       "<w:tblLook w:firstRow=\"1\" w:lastRow=\"1\" w:firstColumn=\"0\" w:lastColumn=\"1\" w:noHBand=\"1\" "
       "w:noVBand=\"0\"/>",
       {"b=4f81bd v2.25|b=4f81bd v2.25|i=4f81bd v2.25", "=eeeeee|=ff0000|i=fafafa", "=eeeeee|=fafafa|i=fafafa",
        "b=c0c0c0 ^=|b=c0c0c0 ^=|bi=c0c0c0 ^="}},
      {"none of them", "<w:tblLook w:val=\"0600\"/>",
       {"=fafafa|=fafafa|=fafafa", "=fafafa|=ff0000|=fafafa", "=fafafa|=fafafa|=fafafa", "=fafafa|=fafafa|=fafafa"}},
      {"bands of two rows, the table's own", "<w:tblStyleRowBandSize w:val=\"2\"/><w:tblLook w:val=\"04A0\"/>",
       {"b=ffffff v2.25|b=4f81bd v2.25|=4f81bd v2.25", "b=d3dfee|=ff0000|=d3dfee", "b=d3dfee|=d3dfee|=d3dfee",
        "b=fafafa|=fafafa|=fafafa"}},
  };
  for (const auto& c : cases) {
    const ReadResult result = readDocx(docxFrom({.body = table(c.properties), .styles = styles}));
    ASSERT_EQ(result.status, ReadStatus::ok) << c.name;
    const auto& read = std::get<Table>(result.document.body.at(0).content);
    ASSERT_EQ(read.rows.size(), 4u) << c.name;
    for (std::size_t r = 0; r < 4; ++r) {
      std::string row;
      for (const auto& cell : read.rows[r].cells) row += (row.empty() ? "" : "|") + cellLook(cell);
      EXPECT_EQ(row, c.rows[r]) << c.name << ", row " << r + 1;
    }
  }
}

// A link to a bookmark the read document holds nowhere (never set, or set
// only in an alternative the reader did not take) is its text, joined to
// its neighbours; a link to a bookmark it holds, in a cell or a note, stays.
TEST(DocxReader, ALinkToABookmarkTheDocumentDoesNotHoldIsPlainText) {
  const std::string alternative =
      "<w:p><mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
      "<mc:Choice Requires=\"w\"><w:r><w:t>choice</w:t></w:r></mc:Choice>"
      "<mc:Fallback><w:bookmarkStart w:id=\"1\" w:name=\"alt\"/><w:r><w:t>fallback</w:t></w:r></mc:Fallback>"
      "</mc:AlternateContent></w:p>";
  const auto link = [](const std::string& anchor, const std::string& text) {
    return "<w:hyperlink w:anchor=\"" + anchor + "\"><w:r><w:t>" + text + "</w:t></w:r></w:hyperlink>";
  };
  const auto reference = [](const std::string& instruction, const std::string& text) {
    return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>" + instruction +
           "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>" + text +
           "</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  };
  struct Case {
    const char* name;
    DocxParts parts;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"a bookmark never set",
       {.body = "<w:p><w:r><w:t>see </w:t></w:r>" + link("nowhere", "there") + "<w:r><w:t>.</w:t></w:r></w:p>"},
       "P(){«see there.»}"},
      {"a bookmark set only in the alternative not taken",
       {.body = alternative + "<w:p>" + link("alt", "to alt") + "</w:p>"}, "P(){«choice»} P(){«to alt»}"},
      {"a cross-reference to a bookmark never set",
       {.body = "<w:p>" + reference(" REF missing \\h ", "page 3") + "</w:p>"}, "P(){«page 3»}"},
      {"bookmarks in a cell and before a paragraph are held",
       {.body = "<w:p>" + link("cell", "to cell") + reference(" PAGEREF later \\h ", "4") +
                "</w:p><w:tbl><w:tr><w:tc><w:p><w:bookmarkStart w:id=\"2\" w:name=\"cell\"/><w:r><w:t>x</w:t></w:r>"
                "</w:p></w:tc></w:tr></w:tbl><w:bookmarkStart w:id=\"3\" w:name=\"later\"/><w:p><w:r><w:t>y</w:t>"
                "</w:r></w:p>"},
       "P(){->#cell«to cell»->#later«4»} T(){[P(#cell){«x»}]} P(#later){«y»}"},
  };
  for (const auto& c : cases) {
    const ReadResult result = readDocx(docxFrom(c.parts));
    ASSERT_EQ(result.status, ReadStatus::ok) << c.name;
    EXPECT_EQ(dumpBlocks(result.document.body), c.body) << c.name;
  }
}

// The entries of a table of contents link to their headings but show as
// the contents styles say, not as links; a link outside it is one.
TEST(DocxReader, AContentsFieldsEntriesAreLinksWithTheLookOfTheirText) {
  const std::string body =
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> TOC \\o \"1-3\" "
      "\\h \\z \\u </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>"
      "<w:hyperlink w:anchor=\"_Toc1\"><w:r><w:t>Definitions</w:t></w:r></w:hyperlink></w:p>"
      "<w:p><w:hyperlink w:anchor=\"_Toc2\"><w:r><w:t>Payment</w:t></w:r></w:hyperlink>"
      "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>"
      "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"_Toc1\"/><w:bookmarkStart w:id=\"2\" w:name=\"_Toc2\"/>"
      "<w:hyperlink w:anchor=\"_Toc1\"><w:r><w:t>See definitions</w:t></w:r></w:hyperlink></w:p>";
  const ReadResult result = readDocx(docxFrom({.body = body}));
  ASSERT_EQ(result.status, ReadStatus::ok);
  ASSERT_EQ(result.document.body.size(), 3u);
  std::vector<std::pair<std::string, bool>> links;
  for (const auto& block : result.document.body) {
    for (const auto& item : std::get<Paragraph>(block.content).content) {
      const auto& run = std::get<::orvik::richtext::Run>(item);
      EXPECT_FALSE(run.style.link.empty()) << run.text;
      links.emplace_back(run.text, run.style.plainLink);
    }
  }
  EXPECT_EQ(links, (std::vector<std::pair<std::string, bool>>{{"Definitions", true}, {"Payment", true}, {"See definitions", false}}));
}

TEST(DocxReader, PicturesAreKeptAndWhatCannotBeDrawnLeavesAPlaceholder) {
  const std::string emf = std::string("\x01\0\0\0", 4) + std::string(36, '\0') + " EMF" + std::string(40, '\0');
  const std::string wmf = std::string("\xD7\xCD\xC6\x9A", 4) + std::string(40, '\0');
  const std::vector<std::pair<std::string, std::string>> media = {
      {"a.png", tinyPng()},       {"b.jpeg", jpegOf(640, 480)}, {"c.gif", gifOf(10, 20)},
      {"d.bmp", bmpOf(30, -40)},  {"e.emf", emf},               {"f.wmf", wmf},
      {"g.bin", "not a picture"}, {"h.png", pngOf(100000, 100000)}};
  auto in = [](const std::string& runs) { return "<w:p>" + runs + "</w:p>"; };
  const std::vector<Case> cases = {
      {"kept formats, at their shown size",
       {.body = in(docxPicture("a.png", 20, 10, "alt") + docxPicture("b.jpeg", 64, 48) + docxPicture("c.gif", 1, 2) +
                   docxPicture("d.bmp", 3, 4)),
        .media = media},
       "P(){[png 20x10 alt][jpeg 64x48][gif 1x2][bmp 3x4]}"},
      {"metafiles, unknown bytes, pictures past the pixel bound, a missing part",
       {.body = in(docxPicture("e.emf", 1, 1) + docxPicture("f.wmf", 1, 1) + docxPicture("g.bin", 1, 1) +
                   docxPicture("h.png", 1, 1) + docxPicture("nowhere", 1, 1)),
        .media = media},
       "P(){[EMF picture][WMF picture][Picture][Picture][Picture]}"},
      {"an older reader's picture, sized by its style",
       {.body = in("<w:r><w:pict><v:shape style=\"width:1in;height:36pt\"><v:imagedata r:id=\"rIda.png\"/></v:shape>"
                   "</w:pict></w:r>"),
        .media = media},
       "P(){[png 72x36]}"},
      {"a chart whose part is not there, a formula read as text, embedded objects",
       {.body = in("<w:r><w:drawing><wp:inline><wp:extent cx=\"1\" cy=\"1\"/><a:graphic><a:graphicData><c:chart "
                   "r:id=\"rId9\"/></a:graphicData></a:graphic></wp:inline></w:drawing></w:r><m:oMathPara><m:oMath><m:r>"
                   "<m:t>x=1</m:t></m:r></m:oMath></m:oMathPara><w:r><w:object><v:shape><v:imagedata r:id=\"rIde.emf\"/>"
                   "</v:shape><o:OLEObject r:id=\"rId8\"/></w:object><w:t>after</w:t></w:r>"),
        .media = media},
       "P(){[Chart]«x=1»[Embedded object]«after»}"},
      {"a text box shows its paragraphs after the one it sits in, and the run goes on in its own look",
       {.body = in("<w:r><w:rPr><w:sz w:val=\"40\"/></w:rPr><w:t>before</w:t><mc:AlternateContent><mc:Choice "
                   "Requires=\"wps\"><w:drawing><wp:anchor><wp:extent cx=\"1\" cy=\"1\"/><a:graphic><a:graphicData>"
                   "<wps:wsp><wps:txbx><w:txbxContent><w:p><w:r><w:rPr><w:sz w:val=\"16\"/></w:rPr><w:t>boxed</w:t>"
                   "</w:r></w:p></w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing>"
                   "</mc:Choice><mc:Fallback><w:pict><v:textbox><w:txbxContent><w:p><w:r><w:t>boxed</w:t></w:r></w:p>"
                   "</w:txbxContent></v:textbox></w:pict></mc:Fallback></mc:AlternateContent><w:t>after</w:t></w:r>")},
       "P(){@20«beforeafter»} B(7.87402e-05){[P(){@8«boxed»}]}"},
      {"a shape with nothing the viewer draws",
       {.body = in("<w:r><w:pict><v:rect style=\"width:10pt\"/></w:pict></w:r>")}, "P(){[Picture]}"},
  };
  expectCases(cases);

  // One picture shown twice keeps one copy of its bytes.
  const ReadResult twice = readDocx(
      docxFrom({.body = in(docxPicture("a.png", 1, 1) + docxPicture("a.png", 1, 1)), .media = media}));
  ASSERT_EQ(twice.status, ReadStatus::ok);
  const auto& content = std::get<Paragraph>(twice.document.body.at(0).content).content;
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(std::get<Picture>(content[0]).bytes.get(), std::get<Picture>(content[1]).bytes.get());

  // A picture part is held to the ratio an XML part is: a few KB of file
  // may not inflate into megabytes of picture. The same picture without
  // its padding of zeros is kept.
  const std::string padded = tinyPng() + std::string(std::size_t(4) << 20, '\0');
  const std::string packed = docxFrom({.body = in(docxPicture("a.png", 20, 10)), .media = {{"a.png", padded}}});
  ASSERT_LT(packed.size() * Limits{}.zipRatio, padded.size());
  EXPECT_EQ(dump(readDocx(packed)), "P(){[Picture]}");
  EXPECT_EQ(dump(readDocx(docxFrom({.body = in(docxPicture("a.png", 20, 10)), .media = {{"a.png", tinyPng()}}}))),
            "P(){[png 20x10]}");

  Limits fewPictures;
  fewPictures.pictures = 1;
  EXPECT_EQ(dump(readDocx(docxFrom({.body = in(docxPicture("a.png", 1, 1) + docxPicture("c.gif", 1, 1)),
                                    .media = media}),
                          fewPictures)),
            "(is too large)");
}

TEST(DocxReader, LinksNotesHeaderAndFooterAreShown) {
  const std::string notes =
      "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
      "<w:footnote w:id=\"4\"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t xml:space=\"preserve\"> Four.</w:t></w:r></w:p>"
      "</w:footnote><w:footnote w:id=\"2\"><w:tbl><w:tr><w:tc><w:p><w:r><w:t>two</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "</w:footnote>";
  const std::string endnotes = "<w:endnote w:id=\"1\"><w:p><w:r><w:t>End.</w:t></w:r></w:p></w:endnote>";
  const std::string body =
      "<w:p><w:hyperlink r:id=\"rIdL\"><w:r><w:t>out</w:t></w:r></w:hyperlink><w:hyperlink w:anchor=\"part2\"><w:r>"
      "<w:t>in</w:t></w:r></w:hyperlink><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText "
      "xml:space=\"preserve\"> HYPERLINK \"mailto:a@b.example\" \\o \"tip\"</w:instrText></w:r><w:r><w:fldChar "
      "w:fldCharType=\"separate\"/></w:r><w:r><w:t>mail</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
      "<w:fldSimple w:instr=\" HYPERLINK \\l &quot;top&quot; \"><w:r><w:t>top</w:t></w:r></w:fldSimple>"
      "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r><w:r><w:fldChar "
      "w:fldCharType=\"separate\"/></w:r><w:r><w:t>7</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>"
      "<w:p><w:bookmarkStart w:id=\"5\" w:name=\"part2\"/><w:bookmarkStart w:id=\"6\" w:name=\"top\"/>"
      "<w:r><w:t>a</w:t></w:r><w:r><w:footnoteReference w:id=\"4\"/></w:r><w:r><w:t>b</w:t></w:r><w:r>"
      "<w:endnoteReference w:id=\"1\"/><w:t>c</w:t></w:r><w:r><w:footnoteReference w:id=\"2\"/><w:footnoteReference "
      "w:id=\"404\"/></w:r></w:p>";
  DocxParts parts{.body = body, .footnotes = notes, .endnotes = endnotes, .header = "<w:p><w:r><w:t>Head</w:t></w:r></w:p>",
                  .footer = "<w:p><w:r><w:t>Foot</w:t></w:r></w:p>"};
  parts.links = {{"rIdL", "https://example.org/x?y=1"}};
  parts.sectionProperties =
      "<w:sectPr><w:headerReference w:type=\"first\" r:id=\"rIdFooter\"/><w:headerReference w:type=\"default\" "
      "r:id=\"rIdHeader\"/><w:footerReference w:type=\"even\" r:id=\"rIdHeader\"/><w:footerReference r:id=\"rIdFooter\"/>"
      "</w:sectPr>";
  const ReadResult result = readDocx(docxFrom(parts));
  ASSERT_EQ(result.status, ReadStatus::ok);
  EXPECT_EQ(dumpBlocks(result.document.body),
            "P(){->https://example.org/x?y=1«out»->#part2«in»->mailto:a@b.example«mail»->#top«top»«7»} "
            "P(#part2,#top){«a»^«1»«b»^«i»«c»^«2»}");
  ASSERT_EQ(result.document.notes.size(), 2u);
  EXPECT_EQ(dumpBlocks(result.document.notes[0]), "P(){^«1»« Four.»}");
  EXPECT_EQ(dumpBlocks(result.document.notes[1]), "P(){^«2»} T(){[P(){«two»}]}");
  // Endnotes apart, after the footnotes, counted on their own.
  ASSERT_EQ(result.document.endnotes.size(), 1u);
  EXPECT_EQ(dumpBlocks(result.document.endnotes[0]), "P(){^«i»«End.»}");

  // Each kind counted as the settings say.
  parts.settings = "<w:footnotePr><w:numFmt w:val=\"lowerLetter\"/></w:footnotePr>"
                   "<w:endnotePr><w:numFmt w:val=\"decimal\"/></w:endnotePr>";
  const ReadResult counted = readDocx(docxFrom(parts));
  ASSERT_EQ(counted.status, ReadStatus::ok);
  EXPECT_EQ(dumpBlocks(counted.document.body).substr(dumpBlocks(counted.document.body).find(" P(")),
            " P(#part2,#top){«a»^«a»«b»^«1»«c»^«b»}");
  ASSERT_EQ(counted.document.endnotes.size(), 1u);
  EXPECT_EQ(dumpBlocks(counted.document.endnotes[0]), "P(){^«1»«End.»}");
  parts.settings.clear();
  EXPECT_EQ(dumpBlocks(result.document.header), "P(){«Head»}");
  EXPECT_EQ(dumpBlocks(result.document.footer), "P(){«Foot»}");

  // Without a default header or footer none is shown.
  parts.sectionProperties = "<w:sectPr><w:headerReference w:type=\"first\" r:id=\"rIdHeader\"/></w:sectPr>";
  const ReadResult firstOnly = readDocx(docxFrom(parts));
  ASSERT_EQ(firstOnly.status, ReadStatus::ok);
  EXPECT_TRUE(firstOnly.document.header.empty());
  EXPECT_TRUE(firstOnly.document.footer.empty());

  Limits fewNotes;
  fewNotes.notes = 1;
  EXPECT_EQ(dump(readDocx(docxFrom(parts), fewNotes)), "(is too large)");
}

TEST(DocxReader, WhatWordProcessorsWriteDifferentlyStillReads) {
  const std::string w = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  struct XmlCase {
    const char* name;
    std::string xml;
    std::string expected;
  };
  const std::vector<XmlCase> cases = {
      {"a byte-order mark before the declaration",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"" + w +
           "\"><w:body><w:p><w:r><w:t>bom</w:t></w:r></w:p></w:body></w:document>",
       "P(){«bom»}"},
      {"text in CDATA",
       "<w:document xmlns:w=\"" + w + "\"><w:body><w:p><w:r><w:t><![CDATA[a <b> & c]]></w:t></w:r></w:p></w:body>"
       "</w:document>",
       "P(){«a <b> & c»}"},
      {"another prefix for the same namespace",
       "<x:document xmlns:x=\"" + w + "\"><x:body><x:p><x:pPr><x:jc x:val=\"center\"/></x:pPr><x:r><x:rPr><x:b/>"
       "</x:rPr><x:t>ns</x:t></x:r></x:p></x:body></x:document>",
       "P(center){b«ns»}"},
      {"the namespace as the default one",
       "<document xmlns=\"" + w + "\" xmlns:q=\"" + w + "\"><body><p><r><rPr><i q:val=\"1\"/></rPr><t>default</t>"
       "</r></p></body></document>",
       "P(){i«default»}"},
      // A run's text reaches the reader in parts (CDATA, text, the text
      // around a comment); its punctuation still goes with the letters
      // after it, as when written in one piece.
      {"a complex-script run's text in parts, the namespace the default one",
       "<document xmlns=\"" + w + "\" xmlns:q=\"" + w + "\"><body><p><r><t>x</t></r><r><rPr><sz q:val=\"20\"/>"
       "<szCs q:val=\"40\"/></rPr><t><![CDATA[1]]>> \u0639\u0631\u0628\u064A</t></r></p></body></document>",
       "P(){«x»@20«1> \u0639\u0631\u0628\u064A»}"},
      {"a complex-script run's text in parts around a comment",
       "<w:document xmlns:w=\"" + w + "\"><w:body><w:p><w:r><w:rPr><w:sz w:val=\"20\"/><w:szCs w:val=\"40\"/>"
       "</w:rPr><w:t>(<!-- -->&gt;\u05D0)</w:t></w:r></w:p></w:body></w:document>",
       "P(){@20«(>\u05D0)»}"},
      {"a prefix rebound to another namespace is not the document's",
       "<w:document xmlns:w=\"" + w + "\"><w:body><w:p><w:r><w:t>kept</w:t></w:r><w:r xmlns:w=\"urn:other\"><w:t>"
       "other</w:t></w:r></w:p></w:body></w:document>",
       "P(){«kept»}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump(readDocumentXml(c.xml)), c.expected) << c.name;
    EXPECT_EQ(dump(readDocx(orvik::testing::zipOf({{"word/document.xml", c.xml}}))), c.expected) << c.name << " (zipped)";
  }

  // Relationships and styles under prefixes of their own read as well.
  const std::string package = orvik::testing::zipOf(
      {{"word/document.xml", "<x:document xmlns:x=\"" + w + "\"><x:body>" +
                                 "<x:p><x:pPr><x:pStyle x:val=\"Big\"/></x:pPr><x:r><x:t>big</x:t></x:r></x:p>"
                                 "</x:body></x:document>"},
       {"word/_rels/document.xml.rels",
        "\xEF\xBB\xBF<?xml version=\"1.0\"?><rel:Relationships "
        "xmlns:rel=\"http://schemas.openxmlformats.org/package/2006/relationships\"><rel:Relationship Id=\"s\" "
        "Type=\"http://purl.oclc.org/ooxml/officeDocument/relationships/styles\" Target=\"/word/looks.xml\"/>"
        "</rel:Relationships>"},
       {"word/looks.xml", "<y:styles xmlns:y=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"><y:style "
                          "y:type=\"paragraph\" y:styleId=\"Big\"><y:rPr><y:sz y:val=\"48\"/></y:rPr></y:style>"
                          "</y:styles>"}});
  EXPECT_EQ(dump(readDocx(package)), "P(){@24«big»}");
}

TEST(DocxReader, TheZipsWholeWorkAndDirectoryAreBounded) {
  const std::string letter = docxFrom({.body = paragraph("", "ok")});
  ASSERT_EQ(dump(readDocx(letter)), "P(){«ok»}");

  // Entries the document never names are skipped, not inflated, however
  // large they inflate.
  const std::string padded = orvik::testing::zipOf(
      {{"word/media/huge.bin", std::string(std::size_t(8) << 20, '\0')},
       {"word/document.xml", orvik::testing::docxPart("document", "<w:body>" + paragraph("", "ok") + "</w:body>")}});
  Limits smallTotal;
  smallTotal.zipTotalBytes = 64 << 10;
  EXPECT_EQ(dump(readDocx(padded, smallTotal)), "P(){«ok»}");

  // What it does inflate counts against one total.
  DocxParts withPicture{.body = "<w:p>" + docxPicture("p.bmp", 1, 1) + "</w:p>"};
  withPicture.media = {{"p.bmp", bmpOf(10, 10) + std::string(100 << 10, '\0')}};
  EXPECT_EQ(dump(readDocx(docxFrom(withPicture), smallTotal)), "(is too large)");
  EXPECT_EQ(dump(readDocx(docxFrom(withPicture))), "P(){[bmp 1x1]}");

  // A directory of more entries than allowed is refused before libarchive
  // keeps a record of each, even when its end record claims fewer.
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 20; ++i) many.emplace_back("f" + std::to_string(i), "");
  many.emplace_back("word/document.xml", orvik::testing::docxPart("document", "<w:body/>"));
  std::string crowded = orvik::testing::zipOf(many, true);
  const std::size_t end = crowded.rfind("PK\x05\x06");
  ASSERT_NE(end, std::string::npos);
  crowded.replace(end + 8, 4, std::string("\x02\0\x02\0", 4));
  Limits fewEntries;
  fewEntries.zipEntries = 10;
  EXPECT_EQ(dump(readDocx(crowded, fewEntries)), "(is too large)");

  // Entries with no central directory after them are no document.
  const std::string headless = letter.substr(0, letter.find("PK\x01\x02"));
  EXPECT_EQ(dump(readDocx(headless)), "(is not of its format)");
}

TEST(DocxReader, PiecesStopExactlyAtTheirBound) {
  Limits limits;
  limits.pieces = 4;  // two paragraphs of one run each
  const std::string two = paragraph("", "a") + paragraph("", "b");
  EXPECT_EQ(dump(readDocx(docxFrom({.body = two}), limits)), "P(){«a»} P(){«b»}");
  EXPECT_EQ(dump(readDocx(docxFrom({.body = two + "<w:p/>"}), limits)), "(is too large)");
  EXPECT_EQ(dump(readDocx(docxFrom({.body = paragraph("", "a") + "<w:p><w:r><w:t>b</w:t></w:r><w:r><w:rPr><w:b/>"
                                               "</w:rPr><w:t>c</w:t></w:r></w:p>"}),
                          limits)),
            "(is too large)");
}

// ---- Hostile files: each built here, each past what the reader once let through.

void putLittle(std::string& bytes, std::size_t at, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[at + std::size_t(i)] = char((value >> (8 * i)) & 0xff);
}
std::string little(std::uint64_t value, int count) {
  std::string out(std::size_t(count), '\0');
  putLittle(out, 0, value, count);
  return out;
}

// A zip's entries and central directory, without its end record, with every
// entry's offset moved by `shift`.
std::pair<std::string, std::string> entriesAndDirectory(const std::string& zip, std::size_t shift) {
  const std::size_t directory = zip.find("PK\x01\x02");
  const std::size_t end = zip.rfind("PK\x05\x06");
  std::string entries = zip.substr(0, directory), central = zip.substr(directory, end - directory);
  for (std::size_t at = 0; at + 46 <= central.size() && central.compare(at, 4, "PK\x01\x02") == 0;) {
    std::uint64_t offset = 0;
    for (int i = 3; i >= 0; --i) offset = (offset << 8) | static_cast<unsigned char>(central[at + 42 + std::size_t(i)]);
    putLittle(central, at + 42, offset + shift, 4);
    const auto field = [&](std::size_t o) {
      return std::size_t(static_cast<unsigned char>(central[at + o])) |
             std::size_t(static_cast<unsigned char>(central[at + o + 1])) << 8;
    };
    at += 46 + field(28) + field(30) + field(32);
  }
  return {entries, central};
}

std::size_t entriesOf(const std::string& zip) {
  std::size_t count = 0;
  for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) ++count;
  return count;
}

// One zip holding two directories: the honest one named by a zip64 record
// whose locator libarchive refuses (it says the zip spans two disks), and a
// decoy named by the 32-bit end record, which libarchive then reads. The
// decoy sits right before the zip64 record, which ends it for libarchive,
// and the end record counts the record and locator into its size, so that
// libarchive, which looks for a directory ending at the end record, finds it.
std::string zipWithDecoy(const std::string& honest, const std::string& decoy) {
  const auto [honestEntries, honestDirectory] = entriesAndDirectory(honest, 0);
  const std::uint64_t honestCount = entriesOf(honest), decoyCount = entriesOf(decoy);
  std::string out = honestEntries + honestDirectory;
  const auto [decoyEntries, decoyDirectory] = entriesAndDirectory(decoy, out.size());
  out += decoyEntries;
  const std::size_t decoyAt = out.size();
  out += decoyDirectory;
  const std::size_t record = out.size();
  out += std::string("PK\x06\x06", 4) + little(44, 8) + little(45, 2) + little(45, 2) + little(0, 4) + little(0, 4) +
         little(honestCount, 8) + little(honestCount, 8) + little(honestDirectory.size(), 8) +
         little(honestEntries.size(), 8);
  out += std::string("PK\x06\x07", 4) + little(0, 4) + little(record, 8) + little(2, 4);
  out += std::string("PK\x05\x06", 4) + little(0, 2) + little(0, 2) + little(decoyCount, 2) + little(decoyCount, 2) +
         little(decoyDirectory.size() + 76, 4) + little(decoyAt, 4) + little(0, 2);
  return out;
}

TEST(DocxReader, ALinkAroundManyRunsAndLongListLabelsAreHeldOnceAndCounted) {
  // One 4 KB address around 2000 runs of alternating looks, and named again
  // by 200 more hyperlinks.
  const std::string address = "https://example.org/" + std::string(4000, 'a');
  const std::string runs = repeated("<w:r><w:rPr><w:b/></w:rPr><w:t>x</w:t></w:r><w:r><w:t>y</w:t></w:r>", 1000);
  DocxParts parts{.body = "<w:p><w:hyperlink r:id=\"rIdL\">" + runs + "</w:hyperlink>" +
                          repeated("<w:hyperlink r:id=\"rIdL\"><w:r><w:t>z</w:t></w:r></w:hyperlink>", 200) + "</w:p>"};
  parts.links = {{"rIdL", address}};
  Limits limits;
  limits.textBytes = 64 << 10;
  const ReadResult linked = readDocx(docxFrom(parts), limits);
  ASSERT_EQ(linked.status, ReadStatus::ok);
  const auto& content = std::get<Paragraph>(linked.document.body.at(0).content).content;
  ASSERT_EQ(content.size(), 2000u);  // the last "y" and the "z"s are one run
  orvik::testing::HeldBytes held;
  EXPECT_LE(held.of(linked.document), limits.textBytes);
  EXPECT_EQ(held.links(), 1u);
  EXPECT_EQ(std::get<richtext::Run>(content.back()).style.link.str(), address);

  // A level text of 32 references, each 64 letters long (the longest
  // number in letters), over empty items each of a list of its own that
  // starts there.
  std::string numbering =
      "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1664\"/><w:numFmt "
      "w:val=\"lowerLetter\"/><w:lvlText w:val=\"" + repeated("%1", 32) + "\"/></w:lvl></w:abstractNum>";
  std::string items;
  for (int list = 1; list <= 40; ++list) {
    numbering += "<w:num w:numId=\"" + std::to_string(list) + "\"><w:abstractNumId w:val=\"0\"/><w:lvlOverride "
                 "w:ilvl=\"0\"><w:startOverride w:val=\"1664\"/></w:lvlOverride></w:num>";
    items += "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"" + std::to_string(list) +
             "\"/></w:numPr></w:pPr></w:p>";
    if (list == 25) {
      const ReadResult few = readDocx(docxFrom({.body = items, .numbering = numbering}), limits);
      ASSERT_EQ(few.status, ReadStatus::ok);
      EXPECT_EQ(std::get<Paragraph>(few.document.body.at(24).content).style.listLabel, repeated(std::string(64, 'z'), 32));
      EXPECT_LE(orvik::testing::heldBytes(few.document), limits.textBytes);
    }
  }
  EXPECT_EQ(dump(readDocx(docxFrom({.body = items, .numbering = numbering}), limits)), "(is too large)");
}

TEST(DocxReader, StylesAndFieldsAreWorkedOutOnceHoweverOftenTheyAreUsed) {
  // A chain of 32 styles used by 2000 paragraphs, a character style by
  // 2000 runs.
  std::string styles = "<w:style w:type=\"paragraph\" w:styleId=\"S0\"><w:rPr><w:b/></w:rPr></w:style>"
                       "<w:style w:type=\"character\" w:styleId=\"C\"><w:rPr><w:i/></w:rPr></w:style>";
  for (int i = 1; i < 32; ++i) {
    styles += "<w:style w:type=\"paragraph\" w:styleId=\"S" + std::to_string(i) + "\"><w:basedOn w:val=\"S" +
              std::to_string(i - 1) + "\"/></w:style>";
  }
  const std::string item = "<w:p><w:pPr><w:pStyle w:val=\"S31\"/></w:pPr><w:r><w:rPr><w:rStyle w:val=\"C\"/></w:rPr>"
                           "<w:t>x</w:t></w:r></w:p>";
  const ReadResult styled = readDocx(docxFrom({.body = repeated(item, 2000), .styles = styles}));
  ASSERT_EQ(styled.status, ReadStatus::ok);
  ASSERT_EQ(styled.document.body.size(), 2000u);
  EXPECT_EQ(dumpBlocks({styled.document.body.back()}), "P(){bi«x»}");
  EXPECT_LE(styled.work.styleResolutions, 2u);

  // A field's 8 KiB instruction is read for its link once, however many
  // results the field claims.
  const std::string field =
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>HYPERLINK \"https://example.org/" +
      std::string(8000, 'a') + "\"</w:instrText></w:r>" +
      repeated("<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>w</w:t></w:r>", 3000) +
      "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
  const ReadResult fields = readDocx(docxFrom({.body = field}));
  ASSERT_EQ(fields.status, ReadStatus::ok);
  EXPECT_EQ(fields.work.fieldParses, 1u);
}

TEST(DocxReader, PicturesFontsAndTablesKeepTheModelsShapeWhateverTheFileSays) {
  // A VML picture's style is bounded as DrawingML's extents are.
  DocxParts vml{.body = "<w:p><w:r><w:pict><v:shape style=\"width:99999in;height:99999in\"><v:imagedata "
                        "r:id=\"rIdp.png\"/></v:shape></w:pict></w:r><w:r><w:pict><v:shape "
                        "style=\"width:2in;height:1in\"><v:imagedata r:id=\"rIdp.png\"/></v:shape></w:pict></w:r></w:p>"};
  vml.media = {{"p.png", tinyPng()}};
  EXPECT_EQ(dump(readDocx(docxFrom(vml))), "P(){[png 20000x20000][png 144x72]}");

  // A font's name keeps no control character, C1 and tab included.
  const ReadResult fonts = readDocx(docxFrom(
      {.body = "<w:p><w:r><w:rPr><w:rFonts w:ascii=\"Ari&#9;al&#10;\xc2\x85 X\xc2\x9b\"/></w:rPr><w:t>a</w:t></w:r></w:p>"}));
  EXPECT_EQ(dump(fonts), "P(){'Arial X'«a»}");

  // A cell merged with the one above over other columns than that one
  // covers is a cell of its own.
  const std::string grid = "<w:tblGrid><w:gridCol w:w=\"1000\"/><w:gridCol w:w=\"1000\"/><w:gridCol w:w=\"1000\"/>"
                           "</w:tblGrid>";
  auto cell = [](const std::string& properties, const std::string& text) {
    return "<w:tc><w:tcPr>" + properties + "</w:tcPr>" + paragraph("", text) + "</w:tc>";
  };
  const std::string table = "<w:tbl>" + grid + "<w:tr>" + cell("<w:gridSpan w:val=\"2\"/><w:vMerge w:val=\"restart\"/>", "a") +
                            cell("", "b") + "</w:tr><w:tr>" + cell("<w:vMerge/>", "") + cell("", "c") + cell("", "d") +
                            "</w:tr><w:tr>" + cell("", "e") + cell("<w:vMerge w:val=\"restart\"/>", "f") + cell("", "g") +
                            "</w:tr><w:tr>" + cell("", "h") + cell("<w:vMerge/>", "") + cell("", "i") + "</w:tr></w:tbl>";
  const ReadResult merged = readDocx(docxFrom({.body = table}));
  ASSERT_EQ(merged.status, ReadStatus::ok);
  EXPECT_TRUE(orvik::testing::cellsWithinGrid(std::get<Table>(merged.document.body.at(0).content))) << dump(merged);
  EXPECT_EQ(dump(merged), "T(50,50,50){[span2 P(){«a»}|P(){«b»}][P(){}|P(){«c»}|P(){«d»}][P(){«e»}|rows2 P(){«f»}|"
                          "P(){«g»}][P(){«h»}|P(){«i»}]}");
}

TEST(DocxReader, TheZipsEntryBoundIsExactAndADecoyDirectoryIsRefused) {
  const std::string letter = docxFrom({.body = paragraph("", "honest")});
  Limits exact;
  exact.zipEntries = entriesOf(letter);
  EXPECT_EQ(dump(readDocx(letter, exact)), "P(){«honest»}");
  exact.zipEntries -= 1;
  EXPECT_EQ(dump(readDocx(letter, exact)), "(is too large)");

  // Two directories that disagree: which one a reader takes decides what
  // it shows, so the file is refused, and one too large is refused before
  // libarchive reads it.
  const std::string decoy = docxFrom({.body = paragraph("", "decoy")});
  EXPECT_EQ(dump(readDocx(zipWithDecoy(letter, decoy))), "(is not of its format)");
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 300; ++i) many.emplace_back("f" + std::to_string(i), "");
  many.emplace_back("word/document.xml", orvik::testing::docxPart("document", "<w:body/>"));
  Limits fewEntries;
  fewEntries.zipEntries = 100;
  EXPECT_EQ(dump(readDocx(zipWithDecoy(letter, orvik::testing::zipOf(many)), fewEntries)), "(is too large)");
  // Even a decoy of the same entries: the directory shown is the one named.
  EXPECT_EQ(dump(readDocx(zipWithDecoy(letter, letter))), "(is not of its format)");
  // A zip64 file whose records both name its one directory reads.
  const auto [entries, directory] = entriesAndDirectory(letter, 0);
  const std::size_t count = entriesOf(letter);
  const std::string zip64 =
      entries + directory + std::string("PK\x06\x06", 4) + little(44, 8) + little(45, 2) + little(45, 2) +
      little(0, 4) + little(0, 4) + little(count, 8) + little(count, 8) + little(directory.size(), 8) +
      little(entries.size(), 8) + std::string("PK\x06\x07", 4) + little(0, 4) +
      little(entries.size() + directory.size(), 8) + little(1, 4) + std::string("PK\x05\x06", 4) + little(0, 2) +
      little(0, 2) + little(count, 2) + little(count, 2) + little(directory.size(), 4) + little(entries.size(), 4) +
      little(0, 2);
  EXPECT_EQ(dump(readDocx(zip64)), "P(){«honest»}");
}

}  // namespace
}  // namespace orvik::richtext

namespace orvik::richtext {
namespace {

std::string textRun(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }

TEST(DocxReader, TrackedChangesShowAsTheTextReadsWithEveryChangeAccepted) {
  const std::string deletedMark = "<w:rPr><w:del w:id=\"9\" w:author=\"A\"/></w:rPr>";
  expectCases({
      {"deleted text is gone and inserted text stays",
       {.body = "<w:p>" + textRun("The term ends on ") + "<w:del w:id=\"1\" w:author=\"A\"><w:r><w:delText>1 May</w:delText>"
                "</w:r></w:del><w:ins w:id=\"2\" w:author=\"A\">" + textRun("1 June") + "</w:ins>" + textRun(".") + "</w:p>"},
       "P(){«The term ends on 1 June.»}"},
      {"a deleted paragraph leaves no blank line",
       {.body = paragraph("", "First") + "<w:p><w:pPr>" + deletedMark + "</w:pPr><w:del w:id=\"3\" w:author=\"A\">"
                "<w:r><w:delText>Struck clause.</w:delText></w:r></w:del></w:p>" + paragraph("", "Last")},
       "P(){«First»} P(){«Last»}"},
      {"a deleted paragraph mark joins its paragraph to the next, in the next one's look",
       {.body = "<w:p><w:pPr><w:jc w:val=\"center\"/>" + deletedMark + "</w:pPr>" + textRun("Alpha ") + "</w:p>" +
                paragraph("<w:jc w:val=\"right\"/>", "beta")},
       "P(right){«Alpha beta»}"},
      {"moved text shows where it went, once",
       {.body = "<w:p><w:moveFrom w:id=\"4\" w:author=\"A\">" + textRun("moved ") + "</w:moveFrom>" + textRun("stays") +
                "<w:moveTo w:id=\"5\" w:author=\"A\">" + textRun(" moved") + "</w:moveTo></w:p>"},
       "P(){«stays moved»}"},
      {"the looks before a change are not shown",
       {.body = "<w:p><w:pPr><w:pPrChange w:id=\"6\" w:author=\"A\"><w:pPr><w:jc w:val=\"center\"/></w:pPr>"
                "</w:pPrChange></w:pPr><w:r><w:rPr><w:b/><w:rPrChange w:id=\"7\" w:author=\"A\"><w:rPr><w:i/>"
                "</w:rPr></w:rPrChange></w:rPr><w:t>now</w:t></w:r></w:p>"},
       "P(){b«now»}"},
      {"a deleted mark at a cell's end joins nothing in the next cell",
       {.body = "<w:tbl><w:tr><w:tc><w:p><w:pPr>" + deletedMark + "</w:pPr>" + textRun("cell") + "</w:p></w:tc><w:tc>" +
                paragraph("", "next") + "</w:tc></w:tr></w:tbl>"},
       "T(){[P(){«cell»}|P(){«next»}]}"},
  });
  EXPECT_TRUE(readDocx(docxFrom({.body = "<w:p><w:ins>" + textRun("x") + "</w:ins></w:p>"})).document.hasChanges);
  EXPECT_FALSE(readDocx(docxFrom({.body = paragraph("", "x")})).document.hasChanges);
}

// A row whose deletion is tracked is gone with the change accepted; an
// inserted one stays. A cell merged down across a deleted row spans a row
// less, and one whose merge starts in it moves down with its text.
TEST(DocxReader, TrackedRowDeletionsAreGoneAndInsertedRowsStay) {
  const std::string deleted = "<w:trPr><w:del w:id=\"1\" w:author=\"A\" w:date=\"2026-01-01T00:00:00Z\"/></w:trPr>";
  const std::string inserted = "<w:trPr><w:ins w:id=\"2\" w:author=\"A\"/></w:trPr>";
  const auto cell = [](const std::string& properties, const std::string& text) {
    return "<w:tc><w:tcPr>" + properties + "</w:tcPr>" + paragraph("", text) + "</w:tc>";
  };
  const std::string grid = "<w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>";
  const std::string restart = "<w:vMerge w:val=\"restart\"/>", merged = "<w:vMerge/>";
  expectCases({
      {"a deleted row is gone, an inserted one stays",
       {.body = "<w:tbl>" + grid + "<w:tr>" + cell("", "Item") + cell("", "Price") + "</w:tr><w:tr>" + deleted +
                cell("", "Old fee") + cell("", "90") + "</w:tr><w:tr>" + inserted + cell("", "New fee") +
                cell("", "80") + "</w:tr></w:tbl>"},
       "T(100,100){[P(){«Item»}|P(){«Price»}][P(){«New fee»}|P(){«80»}]}"},
      {"a merge down across a deleted row spans a row less",
       {.body = "<w:tbl>" + grid + "<w:tr>" + cell(restart, "Fees") + cell("", "a") + "</w:tr><w:tr>" + deleted +
                cell(merged, "") + cell("", "b") + "</w:tr><w:tr>" + cell(merged, "") + cell("", "c") +
                "</w:tr></w:tbl>"},
       "T(100,100){[rows2 P(){«Fees»}|P(){«a»}][P(){«c»}]}"},
      {"a merge that starts in a deleted row moves down with its text",
       {.body = "<w:tbl>" + grid + "<w:tr>" + deleted + cell(restart, "Fees") + cell("", "a") + "</w:tr><w:tr>" +
                cell(merged, "") + cell("", "b") + "</w:tr><w:tr>" + cell(merged, "") + cell("", "c") +
                "</w:tr></w:tbl>"},
       "T(100,100){[rows2 P(){«Fees»}|P(){«b»}][P(){«c»}]}"},
      {"a table of deleted rows only is gone",
       {.body = paragraph("", "Before") + "<w:tbl>" + grid + "<w:tr>" + deleted + cell("", "x") + cell("", "y") +
                "</w:tr></w:tbl>" + paragraph("", "After")},
       "P(){«Before»} P(){«After»}"},
  });
  const ReadResult result = readDocx(docxFrom(
      {.body = "<w:tbl>" + grid + "<w:tr>" + deleted + cell(restart, "Fees") + cell("", "a") + "</w:tr><w:tr>" +
               cell(merged, "") + cell("", "b") + "</w:tr><w:tr>" + deleted + cell(merged, "") + cell("", "c") +
               "</w:tr><w:tr>" + cell(merged, "") + cell("", "d") + "</w:tr></w:tbl>"}));
  ASSERT_EQ(result.status, ReadStatus::ok);
  EXPECT_EQ(dump(result), "T(100,100){[rows2 P(){«Fees»}|P(){«b»}][P(){«d»}]}");
  EXPECT_TRUE(orvik::testing::cellsWithinGrid(std::get<Table>(result.document.body.at(0).content)));
}

// A text box as word processors write it: its drawing, and the VML shape
// older readers take instead.
std::string textBox(const std::string& shapeProperties, const std::string& content, const std::string& vml) {
  return "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:anchor><wp:extent cx=\"1828800\" "
         "cy=\"914400\"/><a:graphic><a:graphicData><wps:wsp>" + shapeProperties + "<wps:txbx><w:txbxContent>" + content +
         "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice>"
         "<mc:Fallback><w:pict>" + vml + "<v:textbox><w:txbxContent>" + content + "</w:txbxContent></v:textbox>"
         "</v:shape></w:pict></mc:Fallback></mc:AlternateContent></w:r>";
}

TEST(DocxReader, TextBoxesShowTheirTextOnceSetApartAfterTheirParagraphReadableOnTheirFill) {
  const std::string white = "<w:p><w:r><w:rPr><w:color w:val=\"FFFFFF\"/></w:rPr><w:t>white</w:t></w:r></w:p>";
  const std::string vml = "<v:shape style=\"width:144pt;height:72pt\" fillcolor=\"#4472c4\" stroked=\"f\">";
  expectCases({
      {"a drawn dark fill keeps white text and whitens black; its line is the box's border",
       {.body = "<w:p>" + textRun("Before") +
                textBox("<wps:spPr><a:solidFill><a:srgbClr val=\"1F3864\"/></a:solidFill><a:ln w=\"25400\"><a:solidFill>"
                        "<a:srgbClr val=\"FF0000\"/></a:solidFill></a:ln></wps:spPr>",
                        white + paragraph("", "second"), vml) +
                textRun(" after") + "</w:p>" + paragraph("", "Next")},
       "P(){«Before after»} B(144){[bg#1f3864 line 2#ff0000 P(){#ffffff«white»} P(){#ffffff«second»}]} P(){«Next»}"},
      {"a theme's fill is not drawn but a light grey: white text takes the page's colour; the theme's line is drawn",
       {.body = "<w:p>" + textRun("x") +
                textBox("<wps:style><a:lnRef idx=\"2\"><a:schemeClr val=\"accent1\"/></a:lnRef><a:fillRef idx=\"1\">"
                        "<a:schemeClr val=\"accent1\"/></a:fillRef></wps:style>",
                        white, vml) +
                "</w:p>"},
       "P(){«x»} B(144){[bg#f0f0f0 line 0.75 P(){«white»}]}"},
      {"without a fill or a line",
       {.body = "<w:p>" + textRun("x") +
                textBox("<wps:spPr><a:noFill/><a:ln><a:noFill/></a:ln></wps:spPr>", white, vml) + "</w:p>"},
       "P(){«x»} B(144){[P(){«white»}]}"},
      {"a box within a box is one box",
       {.body = "<w:p>" + textRun("x") + textBox("", paragraph("", "outer") + "<w:p>" + textBox("", paragraph("", "inner"), vml) +
                "</w:p>", vml) + "</w:p>"},
       "P(){«x»} B(144){[P(){«outer»} P(){} P(){«inner»}]}"},
      {"a VML text box alone, with its fill and line",
       {.body = "<w:p>" + textRun("x") + "<w:r><w:pict><v:shape style=\"width:144pt;height:72pt\" fillcolor=\"#ffff00\" "
                "strokecolor=\"#0000ff\" strokeweight=\"2pt\"><v:textbox><w:txbxContent>" + paragraph("", "vml") +
                "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>"},
       "P(){«x»} B(144){[bg#ffff00 line 2#0000ff P(){«vml»}]}"},
  });
}

TEST(DocxReader, BookmarksMarkTheirParagraphsAndLinksToThemGoThere) {
  expectCases({
      {"a link, a contents entry's page number and a cross-reference go to the bookmark",
       {.body = "<w:p><w:hyperlink w:anchor=\"terms\">" + textRun("see terms") + "</w:hyperlink><w:fldSimple "
                "w:instr=\" PAGEREF terms \\h \">" + textRun("2") + "</w:fldSimple><w:fldSimple w:instr=\" REF terms \\h\">" +
                textRun("Terms") + "</w:fldSimple><w:fldSimple w:instr=\" PAGEREF terms\">" + textRun("2") + "</w:fldSimple></w:p>"
                "<w:bookmarkStart w:id=\"0\" w:name=\"_GoBack\"/><w:bookmarkEnd w:id=\"0\"/>"
                "<w:bookmarkStart w:id=\"1\" w:name=\"early\"/><w:p><w:bookmarkStart w:id=\"2\" w:name=\"terms\"/>" +
                textRun("Terms") + "<w:bookmarkEnd w:id=\"2\"/></w:p>"},
       "P(){->#terms«see terms2Terms»«2»} P(#early,#terms){«Terms»}"},
      {"a contents field's entries",
       {.body = "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> TOC \\o \"1-3\" \\h </w:instrText>"
                "</w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:hyperlink w:anchor=\"_Toc1\">" + textRun("Scope") +
                "<w:r><w:tab/></w:r><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGEREF _Toc1 \\h "
                "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + textRun("1") +
                "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:hyperlink></w:p><w:p><w:r><w:fldChar "
                "w:fldCharType=\"end\"/></w:r></w:p><w:p><w:bookmarkStart w:id=\"3\" w:name=\"_Toc1\"/>" + textRun("Scope") +
                "</w:p>"},
       "P(){->#_Toc1«Scope\t1»} P(){} P(#_Toc1){«Scope»}"},
  });
}

}  // namespace
}  // namespace orvik::richtext
