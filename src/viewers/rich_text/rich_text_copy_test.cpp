// A copy of the page's tables as text, made from the document: what a made
// grid reads, at a cost that grows with the cells, not with the columns a
// cell spans.
#include "viewers/rich_text/view/rich_text_copy.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"
#include "viewers/test_support/wide_tables_rtf.h"

namespace orvik::richtext {
namespace {

Block paragraphOf(const std::string& text) { return Block{Paragraph{{Run{text, {}}}, {}, {}}}; }

TableCell cellOf(const std::string& text, int columnSpan = 1, int rowSpan = 1) {
  TableCell cell;
  cell.blocks.push_back(paragraphOf(text));
  cell.columnSpan = columnSpan;
  cell.rowSpan = rowSpan;
  return cell;
}

// The page as the view's buffer holds it: each paragraph's text on its line,
// each table an anchor on a line of its own.
PageCopy pageOf(std::shared_ptr<const Document> document) {
  PageCopy copy;
  int offset = 0;
  for (const auto& block : document->body) {
    if (const auto* table = std::get_if<Table>(&block.content)) {
      copy.tables.push_back({offset, table});
      copy.slice += "\uFFFC\n";
      offset += 2;
    } else if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      for (const auto& item : paragraph->content) {
        if (const auto* run = std::get_if<Run>(&item)) {
          copy.slice += run->text;
          offset += int(g_utf8_strlen(run->text.c_str(), -1));
        }
      }
      copy.slice += "\n";
      offset += 1;
    }
  }
  copy.document = std::move(document);
  return copy;
}

std::string copyOfTable(Table table) {
  auto document = std::make_shared<Document>();
  document->body.push_back(Block{std::move(table)});
  return copiedPageText(pageOf(document));
}

// Merged cells read as a made grid reads them: one spanning columns once,
// one spanning rows in its first row (its place in the rows below kept by
// a tab), a right-to-left table in reading order, from its right.
TEST(TableCopy, ReadsMergedCellsAsTheMadeGridReadsThem) {
  struct Case {
    const char* name;
    std::vector<std::vector<TableCell>> rows;
    bool rightToLeft;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"across", {{cellOf("A", 2)}, {cellOf("B"), cellOf("C")}}, false, "A\nB\tC\n"},
      {"down", {{cellOf("A", 1, 2), cellOf("B")}, {cellOf("C")}}, false, "A\tB\n\tC\n"},
      {"down past the rows", {{cellOf("A", 1, 9), cellOf("B")}, {cellOf("C")}}, false, "A\tB\n\tC\n"},
      {"across and down", {{cellOf("A", 2, 2), cellOf("B")}, {cellOf("C")}, {cellOf("D"), cellOf("E"), cellOf("F")}},
       false, "A\tB\n\tC\nD\tE\tF\n"},
      {"right to left", {{cellOf("A"), cellOf("B")}, {cellOf("C", 2)}}, true, "A\tB\nC\n"},
      {"right to left, down", {{cellOf("A", 1, 2), cellOf("B")}, {cellOf("C")}}, true, "A\tB\n\tC\n"},
      {"wider than the rows above", {{cellOf("A")}, {cellOf("B"), cellOf("C", 3)}}, false, "A\nB\tC\n"},
  };
  for (const auto& c : cases) {
    Table table;
    table.rightToLeft = c.rightToLeft;
    for (const auto& cells : c.rows) table.rows.push_back(TableRow{cells, false});
    EXPECT_EQ(copyOfTable(std::move(table)), c.expected) << c.name;
  }
}

