// A table of contents as both readers take it from the files word
// processors write: its entries go to their headings but show in their
// contents styles' look, not a link's, and the headings keep the places
// the entries go to.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/color_text.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"

namespace orvik::richtext {
namespace {

// Each run with text: "text ->target" and what it looks like, one a line;
// then each paragraph's bookmarks as "[#name] text".
std::string shownLinks(const Document& document) {
  std::string out;
  for (const auto& block : document.body) {
    const auto* paragraph = std::get_if<Paragraph>(&block.content);
    if (!paragraph) continue;
    std::string text;
    for (const auto& item : paragraph->content) {
      const auto* run = std::get_if<richtext::Run>(&item);
      if (!run) continue;
      text += run->text;
      if (run->style.link.empty()) continue;
      out += run->text + " ->" + run->style.link.str() + (run->style.plainLink ? " plain" : " link");
      if (run->style.color) out += " #" + testing::hexOf(*run->style.color);
      if (run->style.underline != richtext::Underline::none) out += " underlined";
      out += "\n";
    }
    for (const auto& name : paragraph->bookmarks) out += "[#" + name + "] " + text + "\n";
  }
  return out;
}

std::string docxField(const std::string& type) { return "<w:r><w:fldChar w:fldCharType=\"" + type + "\"/></w:r>"; }

std::string docxInstruction(const std::string& text) {
  return "<w:r><w:instrText xml:space=\"preserve\">" + text + "</w:instrText></w:r>";
}

// An entry as a word processor writes it: the heading's words in the link
// style, a tab, and the page number as a cross-reference to the heading.
std::string docxEntry(const std::string& style, const std::string& anchor, const std::string& words,
                      const std::string& before = "", const std::string& after = "") {
  return "<w:p><w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>" + before + "<w:hyperlink w:anchor=\"" + anchor +
         "\" w:history=\"1\"><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/><w:noProof/></w:rPr><w:t>" + words +
         "</w:t></w:r><w:r><w:rPr><w:noProof/><w:webHidden/></w:rPr><w:tab/></w:r>" + docxField("begin") +
         docxInstruction(" PAGEREF " + anchor + " \\h ") + docxField("separate") + "<w:r><w:t>2</w:t></w:r>" +
         docxField("end") + "</w:hyperlink>" + after + "</w:p>";
}

const std::string kContentsStyles =
    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"TOC1\"><w:name w:val=\"toc 1\"/><w:basedOn w:val=\"Normal\"/>"
    "<w:rPr><w:b/></w:rPr></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"TOC2\"><w:name w:val=\"toc 2\"/><w:basedOn w:val=\"Normal\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/><w:basedOn w:val=\"Normal\"/>"
    "<w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:style>"
    "<w:style w:type=\"character\" w:styleId=\"Hyperlink\"><w:name w:val=\"Hyperlink\"/>"
    "<w:rPr><w:color w:val=\"0563C1\"/><w:u w:val=\"single\"/></w:rPr></w:style>";

std::string docxHeading(const std::string& bookmark, const std::string& words) {
  return "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:bookmarkStart w:id=\"9\" w:name=\"" + bookmark +
         "\"/><w:r><w:t>" + words + "</w:t></w:r><w:bookmarkEnd w:id=\"9\"/></w:p>";
}

// The link style within a contents field is not shown: its entries keep
// their contents styles' look (and a colour of their own), as word
// processors show them; outside it the same style looks a link.
TEST(ContentsEntries, ADocxContentsFieldShowsItsEntriesWithoutTheLinkStyle) {
  orvik::testing::DocxParts parts;
  parts.styles = kContentsStyles;
  parts.body =
      docxEntry("TOC1", "_Toc1", "Scope",
                docxField("begin") + docxInstruction(" TOC \\o \"1-3\" \\h \\z \\u ") + docxField("separate")) +
      "<w:p><w:pPr><w:pStyle w:val=\"TOC2\"/></w:pPr><w:hyperlink w:anchor=\"_Toc2\"><w:r><w:rPr><w:rStyle "
      "w:val=\"Hyperlink\"/><w:color w:val=\"C00000\"/></w:rPr><w:t>Terms</w:t></w:r></w:hyperlink>" +
      docxField("end") + "</w:p>" + docxHeading("_Toc1", "Scope") + docxHeading("_Toc2", "Terms") +
      "<w:p><w:hyperlink w:anchor=\"_Toc1\"><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/></w:rPr><w:t>see the scope</w:t>"
      "</w:r></w:hyperlink></w:p>";
  const ReadResult read = readDocx(orvik::testing::docxFrom(parts));
  ASSERT_EQ(read.status, ReadStatus::ok);
  EXPECT_EQ(shownLinks(read.document),
            "Scope\t2 ->#_Toc1 plain\n"
            "Terms ->#_Toc2 plain #c00000\n"
            "[#_Toc1] Scope\n"
            "[#_Toc2] Terms\n"
            "see the scope ->#_Toc1 link #0563c1 underlined\n");
}

// Entries a writer made without the field, in the contents styles, link to
// their headings in those styles' look; a link out of the document in such
// a paragraph still looks a link.
TEST(ContentsEntries, DocxParagraphsInContentsStylesShowTheirEntriesLinksPlain) {
  orvik::testing::DocxParts parts;
  parts.styles = kContentsStyles;
  parts.links = {{"rIdSite", "https://example.org/"}};
  parts.body = "<w:p><w:pPr><w:pStyle w:val=\"TOC1\"/></w:pPr><w:hyperlink w:anchor=\"_Toc1\"><w:r><w:t>Scope</w:t>"
               "</w:r></w:hyperlink></w:p><w:p><w:pPr><w:pStyle w:val=\"TOC1\"/></w:pPr><w:hyperlink r:id=\"rIdSite\">"
               "<w:r><w:t>Our site</w:t></w:r></w:hyperlink></w:p>" + docxHeading("_Toc1", "Scope");
  const ReadResult read = readDocx(orvik::testing::docxFrom(parts));
  ASSERT_EQ(read.status, ReadStatus::ok);
  EXPECT_EQ(shownLinks(read.document),
            "Scope ->#_Toc1 plain\n"
            "Our site ->https://example.org/ link\n"
            "[#_Toc1] Scope\n");
}

// An RTF contents field's entries are links to their headings (a place,
// HYPERLINK \l) in their own look without the link style's, the page
// number in its entry's; the same link outside the field looks a link.
TEST(ContentsEntries, AnRtfContentsFieldsEntriesShowInTheirOwnLook) {
  // The entries' words in the link style, its looks written out beside it
  // as word processors write them; the last entry in a colour of its own.
  const ReadResult read = readRtf(
      R"({\rtf1{\colortbl;\red5\green99\blue193;\red192\green0\blue0;}{\stylesheet{\*\cs15\ul\cf1 Hyperlink;}})"
      R"({\field{\*\fldinst TOC \\o "1-3" \\h \\z}{\fldrslt )"
      R"({\field{\*\fldinst HYPERLINK \\l "_Toc1"}{\fldrslt {\cs15\ul\cf1 Scope}\tab {\field{\*\fldinst PAGEREF _Toc1 \\h}{\fldrslt 2}}}}\par )"
      R"({\field{\*\fldinst HYPERLINK \\l "_Toc2"}{\fldrslt {\cs15\ul\cf2 Terms}\tab {\field{\*\fldinst PAGEREF _Toc2 \\h}{\fldrslt 3}}}}\par )"
      R"(}}\pard {\*\bkmkstart _Toc1}Scope{\*\bkmkend _Toc1}\par {\*\bkmkstart _Toc2}Terms{\*\bkmkend _Toc2}\par )"
      R"({\field{\*\fldinst HYPERLINK \\l "_Toc1"}{\fldrslt {\cs15\ul\cf1 see the scope}}}\par})");
  ASSERT_EQ(read.status, ReadStatus::ok);
  EXPECT_EQ(shownLinks(read.document),
            "Scope\t2 ->#_Toc1 plain\n"
            "Terms ->#_Toc2 plain #c00000\n"
            "\t3 ->#_Toc2 plain\n"
            "[#_Toc1] Scope\n"
            "[#_Toc2] Terms\n"
            "see the scope ->#_Toc1 link #0563c1 underlined\n");
}

// A heading keeps the place its entry goes to wherever the file sets its
// bookmark: inside a tracked insertion, a tag, a content control or a
// link, before its paragraph, after its field's start; in RTF within its
// list label or a field's instruction.
TEST(ContentsEntries, AHeadingKeepsItsPlaceWhereverItsBookmarkStands) {
  const std::string start = "<w:bookmarkStart w:id=\"1\" w:name=\"_Toc1\"/>";
  const std::string words = "<w:r><w:t>Scope</w:t></w:r>";
  const std::vector<std::string> docx = {
      "<w:p><w:ins w:id=\"2\" w:author=\"a\">" + start + words + "</w:ins></w:p>",
      "<w:p><w:smartTag>" + start + words + "</w:smartTag></w:p>",
      "<w:p><w:sdt><w:sdtContent>" + start + words + "</w:sdtContent></w:sdt></w:p>",
      "<w:sdt><w:sdtContent>" + start + "<w:p>" + words + "</w:p></w:sdtContent></w:sdt>",
      "<w:p><w:hyperlink w:anchor=\"x\">" + start + words + "</w:hyperlink></w:p>",
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>SEQ x</w:instrText></w:r>" + start +
          "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>" + words +
          "</w:p>",
  };
  for (const auto& body : docx) {
    orvik::testing::DocxParts parts;
    parts.body = body;
    const ReadResult read = readDocx(orvik::testing::docxFrom(parts));
    ASSERT_EQ(read.status, ReadStatus::ok);
    EXPECT_EQ(shownLinks(read.document), "[#_Toc1] Scope\n") << body;
  }
  const std::vector<std::string> rtf = {
      R"({\rtf1 {\listtext 1.\tab}{\*\bkmkstart _Toc1}Scope\par})",
      R"({\rtf1 {\listtext {\*\bkmkstart _Toc1}1.\tab}Scope\par})",
      R"({\rtf1 {\field{\*\fldinst {\*\bkmkstart _Toc1} SEQ x}{\fldrslt }}Scope\par})",
      R"({\rtf1 {\field{\*\fldinst SEQ x}{\fldrslt {\*\bkmkstart _Toc1}}}Scope\par})",
  };
  for (const auto& file : rtf) {
    const ReadResult read = readRtf(file);
    ASSERT_EQ(read.status, ReadStatus::ok);
    EXPECT_EQ(shownLinks(read.document), "[#_Toc1] Scope\n") << file;
    if (file.find("listtext") != std::string::npos) {
      EXPECT_EQ(std::get<Paragraph>(read.document.body.front().content).style.listLabel, "1.") << file;
    }
  }
}

}  // namespace
}  // namespace orvik::richtext
