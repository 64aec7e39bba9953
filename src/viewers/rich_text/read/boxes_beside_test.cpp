// What both readers make of a text box that floats at a side of its
// column with the text wrapping round it: the box at that side of the
// paragraph it is anchored in, that paragraph's text (and the text after
// it that the box reaches down beside) in the cell beside it; and the
// boxes that stay apart after their paragraph as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "viewers/rich_text/read/boxes_beside.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/color_text.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"

// The parts a case leaves out are empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvik::richtext {
namespace {

using testing::docxFrom;
using testing::hexOf;

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string textOf(const Paragraph& paragraph) {
  std::string out;
  for (const auto& item : paragraph.content) {
    if (const auto* run = std::get_if<Run>(&item)) out += run->text;
  }
  return out;
}

// The blocks, "|" between them: a paragraph as its text; a box apart as
// "box(width)[fill]{…}"; a box beside its text as "right(widths){text}[fill]{box}"
// (or "left(…)"); another table as "table{…}" of its cells.
std::string laid(const std::vector<Block>& blocks) {
  std::string out;
  for (const auto& block : blocks) {
    if (!out.empty()) out += "|";
    if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      out += textOf(*paragraph);
      continue;
    }
    const auto* table = std::get_if<Table>(&block.content);
    if (!table) {
      out += "---";
      continue;
    }
    std::string widths;
    for (const double width : table->columnWidths) widths += (widths.empty() ? "" : ",") + number(width);
    if (table->textBox) {
      const TableCell& cell = table->rows.at(0).cells.at(0);
      out += "box(" + widths + ")[" + hexOf(cell.shading) + "]{" + laid(cell.blocks) + "}";
    } else if (table->besideBox != Table::Side::none) {
      const auto& cells = table->rows.at(0).cells;
      const bool right = table->besideBox == Table::Side::right;
      const TableCell& text = cells.at(right ? 0 : 1);
      const TableCell& box = cells.at(right ? 1 : 0);
      out += std::string(right ? "right(" : "left(") + widths + ")" + (table->widthPercent == 100 ? "" : "?") + "{" +
             laid(text.blocks) + "}[" + hexOf(box.shading) + "]{" + laid(box.blocks) + "}";
    } else {
      out += "table{";
      for (const auto& row : table->rows) {
        for (const auto& cell : row.cells) out += "[" + laid(cell.blocks) + "]";
      }
      out += "}";
    }
  }
  return out;
}

std::string docxParagraph(const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

// A DrawingML text box 144 points wide and 72 tall, filled pale green,
// placed and wrapped as `place` says, holding "Boxed".
std::string drawnBox(const std::string& place, const std::string& content = docxParagraph("Boxed"),
                     const std::string& extent = "cx=\"1828800\" cy=\"914400\"") {
  return "<w:r><w:drawing><wp:anchor>" + place + "<wp:extent " + extent + "/><a:graphic><a:graphicData><wps:wsp><wps:spPr>"
         "<a:solidFill><a:srgbClr val=\"E2EFDA\"/></a:solidFill></wps:spPr><wps:txbx><w:txbxContent>" + content +
         "</w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>";
}

std::string alignedH(const std::string& from, const std::string& align) {
  return "<wp:positionH relativeFrom=\"" + from + "\"><wp:align>" + align + "</wp:align></wp:positionH>";
}
std::string offsetH(const std::string& from, long emus) {
  return "<wp:positionH relativeFrom=\"" + from + "\"><wp:posOffset>" + std::to_string(emus) + "</wp:posOffset></wp:positionH>";
}
const char* kSquare = "<wp:wrapSquare wrapText=\"bothSides\"/>";

// The anchor paragraph holding `box` after its text.
std::string anchoring(const std::string& box) { return "<w:p><w:r><w:t>Anchor</w:t></w:r>" + box + "</w:p>"; }

// The same box as a VML shape (the fallback older writers leave alone).
std::string vmlBox(const std::string& style, const std::string& wrap) {
  return "<w:r><w:pict><v:shape style=\"" + style + ";width:144pt;height:72pt\" fillcolor=\"#e2efda\" stroked=\"f\">" +
         wrap + "<v:textbox><w:txbxContent>" + docxParagraph("Boxed") + "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>";
}

// An RTF shape's text box 144 points wide and 72 tall at `place` (twips
// from its reference), pale green, with `words` and `properties`.
std::string rtfBox(const std::string& words, const std::string& properties, long left = 0) {
  return R"({\shp{\*\shpinst\shpleft)" + std::to_string(left) + R"(\shpright)" + std::to_string(left + 2880) +
         R"(\shptop0\shpbottom1440)" + words + R"({\sp{\sn shapeType}{\sv 202}}{\sp{\sn fillColor}{\sv 14348258}})" +
         properties + R"({\shptxt Boxed\par}}})";
}

struct Read {
  bool docx;
  std::string bytes;
};

struct Case {
  const char* name;
  Read file;
  std::string expected;
};

void expectLaid(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const ReadResult result = c.file.docx ? readDocx(c.file.bytes) : readRtf(c.file.bytes);
    ASSERT_EQ(result.status, ReadStatus::ok) << c.name;
    EXPECT_EQ(laid(result.document.body), c.expected) << c.name;
  }
}

