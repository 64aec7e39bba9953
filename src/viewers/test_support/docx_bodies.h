// The body of a DOCX written as the test spells it: runs, paragraphs and
// numbered lines of filler, without office_documents.h's handling of tabs,
// so that the file holds what the test wrote; and the same lines as RTF.
// In a namespace of their own beside office_documents.h's docxRun and
// docxParagraph, which write otherwise.
#pragma once

#include <string>
#include <vector>

#include "viewers/rich_text/read/test_support/letter_docx.h"

namespace orvik::testing::bodies {

inline std::string docxRun(const std::string& text, const std::string& look = "") {
  return "<w:r>" + (look.empty() ? "" : "<w:rPr>" + look + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
         "</w:t></w:r>";
}
inline std::string docxOf(const std::string& body) {
  DocxParts parts;
  parts.body = body;
  return docxFrom(parts);
}
inline std::string docxParagraph(const std::string& inner) { return "<w:p>" + inner + "</w:p>"; }
inline std::string docxLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += docxParagraph(docxRun(line));
  return out;
}
// `count` numbered paragraphs of filler, a screen's worth and more.
inline std::vector<std::string> filler(const std::string& what, int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back(what + " " + std::to_string(i) + " of the agreement.");
  return lines;
}
inline std::string rtfLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\\par ";
  return out;
}

}  // namespace orvik::testing::bodies
