#include "viewers/rich_text/view/layout_cost.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/view/font_families.h"
#include "viewers/test_support/layout_shapes.h"

namespace orvik::richtext {
namespace {

// `paragraphs` paragraphs as a report's: a plain, a bold, an italic and a
// larger run each.
Document reportOf(int paragraphs) {
  Document document;
  RunStyle bold, italic, larger;
  bold.bold = true;
  italic.italic = true;
  larger.points = 14;
  for (int i = 0; i < paragraphs; ++i) {
    document.body.emplace_back().content =
        Paragraph{{richtext::Run{"Paragraph " + std::to_string(i) + " of the quarterly report, in plain words, ", {}},
                   richtext::Run{"then bold,", bold}, richtext::Run{" then italic, ", italic},
                   richtext::Run{"and larger to end the line.", larger}},
                  {},
                  {}};
  }
  return document;
}

// One paragraph of one run of `words` one-letter words, underlined as `kind`.
Document underlinedWordsOf(int words, Underline kind) {
  Document document;
  RunStyle style;
  style.underline = kind;
  std::string text;
  for (int i = 0; i < words; ++i) text += "a ";
  document.body.emplace_back().content = Paragraph{{richtext::Run{std::move(text), style}}, {}, {}};
  return document;
}

// `lines` paragraphs of one run of `bytes` letters each: a plain text file.
Document plainTextOf(int lines, std::size_t bytes) {
  Document document;
  for (int i = 0; i < lines; ++i)
    document.body.emplace_back().content = Paragraph{{richtext::Run{std::string(bytes, 'x'), {}}}, {}, {}};
  return document;
}

// A table of `rows` rows of one cell, each a paragraph of `looks` runs
// of as many looks.
Document tableOfLooks(int rows, int looks) {
  Document document;
  Table table;
  for (int r = 0; r < rows; ++r) {
    TableCell cell;
    cell.blocks.push_back(testing::manyRunsParagraph(looks).body.front());
    table.rows.emplace_back().cells.push_back(std::move(cell));
  }
  document.body.emplace_back().content = std::move(table);
  return document;
}

// Documents people send, however large, and the shapes the view lays out in
// bounded turns, are taken on; past the bound, whatever makes the cost (runs
// of as many looks, alone or in a table's cells), a document is refused.
// Where it lies: a minute of work at most, well above the largest documents
// taken, and below what the readers let through.
TEST(LayoutCost, DocumentsPeopleSendAreTakenAndThosePastTheBoundRefused) {
  const std::string megabyte = testing::muchText(std::size_t(1) << 20);
  struct Case {
    const char* what;
    std::function<Document()> document;
    bool taken;
  } cases[] = {
      {"a 200-page report of mixed runs", [] { return reportOf(200 * 45); }, true},
      {"one paragraph of 20 000 runs of as many looks", [] { return testing::manyRunsParagraph(20000); }, true},
      {"one paragraph of 20 000 links", [] { return testing::manyLinksParagraph(20000); }, true},
      {"20 000 paragraphs of as many looks", [] { return testing::manyLooksParagraphs(20000); }, true},
      {"2 rows of 10 000 cells", [] { return testing::tableDocument(2, 10000); }, true},
      {"a word of 10 000 letters in a table of 501 cells",
       [] { return testing::tableDocument(167, 3, 80, 1, testing::longWord(10000)); }, true},
      {"1 MiB of text in one cell", [&] { return testing::tableDocument(3, 3, 1, 1, megabyte); }, true},
      {"50 000 rows of one cell", [] { return testing::tableDocument(50000, 1); }, true},
      {"16 MiB of plain text in lines of 70 bytes", [] { return plainTextOf(240000, 70); }, true},
      {"one paragraph of 280 000 runs of as many looks", [] { return testing::manyRunsParagraph(280000); }, true},
      {"one paragraph of 300 000 runs of as many looks", [] { return testing::manyRunsParagraph(300000); }, false},
      {"500 000 runs of as many looks", [] { return testing::manyRunsParagraph(500000); }, false},
      {"50 000 cells of 20 looks each", [] { return tableOfLooks(50000, 20); }, false},
      // A words-only line is drawn for the words in view: no look a word.
      {"400 000 words in one run, underlined", [] { return underlinedWordsOf(400000, Underline::single); }, true},
      {"400 000 words in one run, each underlined alone",
       [] { return underlinedWordsOf(400000, Underline::words); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Document document = c.document();
    const double cost = layoutMicroseconds(document);
    EXPECT_EQ(layoutWithinBound(document), c.taken) << cost / 1e6 << " s";
    // The documents taken are far from the bound, but for the one made to
    // lie just under it.
    if (c.taken && std::string(c.what).find("280 000") == std::string::npos) {
      EXPECT_LT(cost, kMaxLayoutMicroseconds * 0.7) << cost / 1e6 << " s";
    }
  }
}

// Runs of one look count as their text, however many the file split them
// into; each change of look counts once, and every part of the document
// counts: its header, notes and footer, and what lies in a table's cells,
// tables within them too.
TEST(LayoutCost, CountsEveryPartOfTheDocumentAndEachChangeOfLookOnce) {
  Document document;
  RunStyle bold;
  bold.bold = true;
  Paragraph split{
      {richtext::Run{"ab", {}}, richtext::Run{"cd", {}}, richtext::Run{"ef", bold}, richtext::Run{"gh", {}}}, {}, {}};
  split.style.listLabel = "1.";
  document.body.emplace_back().content = split;
  document.header.emplace_back().content = Paragraph{{richtext::Run{"head", {}}}, {}, {}};
  document.notes.push_back({Block{Paragraph{{richtext::Run{"note", bold}}, {}, {}}}});
  document.endnotes.push_back({Block{PageBreak{}}});
  Table inner = testing::shapes::tableWith(2, 2);
  Table outer = testing::shapes::tableWith(1, 2);
  outer.rows[0].cells[1].blocks.emplace_back().content = inner;
  document.body.emplace_back().content = outer;
  document.footer.emplace_back().content = Paragraph{
      {richtext::Run{"foot", {}}, Picture{PictureFormat::png, nullptr, 1, 1, "", {}}, Placeholder{"Chart"}}, {}, {}};

  const LayoutCounts counts = layoutCounts(document);
  EXPECT_EQ(counts.lookChanges, 2u);  // to bold and back; "cd" goes on as "ab" does
  // The body's text and label, the header's, the note's, the footer's, and
  // the cells' "0.0", "0.1" and "0.0" to "1.1".
  EXPECT_EQ(counts.textBytes, 8u + 2u + 4u + 4u + 4u + 3u * 2 + 3u * 4);
  // The body's, header's, note's, the endnote's page break and the
  // footer's, and one a cell.
  EXPECT_EQ(counts.paragraphs, 5u + 6u);
  EXPECT_EQ(counts.pictures, 2u);
  EXPECT_EQ(counts.cells, 6u);
  EXPECT_EQ(counts.tables, 2u);
}

// Every look a run may have is a change of look where it changes, a
// words-only underline too, once however many words it holds.
TEST(LayoutCost, EachCharacterLookCountsAsAChangeAWordsOnlyLineOnceARun) {
  const std::vector<std::function<void(RunStyle&)>> changes = {
      [](RunStyle& s) { s.underline = Underline::doubled; },
      [](RunStyle& s) { s.underlineColor = Color{255, 0, 0}; },
      [](RunStyle& s) { s.doubleStrike = true; },
      [](RunStyle& s) { s.raise = 3; },
      [](RunStyle& s) { s.letterSpacing = 1.5; },
      [](RunStyle& s) { s.widthPercent = 80; },
  };
  Paragraph paragraph;
  paragraph.content.emplace_back(richtext::Run{"plain", {}});
  for (const auto& change : changes) {
    RunStyle style;
    change(style);
    paragraph.content.emplace_back(richtext::Run{"x", style});
  }
  RunStyle words;
  words.underline = Underline::words;
  paragraph.content.emplace_back(richtext::Run{" one two\tthree ", words});
  Document document;
  document.body.emplace_back().content = paragraph;
  EXPECT_EQ(layoutCounts(document).lookChanges, changes.size() + 1);
}

// What comes back at every pass over the lines is charged where it comes
// back, and only there, in the files as read: a words-only underline is
// drawn for the words on the screen, so a file of them costs what the same
// file underlined whole does; a family's fonts are found again at every
// scale, so each family named costs its fonts, up to the families the view
// draws in, past which runs take one of those.
TEST(LayoutCost, FilesAreChargedWhatComesBackAtEveryPass) {
  const auto docx = [](const std::string& xml) {
    return [xml] { return readDocumentXml(xml); };
  };
  const auto rtf = [](const std::string& text) {
    return [text] { return readRtf(text); };
  };
  struct Case {
    const char* what;
    std::function<ReadResult()> file, control;
    double extraMicroseconds;  // over the control's
  } cases[] = {
      {"20 paragraphs of 1 000 words underlined words only, against underlined whole (DOCX)",
       docx(testing::underlinedWordsXml(20, 1000, "words")), docx(testing::underlinedWordsXml(20, 1000, "single")), 0},
      {"the same as RTF", rtf(testing::underlinedWordsRtf(20, 1000, true)),
       rtf(testing::underlinedWordsRtf(20, 1000, false)), 0},
      {"a paragraph of 20 000 runs each its own family, against two families",
       docx(testing::familiesParagraphXml(20000, 20000)), docx(testing::familiesParagraphXml(20000, 2)),
       double(kMostFamilies - 2) * kFamilyMicroseconds},
      {"a paragraph of as many families as the view draws in, against two",
       docx(testing::familiesParagraphXml(20000, int(kMostFamilies))), docx(testing::familiesParagraphXml(20000, 2)),
       double(kMostFamilies - 2) * kFamilyMicroseconds},
      {"a paragraph of 3 families, against two", docx(testing::familiesParagraphXml(20000, 3)),
       docx(testing::familiesParagraphXml(20000, 2)), kFamilyMicroseconds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadResult file = c.file(), control = c.control();
    ASSERT_EQ(file.status, ReadStatus::ok);
    ASSERT_EQ(control.status, ReadStatus::ok);
    const double cost = layoutMicroseconds(file.document), controlCost = layoutMicroseconds(control.document);
    EXPECT_NEAR(cost - controlCost, c.extraMicroseconds, 1) << cost / 1e6 << " s against " << controlCost / 1e6 << " s";
    EXPECT_TRUE(layoutWithinBound(file.document));
  }
}

}  // namespace
}  // namespace orvik::richtext