// A cell's line breaks and paragraphs copy as line breaks, as a browser
// copies a table: its cells apart by tabs, its rows by line breaks. A tab of
// the cell's own (in its text, between the cells of a table within it) is a
// space, so that a tab always means the next cell; a right-to-left
// paragraph's mark opens each of its lines. Read from both formats.
TEST(TableCopy, ACellsLineBreaksAndParagraphsStayLinesAndOnlyItsRowsCellsAreApartByTabs) {
  const auto docx = [](const std::string& first) {
    testing::DocxParts parts;
    parts.body = "<w:tbl><w:tblGrid><w:gridCol w:w=\"3000\"/><w:gridCol w:w=\"3000\"/></w:tblGrid>"
                                      "<w:tr><w:tc>" + first + "</w:tc><w:tc><w:p><w:r><w:t>B</w:t></w:r></w:p></w:tc></w:tr>"
                                      "<w:tr><w:tc><w:p><w:r><w:t>C</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>D</w:t>"
                                      "</w:r></w:p></w:tc></w:tr></w:tbl>";
    return testing::docxFrom(parts);
  };
  const auto rtf = [](const std::string& row, const std::string& first) {
    return "{\\rtf1\\ansi\\trowd" + row + "\\cellx3000\\cellx6000\\pard\\intbl " + first +
           "\\cell B\\cell\\row\\trowd" + row + "\\cellx3000\\cellx6000\\pard\\intbl C\\cell D\\cell\\row}";
  };
  const auto words = [](const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; };
  const struct {
    const char* name;
    ReadResult read;
    std::string expected;
  } cases[] = {
      {"a line break, DOCX", readDocx(docx("<w:p><w:r><w:t>Line one</w:t><w:br/><w:t>Line two</w:t></w:r></w:p>")),
       "Line one\nLine two\tB\nC\tD\n"},
      {"a line break, RTF", readRtf(rtf("", "Line one\\line Line two")), "Line one\nLine two\tB\nC\tD\n"},
      {"two paragraphs, DOCX", readDocx(docx(words("Line one") + words("Line two"))), "Line one\nLine two\tB\nC\tD\n"},
      {"two paragraphs, RTF", readRtf(rtf("", "Line one\\par Line two")), "Line one\nLine two\tB\nC\tD\n"},
      {"an empty paragraph between, DOCX", readDocx(docx(words("Line one") + "<w:p/>" + words("Line two"))),
       "Line one\n\nLine two\tB\nC\tD\n"},
      {"a tab, DOCX", readDocx(docx("<w:p><w:r><w:t>Name</w:t><w:tab/><w:t>Value</w:t></w:r></w:p>")),
       "Name Value\tB\nC\tD\n"},
      {"a tab, RTF", readRtf(rtf("", "Name\\tab Value")), "Name Value\tB\nC\tD\n"},
      {"a table within, DOCX",
       readDocx(docx(words("Outer") + "<w:tbl><w:tblGrid><w:gridCol w:w=\"1000\"/><w:gridCol w:w=\"1000\"/></w:tblGrid>"
                                      "<w:tr><w:tc>" + words("in") + "</w:tc><w:tc>" + words("side") + "</w:tc></w:tr>"
                                      "<w:tr><w:tc>" + words("under") + "</w:tc><w:tc>" + words("it") + "</w:tc></w:tr>"
                                      "</w:tbl>" + words("After"))),
       "Outer\nin side\nunder it\nAfter\tB\nC\tD\n"},
      {"a table within, RTF",
       readRtf(rtf("", "Outer\\par\\pard\\intbl\\itap2 in\\nestcell side\\nestcell{\\*\\nesttableprops\\trowd\\cellx1000"
                       "\\cellx2000\\nestrow}{\\nonesttables\\par}\\pard\\intbl\\itap2 under\\nestcell it\\nestcell"
                       "{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000\\nestrow}{\\nonesttables\\par}"
                       "\\pard\\intbl\\itap1 After")),
       "Outer\nin side\nunder it\nAfter\tB\nC\tD\n"},
      {"right to left, RTF", readRtf(rtf("\\rtlrow", "\\rtlpar abc\\line def\\par ghi")),
       "\u200fabc\n\u200fdef\n\u200fghi\t\u200fB\nC\tD\n"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.read.status, ReadStatus::ok) << c.name;
    auto document = std::make_shared<Document>(c.read.document);
    // The table alone, as the page holds it.
    std::erase_if(document->body, [](const Block& block) { return !std::holds_alternative<Table>(block.content); });
    ASSERT_EQ(document->body.size(), 1u) << c.name;
    EXPECT_EQ(copiedPageText(pageOf(document)), c.expected) << c.name;
  }
}

