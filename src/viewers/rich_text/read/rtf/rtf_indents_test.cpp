// Where an RTF's paragraphs start as the file's own values place them: a
// contents field's entries, and lists' levels beside the paragraphs' own
// indents.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "viewers/rich_text/read/rich_text_reader.h"

namespace orvik::richtext {
namespace {

// Each paragraph as "label|text left/first after", in points.
std::string indents(const std::string& rtf) {
  const ReadResult read = readRtf(rtf);
  if (read.status != ReadStatus::ok) return "(not read)";
  std::string out;
  for (const auto& block : read.document.body) {
    const auto* paragraph = std::get_if<Paragraph>(&block.content);
    if (!paragraph) continue;
    std::string text;
    for (const auto& item : paragraph->content) {
      if (const auto* run = std::get_if<richtext::Run>(&item)) text += run->text;
    }
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, " %g/%g %g", paragraph->style.leftIndent, paragraph->style.firstLineIndent,
                  paragraph->style.spaceAfter);
    out += (out.empty() ? "" : "\n") + paragraph->style.listLabel + "|" + text + numbers;
  }
  return out;
}

// A paragraph begun in a field's result and ended after it keeps the
// properties it was given there: a contents field's last entry, whose
// field ends before its mark, stands where the others at its level do.
TEST(RtfIndents, AParagraphBegunInAFieldsResultKeepsItsIndentPastTheFieldsEnd) {
  struct Case {
    const char* name;
    std::string rtf;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"a contents field ending in its last entry",
       R"({\rtf1 {\field{\*\fldinst TOC \\o "1-3" \\h}{\fldrslt \pard\s20\li0 )"
       R"({\field{\*\fldinst HYPERLINK \\l "_Toc1"}{\fldrslt Scope}}\par \pard\s21\li440 )"
       R"({\field{\*\fldinst HYPERLINK \\l "_Toc2"}{\fldrslt Terms}}\par \pard\s21\li440 )"
       R"({\field{\*\fldinst HYPERLINK \\l "_Toc3"}{\fldrslt Fees}}}}\par \pard After\par})",
       "|Scope 0/0 0\n|Terms 22/0 0\n|Fees 22/0 0\n|After 0/0 0"},
      {"a field in a paragraph begun before it",
       R"({\rtf1 \pard\li720 Before {\field{\*\fldinst HYPERLINK "https://example.org/"}{\fldrslt {\pard\li0 site}}} )"
       R"(after\par})",
       "|Before site after 36/0 0"},
      {"a result whose paragraphs all end inside it",
       R"({\rtf1 {\field{\*\fldinst TOC}{\fldrslt \pard\li440 Scope\par }}\pard After\par})",
       "|Scope 22/0 0\n|After 0/0 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(indents(c.rtf), c.shown) << c.name;
}

// A list's paragraph that gives no indents of its own stands at its
// level's (\li, \fi in the list table), as some writers leave them to the
// list; one that gives its own, even none (\li0), keeps them.
TEST(RtfIndents, AListsParagraphWithoutIndentsOfItsOwnTakesItsLevels) {
  const std::string lists =
      R"({\*\listtable{\list\listtemplateid1{\listlevel\levelnfc0\levelstartat1{\leveltext\'02\'00.;}{\levelnumbers\'01;})"
      R"(\fi-360\li720\jclisttab\tx720}{\listlevel\levelnfc4\levelstartat1{\leveltext\'02\'01);}{\levelnumbers\'01;})"
      R"(\fi-360\li1440\jclisttab\tx1440}\listid7}}{\*\listoverridetable{\listoverride\listid7\listoverridecount0\ls1}})";
  EXPECT_EQ(indents(R"({\rtf1)" + lists + R"(\pard\ls1\ilvl0 One\par \pard\ls1\ilvl1 Nested\par )"
                    R"(\pard\fi-200\li400\ls1\ilvl0 Own\par \pard\li0\ls1\ilvl0 Flush\par \pard Plain\par})"),
            "1.|One 36/-18 0\n"
            "a)|Nested 72/-18 0\n"
            "2.|Own 20/-10 0\n"
            "3.|Flush 0/-18 0\n"
            "|Plain 0/0 0");
}

// Paragraphs of one style that asks for contextual spacing (a list
// paragraph style, \contextualspace) have no space between them, as word
// processors lay them out: a list's items, nested ones among them, sit
// close, and the space after the list stands after its last item.
TEST(RtfIndents, ParagraphsOfAStyleWithContextualSpacingHaveNoSpaceBetweenThem) {
  const std::string sheet =
      R"({\stylesheet{\sa200 Normal;}{\s34\sbasedon0\li720\sa200\contextualspace List Paragraph;}})";
  EXPECT_EQ(indents(R"({\rtf1)" + sheet + R"(\pard\plain\sa200 Before\par )"
                    R"(\pard\plain\s34\li720\sa200\contextualspace One\par )"
                    R"(\pard\plain\s34\li1440\sa200\contextualspace Nested\par )"
                    R"(\pard\plain\s34\li720\sa200\contextualspace Two\par )"
                    R"(\pard\plain\sa200 After\par \pard\plain\sa200 Last\par})"),
            "|Before 0/0 10\n"
            "|One 36/0 0\n"
            "|Nested 72/0 0\n"
            "|Two 36/0 10\n"
            "|After 0/0 10\n"
            "|Last 0/0 10");
  // Through the style alone, and not between paragraphs of two styles.
  EXPECT_EQ(indents(R"({\rtf1)" + sheet + R"(\pard\plain\s34 One\par \pard\plain\s34 Two\par \pard\plain After\par})"),
            "|One 36/0 0\n"
            "|Two 36/0 10\n"
            "|After 0/0 0");
}

}  // namespace
}  // namespace orvik::richtext
