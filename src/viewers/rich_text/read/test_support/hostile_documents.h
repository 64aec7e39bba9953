// Word-processing files that ask the readers for much work from few bytes,
// written by the tests and the benchmarks: style tables whose styles are
// based on each other in a long chain or a cycle, named by many paragraphs
// (and, in DOCX, by many tables' styles beside them), and a list whose level
// text names its own number over and over. Whoever includes it links
// libarchive.
#pragma once

#include <string>

#include "viewers/rich_text/read/test_support/letter_docx.h"

namespace orvik::testing {

// The formatting words each style of styleCycleRtf gives: tab stops, which
// add up along a chain, and looks, which the next style sets again.
inline std::string styleWordsRtf(int style) {
  std::string words = "\\b\\i\\ul\\fs" + std::to_string(20 + style % 8) + "\\li" + std::to_string(style % 720) +
                      "\\sb" + std::to_string(style % 240) + "\\sa120\\qj";
  for (int stop = 1; stop <= 4; ++stop) words += "\\tqr\\tldot\\tx" + std::to_string(stop * 100 + style % 50);
  return words;
}

// An RTF file whose `styles` styles are each based on the next, the last
// on the first, every eighth named as a heading, followed by `paragraphs`
// paragraphs that name the styles in turn, each naming `perParagraph`
// styles one after another (the last one counts).
inline std::string styleCycleRtf(int styles = 1024, int paragraphs = 100000, int perParagraph = 8) {
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}{\\stylesheet";
  for (int i = 0; i < styles; ++i) {
    const std::string name = i % 8 == 0 ? "heading " + std::to_string(1 + i % 9) : "Style " + std::to_string(i);
    rtf += "{\\s" + std::to_string(i) + "\\sbasedon" + std::to_string((i + 1) % styles) + styleWordsRtf(i) + " " +
           name + ";}";
  }
  rtf += "}";
  for (int i = 0; i < paragraphs; ++i) {
    rtf += "\\pard";
    for (int k = perParagraph - 1; k >= 0; --k) rtf += "\\s" + std::to_string((i + k * 97) % styles);
    rtf += " x\\par";
  }
  return rtf + "}";
}

// A DOCX whose `styles` paragraph styles are each based on the next (the
// last on the first) and whose `tableStyles` table styles are too, each
// giving tab stops, spacing and a run look; the body is tables of one cell
// each, of the table styles in turn, whose paragraphs name the paragraph
// styles in turn, so that nearly every paragraph is a pair of styles not
// met before.
inline std::string styleChainDocx(int styles = 1024, int tableStyles = 256, int paragraphs = 200000) {
  DocxParts parts;
  const auto look = [](int i) {
    std::string tabs;
    for (int stop = 1; stop <= 8; ++stop) tabs += "<w:tab w:val=\"left\" w:pos=\"" + std::to_string(stop * 400 + i % 50) + "\"/>";
    return "<w:pPr><w:tabs>" + tabs + "</w:tabs><w:spacing w:before=\"" + std::to_string(i % 240) +
           "\" w:after=\"120\"/><w:ind w:left=\"" + std::to_string(i % 720) + "\"/></w:pPr><w:rPr><w:b/><w:sz w:val=\"" +
           std::to_string(20 + i % 8) + "\"/><w:color w:val=\"1F4E79\"/></w:rPr>";
  };
  for (int i = 0; i < styles; ++i) {
    parts.styles += "<w:style w:type=\"paragraph\" w:styleId=\"P" + std::to_string(i) + "\"><w:name w:val=\"p" +
                    std::to_string(i) + "\"/><w:basedOn w:val=\"P" + std::to_string((i + 1) % styles) + "\"/>" +
                    look(i) + "</w:style>";
  }
  for (int i = 0; i < tableStyles; ++i) {
    parts.styles += "<w:style w:type=\"table\" w:styleId=\"T" + std::to_string(i) + "\"><w:name w:val=\"t" +
                    std::to_string(i) + "\"/><w:basedOn w:val=\"T" + std::to_string((i + 1) % tableStyles) + "\"/>" +
                    look(i) +
                    "<w:tblPr><w:tblBorders><w:top w:val=\"single\" w:sz=\"4\"/></w:tblBorders><w:tblCellMar>"
                    "<w:left w:w=\"100\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr></w:style>";
  }
  // Few tables, many paragraphs in each: the cells stay far within the
  // readers' bound while the pairs of styles run into the thousands.
  constexpr int kParagraphsPerTable = 64;
  for (int i = 0, table = 0; i < paragraphs; ++table) {
    parts.body += "<w:tbl><w:tblPr><w:tblStyle w:val=\"T" + std::to_string(table % tableStyles) +
                  "\"/></w:tblPr><w:tr><w:tc>";
    for (int k = 0; k < kParagraphsPerTable && i < paragraphs; ++k, ++i) {
      parts.body += "<w:p><w:pPr><w:pStyle w:val=\"P" + std::to_string((i * 7 + table) % styles) +
                    "\"/></w:pPr><w:r><w:t>x</w:t></w:r></w:p>";
    }
    parts.body += "</w:tc></w:tr></w:tbl>";
  }
  return docxFrom(parts);
}

// A DOCX of `styles` paragraph styles each based on the next, the last on
// none, giving spacing, an indent and a run look, and `paragraphs`
// paragraphs outside any table that name them in turn.
inline std::string paragraphStyleChainDocx(int styles = 1024, int paragraphs = 200000) {
  DocxParts parts;
  for (int i = 0; i < styles; ++i) {
    parts.styles += "<w:style w:type=\"paragraph\" w:styleId=\"P" + std::to_string(i) + "\"><w:name w:val=\"p" +
                    std::to_string(i) + "\"/>" +
                    (i + 1 < styles ? "<w:basedOn w:val=\"P" + std::to_string(i + 1) + "\"/>" : std::string()) +
                    "<w:pPr><w:spacing w:before=\"" + std::to_string(i % 240) + "\"/><w:ind w:left=\"" +
                    std::to_string(i % 720) + "\"/></w:pPr><w:rPr><w:b/><w:sz w:val=\"" + std::to_string(20 + i % 8) +
                    "\"/></w:rPr></w:style>";
  }
  for (int i = 0; i < paragraphs; ++i) {
    parts.body += "<w:p><w:pPr><w:pStyle w:val=\"P" + std::to_string((i * 7) % styles) +
                  "\"/></w:pPr><w:r><w:t>x</w:t></w:r></w:p>";
  }
  return docxFrom(parts);
}

// An RTF file of about `bytes` bytes of groups nested `depth` deep (the
// document's own group one more), each nest holding a bold letter and
// ending its paragraph: every group's start and end, and little else.
inline std::string nestedGroupsRtf(std::size_t bytes = std::size_t(60) << 20, int depth = 255) {
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}";
  const std::string nest = std::string(std::size_t(depth), '{') + "\\b x" + std::string(std::size_t(depth), '}') + "\\par ";
  rtf.reserve(bytes + nest.size() + 1);
  while (rtf.size() < bytes) rtf += nest;
  return rtf + "}";
}

