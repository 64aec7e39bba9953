// Documents of the shapes whose layout once held the main loop for
// seconds to minutes, for the tests and benchmarks of the viewer's layout:
// a paragraph of many runs of as many looks, a wide table (gone in as
// text), a long word in a table's cell, a cell of much text. The tests
// open them small, the benchmark at the sizes found from outside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::testing {

namespace shapes {
namespace rt = richtext;

// A run whose look is its own: joining runs of one look saves nothing.
inline rt::Run runOfLook(std::string text, int look) {
  rt::Run run{std::move(text), {}};
  run.style.points = 9 + look % 13;
  run.style.bold = look % 2 == 1;
  run.style.color = rt::Color{std::uint8_t(look % 251), std::uint8_t(look / 251 % 251), 7};
  return run;
}

inline rt::Block paragraphOf(std::vector<rt::Inline> content) {
  return rt::Block{rt::Paragraph{std::move(content), {}, {}}};
}

// A table of `rows` × `columns` cells "r.c", each of a look of its own, the
// one at `atRow`, `atColumn` holding `inside` instead.
inline rt::Table tableWith(int rows, int columns, int atRow = -1, int atColumn = -1, const std::string& inside = {}) {
  rt::Table table;
  table.columnWidths.assign(std::size_t(columns), 60);
  for (int r = 0; r < rows; ++r) {
    rt::TableRow row;
    for (int c = 0; c < columns; ++c) {
      const bool there = r == atRow && c == atColumn;
      rt::TableCell cell;
      cell.blocks.push_back(paragraphOf({runOfLook(there ? inside : std::to_string(r) + "." + std::to_string(c), r + c)}));
      row.cells.push_back(std::move(cell));
    }
    table.rows.push_back(std::move(row));
  }
  return table;
}

}  // namespace shapes

// One paragraph of `runs` runs "run<i> ", each of a look of its own.
inline richtext::Document manyRunsParagraph(int runs) {
  richtext::Document document;
  std::vector<richtext::Inline> content;
  for (int i = 0; i < runs; ++i) content.emplace_back(shapes::runOfLook("run" + std::to_string(i) + " ", i));
  document.body.push_back(shapes::paragraphOf(std::move(content)));
  return document;
}

// One paragraph of `links` runs "link<i> ", each a link to a place of its own.
inline richtext::Document manyLinksParagraph(int links) {
  richtext::Document document;
  std::vector<richtext::Inline> content;
  for (int i = 0; i < links; ++i) {
    richtext::Run run{"link" + std::to_string(i) + " ", {}};
    run.style.link = "https://example.com/" + std::to_string(i);
    content.emplace_back(std::move(run));
  }
  document.body.push_back(shapes::paragraphOf(std::move(content)));
  return document;
}

// `count` paragraphs "para<i>", each of a look of its own: its indents.
inline richtext::Document manyLooksParagraphs(int count) {
  richtext::Document document;
  for (int i = 0; i < count; ++i) {
    richtext::Paragraph paragraph{{richtext::Run{"para" + std::to_string(i), {}}}, {}, {}};
    paragraph.style.leftIndent = i % 200;
    paragraph.style.rightIndent = i / 200 % 100;
    paragraph.style.spaceAfter = i / 20000;
    document.body.emplace_back().content = std::move(paragraph);
  }
  return document;
}

// A table of `rows` × `columns` cells, the cell at (`atRow`, `atColumn`)
// holding `inside`.
inline richtext::Document tableDocument(int rows, int columns, int atRow = -1, int atColumn = -1,
                                        const std::string& inside = {}) {
  richtext::Document document;
  // Made in place: g++ 12 at -O2 takes a moved Block for a paragraph it may
  // not have initialised (-Wmaybe-uninitialized).
  document.body.emplace_back().content = shapes::tableWith(rows, columns, atRow, atColumn, inside);
  return document;
}

// A DOCX's "word/document.xml" holding `body`.
inline std::string documentXml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         body + "</w:body></w:document>";
}

// `paragraphs` paragraphs of one run of `words` words "word<i>", of the run
// properties `look` (DOCX's w:rPr's content).
inline std::string lookedWordsXml(int paragraphs, int words, const std::string& look) {
  std::string body;
  for (int p = 0; p < paragraphs; ++p) {
    body += "<w:p><w:r><w:rPr>" + look + "</w:rPr><w:t xml:space=\"preserve\">";
    for (int w = 0; w < words; ++w) body += "word" + std::to_string(w) + " ";
    body += "</w:t></w:r></w:p>";
  }
  return documentXml(body);
}

// The same underlined as a DOCX's w:u names it: "words" under the words
// alone, "single" under all of the run.
inline std::string underlinedWordsXml(int paragraphs, int words, const std::string& underline) {
  return lookedWordsXml(paragraphs, words, "<w:u w:val=\"" + underline + "\"/>");
}

// The same, each word the base of a ruby whose reading is "yomi<i>".
inline std::string rubyWordsXml(int paragraphs, int words) {
  std::string body;
  for (int p = 0; p < paragraphs; ++p) {
    body += "<w:p>";
    for (int w = 0; w < words; ++w) {
      const std::string i = std::to_string(w);
      body += "<w:r><w:ruby><w:rt><w:r><w:t>yomi" + i + "</w:t></w:r></w:rt><w:rubyBase><w:r><w:t>word" + i +
              "</w:t></w:r></w:rubyBase></w:ruby></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r>";
    }
    body += "</w:p>";
  }
  return documentXml(body);
}

// The same as RTF: \ulw under the words alone, \ul under all.
inline std::string underlinedWordsRtf(int paragraphs, int words, bool wordsOnly) {
  std::string text = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\n";
  for (int p = 0; p < paragraphs; ++p) {
    text += wordsOnly ? "{\\ulw " : "{\\ul ";
    for (int w = 0; w < words; ++w) text += "word" + std::to_string(w) + " ";
    text += "}\\par\n";
  }
  return text + "}";
}

// One paragraph of `runs` runs "run<i> " whose family is "Family <i mod
// families>": each run its own family when `families` is `runs`.
inline std::string familiesParagraphXml(int runs, int families) {
  std::string body = "<w:p>";
  for (int i = 0; i < runs; ++i) {
    body += "<w:r><w:rPr><w:rFonts w:ascii=\"Family " + std::to_string(i % families) + "\" w:hAnsi=\"Family " +
            std::to_string(i % families) + "\"/></w:rPr><w:t xml:space=\"preserve\">run" + std::to_string(i) +
            " </w:t></w:r>";
  }
  return documentXml(body + "</w:p>");
}

// A word of `count` letters, a to z over and over.
inline std::string longWord(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += char('a' + i % 26);
  return out;
}

// Words "word<i>" in sentences, at least `bytes` long.
inline std::string muchText(std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += "word" + std::to_string(i) + (i % 9 == 8 ? ". " : " ");
  return text;
}

}  // namespace orvik::testing