// The page of the DOCX cases: a letter page with inch margins, a column of 468 points.
const char* kLetterPage = "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:left=\"1440\" w:right=\"1440\"/></w:sectPr>";

TEST(BoxesBeside, ABoxAtASideOfItsColumnStandsThereBesideItsParagraphsText) {
  // Text after it too long to stand beside a box 72 points tall.
  const std::string after(2000, 'w');
  const auto docx = [&](const std::string& body) {
    return Read{true, docxFrom({.body = body + docxParagraph(after), .sectionProperties = kLetterPage})};
  };
  const auto rtf = [&](const std::string& box) {
    return Read{false, R"({\rtf1\paperw12240\margl1440\margr1440 Anchor)" + box + R"(\par )" + after + R"(\par})"};
  };
  const std::string& rtfAfter = after;
  expectLaid({
      {"DOCX: aligned at the column's right, square wrap",
       docx(anchoring(drawnBox(alignedH("column", "right") + kSquare))), "right(0,144){Anchor}[e2efda]{Boxed}|" + after},
      {"DOCX: by its offset at the column's left, tight wrap",
       docx(anchoring(drawnBox(offsetH("column", 0) + "<wp:wrapTight/>"))), "left(144,0){Anchor}[e2efda]{Boxed}|" + after},
      {"DOCX: by its offset from the page, nearer the column's right edge",
       docx(anchoring(drawnBox(offsetH("page", 12700L * 390) + kSquare))), "right(0,144){Anchor}[e2efda]{Boxed}|" + after},
      {"DOCX: through wrap at the margin's left", docx(anchoring(drawnBox(alignedH("margin", "left") + "<wp:wrapThrough/>"))),
       "left(144,0){Anchor}[e2efda]{Boxed}|" + after},
      {"DOCX: centred stays apart", docx(anchoring(drawnBox(alignedH("column", "center") + kSquare))),
       "Anchor|box(144)[e2efda]{Boxed}|" + after},
      {"DOCX: text above and below it stays apart",
       docx(anchoring(drawnBox(alignedH("column", "right") + "<wp:wrapTopAndBottom/>"))), "Anchor|box(144)[e2efda]{Boxed}|" + after},
      {"DOCX: in front of the text stays apart", docx(anchoring(drawnBox(alignedH("column", "right") + "<wp:wrapNone/>"))),
       "Anchor|box(144)[e2efda]{Boxed}|" + after},
      {"DOCX: as wide as most of the column stays apart",
       docx(anchoring(drawnBox(alignedH("column", "right") + kSquare, docxParagraph("Boxed"), "cx=\"5080000\" cy=\"914400\""))),
       "Anchor|box(400)[e2efda]{Boxed}|" + after},
      {"VML: absolute at the right, square wrap",
       docx(anchoring(vmlBox("position:absolute;margin-left:0;mso-position-horizontal:right", "<w10:wrap type=\"square\"/>"))),
       "right(0,144){Anchor}[e2efda]{Boxed}|" + after},
      {"VML: by its margin nearer the right, tight wrap",
       docx(anchoring(vmlBox("position:absolute;margin-left:300pt;mso-position-horizontal-relative:text",
                             "<w10:wrap type=\"tight\"/>"))),
       "right(0,144){Anchor}[e2efda]{Boxed}|" + after},
      {"VML: a margin left of the column is at its left",
       docx(anchoring(vmlBox("position:absolute;margin-left:-12pt", "<w10:wrap type=\"square\"/>"))),
       "left(144,0){Anchor}[e2efda]{Boxed}|" + after},
      {"VML: text above and below it stays apart",
       docx(anchoring(vmlBox("position:absolute;mso-position-horizontal:right", "<w10:wrap type=\"topAndBottom\"/>"))),
       "Anchor|box(144)[e2efda]{Boxed}|" + after},
      {"VML: not set absolute stays apart",
       docx(anchoring(vmlBox("mso-position-horizontal:right", "<w10:wrap type=\"square\"/>"))),
       "Anchor|box(144)[e2efda]{Boxed}|" + after},
      {"RTF: aligned right, square wrap", rtf(rtfBox(R"(\shpwr2)", R"({\sp{\sn posh}{\sv 3}})")),
       "right(0,144){Anchor}[e2efda]{Boxed}|" + rtfAfter},
      {"RTF: at the column's left by its edges, tight wrap", rtf(rtfBox(R"(\shpbxcolumn\shpwr4)", "")),
       "left(144,0){Anchor}[e2efda]{Boxed}|" + rtfAfter},
      {"RTF: by its edges from the page, nearer the right", rtf(rtfBox(R"(\shpbxpage\shpwr2)", "", 7200)),
       "right(0,144){Anchor}[e2efda]{Boxed}|" + rtfAfter},
      {"RTF: centred stays apart", rtf(rtfBox(R"(\shpwr2)", R"({\sp{\sn posh}{\sv 2}})")),
       "Anchor|box(144)[e2efda]{Boxed}|" + rtfAfter},
      {"RTF: text above and below it stays apart", rtf(rtfBox(R"(\shpwr1)", R"({\sp{\sn posh}{\sv 3}})")),
       "Anchor|box(144)[e2efda]{Boxed}|" + rtfAfter},
      {"RTF: standing in its line stays apart", rtf(rtfBox(R"(\shpwr2)", R"({\sp{\sn posh}{\sv 3}}{\sp{\sn fPseudoInline}{\sv 1}})")),
       "Anchor|box(144)[e2efda]{Boxed}|" + rtfAfter},
  });
}

