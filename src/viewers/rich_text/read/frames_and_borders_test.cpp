// What both readers take of a page's fills and frames: a framed or shaded
// paragraph's shading, a text box's fill, and the first section's page
// borders, each bounded whatever the file says.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/color_text.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"

// The parts a case leaves out are empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvik::richtext {
namespace {

using testing::docxFrom;

using testing::hexOf;

// Its text, each run of a colour of its own followed by it in angles.
std::string textOf(const Paragraph& paragraph) {
  std::string out;
  for (const auto& item : paragraph.content) {
    const auto* run = std::get_if<Run>(&item);
    if (!run) continue;
    out += run->text;
    if (run->style.color) out += "<" + hexOf(run->style.color) + ">";
  }
  return out;
}

// The body's blocks, "|" between them: a paragraph as its text, its
// shading in brackets; a text box as "box[fill]{its paragraphs}".
std::string fills(const std::vector<Block>& blocks) {
  std::string out;
  for (const auto& block : blocks) {
    if (!out.empty()) out += "|";
    if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      out += textOf(*paragraph);
      if (paragraph->style.background) out += "[" + hexOf(paragraph->style.background) + "]";
    } else if (const auto* table = std::get_if<Table>(&block.content); table && table->textBox) {
      const TableCell& cell = table->rows.at(0).cells.at(0);
      out += "box[" + hexOf(cell.shading) + "]{" + fills(cell.blocks) + "}";
    } else {
      out += "(other)";
    }
  }
  return out;
}

// Each side drawn: "top single 1.5 ff0000 4", "; " between.
std::string sides(const PageBorders& borders) {
  static const char* kLines[] = {"single", "double", "dotted", "dashed"};
  std::string out;
  const std::pair<const char*, const Border*> all[] = {
      {"top", &borders.top}, {"bottom", &borders.bottom}, {"left", &borders.left}, {"right", &borders.right}};
  for (const auto& [name, border] : all) {
    if (border->points <= 0) continue;
    if (!out.empty()) out += "; ";
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, " %g %s %g", border->points, hexOf(border->color).c_str(), border->space);
    out += std::string(name) + " " + kLines[int(border->line)] + numbers;
  }
  return out.empty() ? "none" : out;
}

