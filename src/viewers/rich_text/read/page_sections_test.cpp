// What both readers take from a document's pages and sections: the headers
// and footers of its first, even and other pages as the flowing page shows
// them, a row's height, and the text column of the section a table is in.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"

namespace orvik::richtext {
namespace {

// The paragraphs' text, "|" between them.
std::string textOf(const std::vector<Block>& blocks) {
  std::string out;
  for (const auto& block : blocks) {
    const auto* paragraph = std::get_if<Paragraph>(&block.content);
    if (!paragraph) continue;
    if (!out.empty()) out += "|";
    for (const auto& item : paragraph->content) {
      if (const auto* run = std::get_if<Run>(&item)) out += run->text;
    }
  }
  return out;
}

const Table* firstTable(const Document& document) {
  for (const auto& block : document.body) {
    if (const auto* table = std::get_if<Table>(&block.content)) return table;
  }
  return nullptr;
}

std::string docxPara(const std::string& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

// A DOCX field's result as a word processor writes it: between its marks
// ("PAGE"), or as a simple field ("NUMPAGES").
std::string docxField(const std::string& instruction, const std::string& result, bool simple) {
  if (simple) {
    return "<w:fldSimple w:instr=\" " + instruction + " \"><w:r><w:t>" + result + "</w:t></w:r></w:fldSimple>";
  }
  return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> " + instruction +
         " </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>" + result +
         "</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}

std::string docxText(const std::string& text) { return "<w:r><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>"; }

std::string rtfField(const std::string& instruction, const std::string& result) {
  return "{\\field{\\*\\fldinst " + instruction + "}{\\fldrslt " + result + "}}";
}

// The header of the first page shows above the text and the footer of the
// last page below it, with their page numbers as on those pages where the
// file says how many pages it has: the cover's own header where the
// section has a title page, the even pages' footer where they have their
// own and the last page is even, the cover's footer where the cover is the
// only page. Where the file does not say, the last page is taken as odd
// and its numbers are left as the file kept them.
TEST(PageSections, TheFirstPagesHeaderAndTheLastPagesFooterShowWithTheirPageNumbers) {
  struct Case {
    const char* name;
    bool titlePage, evenAndOdd;
    int pages;  // 0: the file does not say
    const char* header;
    const char* footer;
  };
  const Case cases[] = {
      {"title and even pages, three pages", true, true, 3, "CONFIDENTIAL DRAFT", "Page 3 of 3"},
      {"title and even pages, four pages", true, true, 4, "CONFIDENTIAL DRAFT", "Even footer 4"},
      {"title and even pages, one page", true, true, 1, "CONFIDENTIAL DRAFT", "Cover footer"},
      {"title page only, five pages", true, false, 5, "CONFIDENTIAL DRAFT", "Page 5 of 5"},
      {"even pages only, two pages", false, true, 2, "Odd header, page 1", "Even footer 2"},
      {"even pages, pages not said", false, true, 0, "Odd header, page 1", "Page 1 of 1"},
      {"neither, two pages", false, false, 2, "Odd header, page 1", "Page 2 of 2"},
      {"neither, pages not said", false, false, 0, "Odd header, page 1", "Page 1 of 1"},
  };
  for (const Case& c : cases) {
    orvik::testing::DocxParts parts;
    parts.header = "<w:p>" + docxText("Odd header, page ") + docxField("PAGE", "9", false) + "</w:p>";
    parts.footer = "<w:p>" + docxText("Page ") + docxField("PAGE", "1", false) + docxText(" of ") +
                   docxField("NUMPAGES", "1", true) + "</w:p>";
    parts.stories = {{"rIdFirstHeader", "header", docxPara("CONFIDENTIAL DRAFT")},
                     {"rIdEvenHeader", "header", docxPara("Even header")},
                     {"rIdFirstFooter", "footer", docxPara("Cover footer")},
                     {"rIdEvenFooter", "footer",
                      "<w:p>" + docxText("Even footer ") + docxField("PAGE", "2", true) + "</w:p>"}};
    if (c.evenAndOdd) parts.settings = "<w:evenAndOddHeaders/>";
    if (c.pages > 0) {
      parts.entries.emplace_back("docProps/app.xml",
                                 "<?xml version=\"1.0\"?><Properties xmlns=\"http://schemas.openxmlformats.org/"
                                 "officeDocument/2006/extended-properties\"><Template>Normal</Template><Pages>" +
                                     std::to_string(c.pages) + "</Pages><Words>3</Words></Properties>");
    }
    parts.body = docxPara("Body text");
    parts.sectionProperties =
        std::string("<w:sectPr><w:headerReference w:type=\"even\" r:id=\"rIdEvenHeader\"/>"
                    "<w:headerReference w:type=\"default\" r:id=\"rIdHeader\"/>"
                    "<w:footerReference w:type=\"even\" r:id=\"rIdEvenFooter\"/>"
                    "<w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/>"
                    "<w:headerReference w:type=\"first\" r:id=\"rIdFirstHeader\"/>"
                    "<w:footerReference w:type=\"first\" r:id=\"rIdFirstFooter\"/>") +
        (c.titlePage ? "<w:titlePg/>" : "") + "</w:sectPr>";
    const ReadResult docx = readDocx(orvik::testing::docxFrom(parts));
    ASSERT_EQ(docx.status, ReadStatus::ok) << c.name;
    EXPECT_EQ(textOf(docx.document.header), c.header) << "docx, " << c.name;
    EXPECT_EQ(textOf(docx.document.footer), c.footer) << "docx, " << c.name;

    const std::string rtf =
        std::string("{\\rtf1\\ansi") + (c.evenAndOdd ? "\\facingp" : "") + "{\\fonttbl{\\f0 Arial;}}" +
        (c.pages > 0 ? "{\\info{\\title Report}{\\nofpages" + std::to_string(c.pages) + "}{\\nofwords3}}" : "") +
        "\\sectd" + (c.titlePage ? "\\titlepg" : "") +
        "{\\headerl\\pard Even header\\par}{\\headerr\\pard Odd header, page " + rtfField("PAGE", "9") +
        "\\par}{\\headerf\\pard CONFIDENTIAL DRAFT\\par}{\\footerl\\pard Even footer " + rtfField("PAGE", "2") +
        "\\par}{\\footerr\\pard Page " + rtfField("PAGE", "1") + " of " +
        rtfField(" NUMPAGES \\\\* MERGEFORMAT ", "1") +
        "\\par}{\\footerf\\pard Cover footer\\par}\\pard Body text\\par}";
    const ReadResult read = readRtf(rtf);
    ASSERT_EQ(read.status, ReadStatus::ok) << c.name;
    EXPECT_EQ(textOf(read.document.header), c.header) << "rtf, " << c.name;
    EXPECT_EQ(textOf(read.document.footer), c.footer) << "rtf, " << c.name;
    EXPECT_EQ(textOf(read.document.body), "Body text") << c.name;
  }
}

// Page numbers follow the numbering of their sections: in roman numerals
// where the section says, from its own start, the even pages' footer going
// by the last page's number; where a later section starts its numbers
// anew, the last page's number is not known and stays as the file kept it.
TEST(PageSections, PageNumbersFollowTheirSectionsNumbering) {
  struct Case {
    const char* name;
    std::string docxFirst, docxLast;  // the sections' page numbering; docxFirst "": one section
    std::string rtfFirst, rtfLast;
    int pages;
    const char* header;
    const char* footer;
  };
  const std::vector<Case> cases = {
      {"roman numerals, three pages", "", "<w:pgNumType w:fmt=\"lowerRoman\"/>", "", "\\pgnlcrm", 3, "Head i",
       "Page iii of 3"},
      {"from 0, four pages", "", "<w:pgNumType w:start=\"0\"/>", "", "\\pgnrestart\\pgnstarts0", 4, "Head 0",
       "Page 3 of 4"},
      {"a later section numbering anew", "<w:pgNumType w:fmt=\"upperRoman\"/>", "<w:pgNumType w:start=\"1\"/>",
       "\\pgnucrm", "\\pgnrestart\\pgnstarts1", 5, "Head I", "Page 7 of 5"},
  };
  for (const Case& c : cases) {
    orvik::testing::DocxParts parts;
    parts.header = "<w:p>" + docxText("Head ") + docxField("PAGE", "9", false) + "</w:p>";
    parts.footer = "<w:p>" + docxText("Page ") + docxField("PAGE", "7", true) + docxText(" of ") +
                   docxField("NUMPAGES", "8", false) + "</w:p>";
    parts.stories = {{"rIdEvenFooter", "footer", docxPara("Even footer")}};
    parts.settings = "<w:evenAndOddHeaders/>";
    parts.entries = {{"docProps/app.xml",
                      "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                      "extended-properties\"><Pages>" + std::to_string(c.pages) + "</Pages></Properties>"}};
    const std::string references =
        "<w:headerReference w:type=\"default\" r:id=\"rIdHeader\"/><w:footerReference w:type=\"default\" "
        "r:id=\"rIdFooter\"/><w:footerReference w:type=\"even\" r:id=\"rIdEvenFooter\"/>";
    parts.body = docxPara("One");
    if (!c.docxFirst.empty()) {
      parts.body += "<w:p><w:pPr><w:sectPr>" + references + c.docxFirst + "</w:sectPr></w:pPr></w:p>" + docxPara("Two");
    }
    parts.sectionProperties = "<w:sectPr>" + references + c.docxLast + "</w:sectPr>";
    const ReadResult docx = readDocx(orvik::testing::docxFrom(parts));
    ASSERT_EQ(docx.status, ReadStatus::ok) << c.name;
    EXPECT_EQ(textOf(docx.document.header), c.header) << "docx, " << c.name;
    EXPECT_EQ(textOf(docx.document.footer), c.footer) << "docx, " << c.name;

    const std::string stories = "{\\header\\pard Head " + rtfField("PAGE", "9") + "\\par}{\\footer\\pard Page " +
                                rtfField("PAGE", "7") + " of " + rtfField("NUMPAGES", "8") +
                                "\\par}{\\footerl\\pard Even footer\\par}";
    std::string rtf = "{\\rtf1\\ansi\\facingp{\\info{\\nofpages" + std::to_string(c.pages) + "}}";
    if (c.rtfFirst.empty()) {
      rtf += "\\sectd" + c.rtfLast + stories + "\\pard One\\par}";
    } else {
      rtf += "\\sectd" + c.rtfFirst + stories + "\\pard One\\par\\sect\\sectd" + c.rtfLast + "\\pard Two\\par}";
    }
    const ReadResult read = readRtf(rtf);
    ASSERT_EQ(read.status, ReadStatus::ok) << c.name;
    EXPECT_EQ(textOf(read.document.header), c.header) << "rtf, " << c.name;
    EXPECT_EQ(textOf(read.document.footer), c.footer) << "rtf, " << c.name;
  }
}

// A cover whose header is empty shows none above the text; the last page's
// footer is the last section's, or carried on from the one
// before where it names none; a page number in the body stays as the file
// kept it, and a page count past all bounds counts as none.
TEST(PageSections, AnEmptyCoverShowsNoHeaderAndTheLastSectionsFooterShows) {
  struct Case {
    const char* name;
    orvik::testing::DocxParts docx;
    std::string rtf;
    const char* header;
    const char* footer;
  };
  const auto sections = [](const std::string& first, const std::string& last) {
    return docxPara("One") + "<w:p><w:pPr><w:sectPr>" + first + "</w:sectPr></w:pPr></w:p>" + docxPara("Two") +
           "<w:sectPr>" + last + "</w:sectPr>";
  };
  std::vector<Case> cases;
  {
    Case c{"an empty cover header", {}, "", "", "Page 2"};
    c.docx.header = docxPara("Same");
    c.docx.footer = "<w:p>" + docxText("Page ") + docxField("PAGE", "1", false) + "</w:p>";
    c.docx.stories = {{"rIdFirstHeader", "header", "<w:p/>"}};
    c.docx.entries = {{"docProps/app.xml",
                       "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                       "extended-properties\">"
                       "<Pages>2</Pages></Properties>"}};
    c.docx.body = docxPara("Body text");
    c.docx.sectionProperties =
        "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdHeader\"/><w:headerReference w:type=\"first\" "
        "r:id=\"rIdFirstHeader\"/><w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/><w:titlePg/></w:sectPr>";
    c.rtf = "{\\rtf1\\ansi{\\info{\\nofpages2}}\\sectd\\titlepg{\\header\\pard Same\\par}{\\headerf\\pard\\par}"
            "{\\footer\\pard Page " + rtfField("PAGE", "1") + "\\par}\\pard Body text\\par}";
    cases.push_back(std::move(c));
  }
  {
    Case c{"the last section's footer", {}, "", "", "Appendix footer"};
    c.docx.footer = docxPara("Report footer");
    c.docx.stories = {{"rIdAppendix", "footer", docxPara("Appendix footer")}};
    c.docx.body = sections("<w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/>",
                           "<w:footerReference w:type=\"default\" r:id=\"rIdAppendix\"/>");
    c.docx.sectionProperties = "";
    c.rtf = "{\\rtf1\\ansi\\sectd{\\footer\\pard Report footer\\par}\\pard One\\par\\sect\\sectd"
            "{\\footer\\pard Appendix footer\\par}\\pard Two\\par}";
    cases.push_back(std::move(c));
  }
  {
    Case c{"a footer carried on to the last section", {}, "", "", "Report footer"};
    c.docx.footer = docxPara("Report footer");
    c.docx.body = sections("<w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/>", "");
    c.docx.sectionProperties = "";
    c.rtf = "{\\rtf1\\ansi\\sectd{\\footer\\pard Report footer\\par}\\pard One\\par\\sect\\sectd\\pard Two\\par}";
    cases.push_back(std::move(c));
  }
  {
    Case c{"a page number in the body, a count past bounds", {}, "", "", "Page 4"};
    c.docx.footer = "<w:p>" + docxText("Page ") + docxField("PAGE", "4", true) + "</w:p>";
    c.docx.entries = {{"docProps/app.xml",
                       "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                       "extended-properties\">"
                       "<Pages>99999999999</Pages></Properties>"}};
    c.docx.body = "<w:p>" + docxText("Body on page ") + docxField("PAGE", "3", false) + "</w:p>";
    c.docx.sectionProperties = "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/></w:sectPr>";
    c.rtf = "{\\rtf1\\ansi{\\info{\\nofpages99999999999}}{\\footer\\pard Page " + rtfField("PAGE", "4") +
            "\\par}\\pard Body on page " + rtfField("PAGE", "3") + "\\par}";
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    const ReadResult docx = readDocx(orvik::testing::docxFrom(c.docx));
    ASSERT_EQ(docx.status, ReadStatus::ok) << c.name;
    EXPECT_EQ(textOf(docx.document.header), c.header) << "docx, " << c.name;
    EXPECT_EQ(textOf(docx.document.footer), c.footer) << "docx, " << c.name;
    const ReadResult rtf = readRtf(c.rtf);
    ASSERT_EQ(rtf.status, ReadStatus::ok) << c.name;
    EXPECT_EQ(textOf(rtf.document.header), c.header) << "rtf, " << c.name;
    EXPECT_EQ(textOf(rtf.document.footer), c.footer) << "rtf, " << c.name;
  }
  const ReadResult body = readDocx(orvik::testing::docxFrom(cases.back().docx));
  EXPECT_EQ(textOf(body.document.body), "Body on page 3");
}

// A row's height as the file gives it: a minimum ("atLeast", the default,
// and a positive \trrh) or exact ("exact", a negative \trrh), in points.
TEST(PageSections, ARowsHeightIsAMinimumOrExactAsTheFileSays) {
  orvik::testing::DocxParts parts;
  const auto row = [](const std::string& properties) {
    return "<w:tr>" + properties + "<w:tc><w:p><w:r><w:t>x</w:t></w:r></w:p></w:tc></w:tr>";
  };
  parts.body = "<w:tbl><w:tblGrid><w:gridCol w:w=\"2000\"/></w:tblGrid>" + row("") +
               row("<w:trPr><w:trHeight w:val=\"720\"/></w:trPr>") +
               row("<w:trPr><w:trHeight w:val=\"400\" w:hRule=\"exact\"/></w:trPr>") +
               row("<w:trPr><w:trHeight w:val=\"300\" w:hRule=\"auto\"/></w:trPr>") + "</w:tbl><w:p/>";
  const ReadResult docx = readDocx(orvik::testing::docxFrom(parts));
  ASSERT_EQ(docx.status, ReadStatus::ok);
  const Table* table = firstTable(docx.document);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rows.size(), 4u);
  const std::vector<std::pair<double, bool>> expected = {{0, false}, {36, false}, {20, true}, {0, false}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(table->rows[i].height, expected[i].first) << "docx row " << i;
    EXPECT_EQ(table->rows[i].exactHeight, expected[i].second) << "docx row " << i;
  }
  const std::string rtf =
      "{\\rtf1\\ansi\\trowd\\cellx2000 a\\cell\\row\\trowd\\trrh720\\cellx2000 b\\cell\\row"
      "\\trowd\\trrh-400\\cellx2000 c\\cell\\row\\pard after\\par}";
  const ReadResult read = readRtf(rtf);
  ASSERT_EQ(read.status, ReadStatus::ok);
  table = firstTable(read.document);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rows.size(), 3u);
  EXPECT_DOUBLE_EQ(table->rows[0].height, 0);
  EXPECT_DOUBLE_EQ(table->rows[1].height, 36);
  EXPECT_FALSE(table->rows[1].exactHeight);
  EXPECT_DOUBLE_EQ(table->rows[2].height, 20);
  EXPECT_TRUE(table->rows[2].exactHeight);
}

// A table in a landscape section takes that section's text column, not the
// document's: A4 turned, 2 cm margins, is 16838 − 2 × 1134 twips wide.
TEST(PageSections, ATableInALandscapeSectionTakesItsSectionsTextColumn) {
  orvik::testing::DocxParts parts;
  const std::string table =
      "<w:tbl><w:tblPr><w:tblW w:w=\"5000\" w:type=\"pct\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/>"
      "</w:tblGrid><w:tr><w:tc><w:p><w:r><w:t>x</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
  parts.body = table + docxPara("Portrait") +
               "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:left=\"1440\" w:right=\"1440\"/>"
               "</w:sectPr></w:pPr></w:p>" +
               table + "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/>"
               "<w:pgMar w:left=\"1134\" w:right=\"1134\"/></w:sectPr></w:pPr></w:p>" + table;
  parts.sectionProperties =
      "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:left=\"1440\" w:right=\"1440\"/></w:sectPr>";
  const ReadResult read = readDocx(orvik::testing::docxFrom(parts));
  ASSERT_EQ(read.status, ReadStatus::ok);
  EXPECT_DOUBLE_EQ(read.document.textWidth, (11906 - 2880) / 20.0);
  std::vector<double> widths;
  for (const auto& block : read.document.body) {
    if (const auto* t = std::get_if<Table>(&block.content)) widths.push_back(t->sectionTextWidth);
  }
  ASSERT_EQ(widths.size(), 3u);
  EXPECT_DOUBLE_EQ(widths[0], (11906 - 2880) / 20.0);
  EXPECT_DOUBLE_EQ(widths[1], (16838 - 2268) / 20.0);
  EXPECT_DOUBLE_EQ(widths[2], (11906 - 2880) / 20.0);
}

// A list's bullets written in a symbol font show the characters they draw:
// Wingdings' hollow square (U+F071), small square (U+F0A7), check mark
// (U+F0FC) and arrowhead (U+F0D8), Symbol's bullet (U+F0B7) and club (its
// code 0xA7, which in Wingdings is the small square); a code no table knows
// shows a plain bullet.
TEST(PageSections, SymbolFontBulletsShowTheCharactersTheyDraw) {
  struct Case {
    const char* text;  // the level's text, UTF-8
    const char* font;
    const char* shown;
  };
  const Case cases[] = {
      {"\uF071", "Wingdings", "\u2751"}, {"\uF0A7", "Wingdings", "\u25AA"}, {"\uF0FC", "Wingdings", "\u2713"},
      {"\uF0D8", "Wingdings", "\u27A2"}, {"\uF06F", "Wingdings", "\u25A1"}, {"\uF0B7", "Symbol", "\u2022"},
      {"\uF0A7", "Symbol", "\u2663"},    {"q", "Wingdings", "\u2751"},       {"\uF0E4", "Wingdings", "\u2022"},
      {"\u2013", "Arial", "\u2013"},
  };
  std::string levels, paragraphs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = std::to_string(i + 1);
    levels += "<w:abstractNum w:abstractNumId=\"" + id + "\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"" +
              cases[i].text + "\"/><w:rPr><w:rFonts w:ascii=\"" + cases[i].font + "\" w:hAnsi=\"" + cases[i].font +
              "\"/></w:rPr></w:lvl></w:abstractNum>";
    paragraphs += "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"" + id +
                  "\"/></w:numPr></w:pPr><w:r><w:t>Item</w:t></w:r></w:p>";
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = std::to_string(i + 1);
    levels += "<w:num w:numId=\"" + id + "\"><w:abstractNumId w:val=\"" + id + "\"/></w:num>";
  }
  orvik::testing::DocxParts parts;
  parts.numbering = levels;
  parts.body = paragraphs;
  const ReadResult read = readDocx(orvik::testing::docxFrom(parts));
  ASSERT_EQ(read.status, ReadStatus::ok);
  ASSERT_EQ(read.document.body.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& paragraph = std::get<Paragraph>(read.document.body[i].content);
    EXPECT_EQ(paragraph.style.listLabel, cases[i].shown) << cases[i].text << " in " << cases[i].font;
  }
}

// A cross-reference made a link (REF or PAGEREF with \h) goes to its
// bookmark but shows in its run's own look, as the suite shows it; one
// without \h is no link; a link to a place (HYPERLINK \l) looks a link.
TEST(PageSections, CrossReferencesGoToTheirPlaceInTheirRunsOwnLook) {
  struct Expected {
    const char* text;
    const char* link;
    bool plain;
  };
  const std::vector<Expected> expected = {
      {"Clause 2", "#_Ref1", true}, {"page 4", "#_Ref1", true}, {"Clause two", "", false}, {"the annex", "#_Ref1", false}};
  const auto check = [&](const Document& document, const char* format) {
    std::vector<Expected> found;
    for (const auto& block : document.body) {
      for (const auto& item : std::get<Paragraph>(block.content).content) {
        const auto* run = std::get_if<richtext::Run>(&item);
        if (!run) continue;
        for (const auto& e : expected) {
          if (run->text == e.text) {
            EXPECT_EQ(run->style.link.str(), e.link) << format << " " << e.text;
            EXPECT_EQ(run->style.plainLink, e.plain) << format << " " << e.text;
            found.push_back(e);
          }
        }
      }
    }
    EXPECT_EQ(found.size(), expected.size()) << format;
  };
  const auto field = [](const std::string& instruction, const std::string& result) {
    return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">" + instruction +
           "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>" + result +
           "</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  };
  orvik::testing::DocxParts parts;
  parts.body = "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"_Ref1\"/><w:r><w:t>Target</w:t></w:r><w:bookmarkEnd w:id=\"1\"/></w:p>"
               "<w:p>" + field(" REF _Ref1 \\h ", "Clause 2") + "</w:p><w:p>" + field(" PAGEREF _Ref1 \\h ", "page 4") +
               "</w:p><w:p>" + field(" REF _Ref1 ", "Clause two") + "</w:p><w:p>" +
               field(" HYPERLINK \\l \"_Ref1\" ", "the annex") + "</w:p>";
  const ReadResult docx = readDocx(orvik::testing::docxFrom(parts));
  ASSERT_EQ(docx.status, ReadStatus::ok);
  check(docx.document, "docx");
  const ReadResult rtf = readRtf(
      "{\\rtf1 {\\*\\bkmkstart _Ref1}Target{\\*\\bkmkend _Ref1}\\par {\\field{\\*\\fldinst REF _Ref1 \\\\h }{\\fldrslt Clause 2}}\\par "
      "{\\field{\\*\\fldinst PAGEREF _Ref1 \\\\h }{\\fldrslt page 4}}\\par {\\field{\\*\\fldinst REF _Ref1 }{\\fldrslt Clause two}}\\par "
      "{\\field{\\*\\fldinst HYPERLINK \\\\l \"_Ref1\" }{\\fldrslt the annex}}\\par}");
  ASSERT_EQ(rtf.status, ReadStatus::ok);
  check(rtf.document, "rtf");
}

// In RTF, a page break before a paragraph (\\pagebb, of its own or from its
// style) and one in the text (\\page) are marked as in DOCX; a paragraph
// deleted with its mark (changes tracked) leaves no line at all.
TEST(PageSections, RtfPageBreaksAreMarkedAndADeletedParagraphLeavesNoLine) {
  const auto shape = [](const Document& document) {
    std::string out;
    for (const auto& block : document.body) {
      if (std::holds_alternative<PageBreak>(block.content)) {
        out += "[break]";
      } else if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
        out += "<" + textOf({block}) + ">";
        (void)paragraph;
      }
    }
    return out;
  };
  struct Case {
    const char* name;
    const char* rtf;
    const char* expected;
  };
  const Case cases[] = {
      {"a break in the text", R"({\rtf1 \pard One\par \page \pard Two\par})", "<One>[break]<Two>"},
      {"a break before a paragraph", R"({\rtf1 \pard One\par \pard\pagebb Two\par})", "<One>[break]<Two>"},
      {"a break before from a style",
       R"({\rtf1 {\stylesheet{\s1\pagebb Chapter;}}\pard One\par \pard\s1 Two\par})", "<One>[break]<Two>"},
      {"a deleted paragraph, its mark in a group of its own",
       R"({\rtf1 \pard One\par \pard{\deleted Gone}{\deleted \par}\pard Two\par})", "<One><Two>"},
      {"a deleted paragraph, its mark in its text's group",
       R"({\rtf1 \pard One\par \pard{\deleted Gone\par}\pard Two\par})", "<One><Two>"},
      {"a deleted paragraph of its own look",
       R"({\rtf1 \pard One\par \pard\plain\deleted Gone\par \pard\plain Two\par})", "<One><Two>"},
  };
  for (const Case& c : cases) {
    const ReadResult read = readRtf(c.rtf);
    ASSERT_EQ(read.status, ReadStatus::ok) << c.name;
    EXPECT_EQ(shape(read.document), c.expected) << c.name;
  }
}

// Right-to-left words take the file's complex-script size and weight
// (w:szCs, w:bCs), not its Latin ones: within a run the Arabic or Hebrew
// words do, and all of a right-to-left run (w:rtl) does.
TEST(PageSections, ComplexScriptWordsTakeTheirOwnSizeAndWeight) {
  const std::string look = "<w:rPr><w:b w:val=\"0\"/><w:bCs/><w:sz w:val=\"28\"/><w:szCs w:val=\"40\"/></w:rPr>";
  orvik::testing::DocxParts parts;
  parts.body = "<w:p><w:pPr><w:bidi/></w:pPr><w:r>" + look + "<w:t xml:space=\"preserve\">Report \u0645\u0631\u062D\u0628\u0627 "
               "\u05E9\u05DC\u05D5\u05DD</w:t></w:r></w:p>"
               "<w:p><w:r><w:rPr><w:rtl/><w:b w:val=\"0\"/><w:bCs/><w:sz w:val=\"28\"/><w:szCs w:val=\"40\"/></w:rPr>"
               "<w:t>2026</w:t></w:r></w:p>";
  const ReadResult read = readDocx(orvik::testing::docxFrom(parts));
  ASSERT_EQ(read.status, ReadStatus::ok);
  ASSERT_EQ(read.document.body.size(), 2u);
  std::vector<std::tuple<std::string, double, bool>> runs;
  for (const auto& block : read.document.body) {
    for (const auto& item : std::get<Paragraph>(block.content).content) {
      if (const auto* run = std::get_if<richtext::Run>(&item)) runs.emplace_back(run->text, run->style.points, run->style.bold);
    }
  }
  const std::vector<std::tuple<std::string, double, bool>> expected = {
      {"Report ", 14, false}, {"\u0645\u0631\u062D\u0628\u0627 \u05E9\u05DC\u05D5\u05DD", 20, true}, {"2026", 20, true}};
  EXPECT_EQ(runs, expected);
}

// A heading style bold for Latin text alone (w:b without w:bCs) leaves its
// Arabic words in their usual weight, as word processors show them: the
// complex-script weight and slant come from w:bCs and w:iCs only, through
// the style chain, and are off where none gives them.
TEST(PageSections, ComplexScriptWordsAreNotBoldByTheLatinWeight) {
  orvik::testing::DocxParts parts;
  parts.styles =
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
      "<w:rPr><w:b/><w:i/><w:sz w:val=\"32\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/>"
      "<w:rPr><w:b/><w:bCs/><w:iCs/></w:rPr></w:style>";
  const std::string arabic = "\u0627\u0644\u0641\u0635\u0644";
  parts.body = "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/><w:bidi/></w:pPr><w:r><w:t xml:space=\"preserve\">" + arabic +
               " Chapter</w:t></w:r></w:p>"
               "<w:p><w:pPr><w:pStyle w:val=\"Heading2\"/><w:bidi/></w:pPr><w:r><w:t xml:space=\"preserve\">" + arabic +
               " Part</w:t></w:r></w:p>"
               "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:rPr><w:rtl/></w:rPr><w:t>" + arabic +
               "</w:t></w:r></w:p>";
  const ReadResult read = readDocx(orvik::testing::docxFrom(parts));
  ASSERT_EQ(read.status, ReadStatus::ok);
  std::vector<std::tuple<std::string, bool, bool>> runs;
  for (const auto& block : read.document.body) {
    for (const auto& item : std::get<Paragraph>(block.content).content) {
      if (const auto* run = std::get_if<richtext::Run>(&item)) runs.emplace_back(run->text, run->style.bold, run->style.italic);
    }
  }
  const std::vector<std::tuple<std::string, bool, bool>> expected = {
      {arabic + " ", false, false}, {"Chapter", true, true}, {arabic + " ", true, true}, {"Part", true, false},
      {arabic, false, false}};
  EXPECT_EQ(runs, expected);
}

// In RTF as in DOCX, a table takes the text column of its section: the
// document's page (\paperw, \margl, \margr, \landscape) until a section
// gives its own after \sectd (\pgwsxn, \pghsxn, \marglsxn, \margrsxn,
// \lndscpsxn), which a section without \sectd keeps. A page turned without
// its sides swapped is as wide as its longer side; a width past any page or
// below none is held within bounds.
TEST(PageSections, AnRtfTableTakesTheTextColumnOfItsSection) {
  const std::string table = "\\trowd\\cellx2000\\pard\\intbl x\\cell\\row ";
  const std::string a4 = "\\paperw11906\\paperh16838\\margl1440\\margr1440 ";
  const std::string landscape = "\\sectd\\lndscpsxn\\pgwsxn16838\\pghsxn11906\\marglsxn1134\\margrsxn1134 ";
  const double portrait = (11906 - 2880) / 20.0, turned = (16838 - 2268) / 20.0;
  struct Case {
    const char* name;
    std::string rtf;
    std::vector<double> widths;
    double textWidth;
  };
  const Case cases[] = {
      {"portrait, landscape, portrait again",
       "{\\rtf1" + a4 + "\\sectd " + table + "\\pard Portrait\\par\\sect" + landscape + table + "\\sect\\sectd " + table + "}",
       {portrait, turned, portrait},
       portrait},
      {"a section without \\sectd keeps the one before's",
       "{\\rtf1" + a4 + table + "\\sect" + landscape + table + "\\sect " + table + "}", {portrait, turned, turned}, turned},
      {"turned without its sides swapped",
       "{\\rtf1" + a4 + table + "\\sect\\sectd\\lndscpsxn\\pgwsxn11906\\pghsxn16838 " + table + "}", {portrait, (16838 - 2880) / 20.0},
       (16838 - 2880) / 20.0},
      {"the document turned", "{\\rtf1\\paperw11906\\paperh16838\\margl1440\\margr1440\\landscape\\sectd " + table + "}",
       {(16838 - 2880) / 20.0}, (16838 - 2880) / 20.0},
      {"the format's margins where none are given", "{\\rtf1\\paperw12240 " + table + "}", {(12240 - 3600) / 20.0},
       (12240 - 3600) / 20.0},
      {"no width given, no column", "{\\rtf1 " + table + "}", {0}, 0},
      {"a width past any page and margins below none",
       "{\\rtf1" + a4 + table + "\\sect\\sectd\\pgwsxn99999999999\\marglsxn-99999999999\\margrsxn-5 " + table + "}",
       {portrait, 20 * 72 * 200 / 20.0},
       20 * 72 * 200 / 20.0},
      {"margins wider than the page leave no column",
       "{\\rtf1" + a4 + table + "\\sect\\sectd\\marglsxn9000\\margrsxn9000 " + table + "}", {portrait, 0}, 0},
  };
  for (const Case& c : cases) {
    const ReadResult read = readRtf(c.rtf);
    ASSERT_EQ(read.status, ReadStatus::ok) << c.name;
    std::vector<double> widths;
    for (const auto& block : read.document.body) {
      if (const auto* t = std::get_if<Table>(&block.content)) widths.push_back(t->sectionTextWidth);
    }
    ASSERT_EQ(widths.size(), c.widths.size()) << c.name;
    for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_NEAR(widths[i], c.widths[i], 1e-9) << c.name << ", table " << i;
    EXPECT_NEAR(read.document.textWidth, c.textWidth, 1e-9) << c.name;
  }
}

// In RTF as in DOCX, complex-script words take the complex-script size,
// weight, slant and font (\afs, \ab, \ai, \af), not the Latin ones: all of
// a right-to-left run (\rtlch) does, its bytes read in that font's code
// page, and within a left-to-right run the Arabic or Hebrew words do. A
// right-to-left heading whose Latin look is 16 pt bold and complex 12 pt
// regular shows at 12 pt regular.
TEST(PageSections, RtfComplexScriptWordsTakeTheirOwnSizeWeightAndFont) {
  using Shown = std::tuple<std::string, double, bool, bool, std::string>;
  const std::string head = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Times New Roman;}{\\f1\\fcharset178 Arial;}}"
                           "{\\stylesheet{\\s0 Normal;}{\\s1\\rtlpar\\b\\fs32\\ab0\\afs24 heading 1;}}";
  const std::string arabic = "\u0645\u0631\u062D\u0628\u0627";  // cp1256 e3 d1 cd c8 c7
  struct Case {
    const char* name;
    std::string body;
    std::vector<Shown> runs;
  };
  const Case cases[] = {
      {"a right-to-left heading", "\\pard\\plain\\s1\\rtlpar\\ltrch\\f0\\rtlch\\af1 \\'e3\\'d1\\'cd\\'c8\\'c7 2026\\par",
       {{arabic + " 2026", 12, false, false, "Arial"}}},
      {"Arabic words in a left-to-right run",
       "\\pard{\\rtlch\\fcs1\\af1\\afs40\\ab\\ltrch\\fcs0\\f0\\fs28 Report \\u1605?\\u1585? 5}\\par",
       {{"Report ", 14, false, false, "Times New Roman"}, {"\u0645\u0631 5", 20, true, false, "Arial"}}},
      {"the high and double-byte characters' font is not the complex script's",
       "\\pard{\\rtlch\\af1\\afs40\\ltrch\\f0\\fs28\\hich\\af0\\dbch\\af0\\loch\\f0 Report \\u1605?}\\par",
       {{"Report ", 14, false, false, "Times New Roman"}, {"\u0645", 20, false, false, "Arial"}}},
      {"\\plain forgets the complex look", "\\pard{\\rtlch\\afs40\\ab\\af1\\ltrch\\fs28 \\u1605?\\plain\\fs28 \\u1585?}\\par",
       {{"\u0645", 20, true, false, "Arial"}, {"\u0631", 14, false, false, "Times New Roman"}}},
      {"\\ab0 and \\ai0 end the complex weight and slant",
       "\\pard{\\f0\\b\\fs28\\ab\\ai\\afs40\\rtlch \\u1605?\\ab0\\ai0 \\u1585?}\\par",
       {{"\u0645", 20, true, true, "Times New Roman"}, {"\u0631", 20, false, false, "Times New Roman"}}},
  };
  for (const Case& c : cases) {
    const ReadResult read = readRtf(head + c.body + "}");
    ASSERT_EQ(read.status, ReadStatus::ok) << c.name;
    ASSERT_EQ(read.document.body.size(), 1u) << c.name;
    std::vector<Shown> runs;
    for (const auto& item : std::get<Paragraph>(read.document.body[0].content).content) {
      if (const auto* run = std::get_if<richtext::Run>(&item)) {
        runs.emplace_back(run->text, run->style.points, run->style.bold, run->style.italic, run->style.font);
      }
    }
    EXPECT_EQ(runs, c.runs) << c.name;
  }
  const ReadResult heading = readRtf(head + cases[0].body + "}");
  EXPECT_EQ(std::get<Paragraph>(heading.document.body.at(0).content).style.outlineLevel, 0);
}