// The paragraphs after the anchor stand beside the box while it reaches
// down past half of the next one; none past a table, a page break, or a
// paragraph holding boxes of its own, and never more than a bound however
// tall the box.
TEST(BoxesBeside, TheTextAfterItsParagraphJoinsItWhileTheBoxReachesDownAndNoFurther) {
  const std::string right = alignedH("column", "right") + kSquare;
  const std::string longText(2000, 'w');
  std::string many;
  for (int i = 0; i < 60; ++i) many += docxParagraph("p" + std::to_string(i));
  std::string joined, left;
  for (int i = 0; i < 60; ++i) {
    (std::size_t(i) + 1 < kMaxParagraphsBesideBox ? joined : left) += "|p" + std::to_string(i);
  }
  const auto docx = [](const std::string& body) { return Read{true, docxFrom({.body = body})}; };
  expectLaid({
      {"short paragraphs join it until a long one would mostly stand below the box",
       docx(anchoring(drawnBox(right)) + docxParagraph("Two") + docxParagraph("Three") + docxParagraph(longText)),
       "right(0,144){Anchor|Two|Three}[e2efda]{Boxed}|" + longText},
      {"a table after it stays apart",
       docx(anchoring(drawnBox(right)) + "<w:tbl><w:tr><w:tc>" + docxParagraph("Cell") + "</w:tc></w:tr></w:tbl>" +
            docxParagraph("After")),
       "right(0,144){Anchor}[e2efda]{Boxed}|table{[Cell]}|After"},
      {"a page break after it stays apart",
       docx(anchoring(drawnBox(right)) + "<w:p><w:r><w:br w:type=\"page\"/><w:t>Next</w:t></w:r></w:p>"),
       "right(0,144){Anchor}[e2efda]{Boxed}|---|Next"},
      {"a paragraph anchoring a box of its own takes it",
       docx(anchoring(drawnBox(right)) + anchoring(drawnBox(alignedH("column", "left") + kSquare))),
       "right(0,144){Anchor}[e2efda]{Boxed}|left(144,0){Anchor}[e2efda]{Boxed}"},
      {"a box many pages tall takes a bounded run of paragraphs",
       docx(anchoring(drawnBox(right, docxParagraph("Boxed"), "cx=\"1828800\" cy=\"254000000\"")) + many),
       "right(0,144){Anchor" + joined + "}[e2efda]{Boxed}" + left},
      {"many boxes in one paragraph: the first at a side is beside it, the others after it, the text after apart",
       docx("<w:p><w:r><w:t>Anchor</w:t></w:r>" + drawnBox(alignedH("column", "center") + kSquare) + drawnBox(right) +
            drawnBox(alignedH("column", "left") + kSquare) + "</w:p>" + docxParagraph("After")),
       "right(0,144){Anchor}[e2efda]{Boxed}|box(144)[e2efda]{Boxed}|box(144)[e2efda]{Boxed}|After"},
      {"a box within a box is one box, beside its paragraph",
       docx(anchoring(drawnBox(right, docxParagraph("Outer") + "<w:p>" + drawnBox(right, docxParagraph("Inner")) + "</w:p>"))),
       "right(0,144){Anchor}[e2efda]{Outer||Inner}"},
      {"a box in a table's cell stays apart in it",
       docx("<w:tbl><w:tr><w:tc>" + anchoring(drawnBox(right)) + "</w:tc></w:tr></w:tbl>"),
       "table{[Anchor|box(144)[e2efda]{Boxed}]}"},
  });
}

}  // namespace
}  // namespace orvik::richtext
