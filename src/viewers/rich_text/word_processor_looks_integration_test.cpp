// Looks of reports, CVs and contracts as a word processor's page shows
// them, each from a small file of the shape such documents have, read by the
// real reader and opened in the real viewer under Xvfb in a font of the
// test's own: where the pages break, how far a list stands in, how a table
// of contents' entries look, how tall a table's rows stand and how wide
// its table is.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/test_support/main_loop.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/rich_text/view/table_cell_widgets.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/find_named.h"
#include "viewers/test_support/letters_only_font.h"

namespace orvik {
namespace {

namespace rt = richtext;

constexpr const char* kFont = testing::LettersOnlyFont::kFamily;

// An RTF file in the test's font at 10 pt: `body` after the style sheet
// `styles` (its entries) and the tables `tables` (list tables and the like).
std::string rtfOf(const std::string& body, const std::string& styles = {}, const std::string& tables = {}) {
  return std::string(R"({\rtf1\ansi\deff0{\fonttbl{\f0 )") + kFont + R"(;}})" +
         R"({\colortbl;\red5\green99\blue193;}{\stylesheet{\f0\fs20 Normal;})" + styles + "}" + tables +
         R"(\paperw12240\paperh15840\margl1440\margr1440 )" + body + "}";
}

class WordProcessorLooks : public testing::DocumentViewerBench {
 protected:
  void SetUp() override {
    testing::DocumentViewerBench::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(font_.added());
  }

  Gtk::TextView& page() { return viewer_->richTextView()->view(); }

  std::optional<Gtk::TextIter> find(const std::string& words) {
    Gtk::TextIter start, end;
    if (!page().get_buffer()->begin().forward_search(words, Gtk::TextSearchFlags::TEXT_ONLY, start, end)) {
      return std::nullopt;
    }
    return start;
  }

  // The lines of the page that draw a rule across it (a page break), and
  // the lines where each of `words` starts, in the page's order.
  std::string ruledShape(const std::vector<std::string>& words) {
    auto rule = page().get_buffer()->get_tag_table()->lookup("orvik-rule");
    std::vector<std::pair<int, std::string>> lines;
    for (auto iter = page().get_buffer()->begin(); rule && !iter.is_end(); iter.forward_line()) {
      if (iter.has_tag(rule)) lines.emplace_back(iter.get_line(), "[break]");
    }
    for (const auto& word : words) {
      if (auto at = find(word)) lines.emplace_back(at->get_line(), "<" + word + ">");
    }
    std::sort(lines.begin(), lines.end());
    std::string shape;
    for (const auto& [line, what] : lines) shape += what;
    return shape;
  }

  // Where the line holding `words` starts its text, in pixels from the
  // page's left edge: the margin its paragraph takes.
  int leftOf(const std::string& words) {
    const auto at = find(words);
    if (!at) return -1;
    Gdk::Rectangle location;
    page().get_iter_location(*at, location);
    int x = 0, y = 0;
    page().buffer_to_window_coords(Gtk::TextWindowType::WIDGET, location.get_x(), location.get_y(), x, y);
    return x;
  }

