// What both readers make of the forms, notes, ruby and tracked deletions
// people send, as the suite writes them: a drop-down whose choice is kept
// only as an index shows the chosen entry, a check box written without its
// form group a box, a note with a mark of its writer's own keeps the mark
// and takes no number, ruby keeps its base in the line with its reading
// after it, and a deleted paragraph or row leaves nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/ruby_fields.h"
#include "viewers/rich_text/read/test_support/document_lines.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"

namespace orvik::richtext {
namespace {

using orvik::testing::documentLines;

struct Case {
  const char* name;
  ReadResult read;
  std::vector<std::string> lines;
};

void expectLines(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.read.status, ReadStatus::ok);
    EXPECT_EQ(documentLines(c.read.document), c.lines);
  }
}

ReadResult docxBody(const std::string& body, const std::string& footnotes = "") {
  orvik::testing::DocxParts parts;
  parts.body = body;
  parts.footnotes = footnotes;
  return readDocx(orvik::testing::docxFrom(parts));
}

std::string docxRun(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }

// A legacy drop-down as the suite writes it: its entries and the chosen
// one's index, and an empty result.
std::string docxDropDown(int chosen, const std::string& result = "") {
  return "<w:r><w:fldChar w:fldCharType=\"begin\"><w:ffData><w:name w:val=\"Dropdown1\"/><w:enabled/><w:ddList>"
         "<w:result w:val=\"" + std::to_string(chosen) + "\"/><w:listEntry w:val=\"Small\"/><w:listEntry "
         "w:val=\"Medium\"/><w:listEntry w:val=\"Large\"/></w:ddList></w:ffData></w:fldChar></w:r>"
         "<w:r><w:instrText xml:space=\"preserve\"> FORMDROPDOWN </w:instrText></w:r>"
         "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + (result.empty() ? "" : docxRun(result)) +
         "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}

std::string rtfDropDown(const std::string& value) {
  return R"({\field{\*\fldinst {FORMDROPDOWN {\*\formfield{\fftype2\ffownhelp\ffownstat)" + value +
         R"({\*\ffname Size}{\*\ffl Small}{\*\ffl Medium}{\*\ffl Large}}}}}{\fldrslt }})";
}

TEST(SentForms, ADropDownShowsItsChosenEntryAndACheckBoxWithoutItsFormGroupItsBox) {
  expectLines({
      {"DOCX: chosen by index, the result empty", docxBody("<w:p>" + docxRun("Size: ") + docxDropDown(1) + "</w:p>"),
       {"Size: Medium"}},
      {"DOCX: the result the same entry", docxBody("<w:p>" + docxRun("Size: ") + docxDropDown(2, "Large") + "</w:p>"),
       {"Size: Large"}},
      {"DOCX: an index past the entries shows none", docxBody("<w:p>" + docxRun("Size: ") + docxDropDown(7) + "</w:p>"),
       {"Size: "}},
      {"RTF: chosen by \\ffres", readRtf(R"({\rtf1 Size: )" + rtfDropDown(R"(\ffres2\ffdefres0)") + R"(\par})"),
       {"Size: Large"}},
      {"RTF: no value, its default", readRtf(R"({\rtf1 Size: )" + rtfDropDown(R"(\ffdefres1)") + R"(\par})"),
       {"Size: Medium"}},
      {"RTF: a check box with no form group",
       readRtf(R"({\rtf1 Agreed {\field{\*\fldinst  FORMCHECKBOX }{\fldrslt }}\par )"
               R"(Sent {\field{\*\fldinst FORMCHECKBOX \ffres1}}\par})"),
       {"Agreed \u2610", "Sent \u2612"}},
  });
}

TEST(SentNotes, ANoteWithItsWritersOwnMarkKeepsItAndTakesNoNumber) {
  const std::string footnotes =
      "<w:footnote w:id=\"1\"><w:p><w:r><w:footnoteRef/></w:r>" + docxRun(" First.") + "</w:p></w:footnote>"
      "<w:footnote w:id=\"2\"><w:p><w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:t>*</w:t></w:r>" +
      docxRun(" Starred.") + "</w:p></w:footnote><w:footnote w:id=\"3\"><w:p><w:r><w:footnoteRef/></w:r>" +
      docxRun(" Third.") + "</w:p></w:footnote>";
  const std::string superscript = "<w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr>";
  const ReadResult docx = docxBody("<w:p>" + docxRun("a") + "<w:r>" + superscript +
                                       "<w:footnoteReference w:id=\"1\"/></w:r>" + docxRun("b") + "<w:r>" + superscript +
                                       "<w:footnoteReference w:customMarkFollows=\"1\" w:id=\"2\"/><w:t>*</w:t></w:r>" +
                                       docxRun("c") + "<w:r>" + superscript + "<w:footnoteReference w:id=\"3\"/></w:r></w:p>",
                                   footnotes);
  const ReadResult rtf = readRtf(
      R"({\rtf1 a{\super\chftn}{\footnote\pard\plain{\super\chftn} First.}b{\super *}{\footnote\pard\plain{\super *} Starred.})"
      R"(c{\super\chftn}{\footnote\pard\plain{\super\chftn} Third.}\par})");
  for (const auto* read : {&docx, &rtf}) {
    SCOPED_TRACE(read == &docx ? "DOCX" : "RTF");
    ASSERT_EQ(read->status, ReadStatus::ok);
    EXPECT_EQ(documentLines(read->document), std::vector<std::string>({"a1b*c2"}));
    std::vector<std::string> notes;
    for (const auto& note : read->document.notes) orvik::testing::documentLines(note, notes);
    EXPECT_EQ(notes, std::vector<std::string>({"1 First.", "* Starred.", "2 Third."}));
  }
}

// The base and its reading as the model keeps them: the base's run (in
// brackets), then the reading's (in parentheses).
std::string rubyRuns(const Document& document) {
  std::string out;
  for (const auto& block : document.body) {
    const auto* paragraph = std::get_if<Paragraph>(&block.content);
    if (!paragraph) continue;
    for (const auto& item : paragraph->content) {
      const auto* run = std::get_if<Run>(&item);
      if (!run) continue;
      out += run->style.rubyReading ? "(" + run->text + ")" : run->style.rubyBase ? "[" + run->text + "]" : run->text;
    }
  }
  return out;
}

TEST(SentRuby, RubyKeepsItsBaseInTheLineWithItsReadingAfterIt) {
  const auto docxRuby = [](const std::string& reading, const std::string& base) {
    return "<w:r><w:ruby><w:rubyPr><w:rubyAlign w:val=\"distributeSpace\"/><w:hps w:val=\"10\"/><w:hpsRaise "
           "w:val=\"18\"/><w:hpsBaseText w:val=\"21\"/><w:lid w:val=\"ja-JP\"/></w:rubyPr><w:rt><w:r><w:rPr><w:sz "
           "w:val=\"10\"/></w:rPr><w:t>" + reading + "</w:t></w:r></w:rt><w:rubyBase><w:r><w:t>" + base +
           "</w:t></w:r></w:rubyBase></w:ruby></w:r>";
  };
  const ReadResult docx =
      docxBody("<w:p>" + docxRuby("とうきょう", "東京") + docxRun("本社と") + docxRuby("おおさか", "大阪") +
               docxRun("支社") + "</w:p>");
  // The suite's RTF: each ruby an equation field with an empty result,
  // its reading and base in groups of their own.
  const std::string rtfRuby =
      R"({\field{\*\fldinst {\lang1041 EQ \\* jc2 \\* "Font:MS Mincho" \\* hps10 \\o\\ad(\\s\\up 9(}{\lang1041 )"
      R"(\u12392\'82\'c6\u12358\'82\'a4\u12365\'82\'ab\u12423\'82\'e5\u12358\'82\'a4}{\lang1041 ),}{\lang1041 )"
      R"(\u26481\'93\'8c\u20140\'8b\'9e}{\lang1041 )}}{\fldrslt }})";
  const ReadResult rtf = readRtf(R"({\rtf1\ansi\ansicpg932\uc2 )" + rtfRuby +
                                 R"(\u26412\'96\'7b\u31038\'8e\'d0\u12392\'82\'c6\par})");
  for (const auto* read : {&docx, &rtf}) {
    SCOPED_TRACE(read == &docx ? "DOCX" : "RTF");
    ASSERT_EQ(read->status, ReadStatus::ok);
    // A base is a run of its own, though the text before it looks alike.
    const std::string expected = read == &docx ? "[東京](とうきょう)本社と[大阪](おおさか)支社" : "[東京](とうきょう)本社と";
    EXPECT_EQ(rubyRuns(read->document), expected);
  }
  // Equations that are no ruby, or are one cut short, show as before.
  struct Equation {
    const char* instruction;
    bool ruby;
  };
  for (const auto& e : std::vector<Equation>{{R"(EQ \o\ad(\s\up 9(かな),仮名))", true},
                                             {R"(EQ \o\ac(○,印))", false},
                                             {R"(EQ \f(1,2))", false},
                                             {R"(EQ \o\ad(\s\up 9(かな),仮名)", false},
                                             {R"(EQ \o\ad(\s\up 9(かな),))", false},
                                             {R"(HYPERLINK "x")", false}}) {
    SCOPED_TRACE(e.instruction);
    EXPECT_EQ(rubyOfEquation(e.instruction).has_value(), e.ruby);
  }
}

TEST(SentChanges, AnRtfDeletedParagraphOrRowLeavesNothingBehindAsDocxDoes) {
  const std::string deletedRow = "<w:tr><w:trPr><w:del w:id=\"1\" w:author=\"A\"/></w:trPr><w:tc><w:p><w:del w:id=\"2\" "
                                 "w:author=\"A\"><w:r><w:delText>Gone</w:delText></w:r></w:del></w:p></w:tc></w:tr>";
  const std::string keptRow = "<w:tr><w:tc><w:p>" + docxRun("Kept") + "</w:p></w:tc></w:tr>";
  const std::string deletedMark = "<w:pPr><w:rPr><w:del w:id=\"3\" w:author=\"A\"/></w:rPr></w:pPr>";
  expectLines({
      {"DOCX",
       docxBody("<w:p>" + docxRun("First") + "</w:p><w:p>" + deletedMark + "<w:del w:id=\"4\" w:author=\"A\"><w:r>"
                "<w:delText>Struck clause.</w:delText></w:r></w:del></w:p><w:tbl><w:tblGrid><w:gridCol w:w=\"2000\"/>"
                "</w:tblGrid>" + keptRow + deletedRow + "</w:tbl><w:p>" + docxRun("Last") + "</w:p>"),
       {"First", "Kept", "Last"}},
      {"RTF, as the suite writes each mark deleted",
       readRtf(R"({\rtf1\pard First\par\pard{\deleted\revauthdel1 Struck clause.}{\deleted\revauthdel1 \par})"
               R"(\trowd\cellx2000\pard\intbl Kept\cell\row)"
               R"(\trowd\cellx2000\pard\intbl{\deleted\revauthdel1 Gone}{\deleted\revauthdel1 \cell})"
               R"({\deleted\revauthdel1 \trowd\cellx2000\row}\pard Last\par})"),
       {"First", "Kept", "Last"}},
  });
  // Nothing of them stays in the model either: no empty paragraph, and the
  // table of its one kept row.
  const ReadResult suite = readRtf(
      R"({\rtf1\pard First\par\pard{\deleted\revauthdel1 Struck clause.\par}\pard{\deleted Struck too.}{\deleted \par})"
      R"(\trowd\cellx2000\pard\intbl Kept\cell\row\trowd\cellx2000\pard\intbl{\deleted Gone\cell}{\deleted\row}\pard Last\par})");
  ASSERT_EQ(suite.status, ReadStatus::ok);
  EXPECT_EQ(documentLines(suite.document), std::vector<std::string>({"First", "Kept", "Last"}));
  ASSERT_EQ(suite.document.body.size(), 3u);
  const auto* table = std::get_if<Table>(&suite.document.body[1].content);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->rows.size(), 1u);
  // A table all of whose rows are deleted is gone with them.
  const ReadResult gone = readRtf(
      R"({\rtf1 First\par\trowd\cellx2000\pard\intbl{\deleted Gone\cell}{\deleted\row}\pard Last\par})");
  ASSERT_EQ(gone.status, ReadStatus::ok);
  EXPECT_EQ(documentLines(gone.document), std::vector<std::string>({"First", "Last"}));
  EXPECT_EQ(gone.document.body.size(), 2u);
}

}  // namespace
}  // namespace orvik::richtext