// How many times the one level of amplifiedLabels* names its own number:
// as many as its level text holds.
inline constexpr int kRtfLabelRepeats = 63;   // a level text's length byte, then 63
inline constexpr int kDocxLabelRepeats = 32;  // "%1" in the 64 bytes kept

// The number formats of amplifiedLabels*: lower-case letters ("a", … "zz"),
// or none at all, where every item's label is empty however often its
// level's text names the number.
enum class LabelNumbers { letters, none };

// An RTF list whose one level's text names its own number 63 times, and
// `items` items of it.
inline std::string amplifiedLabelsRtf(int items = 200000, LabelNumbers numbers = LabelNumbers::letters) {
  std::string text = "\\'3f";  // 63 items follow
  for (int i = 0; i < kRtfLabelRepeats; ++i) text += "\\'00";
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}{\\*\\listtable{\\list\\listtemplateid1"
                    "{\\listlevel\\levelnfc" + std::string(numbers == LabelNumbers::letters ? "4" : "255") +
                    "\\levelstartat1{\\leveltext " + text + ";}{\\levelnumbers\\'01;}}"
                    "\\listid7}}{\\*\\listoverridetable{\\listoverride\\listid7\\listoverridecount0\\ls1}}";
  for (int i = 0; i < items; ++i) rtf += "\\pard\\ls1\\ilvl0 x\\par";
  return rtf + "}";
}

// A DOCX list whose one level's text names its own number 32 times, and
// `items` items of it, each with a word of its own, so that the zip holds
// the body within the ratio the reader allows.
inline std::string amplifiedLabelsDocx(int items = 200000, LabelNumbers numbers = LabelNumbers::letters) {
  std::string text;
  for (int i = 0; i < kDocxLabelRepeats; ++i) text += "%1";
  DocxParts parts;
  parts.numbering = "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
                    "<w:numFmt w:val=\"" + std::string(numbers == LabelNumbers::letters ? "lowerLetter" : "none") + "\"/><w:lvlText w:val=\"" + text + "\"/></w:lvl></w:abstractNum>"
                    "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>";
  unsigned word = 12345;
  for (int i = 0; i < items; ++i) {
    word = word * 1103515245u + 12345u;
    parts.body += "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
                  "<w:r><w:t>" + std::to_string(word) + "</w:t></w:r></w:p>";
  }
  return docxFrom(parts);
}

}  // namespace orvik::testing