std::string docxPara(const std::string& properties, const std::string& text) {
  return "<w:p><w:pPr>" + properties + "</w:pPr><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

std::string shd(const std::string& pattern, const std::string& color, const std::string& fill) {
  return "<w:shd w:val=\"" + pattern + "\" w:color=\"" + color + "\" w:fill=\"" + fill + "\"/>";
}

// A paragraph anchoring a VML text box whose shape says `shape` and holds
// `inner` before its text.
std::string vmlBox(const std::string& shape, const std::string& inner) {
  return "<w:p><w:r><w:t>Anchor</w:t></w:r><w:r><w:pict><v:shape style=\"width:144pt;height:72pt\" " + shape + ">" +
         inner + "<v:textbox><w:txbxContent><w:p><w:r><w:t>Boxed</w:t></w:r></w:p></w:txbxContent></v:textbox>"
                 "</v:shape></w:pict></w:r></w:p>";
}

const char* kRtfColors = R"({\colortbl;\red255\green0\blue0;\red255\green242\blue204;\red0\green0\blue255;})";

struct Read {
  bool docx;
  std::string bytes;
};

ReadResult readOf(const Read& file, const Limits& limits = {}) {
  return file.docx ? readDocx(file.bytes, limits) : readRtf(file.bytes, limits);
}

// A frame's paragraphs keep their shading, neighbours of one frame the
// same; a paragraph's shading is its pattern's colour over its fill as the
// suite shows it, from its style or its own properties, its text readable
// on it; a text box keeps the fill its shape gives, as an attribute or as a
// fill element of its own.
TEST(FramesAndBorders, FramesShadedParagraphsAndBoxesKeepTheirFill) {
  const std::string frame = "<w:framePr w:w=\"3000\" w:hSpace=\"180\" w:wrap=\"around\" w:vAnchor=\"text\" "
                            "w:hAnchor=\"margin\"/>";
  struct Case {
    const char* name;
    Read file;
    std::string expected;
  };
  const Case cases[] = {
      {"a DOCX frame of two shaded paragraphs",
       {true, docxFrom({.body = docxPara(frame + shd("clear", "auto", "FFF2CC"), "Framed one") +
                                docxPara(frame + shd("clear", "auto", "FFF2CC"), "Framed two") + docxPara("", "After")})},
       "box[fff2cc]{Framed one|Framed two}|After"},
      {"DOCX shading: a solid pattern, a quarter of black, none, and from a style unless cleared",
       {true, docxFrom({.body = docxPara(shd("solid", "FF0000", "auto"), "Solid") +
                                docxPara(shd("pct25", "auto", "auto"), "Quarter") +
                                docxPara(shd("nil", "auto", "FF0000"), "Nil") +
                                docxPara("<w:pStyle w:val=\"Boxed\"/>", "Styled") +
                                docxPara("<w:pStyle w:val=\"Boxed\"/>" + shd("clear", "auto", "auto"), "Cleared"),
                        .styles = "<w:style w:type=\"paragraph\" w:styleId=\"Boxed\"><w:pPr>" +
                                  shd("clear", "auto", "DEEAF6") + "</w:pPr></w:style>"})},
       "Solid[ff0000]|Quarter[bfbfbf]|Nil|Styled[deeaf6]|Cleared"},
      {"DOCX: text of no colour of its own shows white on a dark shading; a colour that shows stays",
       {true, docxFrom({.body = docxPara(shd("solid", "auto", "auto"), "Dark") +
                                "<w:p><w:pPr>" + shd("clear", "auto", "1F3864") + "</w:pPr><w:r><w:rPr><w:color "
                                "w:val=\"FFC000\"/></w:rPr><w:t>Gold</w:t></w:r></w:p>"})},
       "Dark<ffffff>[000000]|Gold<ffc000>[1f3864]"},
      {"a VML box's fill element over its fill colour; a gradient not drawn; a fill turned off",
       {true, docxFrom({.body = vmlBox("fillcolor=\"#ffffff\"", "<v:fill color=\"#c6e0b4\"/>") +
                                vmlBox("fillcolor=\"#ffffff\"", "<v:fill type=\"gradient\" color=\"#c6e0b4\"/>") +
                                vmlBox("fillcolor=\"#ffffff\"", "<v:fill on=\"f\"/>")})},
       "Anchor|box[c6e0b4]{Boxed}|Anchor|box[f0f0f0]{Boxed}|Anchor|box[none]{Boxed}"},
      {"a DrawingML box's solid fill",
       {true, docxFrom({.body = "<w:p><w:r><w:t>Anchor</w:t></w:r><w:r><w:drawing><wp:anchor><wp:extent cx=\"1828800\" "
                                "cy=\"914400\"/><a:graphic><a:graphicData><wps:wsp><wps:spPr><a:solidFill><a:srgbClr "
                                "val=\"E2EFDA\"/></a:solidFill></wps:spPr><wps:txbx><w:txbxContent><w:p><w:r><w:t>Boxed"
                                "</w:t></w:r></w:p></w:txbxContent></wps:txbx></wps:wsp></a:graphicData></a:graphic>"
                                "</wp:anchor></w:drawing></w:r></w:p>"})},
       "Anchor|box[e2efda]{Boxed}"},
      {"an RTF frame of two shaded paragraphs, then \\pard ends the shading",
       {false, std::string(R"({\rtf1)") + kRtfColors +
                   R"(\pard\absw3000\phmrg\posx0\cbpat2 Framed one\par Framed two\par\pard After\par})"},
       "box[fff2cc]{Framed one|Framed two}|After"},
      {"RTF shading: a solid pattern, a quarter of black, its fill alone, and from a style",
       {false, std::string(R"({\rtf1)") + kRtfColors +
                   R"({\stylesheet{\s1\cbpat3 Shaded;}})"
                   R"(\pard\cfpat1\shading10000 Solid\par\pard\shading2500 Quarter\par)"
                   R"(\pard\cbpat2\shading0 Fill\par\pard\s1 Styled\par})"},
       "Solid[ff0000]|Quarter[bfbfbf]|Fill[fff2cc]|Styled[0000ff]"},
      {"RTF: text of no colour of its own shows white on a dark shading",
       {false, std::string(R"({\rtf1)") + kRtfColors + R"(\pard\shading10000 Dark\par})"},
       "Dark<ffffff>[000000]"},
      {"an RTF shape's fill colour",
       {false, R"({\rtf1 Anchor{\shp{\*\shpinst\shpleft0\shpright2880\shptop0\shpbottom1440)"
               R"({\sp{\sn fillColor}{\sv 14348258}}{\shptxt Boxed\par}}}\par})"},
       "Anchor|box[e2efda]{Boxed}"},
  };
  for (const auto& c : cases) {
    const ReadResult result = readOf(c.file);
    ASSERT_EQ(result.status, ReadStatus::ok) << c.name;
    EXPECT_EQ(fills(result.document.body), c.expected) << c.name;
  }
}

// As fills() shows them, but each text box as "box <width or 'column'>[fill]{its
// blocks}" and another table as "table{its first cell's blocks}".
std::string boxes(const std::vector<Block>& blocks) {
  std::string out;
  for (const auto& block : blocks) {
    if (!out.empty()) out += "|";
    const auto* table = std::get_if<Table>(&block.content);
    if (!table) {
      out += fills({block});
      continue;
    }
    const TableCell& cell = table->rows.at(0).cells.at(0);
    if (!table->textBox) {
      out += "table{" + boxes(cell.blocks) + "}";
      continue;
    }
    char width[32];
    std::snprintf(width, sizeof width, "%g", table->columnWidths.empty() ? 0.0 : table->columnWidths.front());
    out += std::string("box ") + (table->columnWidths.empty() ? "column" : width) + "[" + hexOf(cell.shading) + "]{" +
           boxes(cell.blocks) + "}";
  }
  return out;
}

// A frame of a width of its own is a box that wide (twips to points), its
// neighbouring paragraphs of one frame in it and their shading its fill,
// a paragraph of another shading keeping its own; a frame as wide as its
// text (no width, or 0) leaves its paragraphs shaded across the column.
TEST(FramesAndBorders, AFrameOfAWidthIsABoxThatWideFilledWithItsShading) {
  const auto framePr = [](const std::string& width) {
    return "<w:framePr " + width + " w:hSpace=\"180\" w:wrap=\"around\" w:vAnchor=\"text\" w:hAnchor=\"margin\"/>";
  };
  const std::string yellow = shd("clear", "auto", "FFF2CC"), blue = shd("clear", "auto", "DEEAF6");
  const auto rtf = [](const std::string& text) { return Read{false, std::string(R"({\rtf1)") + kRtfColors + text + "}"}; };
  struct Case {
    const char* name;
    Read file;
    std::string expected;
  };
  const Case cases[] = {
      {"DOCX: a frame 3000 twips wide, two paragraphs",
       {true, docxFrom({.body = docxPara(framePr("w:w=\"3000\"") + yellow, "One") +
                                docxPara(framePr("w:w=\"3000\"") + yellow, "Two") + docxPara("", "After")})},
       "box 150[fff2cc]{One|Two}|After"},
      {"DOCX: as wide as its text, without a width or of width 0",
       {true, docxFrom({.body = docxPara(framePr("") + yellow, "One") + docxPara("", "Between") +
                                docxPara(framePr("w:w=\"0\"") + yellow, "Two")})},
       "One[fff2cc]|Between|Two[fff2cc]"},
      {"DOCX: two frames side by side are two boxes; a frame unshaded; a paragraph of its own shading",
       {true, docxFrom({.body = docxPara(framePr("w:w=\"3000\"") + yellow, "One") +
                                docxPara(framePr("w:w=\"4000\""), "Two") +
                                docxPara(framePr("w:w=\"4000\"") + blue, "Three")})},
       "box 150[fff2cc]{One}|box 200[none]{Two|Three[deeaf6]}"},
      {"DOCX: a frame in a table's cell stays a paragraph there",
       {true, docxFrom({.body = "<w:tbl><w:tblGrid><w:gridCol w:w=\"2000\"/></w:tblGrid><w:tr><w:tc>" +
                                docxPara(framePr("w:w=\"3000\"") + yellow, "Cell") + "</w:tc></w:tr></w:tbl>"})},
       "table{Cell[fff2cc]}"},
      {"RTF: a frame 3000 twips wide, two paragraphs, \\pard ending it",
       rtf(R"(\pard\absw3000\phmrg\posx0\cbpat2 One\par Two\par\pard After\par)"),
       "box 150[fff2cc]{One|Two}|After"},
      {"RTF: as wide as its text, without a width or of width 0",
       rtf(R"(\pard\phmrg\posx0\cbpat2 One\par\pard Between\par\pard\absw0\cbpat2 Two\par)"),
       "One[fff2cc]|Between|Two[fff2cc]"},
      {"RTF: two frames side by side are two boxes; a paragraph of its own shading",
       rtf(R"(\pard\absw3000\cbpat2 One\par\pard\absw4000\posx100 Two\par\pard\absw4000\posx100\cbpat3 Three\par)"),
       "box 150[fff2cc]{One}|box 200[none]{Two|Three[0000ff]}"},
      {"RTF: a frame in a table's cell stays a paragraph there",
       rtf(R"(\trowd\cellx2000\pard\intbl\absw3000\cbpat2 Cell\cell\row\pard After\par)"),
       "table{Cell[fff2cc]}|After"},
  };
  for (const auto& c : cases) {
    const ReadResult result = readOf(c.file);
    ASSERT_EQ(result.status, ReadStatus::ok) << c.name;
    EXPECT_EQ(boxes(result.document.body), c.expected) << c.name;
  }
}

// A frame of a width is a box laid out as a table's cell: each counts in
// the bound on cells with the tables' own, so that a file of frames apart
// from each other is refused where as many cells are.
TEST(FramesAndBorders, EachFrameBoxCountsInTheBoundOnCells) {
  const auto docx = [](int frames, int cells) {
    std::string body;
    if (cells > 0) {
      body = "<w:tbl><w:tr>";
      for (int i = 0; i < cells; ++i) body += "<w:tc>" + docxPara("", "c") + "</w:tc>";
      body += "</w:tr></w:tbl>";
    }
    for (int i = 0; i < frames; ++i) {
      body += docxPara("<w:framePr w:w=\"3000\" w:wrap=\"around\"/>", "Framed") + docxPara("", "Between");
    }
    return Read{true, docxFrom({.body = body})};
  };
  const auto rtf = [](int frames, int cells) {
    std::string text = R"({\rtf1)";
    if (cells > 0) {
      text += "\\trowd";
      for (int i = 1; i <= cells; ++i) text += "\\cellx" + std::to_string(i * 100);
      text += "\\pard\\intbl";
      for (int i = 0; i < cells; ++i) text += " c\\cell";
      text += "\\row";
    }
    for (int i = 0; i < frames; ++i) text += R"(\pard\absw3000 Framed\par\pard Between\par)";
    return Read{false, text + "}"};
  };
  Limits limits;
  limits.tableCells = 100;
  struct Case {
    const char* name;
    Read file;
    ReadStatus status;
  };
  const Case cases[] = {
      {"DOCX: frames within the bound", docx(100, 0), ReadStatus::ok},
      {"DOCX: a frame past it", docx(101, 0), ReadStatus::tooLarge},
      {"DOCX: frames and a table's cells together past it", docx(60, 41), ReadStatus::tooLarge},
      {"DOCX: frames and a table's cells together within it", docx(60, 40), ReadStatus::ok},
      {"RTF: frames within the bound", rtf(100, 0), ReadStatus::ok},
      {"RTF: a frame past it", rtf(101, 0), ReadStatus::tooLarge},
      {"RTF: frames and a table's cells together past it", rtf(60, 41), ReadStatus::tooLarge},
      {"RTF: frames and a table's cells together within it", rtf(60, 40), ReadStatus::ok},
  };
  for (const auto& c : cases) EXPECT_EQ(readOf(c.file, limits).status, c.status) << c.name;
}

// The first section's page borders, each side in its line, width, colour
// and space from the text; a space from the paper's edge is what of the
// margin lies between the rule and the text; a picture's pattern is a
// single line. Whatever the file says, a rule is at most 12 points wide
// and 31 from the text, and a later section's borders are not the page's.
TEST(FramesAndBorders, TheFirstSectionsPageBordersAreKeptBounded) {
  const auto docx = [](const std::string& borders, const std::string& margins = "",
                       const std::string& later = "") {
    return Read{true, docxFrom({.body = later + docxPara("", "Text"),
                                .sectionProperties = "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/>" + margins +
                                                     borders + "</w:sectPr>"})};
  };
  const auto side = [](const char* name, const std::string& attributes) {
    return std::string("<") + name + " " + attributes + "/>";
  };
  const auto rtf = [](const std::string& words, const std::string& after = "Text\\par") {
    return Read{false, std::string(R"({\rtf1)") + kRtfColors + words + " " + after + "}"};
  };
  struct Case {
    const char* name;
    Read file;
    std::string expected;
  };
  const Case cases[] = {
      {"DOCX: four sides from the text",
       docx("<w:pgBorders w:offsetFrom=\"text\">" +
            side("w:top", "w:val=\"single\" w:sz=\"12\" w:space=\"4\" w:color=\"FF0000\"") +
            side("w:left", "w:val=\"double\" w:sz=\"4\" w:space=\"8\" w:color=\"0000FF\"") +
            side("w:bottom", "w:val=\"dotted\" w:sz=\"8\" w:space=\"1\" w:color=\"auto\"") +
            side("w:right", "w:val=\"dashSmallGap\" w:sz=\"16\" w:space=\"31\"") + "</w:pgBorders>"),
       "top single 1.5 ff0000 4; bottom dotted 1 none 1; left double 0.5 0000ff 8; right dashed 2 none 31"},
      {"DOCX: from the paper's edge, an art border a single line",
       docx("<w:pgBorders w:offsetFrom=\"page\">" + side("w:top", "w:val=\"single\" w:sz=\"8\" w:space=\"24\"") +
                side("w:left", "w:val=\"apples\" w:sz=\"8\" w:space=\"24\"") + "</w:pgBorders>",
            "<w:pgMar w:top=\"720\" w:bottom=\"720\" w:left=\"1080\" w:right=\"1080\"/>"),
       "top single 1 none 11; left single 1 none 29"},
      {"DOCX: hostile widths and spaces, a side of none",
       docx("<w:pgBorders>" + side("w:top", "w:val=\"single\" w:sz=\"99999\" w:space=\"9999\"") +
            side("w:bottom", "w:val=\"single\" w:sz=\"-5\" w:space=\"-40\"") +
            side("w:left", "w:val=\"nil\" w:sz=\"24\"") + side("w:right", "w:val=\"single\" w:sz=\"x\" w:space=\"q\"") +
            "</w:pgBorders>"),
       "top single 12 none 31; bottom single 0.25 none 0; right single 0.5 none 0"},
      {"DOCX: from the edge, wider than the margin: against the text",
       docx("<w:pgBorders w:offsetFrom=\"page\">" + side("w:top", "w:val=\"single\" w:sz=\"8\" w:space=\"31\"") +
                "</w:pgBorders>",
            "<w:pgMar w:top=\"200\"/>"),
       "top single 1 none 0"},
      {"DOCX: only a later section has borders",
       docx("<w:pgBorders>" + side("w:top", "w:val=\"single\" w:sz=\"8\"") + "</w:pgBorders>", "",
            "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"12240\"/></w:sectPr></w:pPr><w:r><w:t>First</w:t></w:r></w:p>"),
       "none"},
      {"DOCX: the first section's, not the last's",
       docx("<w:pgBorders>" + side("w:top", "w:val=\"double\" w:sz=\"8\"") + "</w:pgBorders>", "",
            "<w:p><w:pPr><w:sectPr><w:pgBorders>" + side("w:bottom", "w:val=\"single\" w:sz=\"16\" w:color=\"00FF00\"") +
                "</w:pgBorders></w:sectPr></w:pPr><w:r><w:t>First</w:t></w:r></w:p>"),
       "bottom single 2 00ff00 0"},
      {"RTF: four sides from the text",
       rtf(R"(\sectd\pgbrdrt\brdrs\brdrw30\brdrcf1\brsp80\pgbrdrl\brdrdb\brdrw10\brdrcf3\brsp160)"
           R"(\pgbrdrb\brdrdot\brdrw20\brsp20\pgbrdrr\brdrdash\brdrw40\brsp620)"),
       "top single 1.5 ff0000 4; bottom dotted 1 none 1; left double 0.5 0000ff 8; right dashed 2 none 31"},
      {"RTF: from the paper's edge, an art border a single line",
       rtf(R"(\margt720\margb720\margl1080\margr1080\sectd\pgbrdropt32\pgbrdrt\brdrs\brdrw20\brsp480)"
           R"(\pgbrdrl\brdrart5\brdrw20\brsp480)"),
       "top single 1 none 11; left single 1 none 29"},
      {"RTF: hostile widths and spaces, a side of none; a paragraph's border stays the paragraph's",
       rtf(R"(\pgbrdrt\brdrs\brdrw99999\brsp99999\pgbrdrb\brdrs\brdrw-20\brsp-40\pgbrdrr\brdrs\brdrnone)"
           R"(\pard\brdrt\brdrs\brdrw40)"),
       "top single 12 none 31"},
      {"RTF: a later section's borders are not the page's",
       rtf(R"(\sectd\pgbrdrb\brdrs\brdrw40\brdrcf1)", R"(First\par\sect\sectd\pgbrdrt\brdrs\brdrw20 Text\par)"),
       "bottom single 2 ff0000 0"},
  };
  for (const auto& c : cases) {
    const ReadResult result = readOf(c.file);
    ASSERT_EQ(result.status, ReadStatus::ok) << c.name;
    EXPECT_EQ(sides(result.document.pageBorders), c.expected) << c.name;
  }
  // The paragraph keeps its own top border after the page's words.
  const ReadResult bordered = readOf(rtf(R"(\pgbrdrb\brdrs\brdrw20\pard\brdrt\brdrs\brdrw40)"));
  ASSERT_FALSE(bordered.document.body.empty());
  EXPECT_EQ(std::get<Paragraph>(bordered.document.body.front().content).style.borders.top.points, 2);
}

}  // namespace
}  // namespace orvik::richtext