// A list level says what stands between its labels and their text, in
// DOCX (w:suff) and in RTF (\levelfollow 0, 1, 2): a tab, a space or
// nothing, whether the label comes from the list or as the file wrote it;
// a level that says nothing is followed by a tab.
TEST(PageSections, AListLevelSaysWhetherATabASpaceOrNothingFollowsItsLabels) {
  const std::vector<LabelGap> expected = {LabelGap::space, LabelGap::none, LabelGap::tab, LabelGap::tab};
  const auto gaps = [](const Document& document) {
    std::vector<LabelGap> out;
    for (const auto& block : document.body) {
      const auto& paragraph = std::get<Paragraph>(block.content);
      EXPECT_EQ(paragraph.style.listLabel, "1.");
      out.push_back(paragraph.style.labelGap);
    }
    return out;
  };
  const auto level = [](const char* id, const char* suffix) {
    return std::string("<w:abstractNum w:abstractNumId=\"") + id + "\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/>"
           "<w:numFmt w:val=\"decimal\"/>" + (suffix[0] ? std::string("<w:suff w:val=\"") + suffix + "\"/>" : "") +
           "<w:lvlText w:val=\"%1.\"/></w:lvl></w:abstractNum>";
  };
  orvik::testing::DocxParts parts;
  parts.numbering = level("1", "space") + level("2", "nothing") + level("3", "tab") + level("4", "");
  for (const char* id : {"1", "2", "3", "4"}) {
    parts.numbering += std::string("<w:num w:numId=\"") + id + "\"><w:abstractNumId w:val=\"" + id + "\"/></w:num>";
    parts.body += std::string("<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"") + id +
                  "\"/></w:numPr></w:pPr><w:r><w:t>Item</w:t></w:r></w:p>";
  }
  const ReadResult docx = readDocx(orvik::testing::docxFrom(parts));
  ASSERT_EQ(docx.status, ReadStatus::ok);
  EXPECT_EQ(gaps(docx.document), expected) << "docx";

  std::string lists = "{\\*\\listtable";
  std::string overrides = "{\\*\\listoverridetable";
  const char* follows[] = {"\\levelfollow1", "\\levelfollow2", "\\levelfollow0", ""};
  for (int i = 0; i < 4; ++i) {
    const std::string id = std::to_string(i + 1);
    lists += std::string("{\\list{\\listlevel\\levelnfc0\\levelstartat1") + follows[i] +
             "{\\leveltext\\'02\\'00.;}{\\levelnumbers\\'01;}}\\listid" + id + "}";
    overrides += "{\\listoverride\\listid" + id + "\\ls" + id + "}";
  }
  const std::string tables = lists + "}" + overrides + "}";
  // Labels counted from the list tables, and labels as the writer wrote
  // them (\listtext), a space or nothing after them as their level says.
  const std::string counted = "{\\rtf1" + tables + "\\pard\\ls1 Item\\par\\pard\\ls2 Item\\par\\pard\\ls3 Item\\par"
                              "\\pard\\ls4 Item\\par}";
  const std::string written = "{\\rtf1" + tables + "{\\listtext 1. }\\pard\\ls1 Item\\par{\\listtext 1.}\\pard\\ls2 Item\\par"
                              "{\\listtext 1.\\tab}\\pard\\ls3 Item\\par{\\listtext 1.\\tab}\\pard\\ls4 Item\\par}";
  for (const auto& [name, rtf] : {std::pair{"counted", counted}, std::pair{"written", written}}) {
    const ReadResult read = readRtf(rtf);
    ASSERT_EQ(read.status, ReadStatus::ok) << name;
    EXPECT_EQ(gaps(read.document), expected) << "rtf, " << name;
  }
}

}  // namespace
}  // namespace orvik::richtext