// Twelve tables, each a row of 1 000 thin cells and then 2 990 rows of one
// cell spanning all of them, read from the RTF: the copy takes every row,
// each spanning cell once, in steps a few times the cells, where reading
// the grid place by place took 36 million.
TEST(TableCopy, AWideTablesCopyGrowsWithItsCellsNotWithTheColumnsItsCellsSpan) {
  auto read = readRtf(testing::wideTablesRtf());
  ASSERT_EQ(read.status, ReadStatus::ok);
  auto document = std::make_shared<const Document>(std::move(read.document));
  std::size_t cells = 0, tables = 0;
  for (const auto& block : document->body) {
    if (const auto* table = std::get_if<Table>(&block.content)) {
      ++tables;
      for (const auto& row : table->rows) cells += row.cells.size();
      ASSERT_EQ(table->rows.back().cells.front().columnSpan, 1000);
    }
  }
  ASSERT_EQ(tables, 12u);
  ASSERT_EQ(cells, std::size_t(12 * 3990));

  const std::size_t before = tableCopySteps();
  const std::string copied = copiedPageText(pageOf(document));
  const std::size_t steps = tableCopySteps() - before;
  EXPECT_LE(steps, 4 * cells);

  std::string thin = "c";
  for (int c = 1; c < 1000; ++c) thin += "\tc";
  for (const int t : {0, 5, 11}) {
    const std::string table = std::to_string(t);
    EXPECT_NE(copied.find("Table " + table + "\n" + thin + "\nRow 0 of table " + table + "\nRow 1 of table " + table +
                          "\n"),
              std::string::npos)
        << t;
    EXPECT_NE(copied.find("\nRow 2989 of table " + table + "\n"), std::string::npos) << t;
  }
  EXPECT_EQ(std::count(copied.begin(), copied.end(), '\t'), 12 * 999);
  EXPECT_EQ(std::count(copied.begin(), copied.end(), '\n'), 12 * (1 + 1 + 2990) + 1);
}

// The joiner the view sets after a right-aligned label that no tab follows,
// for the label's stop to align on, is no character of the file's: a copy
// leaves it out, and finds a table after it at its place.
TEST(PageCopyText, LeavesOutTheJoinerTheViewSetsAfterALabel) {
  Table table;
  table.rows.push_back(TableRow{});
  table.rows.back().cells.push_back(cellOf("cell"));
  auto document = std::make_shared<Document>();
  document->body.push_back(paragraphOf("\tii.\u2060 until"));
  document->body.push_back(Block{std::move(table)});
  document->body.push_back(paragraphOf("after"));
  EXPECT_EQ(copiedPageText(pageOf(document)), "\tii. until\ncell\nafter\n");
}

// A box laid beside its paragraph's text is no table of the document's:
// a copy takes the text's lines, then the box's, never apart by tabs,
// whichever side the box stands at.
TEST(PageCopyText, TakesABoxBesideItsTextAsTheTextThenTheBox) {
  for (const char* side : {"1", "3"}) {
    const ReadResult read = readRtf(std::string(R"({\rtf1 Anchor{\shp{\*\shpinst\shpleft0\shpright2880\shptop0)"
                                                R"(\shpbottom1440\shpwr2{\sp{\sn posh}{\sv )") +
                                    side + R"(}}{\shptxt Boxed\par Second}}}\par Two\par})");
    ASSERT_EQ(read.status, ReadStatus::ok);
    const auto* table = std::get_if<Table>(&read.document.body.at(0).content);
    ASSERT_TRUE(table && table->besideBox != Table::Side::none) << side;
    EXPECT_EQ(copiedPageText(pageOf(std::make_shared<Document>(read.document))), "Anchor\nTwo\nBoxed\nSecond\n") << side;
  }
}

}  // namespace
}  // namespace orvik::richtext