  const testing::LettersOnlyFont font_;
};

// A long report breaks its pages before each chapter in every way a word
// processor writes: a page break before the heading, of its own or from the
// heading's style, a section that starts on a new page (the kind a section
// is unless it says otherwise), a break in the text. Each shows as one rule
// before its chapter: never two where two ways meet, none before the first
// line, none where a section runs on.
TEST_F(WordProcessorLooks, AReportsChaptersEachStartAfterOnePageBreak) {
  const std::string headingStyle = R"({\s1\sbasedon0\pagebb\b\f0\fs28 heading 1;})";
  const std::vector<std::string> words = {"Title", "Intro", "Scope", "Terms", "Annex", "Prices", "End"};
  struct Case {
    const char* what;
    std::string file;
    const char* shape;
  } cases[] = {
      {"sections that start new pages",
       rtfOf(R"(\sectd\pard\plain\f0\fs20 Title\par\sect\sectd\sbkpage\pard\plain\f0\fs20 Intro\par )"
             R"(\sect\sectd\pard\plain\f0\fs20 Scope\par\sect\sectd\sbknone\pard\plain\f0\fs20 Terms\par )"
             R"(\sect\pard\plain\f0\fs20 Annex\par\sect\sectd\sbkodd\pard\plain\f0\fs20 Prices\par\sect)"),
       "<Title>[break]<Intro>[break]<Scope><Terms><Annex>[break]<Prices>"},
      {"a section's page and its heading's break before meet",
       rtfOf(R"(\sectd\pard\plain\s1\pagebb\f0\fs28 Title\par\pard\plain\f0\fs20 Intro\par\sect\sectd\sbkpage )"
             R"(\pard\plain\s1\f0\fs28 Scope\par\pard\plain\f0\fs20 Terms\par\page\pard\plain\s1\f0\fs28 Annex\par )"
             R"(\sect\sectd\pard\plain\f0\fs20 Prices\par\page\sect\sectd\pard\plain\f0\fs20 End\par)",
             headingStyle),
       "<Title><Intro>[break]<Scope><Terms>[break]<Annex>[break]<Prices>[break]<End>"},
      {"a table ends a section",
       rtfOf(R"(\pard\plain\f0\fs20 Title\par\trowd\cellx3000\pard\plain\intbl\f0\fs20 Intro\cell\row )"
             R"(\pard\plain\f0\fs20\sect\sectd\trowd\cellx3000\pard\plain\intbl\f0\fs20 Scope\cell\row )"
             R"(\pard\plain\f0\fs20 Terms\par)"),
       "<Title>[break]<Terms>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(openDocument("report.rtf", c.file));
    EXPECT_EQ(ruledShape(words), c.shape) << pageText();
    viewer_->close();
  }
}

// The same report as a DOCX: a section ends with the properties of its last
// paragraph, and the section after says how it starts (a new page unless
// it runs on) in its own properties, after its text.
TEST_F(WordProcessorLooks, ADocxReportsChaptersEachStartAfterOnePageBreak) {
  const auto paragraph = [](const std::string& words, const std::string& properties = {},
                              const std::string& after = {}) {
    return "<w:p><w:pPr>" + properties + "</w:pPr><w:r><w:rPr><w:rFonts w:ascii=\"" + std::string(kFont) +
           "\" w:hAnsi=\"" + kFont + "\"/></w:rPr><w:t>" + words + "</w:t></w:r>" + after + "</w:p>";
  };
  const auto section = [](const std::string& type) {
    return "<w:sectPr>" + (type.empty() ? std::string() : "<w:type w:val=\"" + type + "\"/>") +
           "<w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:left=\"1440\" w:right=\"1440\"/></w:sectPr>";
  };
  const std::string chapter = "<w:pStyle w:val=\"Heading1\"/>";
  const std::string styles =
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/><w:pPr><w:pageBreakBefore/>"
      "</w:pPr></w:style>";
  const std::vector<std::string> words = {"Title", "Intro", "Scope", "Terms", "Annex", "Prices"};
  struct Case {
    const char* what;
    std::string body;
    std::string last;  // the body's own section
    const char* shape;
  } cases[] = {
      {"sections that start new pages, and one that runs on",
       paragraph("Title", section("")) + paragraph("Intro", section("nextPage")) + paragraph("Scope", section("")) +
           paragraph("Terms") + paragraph("Annex", section("continuous")) + paragraph("Prices"),
       section("oddPage"), "<Title>[break]<Intro>[break]<Scope><Terms><Annex>[break]<Prices>"},
      {"a section's page and its heading's break before meet",
       paragraph("Title", chapter) + paragraph("Intro", section("")) + paragraph("Scope", chapter) +
           paragraph("Terms", "<w:pageBreakBefore/>", "<w:r><w:br w:type=\"page\"/></w:r>") +
           paragraph("Annex", chapter) + paragraph("Prices", section("")),
       section(""), "<Title><Intro>[break]<Scope>[break]<Terms>[break]<Annex><Prices>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::DocxParts parts;
    parts.body = c.body;
    parts.styles = styles;
    parts.sectionProperties = c.last;
    ASSERT_TRUE(openDocument("report.docx", testing::docxFrom(parts)));
    EXPECT_EQ(ruledShape(words), c.shape) << pageText();
    viewer_->close();
  }
}

// A list's item stands where a word processor puts it: its text at the
// paragraph's own left indent where it gives one (which already holds the
// level's), at its level's where it gives none, in both kinds of RTF list;
// judged against paragraphs of the same indents without a list.
TEST_F(WordProcessorLooks, RtfListItemsStandAtTheIndentTheirParagraphGives) {
  const std::string lists =
      R"({\*\listtable{\list\listtemplateid1{\listlevel\levelnfc23\leveljc0\levelfollow0\levelstartat1)"
      R"({\leveltext\'01\'b7;}{\levelnumbers;}\fi-360\li720\lin720 }{\listlevel\levelnfc0\leveljc0\levelfollow0)"
      R"(\levelstartat1{\leveltext\'02\'01.;}{\levelnumbers\'01;}\fi-360\li1440\lin1440 }\listid100})"
      R"({\list\listtemplateid2{\listlevel\levelnfc0\leveljc0\levelfollow0\levelstartat1{\leveltext\'02\'00.;})"
      R"({\levelnumbers\'01;}\fi-360\li720\lin720 }\listid200}})"
      R"({\*\listoverridetable{\listoverride\listid100\listoverridecount0\ls1}{\listoverride\listid200)"
      R"(\listoverridecount0\ls2}})";
  const std::string references =
      R"(\pard\plain\li720\f0\fs20 Ref720\par\pard\plain\li1080\f0\fs20 Ref1080\par )"
      R"(\pard\plain\li1440\f0\fs20 Ref1440\par\pard\plain\li360\f0\fs20 Ref360\par )";
  struct Case {
    const char* what;
    std::string body;
    const char* reference;  // the paragraph whose text starts where the item's does
  } cases[] = {
      {"its own indents, the level's",
       R"(\pard\plain\fi-360\li720\ls1\ilvl0\f0\fs20 {\listtext\'b7\tab}Item\par)", "Ref720"},
      {"its own indents, the level's, with \\lin",
       R"(\pard\plain\fi-360\li720\lin720\ls2\ilvl0\f0\fs20 {\listtext 1.\tab}Item\par)", "Ref720"},
      {"its own indents, not the level's",
       R"(\pard\plain\fi-360\li1080\ls1\ilvl0\f0\fs20 {\listtext\'b7\tab}Item\par)", "Ref1080"},
      {"no indents of its own, at the second level",
       R"(\pard\plain\ls1\ilvl1\f0\fs20 {\listtext 1.\tab}Item\par)", "Ref1440"},
      {"the older kind",
       R"(\pard\plain{\pntext\f0\'b7\tab}{\*\pn\pnlvlblt\pnf0\pnindent360{\pntxtb\'b7}}\fi-360\li720\f0\fs20 Item\par)",
       "Ref720"},
      {"the older kind, numbered",
       R"(\pard\plain{\pntext\f0 1.\tab}{\*\pn\pnlvlbody\pndec\pnstart1\pnindent360{\pntxta .}}\fi-360\li1080)"
       R"(\f0\fs20 Item\par)",
       "Ref1080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(openDocument("list.rtf", rtfOf(references + c.body, {}, lists)));
    const int item = leftOf("Item");
    ASSERT_GT(item, 0) << pageText();
    EXPECT_NEAR(item, leftOf(c.reference), 1) << pageText();
    viewer_->close();
  }
}

// A table of contents as a word processor writes it in RTF: a TOC field
// whose result holds an entry a paragraph, each a link to its heading (a
// HYPERLINK \l field) in the link style, its looks written out beside the
// style's name. The entries show in their contents styles' look (neither
// the link style's nor the viewer's link colour and line), the last one
// indented as its level's style says, however the file closes the field
// around its paragraph mark.
TEST_F(WordProcessorLooks, RtfContentsEntriesShowInTheirContentsStylesLook) {
  const std::string styles =
      R"({\s19\sbasedon0\tqr\tldot\tx9000\f0\fs20 toc 1;}{\s20\sbasedon0\li400\lin400\tqr\tldot\tx9000\f0\fs20 toc 2;})"
      R"({\s1\sbasedon0\f0\fs28 heading 1;}{\*\cs10\additive Default Paragraph Font;})"
      R"({\*\cs15\additive\ul\cf1\sbasedon10 Hyperlink;})";
  const auto entry = [](const std::string& anchor, const std::string& words, const std::string& page) {
    return R"({\field{\*\fldinst {\rtlch\fcs1\af0\ltrch\fcs0 HYPERLINK \\l ")" + anchor +
           R"(" }{\rtlch\fcs1\af0\ltrch\fcs0 {\*\datafield 0}}}{\fldrslt {\rtlch\fcs1\af0\ltrch\fcs0\cs15\ul\cf1 )" +
           words + R"(}{\rtlch\fcs1\af0\ltrch\fcs0\noproof\tab}{\field{\*\fldinst {\rtlch\fcs1\af0\ltrch\fcs0 PAGEREF )" +
           anchor + R"( \\h }}{\fldrslt {\rtlch\fcs1\af0\ltrch\fcs0 )" + page + "}}}}}";
  };
  const std::string first = R"(\pard\plain\s19\tqr\tldot\tx9000\f0\fs20 {\field\fldedit{\*\fldinst {\rtlch\fcs1)"
                            R"(\af0\ltrch\fcs0 TOC \\o "1-3" \\h \\z \\u }}{\fldrslt )" +
                            entry("_Toc1", "Scope", "2") + R"({\rtlch\fcs1\af0\ltrch\fcs0 \par })";
  const std::string second = R"(\pard\plain\s20\li400\lin400\tqr\tldot\tx9000\f0\fs20 )" + entry("_Toc2", "Terms", "3");
  const std::string headings =
      R"(\pard\plain\s1\f0\fs28 {\*\bkmkstart _Toc1}Chapter{\*\bkmkend _Toc1}\par )"
      R"(\pard\plain\s1\f0\fs28 {\*\bkmkstart _Toc2}Glossary{\*\bkmkend _Toc2}\par )"
      R"(\pard\plain\li400\f0\fs20 Ref400\par\pard\plain\f0\fs20 Ref0\par )";
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"the last entry's mark within the field", first + second + R"({\rtlch\fcs1\af0\ltrch\fcs0 \par }}})" +
                                                     R"(\pard\plain\f0\fs20 {\par})" + headings},
      {"the last entry's mark after the field", first + second + R"(}}\pard\plain\s20\li400\lin400\tqr\tldot)"
                                                    R"(\tx9000\f0\fs20 {\rtlch\fcs1\af0\ltrch\fcs0 \par })" +
                                                    headings},
      {"the last entry's mark alone after the field", first + second + R"(}}{\rtlch\fcs1\af0\ltrch\fcs0 \par })" +
                                                          headings},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(openDocument("contract.rtf", rtfOf(c.body, styles)));
    auto table = page().get_buffer()->get_tag_table();
    for (const char* words : {"Scope", "Terms"}) {
      SCOPED_TRACE(words);
      const auto at = find(words);
      ASSERT_TRUE(at) << pageText();
      for (const char* look : {"orvik-link", "orvik-underline"}) {
        auto tag = table->lookup(look);
        EXPECT_FALSE(tag && at->has_tag(tag)) << look;
      }
      for (const auto& tag : at->get_tags()) {
        EXPECT_EQ(tag->property_name().get_value().rfind("orvik-color-", 0), std::string::npos)
            << tag->property_name().get_value();
      }
    }
    EXPECT_NEAR(leftOf("Scope"), leftOf("Ref0"), 1) << pageText();
    EXPECT_NEAR(leftOf("Terms"), leftOf("Ref400"), 1) << pageText();
    viewer_->close();
  }
}

}  // namespace
}  // namespace orvik
