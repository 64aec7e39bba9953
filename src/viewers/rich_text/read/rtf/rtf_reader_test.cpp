/*
 * Feeds RTF written inline to readRtf and checks the document model that comes back. Many tests
 * are lists of cases run by expectCases, which turns each result into one compact line with the
 * shown helpers and compares it with the expected line; shownBlocks and shownTable call each
 * other, so nested tables print nested. Where that notation leaves something out, such as crops,
 * cell margins, border lines or the reader's work counters, the tests look into the model itself.
 * Tests of the reader's bounds pass their own Limits, and one reads in a forked child whose memory
 * is capped.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/color_text.h"
#include "viewers/rich_text/read/test_support/letter_rtf.h"
#include "viewers/rich_text/read/test_support/model_checks.h"

namespace orvik::richtext {
namespace {

// The %g format drops trailing zeros and keeps six significant digits, so 36.0 prints as "36" and
// 8.5 as "8.5". Two values that differ only past the sixth digit print alike, so checks that need
// more use EXPECT_DOUBLE_EQ on the field.
std::string number(double value) {
  char out[32];
  std::snprintf(out, sizeof out, "%g", value);
  return out;
}

// A run as "<flags>text": b i u s, S for a double strike, C and K for
// capitals and small capitals, O E G for outlined, embossed and engraved
// letters, 2 for two lines in one, ^ and _ for
// super- and subscript, r=points raised (or lowered), @size,
// f=font, c=colour, bg=background, ->link; only what differs from plain.
std::string shownRun(const Run& run) {
  const RunStyle& s = run.style;
  std::string flags;
  if (s.bold) flags += "b";
  if (s.italic) flags += "i";
  if (s.underline != Underline::none) flags += "u";
  if (s.strike) flags += "s";
  if (s.doubleStrike) flags += "S";
  if (s.capitals) flags += "C";
  if (s.smallCapitals) flags += "K";
  if (s.outline) flags += "O";
  if (s.emboss) flags += "E";
  if (s.engrave) flags += "G";
  if (s.twoLinesInOne) flags += "2";
  if (s.position == VerticalPosition::superscript) flags += "^";
  if (s.position == VerticalPosition::subscript) flags += "_";
  if (s.raise != 0) flags += "r=" + number(s.raise);
  // A size of zero means that the file set none, and it prints nothing; \fs17 becomes 8.5 points
  // and shows as @8.5.
  if (s.points > 0) flags += "@" + number(s.points);
  // The parts from here on bring their own leading space, so a run that differs only by its font
  // reads "< f=Arial>", with the space right after the bracket.
  if (!s.font.empty()) flags += " f=" + s.font;
  if (s.color) flags += " c=" + testing::hexOf(*s.color);
  if (s.background) flags += " bg=" + testing::hexOf(*s.background);
  if (!s.link.empty()) flags += " ->" + s.link.str();
  // The text goes in unescaped, so a tab stays a tab in the expected strings. Neighbouring runs
  // are not joined here: where two stretches of the file show as one run, the reader merged them.
  return "<" + flags + ">" + run.text;
}

// Declared ahead because shownTable prints a cell's blocks through it, while its own body calls
// shownTable for a table block.
std::string shownBlocks(const std::vector<Block>& blocks);

// A paragraph as "[looks]runs", looks only where they differ from plain.
std::string shownParagraph(const Paragraph& paragraph) {
  const ParagraphStyle& s = paragraph.style;
  std::string looks;
  // Puts a space between looks but none before the first, so the joined string can stand directly
  // inside the brackets.
  auto add = [&](const std::string& look) { looks += (looks.empty() ? "" : " ") + look; };
  if (s.alignment == Alignment::center) add("center");
  if (s.alignment == Alignment::right) add("right");
  if (s.alignment == Alignment::justify) add("justify");
  if (s.rightToLeft) add("rtl");
  if (s.leftIndent != 0) add("li=" + number(s.leftIndent));
  if (s.rightIndent != 0) add("ri=" + number(s.rightIndent));
  if (s.firstLineIndent != 0) add("fi=" + number(s.firstLineIndent));
  if (s.spaceBefore != 0) add("sb=" + number(s.spaceBefore));
  if (s.spaceAfter != 0) add("sa=" + number(s.spaceAfter));
  // A multiple and a measure in points are separate fields. \sl360\slmult1 is 360/240 and shows as
  // line*1.5, \sl300\slmult0 shows as line>=15, and \sl-280 is exact and shows as line=14.
  if (s.lineMultiple != 0) add("line*" + number(s.lineMultiple));
  if (s.linePoints != 0) add(std::string(s.lineExact ? "line=" : "line>=") + number(s.linePoints));
  if (!s.listLabel.empty()) add("label=" + s.listLabel + "/" + std::to_string(s.listLevel));
  // Levels count from zero and a negative one means no heading, so level 0 prints as h1.
  if (s.outlineLevel >= 0) add("h" + std::to_string(s.outlineLevel + 1));
  for (const auto& name : paragraph.bookmarks) add("#" + name);
  // Tab stops as "tabs=36L,200R." (alignment L C R D, leader . - _).
  if (!s.tabs.empty()) {
    std::string tabs = "tabs=";
    for (std::size_t i = 0; i < s.tabs.size(); ++i) {
      // The enumerator's number picks the letter, so "LCRD" has to list the alignments in the
      // order the enum declares them. Reordering the enum would still compile and print wrong
      // letters.
      tabs += (i ? "," : "") + number(s.tabs[i].position) + "LCRD"[int(s.tabs[i].alignment)];
      // The same indexing by number as for the alignment; the space at index 0 only fills the
      // place of the leader none, which the condition leaves out.
      if (s.tabs[i].leader != TabLeader::none) tabs += " .-_"[int(s.tabs[i].leader)];
    }
    add(tabs);
  }
  std::string out = looks.empty() ? "" : "[" + looks + "]";
  for (const auto& item : paragraph.content) {
    // An item that is none of the three kinds tested here adds nothing to the line, so a new kind
    // of content needs a branch before a case can see it.
    if (const auto* run = std::get_if<Run>(&item)) {
      out += shownRun(*run);
    } else if (const auto* picture = std::get_if<Picture>(&item)) {
      // Only the number of bytes is printed, 0 where the picture holds none, and a format other
      // than PNG prints as jpeg. A size of 0x0 means that no shown size was set. The crop does not
      // appear here; its test reads the fields.
      out += std::string("{") + (picture->format == PictureFormat::png ? "png" : "jpeg") + " " +
             number(picture->widthPoints) + "x" + number(picture->heightPoints) + " " +
             std::to_string(picture->bytes ? picture->bytes->size() : 0) + "B}";
    } else if (const auto* placeholder = std::get_if<Placeholder>(&item)) {
      out += "{" + placeholder->kind + "}";
    }
  }
  return out;
}

// A border without width gives an empty string, and the others start with a space that shownTable
// counts on. The line's style is not shown: a dashed and a single line of half a point both read
// "t0.5".
std::string shownBorder(const char* side, const Border& border) {
  if (border.points == 0) return {};
  return std::string(" ") + side + number(border.points) + (border.color ? ":" + testing::hexOf(*border.color) : "");
}

// A table as "T(widths){cell|cell / cell|cell}" ("Box(…){…}" for a text
// box), each cell with its spans, shading and borders in "(...)" when it
// has any.
std::string shownTable(const Table& table) {
  std::string out = table.textBox ? "Box(" : "T(";
  // These are the widths of the grid's columns, which need not match the cells of one row: a row
  // can list fewer cells than there are widths when some of them span columns.
  for (std::size_t i = 0; i < table.columnWidths.size(); ++i) out += (i ? "," : "") + number(table.columnWidths[i]);
  out += std::string(table.rightToLeft ? " rtl" : "");
  if (table.alignment == Alignment::center) out += " center";
  if (table.alignment == Alignment::right) out += " right";
  if (table.indent != 0) out += " ind=" + number(table.indent);
  if (table.widthPercent != 0) out += " " + number(table.widthPercent) + "%";
  out += "){";
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    if (r) out += " / ";
    if (table.rows[r].header) out += "(head)";
    for (std::size_t c = 0; c < table.rows[r].cells.size(); ++c) {
      const TableCell& cell = table.rows[r].cells[c];
      if (c) out += "|";
      std::string looks;
      // Spans of one are left out. Positions covered by a merge have no cell in the row, so a
      // covered cell shows as one entry fewer rather than as an empty one.
      if (cell.columnSpan != 1) looks += " cols=" + std::to_string(cell.columnSpan);
      if (cell.rowSpan != 1) looks += " rows=" + std::to_string(cell.rowSpan);
      if (cell.shading) looks += " bg=" + testing::hexOf(*cell.shading);
      looks += shownBorder("t", cell.top) + shownBorder("b", cell.bottom) + shownBorder("l", cell.left) +
               shownBorder("r", cell.right);
      // Each look was added with a space before it, and substr(1) drops the first of them; the
      // test for emptiness keeps substr within the string.
      if (!looks.empty()) out += "(" + looks.substr(1) + ")";
      // A cell without blocks adds nothing, so a row whose first cell is empty starts with a bare
      // separator, as in "{|<>b}".
      out += shownBlocks(cell.blocks);
    }
  }
  return out + "}";
}

std::string shownBlocks(const std::vector<Block>& blocks) {
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // The pilcrow separates blocks and does not end them. An empty paragraph prints nothing
    // itself, so after a table it can be seen only by the pilcrow before it, as in "T(50){<>x}¶".
    if (i) out += "¶";
    if (const auto* paragraph = std::get_if<Paragraph>(&blocks[i].content)) {
      out += shownParagraph(*paragraph);
    } else if (const auto* table = std::get_if<Table>(&blocks[i].content)) {
      out += shownTable(*table);
    } else {
      // Content that is neither a paragraph nor a table; in the cases below it is the page break
      // made by \page or \sect.
      out += "---";
    }
  }
  return out;
}

// The whole document: its body, then "H:" header, "F:" footer, "N:" each
// footnote and "E:" each endnote.
std::string shown(const ReadResult& result) {
  // A refused file prints its reason in parentheses, so the cases about bounds can expect "(is too
  // large)" in the same list as files that are read.
  if (result.status != ReadStatus::ok) return "(" + std::string(describe(result.status)) + ")";
  const Document& document = result.document;
  std::string out = shownBlocks(document.body);
  // Parts without blocks leave no mark, so a case that expects no " H:" also proves that no header
  // was made.
  if (!document.header.empty()) out += " H:" + shownBlocks(document.header);
  if (!document.footer.empty()) out += " F:" + shownBlocks(document.footer);
  for (const auto& note : document.notes) out += " N:" + shownBlocks(note);
  for (const auto& note : document.endnotes) out += " E:" + shownBlocks(note);
  return out;
}

// One row of a test's list. The input is a std::string because a case can hold raw picture bytes,
// zeros included, which a C string would cut short. The name only labels a failure.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// EXPECT rather than ASSERT lets the rest of the list run after a mismatch. The limits hold for
// the whole list, so a test that changes a bound makes a call of its own for it.
void expectCases(const std::vector<Case>& cases, const Limits& limits = {}) {
  for (const auto& c : cases) EXPECT_EQ(shown(readRtf(c.input, limits)), c.expected) << c.name;
}

// Reserving the full length first keeps the very long inputs, up to ten million pieces, from being
// copied again and again as they grow.
std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The cases refer to these fonts by number, and \fcharset decides how escaped bytes under a font
// are decoded: \f2 reads them as Shift-JIS, \f3 as Cyrillic, \f1 and \f12 as symbols. Renumbering
// a font or changing its character set changes what the cases' bytes mean.
constexpr const char* kFonts =
    R"({\fonttbl{\f0\froman\fcharset0 Times New Roman;}{\f1\fcharset2 Symbol;}{\f2\fcharset128 MS Mincho;})"
    R"({\f3\fcharset204 Arial Cyr;}{\f4\fcharset134 SimSun;}{\f5\fcharset136 MingLiU;}{\f6\fcharset129 Batang;})"
    R"({\f7\fcharset161 Arial Greek;}{\f8\fcharset177 David;}{\f9\fcharset178 Arial;}{\f10\fcharset222 Tahoma;})"
    R"({\f11\fcharset238 Arial CE;}{\f12\fcharset2 Wingdings;}{\f13\fcharset162 Arial Tur;}{\f14\fcharset186 Arial Baltic;}})";

// Runs that end up with equal looks are expected as one. {\f99 unknown} names no font of the table
// and falls back to the default \f0, so it joins the text after it as "unknownback"; likewise the
// letters on both sides of hidden text join as "abd".
TEST(RtfReader, RunsTakeTheirLooksFromControlWordsAndTheFontAndColourTables) {
  // The lone semicolon at the start is entry 0, the page's own colour, so \cf1 is red, \cf2 blue
  // and \cb3 yellow. Without it the numbers in the case below would shift by one.
  const std::string colors = R"({\colortbl;\red255\green0\blue0;\red0\green0\blue255;\red255\green255\blue0;})";
  expectCases({
      {"bold, italic, underline, strike and off again",
       R"({\rtf1 \b b\b0\i i\i0\ul u\ulnone\strike s\strike0\striked d\striked0 .})", "<b>b<i>i<u>u<s>s<S>d<>."},
      {"super- and subscript, raised and lowered, back to the baseline",
       R"({\rtf1 a\super 2\nosupersub b\sub 1\sub0 c\up6 d\up0 e\dn4 f\plain g})", "<>a<^>2<>b<_>1<>c<r=3>d<>e<r=-2>f<>g"},
      {"sizes in half-points", R"({\rtf1 \fs48 Big{\fs17 small}back})", "<@24>Big<@8.5>small<@24>back"},
      {"font names from the table, the default font where none is set",
       std::string(R"({\rtf1\deff0 )") + kFonts + R"(plain {\f3 cyr}{\f99 unknown}\f0\plain back})",
       "< f=Times New Roman>plain < f=Arial Cyr>cyr< f=Times New Roman>unknownback"},
      {"a font table without groups", R"({\rtf1{\fonttbl\f0\fswiss Helvetica;\f1 Courier;}\f1 x})", "< f=Courier>x"},
      {"a font's name after its other parts",
       R"({\rtf1{\fonttbl{\f0\froman{\*\panose 02020603}{\*\falt Times}Georgia;}}\f0 x})", "< f=Georgia>x"},
      {"colours, backgrounds and highlights from the colour table; 0 and unknown are the page's",
       R"({\rtf1)" + colors + R"(\cf1 red\cf2 blue\cf0 auto{\cb3 back}{\highlight1 mark}{\chcbpat2 pat}{\cf9 none}})",
       "< c=ff0000>red< c=0000ff>blue<>auto< bg=ffff00>back< bg=ff0000>mark< bg=0000ff>pat<>none"},
      {"hidden text is not shown", R"({\rtf1 a{\v hidden}b\v c\v0 d})", "<>abd"},
  });
}

// The letters stay "Profile" and the capitals are only a flag on the run. In the last group \caps0
// takes back the \caps before it, so x is plain.
TEST(RtfReader, CapitalsAndSmallCapitalsAreLooksThatKeepTheLettersAsWritten) {
  expectCases({{"capitals, small capitals, and off again",
                R"({\rtf1{\caps Profile} {\scaps Lindqvist}{\caps\caps0 x}})", "<C>Profile<> <K>Lindqvist<>x"}});
}

// The zero form takes off only its own look: \outl0 after a style with \outl and \impr leaves the
// engraving, shown as "<G>b". \impr1 in the style counts as on, like the bare word.
TEST(RtfReader, OutlinedEmbossedAndEngravedLettersAreTogglesThatPlainEnds) {
  expectCases({
      {"on, and off with a zero", R"({\rtf1\outl a\outl0 b\embo c\embo0 d\impr e\impr0 f})", "<O>a<>b<E>c<>d<G>e<>f"},
      {"together, and ended by plain or the group", R"({\rtf1{\outl\embo a}b\outl\impr c\plain d})", "<OE>a<>b<OG>c<>d"},
      {"from a character style",
       R"({\rtf1{\stylesheet{\s0 Normal;}{\*\cs10\outl\impr1 Hollow;}}{\cs10 a}{\cs10\outl0 b}})", "<OG>a<G>b"},
  });
}

// Two lines in one as the suite writes them, an equation field that
// overstrikes a raised half with a lowered one: the halves one run, in
// order, in the look around the field; its result is not shown again. An
// equation of other parts is no two lines.
TEST(RtfReader, TwoLinesInOneAreReadFromTheirEquationFieldAsOneRun) {
  // Builds a field from its instruction and its stored result. The doubled backslashes reach the
  // reader as RTF's escaped backslash, so it sees an instruction with \o and \s switches. The
  // result tells which way a case went: "ABCD" is not shown a second time once the halves are
  // read, while "r" is shown when one half is empty.
  const auto field = [](const std::string& instruction, const std::string& result) {
    return R"({\field{\*\fldinst {)" + instruction + R"(}}{\fldrslt {)" + result + "}}}";
  };
  expectCases({
      {"halves in order",
       R"({\rtf1 a)" + field(R"(EQ \\o(\\s\\up 5(AB),\\s\\do 5(CD)))", "ABCD") + "b}", "<>a<2>ABCD<>b"},
      {"in the look around it, halves of other lengths",
       R"({\rtf1{\b )" + field(R"(EQ \\o (\\s\\up 6(xyz),\\s\\do 6(w)))", "") + "}}", "<b2>xyzw"},
      {"a ruby stays a ruby", R"({\rtf1 )" + field(R"(EQ \\o\\ad(\\s\\up 9(ka),K))", "") + "}", "<>K<>ka"},
      {"a half empty is no two lines",
       R"({\rtf1 )" + field(R"(EQ \\o(\\s\\up 5(),\\s\\do 5(CD)))", "r") + "}", "<>r"},
  });
}

// In a double-byte set a trail byte can equal an ASCII letter: \'83\'41 has to give one character,
// though \'41 alone is the letter A. An empty group between the two bytes does not part them,
// while a lead byte at the end of its group becomes U+FFFD and does not pair with a byte of the
// next group.
TEST(RtfReader, EscapedBytesAreReadInTheirFontsCharacterSet) {
  // Opens the document's group and leaves it open. Most cases of the list append one font group
  // without closing the document's, so they also rely on the reader ending open groups at the end
  // of its input.
  const std::string head = std::string(R"({\rtf1\ansi\ansicpg1252\deff0 )") + kFonts;
  expectCases({
      {"Japanese (Shift-JIS), lead and trail bytes paired", head + R"({\f2 \'82\'a0\'83\'41\'88\'9f})", "< f=MS Mincho>あア亜"},
      {"Cyrillic", head + R"({\f3 \'cf\'f0\'e8\'e2\'e5\'f2})", "< f=Arial Cyr>Привет"},
      {"simplified Chinese (GBK)", head + R"({\f4 \'c4\'e3\'ba\'c3})", "< f=SimSun>你好"},
      {"traditional Chinese (Big5)", head + R"({\f5 \'a7\'41\'a6\'6e})", "< f=MingLiU>你好"},
      {"Korean", head + R"({\f6 \'c7\'d1})", "< f=Batang>한"},
      {"Greek", head + R"({\f7 \'e1\'e2})", "< f=Arial Greek>αβ"},
      {"Hebrew", head + R"({\f8 \'f9\'ec\'e5\'ed})", "< f=David>שלום"},
      {"Arabic", head + R"({\f9 \'d3\'e1\'c7\'e3})", "< f=Arial>سلام"},
      {"Thai", head + R"({\f10 \'a1})", "< f=Tahoma>ก"},
      {"Central European", head + R"({\f11 \'b9\'e6})", "< f=Arial CE>ąć"},
      {"Turkish", head + R"({\f13 \'fe})", "< f=Arial Tur>ş"},
      {"Baltic", head + R"({\f14 \'e0})", "< f=Arial Baltic>ą"},
      {"a font of the document's code page", head + R"({\f0 caf\'e9})", "< f=Times New Roman>café"},
      {"symbol fonts' bullets and letters", head + R"({\f1 \'b7 ab}{\f12 \'a7})", "< f=Symbol>• αβ< f=Wingdings>▪"},
      {"a byte the character set lacks, a lead byte without its trail",
       head + R"({\f2 a\'ff b\'82}{\f2\'82\'62})", "< f=MS Mincho>a\uFFFD b\uFFFDＣ"},
      {"empty groups between the bytes of a character or between characters",
       head + R"({\f2 \'82{}\'a0{}\'82{{}}\'a0}{\f0 \'e9{}\'e9})", "< f=MS Mincho>ああ< f=Times New Roman>éé"},
      {"unicode wins over the stand-in bytes", head + R"({\f2\uc2 \u12354\'82\'a0!})", "< f=MS Mincho>あ!"},
      {"the document's code page without fonts", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8})", "<>При"},
      {"a C1 control never reaches the text", R"({\rtf1 a\u133?b\'85c})", "<>ab…c"},
  });

  // A long stretch of double-byte text is decoded in pieces, never between
  // a lead byte and its trail, whichever byte falls on a piece's edge.
  for (std::size_t padding : {65535u, 65536u, 65537u}) {
    // These are 80000 bytes of pairs. After 65535 letters the first lead byte is byte 65536 and
    // its trail byte 65537, so an edge at 64 KiB would split that pair; after 65536 letters the
    // edge falls just before it, and after 65537 one letter earlier.
    const std::string text = repeated("\\'82\\'a0", 40000);
    // Compared as a whole but not printed: the texts are long.
    EXPECT_TRUE(shown(readRtf(head + "{\\f2 " + std::string(padding, 'a') + text + "}}")) ==
                "< f=MS Mincho>" + std::string(padding, 'a') + repeated("あ", 40000))
        << padding;
    // The same stretch with raw bytes and no font, decoded by \ansicpg932. The trail byte 0x41 is
    // also the letter A, so a reader that split text at ASCII letters would break the pairs.
    const std::string raw = "{\\rtf1\\ansi\\ansicpg932 " + std::string(padding, 'a') + repeated("\x83\x41", 40000) + "}";
    EXPECT_TRUE(shown(readRtf(raw)) == "<>" + std::string(padding, 'a') + repeated("ア", 40000)) << padding;
  }
}

// 60 MiB of bytes no code page knows, as one stretch of text, are refused
// without holding them decoded: the read runs in a child whose address space
// is bounded to what it has plus 256 MiB.
TEST(RtfReader, AHugeStretchOfUndecodableBytesIsRefusedWithinBoundedMemory) {
  // A byte replaced by U+FFFD takes three bytes in UTF-8, so this stretch would grow from 60 MiB
  // to 180 MiB if it were decoded in full and kept.
  const std::string input = "{\\rtf1\\ansi " + std::string(std::size_t(60) << 20, '\x81') + "}";
  // Each piece is six characters long, so ten times 2^20 of them make 60 MiB again. The empty
  // group after every byte must not end the stretch, or the input would no longer test one long
  // run of text.
  const std::string escaped = "{\\rtf1\\ansi " + repeated("\\'81{}", std::size_t(10) << 20) + "}";
  // The code page's decoder is loaded here, so that the child loads no library.
  ASSERT_EQ(shown(readRtf("{\\rtf1\\ansi \\'e9}")), "<>é");
  // Both inputs exist before the fork, so the child's starting size already includes them and the
  // 256 MiB are left for what reading adds.
  for (const std::string* bytes : {&input, &escaped}) {
    // The address space limit holds for a whole process and cannot be raised again once the hard
    // limit is lowered without privilege, so it is set in a child and the test runner keeps its
    // own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      long pages = 0;
      // The first number in statm is the process's whole virtual size in pages, the same measure
      // RLIMIT_AS bounds. Pages stay 0 when it cannot be read, which ends the child with code 3
      // below.
      if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
      }
      // Pages are turned into bytes before the allowance is added: 100000 pages of 4096 bytes are
      // 409600000, and with 256 MiB the bound is 678035456.
      const rlim_t bound = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
      const rlimit limit{bound, bound};
      // _exit leaves without running exit handlers or flushing the output buffers copied from the
      // parent, which would otherwise print the runner's pending text twice. The codes tell
      // outcomes apart: 0 refused as too large, 1 another status, 2 an exception such as a failed
      // allocation, 3 no bound set.
      if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
      try {
        _exit(readRtf(*bytes).status == ReadStatus::tooLarge ? 0 : 1);
      } catch (...) {
        _exit(2);
      }
    }
    int status = 0;
    // Waiting for this very child also collects it, so no finished process is left behind before
    // the second input is tried.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code has a meaning only if the child exited by itself, so WIFEXITED is asked first;
    // a child killed by a signal fails here and its raw status is printed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (bytes == &input ? "raw bytes" : "escaped bytes") << ": status " << status;
  }
}

// Twenty twips make a point, so \li720 shows as li=36. Under \rtlpar the sides swap: \li100\ri720
// becomes li=36 ri=5, since the indents are kept as start and end. \lin360 is already the start
// side and stays li=18, even after \ltrpar.
TEST(RtfReader, ParagraphsTakeTheirAlignmentIndentsSpacingAndDirection) {
  // With \htmautsp the gap is the larger of the two spacings, written as what is missing from the
  // space after. Between x and y, 9 after already covers 9 before, so y shows no sb; z asks for 15
  // before, 9 are there, and sb=6 remains.
  expectCases({
      {"alignment", R"({\rtf1 \qc c\par\qr r\par\qj j\par\ql l\par\pard p})",
       "[center]<>c¶[right]<>r¶[justify]<>j¶<>l¶<>p"},
      {"indents and spacing in twips become points",
       R"({\rtf1 \li720\ri360\fi-360\sb240\sa120 x\par\pard y})", "[li=36 ri=18 fi=-18 sb=12 sa=6]<>x¶<>y"},
      {"spacing of two paragraphs adds up",
       R"({\rtf1 \sb180\sa180 x\par y\par\pard\sb300 z\par})", "[sb=9 sa=9]<>x¶[sb=9 sa=9]<>y¶[sb=15]<>z"},
      {"with HTML's spacing the larger of the two is the gap",
       R"({\rtf1\htmautsp \sb180\sa180 x\par y\par\pard\sb300 z\par})", "[sb=9 sa=9]<>x¶[sa=9]<>y¶[sb=6]<>z"},
      {"line spacing: a multiple, at least, exactly, single",
       R"({\rtf1 \sl360\slmult1 a\par\pard\sl300\slmult0 b\par\pard\sl-280 c\par\pard\sl0 d})",
       "[line*1.5]<>a¶[line>=15]<>b¶[line=14]<>c¶<>d"},
      {"right-to-left paragraphs: start and end rather than left and right",
       R"({\rtf1 \rtlpar\qr\li100\ri720 a\par\pard\rtlpar\ql b\par\pard\rtlpar\lin360\rin0\li0\ri360 c\par\ltrpar d})",
       "[rtl li=36 ri=5]<>a¶[right rtl]<>b¶[rtl li=18]<>c¶[li=18]<>d"},
      {"paragraph looks belong to their group",
       R"({\rtf1 {\qc a\par}b})", "[center]<>a¶<>b"},
      {"a page break is a block of its own; a section starts a new page unless it runs on",
       R"({\rtf1 one\page two\par three\sect four\sect\sectd\sbknone five})",
       "<>one¶---¶<>two¶<>three¶---¶<>four¶<>five"},
  });
}

// Formatting comes down the \sbasedon chain and the nearest word wins: heading 2 takes sa=8 from
// Normal, sb=12 and bold from heading 1, and its own italic and 13 points. Loop A and Loop B name
// each other; A takes its centring from itself and the red from B, and the walk stops when it is
// back at A.
TEST(RtfReader, StylesGiveParagraphsTheirLooksAndHeadingsTheirLevel) {
  const std::string sheet =
      R"({\stylesheet{\ql\fs22\sa160 Normal;}{\s1\sb240\outlinelevel0\b\fs32\sbasedon0 heading 1;})"
      R"({\s2\sbasedon1\i\fs26 heading 2;}{\s3 heading 3;}{\s7\qc\sbasedon8 Loop A;}{\s8\cf1\sbasedon7 Loop B;})"
      R"({\*\cs10\ul\i Emphasis;}{\*\ts11\tsrowd Table Normal;}})";
  // The stylesheet sits inside a document group that the cases close or leave open; the colour
  // table comes first so that the \cf1 in Loop B has a red to name.
  const std::string head = R"({\rtf1{\colortbl;\red255\green0\blue0;})" + sheet;
  expectCases({
      {"a heading from its style", head + R"(\pard\plain\s1 Title\par\pard\plain\s0 Body})",
       "[sb=12 sa=8 h1]<b@16>Title¶[sa=8]<@11>Body"},
      {"a style based on another adds to it", head + R"(\pard\plain\s2 Sub})", "[sb=12 sa=8 h2]<bi@13>Sub"},
      {"a heading named but with no look of its own looks like one", head + R"(\pard\plain\s3 Third})",
       "[h3]<b@12>Third"},
      {"the paragraph's own words override the style", head + R"(\pard\plain\s1\fs20\b0 Small})",
       "[sb=12 sa=8 h1]<@10>Small"},
      {"a cycle of styles ends where it closes", head + R"(\pard\plain\s7 Loop})", "[center]< c=ff0000>Loop"},
      {"a character style", head + R"(a{\cs10 b}c)", "<>a<iu>b<>c"},
      {"an unknown style changes nothing", head + R"(\pard\plain\s99 x)", "<>x"},
  });
  // An outline level alone is no heading: the clauses of a legal numbering
  // carry one and read as body text. A heading whose look comes from the
  // style it is based on keeps that look.
  const std::string legal =
      R"({\rtf1{\stylesheet{\s0\fs24 Normal;}{\s20\sbasedon0\fs24\b0 Heading;}{\s4\sbasedon20\outlinelevel3 heading 4;})"
      R"({\s30\sbasedon0\outlinelevel2 Clause Level 3;}})";
  // The style's name makes the heading, not its level: the clause style carries \outlinelevel2 and
  // shows no h, while "heading 3" above has no level word and still shows h3. Heading 4 gets no
  // bold added, because the style it is based on already gives a size and \b0.
  expectCases({
      {"a clause at an outline level", legal + R"(\pard\plain\outlinelevel3 Clause\par\pard\plain\s0\outlinelevel1\fs24 Two})",
       "<>Clause¶<@12>Two"},
      {"a clause style at an outline level", legal + R"(\pard\plain\s30 Clause})", "<@12>Clause"},
      {"a heading with its look from its base", legal + R"(\pard\plain\s4 Fourth})", "[h4]<@12>Fourth"},
  });
}

// A stop's look comes before its \tx and ends with it; styles give all
// their stops; \pard clears them; the page's width less its margins is the
// text column.
TEST(RtfReader, TabStopsTakeTheLookBeforeThemFromStylesAndParagraphs) {
  // Stops are sorted by position, not kept in file order: \tx2000 is written fourth and shows
  // second, at 100 points. The bar tab uses up the \tqr before it, so the \tx2000 after it is a
  // left stop. \tx99999999 is held at 2000 points and \tx-5 at 0.
  expectCases({
      {"left, centre, right with dots, decimal with hyphens, a line",
       R"({\rtf1\pard\tx720\tqc\tx4680\tqr\tldot\tx9360\tqdec\tlhyph\tx2000\tlul\tx3000 a\tab b\par})",
       "[tabs=36L,100D-,150L_,234C,468R.]<>a\tb"},
      {"a bar tab stops nothing, and its look does not pass on",
       R"({\rtf1\pard\tqr\tb1000\tx2000 a\par})", "[tabs=100L]<>a"},
      {"from a style, all of them, then the paragraph's own",
       R"({\rtf1{\stylesheet{\s0 Normal;}{\s2\tqc\tx4680\tqr\tx9360 footer;}})"
       R"(\pard\s2\tx720 a\par\pard b\par})",
       "[tabs=36L,234C,468R]<>a¶<>b"},
      {"stops past any page's width stay within it",
       R"({\rtf1\pard\tx99999999 a\tx-5 b\par})", "[tabs=0L,2000L]<>ab"},
  });
  // The margins given are 1134 on both sides, so the column is (11906 - 2268) / 20 = 481.9 points.
  EXPECT_DOUBLE_EQ(readRtf(R"({\rtf1\paperw11906\margl1134\margr1134 x})").document.textWidth, (11906 - 2268) / 20.0);
  // Without margin words 1800 twips are taken off on either side: (12240 - 3600) / 20 = 432
  // points.
  EXPECT_DOUBLE_EQ(readRtf(R"({\rtf1\paperw12240 x})").document.textWidth, (12240 - 3600) / 20.0);
  // With no paper width in the file the result is 0 rather than a guessed page, so a caller has to
  // treat 0 as not given.
  EXPECT_DOUBLE_EQ(readRtf(R"({\rtf1 x})").document.textWidth, 0);
}

TEST(RtfReader, ListItemsTakeTheirLabelsWithoutTheTabAfterThem) {
  const std::string lists =
      R"({\fonttbl{\f0 Times;}{\f1\fcharset2 Symbol;}})"
      R"({\*\listtable{\list{\listlevel\levelnfc0\levelstartat1{\leveltext\'02\'00.;}{\levelnumbers\'01;}})"
      R"({\listlevel\levelnfc4\levelstartat1{\leveltext\'04\'00.\'01);}{\levelnumbers\'01\'03;}}\listid7})"
      R"({\list{\listlevel\levelnfc23\f1{\leveltext\'01\u-3913 ?;}}{\listlevel\levelnfc2\levelstartat3)"
      R"({\leveltext\'02\'01.;}}\listid8}})"
      R"({\*\listoverridetable{\listoverride\listid7\ls1}{\listoverride\listid7\ls2}{\listoverride\listid8\ls3}})";
  // Counters in the last case: a is 1, b and c count a and b below it, d moves the upper level to
  // 2, and this restarts the lower one, so e is "2.a)". The \ls3 sublevel starts at 3 and shows
  // iii. \ls9 is in no table and gives no label. Where \listtext is present its text is the label,
  // without its tab.
  expectCases({
      {"list text as written, at two levels, starting again",
       R"({\rtf1{\listtext 1.\tab}\ls1 one\par{\listtext a)\tab}\ls1\ilvl1 sub\par{\listtext 2.\tab}\pard\ls1 two\par)"
       R"({\listtext 1.\tab}\pard\ls2 again\par\pard plain})",
       "[label=1./0]<>one¶[label=a)/1]<>sub¶[label=2./0]<>two¶[label=1./0]<>again¶<>plain"},
      {"older list text, a symbol bullet",
       R"({\rtf1{\fonttbl{\f1\fcharset2 Symbol;}}{\pntext\f1\'b7\tab}x})", "[label=•/0]<>x"},
      // \ls2 draws on \ls1's list and restarts none of its levels: it counts
      // on, as lists of one list do.
      {"labels from the list tables where no list text is given",
       "{\\rtf1" + lists +
           R"(\pard\ls1 a\par\pard\ls1\ilvl1 b\par\pard\ls1\ilvl1 c\par\pard\ls1 d\par\pard\ls1\ilvl1 e\par)"
           R"(\pard\ls2 f\par\pard\ls3 g\par\pard\ls3\ilvl1 h\par\pard\ls9 i})",
       "[label=1./0]<>a¶[label=1.a)/1]<>b¶[label=1.b)/1]<>c¶[label=2./0]<>d¶[label=2.a)/1]<>e¶[label=3./0]<>f¶"
       "[label=•/0]<>g¶[label=iii./1]<>h¶<>i"},
  });
}

// Older writers number paragraphs with a \pn group of their own: a bullet
// (\pnlvlblt) or a number counted across the paragraphs of one list
// (\pnlvlbody), text before and after it, hanging at \pnindent. Some write
// the label again as a \pntext result before the paragraph, some do not:
// either way each paragraph shows one label.
TEST(RtfReader, OlderParagraphNumberingShowsOneLabelEachCountedAndHanging) {
  // \f1 is a symbol font, so the byte \'b7 in a label becomes a bullet; the bullet group below
  // names the same font with \pnf1.
  const std::string head = R"({\rtf1{\fonttbl{\f0 Arial;}{\f1\fcharset2 Symbol;}})";
  const std::string bullet = R"({\*\pn\pnlvlblt\pnf1\pnindent360\pnhang{\pntxtb \'b7}})";
  // This group has no \pnhang, and its 720 twips still show as an indent of 36 with the first line
  // at -36.
  const std::string number = R"({\*\pn\pnlvlbody\pndec\pnstart1\pnindent720{\pntxta .}})";
  // One \pn group goes on for the following paragraphs until \pard, so "two" and "three" count
  // without a group of their own. A repeated group of the same look goes on counting: two groups
  // with \pnstart4 give iv and then v. Another look starts again. In the last case 21 squares of
  // three bytes each are 63 bytes and the next would make 66, so the bound cuts before it.
  expectCases({
      {"bullets with their results",
       head + R"(\pard{\pntext\f1\'b7\tab})" + bullet + R"(one\par{\pntext\f1\'b7\tab}two\par\pard after\par})",
       "[li=18 fi=-18 label=•/0]<>one¶[li=18 fi=-18 label=•/0]<>two¶<>after"},
      {"bullets without results",
       head + R"(\pard)" + bullet + R"(one\par two\par\pard after\par})",
       "[li=18 fi=-18 label=•/0]<>one¶[li=18 fi=-18 label=•/0]<>two¶<>after"},
      {"numbers counted without results, again from the start after a plain paragraph",
       head + R"(\pard)" + number + R"(one\par two\par three\par\pard plain\par\pard)" + number + R"(again\par})",
       "[li=36 fi=-36 label=1./0]<>one¶[li=36 fi=-36 label=2./0]<>two¶[li=36 fi=-36 label=3./0]<>three¶<>plain¶"
       "[li=36 fi=-36 label=1./0]<>again"},
      {"numbers with their results, each once, one result left out",
       head + R"({\pntext 1.\tab}\pard)" + number + R"(one\par{\pntext 2.\tab}\pard)" + number +
           R"(two\par\pard)" + number + R"(three\par})",
       "[li=36 fi=-36 label=1./0]<>one¶[li=36 fi=-36 label=2./0]<>two¶[li=36 fi=-36 label=3./0]<>three"},
      {"each paragraph's own \\pard and group, a start, roman numerals, text both sides",
       head + R"(\pard{\*\pn\pnlvlbody\pnlcrm\pnstart4\pnindent360{\pntxtb (}{\pntxta )}}a\par)"
              R"(\pard{\*\pn\pnlvlbody\pnlcrm\pnstart4\pnindent360{\pntxtb (}{\pntxta )}}b\par})",
       "[li=18 fi=-18 label=(iv)/0]<>a¶[li=18 fi=-18 label=(v)/0]<>b"},
      {"a list of another look starts its own count; the paragraph's own indents stand",
       head + R"(\pard)" + number + R"(one\par\pard{\*\pn\pnlvlbody\pnucltr\pnstart1\pnindent360{\pntxta )}})"
              R"(\fi-200\li500 A\par})",
       "[li=36 fi=-36 label=1./0]<>one¶[li=25 fi=-10 label=A)/0]<>A"},
      {"a paragraph within the list shows no label and keeps its count",
       head + R"(\pard)" + number + R"(one\par\pard{\*\pn\pnlvlcont\pnindent720}more\par\pard)" + number +
           R"(two\par})",
       "[li=36 fi=-36 label=1./0]<>one¶[li=36]<>more¶[li=36 fi=-36 label=2./0]<>two"},
      {"a bullet written as a Unicode character",
       head + R"(\pard{\*\pn\pnlvlblt\pnindent360{\pntxtb\u9642 ?}}one\par})", "[li=18 fi=-18 label=▪/0]<>one"},
      {"text past a label's bound is left out, whole characters kept",
       head + R"(\pard{\*\pn\pnlvlblt{\pntxtb )" + repeated("\\u9642 ?", 100) + "}}one\\par}",
       "[label=" + repeated("▪", 21) + "/0]<>one"},
  });
}

// The first row places the table: \trqc, \trqr, \trleft,
// and a width in fiftieths of a percent.
TEST(RtfReader, TablesKeepTheirAlignmentIndentAndShareOfThePage) {
  // A row with one cell whose right edge is at 2000 twips; its width follows from the left edge.
  // With \trleft-108 it is 2108 / 20 = 105.4 points, with \trleft612 it is 1388 / 20 = 69.4 and
  // the indent 30.6. A share of 2500 fiftieths is 50%.
  const auto table = [](const std::string& row) { return "{\\rtf1\\trowd" + row + "\\cellx2000\\pard\\intbl x\\cell\\row}"; };
  expectCases({
      {"centred", table("\\trqc\\trgaph108\\trleft-108"), "T(105.4 center){<>x}"},
      {"at the end edge", table("\\trqr"), "T(100 right){<>x}"},
      {"indented by its left edge", table("\\trgaph108\\trleft612"), "T(69.4 ind=30.6){<>x}"},
      {"a share of the page", table("\\trftsWidth2\\trwWidth2500"), "T(100 50%){<>x}"},
      {"a width in twips is no share", table("\\trftsWidth3\\trwWidth2500"), "T(100){<>x}"},
  });
}

TEST(RtfReader, TablesBecomeGridsWithWidthsMergesShadingAndBorders) {
  // After the empty entry 0 come red as 1 and the grey dddddd as 2, the numbers that the shading
  // and border words below refer to.
  const std::string colors = R"({\colortbl;\red255\green0\blue0;\red221\green221\blue221;})";
  // The grid has a column between each two neighbouring edges of any row. Cells ending at 1000 and
  // 3000 over cells ending at 2000 and 3000 give three columns of 50, so b and c span two. In the
  // shaded row, red at 5000 of 10000 over white gives ff8080; c names no fill and takes the row's
  // grey, while \clcbpat0 on d keeps the grey off. A nested row's \cellx words come after its
  // text, in \nesttableprops.
  expectCases({
      {"a 2×3 table with a merged cell, then text",
       R"({\rtf1\trowd\clmgf\cellx1440\clmrg\cellx2880\cellx4320\pard\intbl AB\cell\cell C\cell\row)"
       R"(\trowd\cellx1440\cellx2880\cellx4320\pard\intbl 1\cell 2\cell 3\cell\row\pard after})",
       "T(72,72,72){(cols=2)<>AB|<>C / <>1|<>2|<>3}¶<>after"},
      {"cells merged with those below, shading and borders",
       "{\\rtf1" + colors +
           R"(\trowd\clvmgf\clcbpat2\clbrdrt\brdrs\brdrw20\brdrcf1\clbrdrb\brdrnone\cellx1000\cellx2000)"
           R"(\intbl a\cell b\cell\row\trowd\clvmrg\cellx1000\cellx2000\intbl\cell c\cell\row})",
       "T(50,50){(rows=2 bg=dddddd t1:ff0000)<>a|<>b / <>c}"},
      {"paragraphs inside a cell, and a cell's end without a row's",
       R"({\rtf1\trowd\cellx2000\intbl one\par two\cell})", "T(100){<>one¶<>two}"},
      {"rows of different columns share one grid",
       R"({\rtf1\trowd\cellx1000\cellx3000\intbl a\cell b\cell\row\trowd\cellx2000\cellx3000\intbl c\cell d\cell\row})",
       "T(50,50,50){<>a|(cols=2)<>b / (cols=2)<>c|<>d}"},
      {"cells without widths", R"({\rtf1\intbl a\cell b\cell\row})", "T(){<>a|<>b}"},
      {"a table within a table",
       R"({\rtf1\trowd\cellx4000\pard\intbl outer\par\pard\intbl\itap2 x\nestcell y\nestcell)"
       R"({\*\nesttableprops\trowd\cellx1000\cellx2000\nestrow}{\nonesttables\par}\pard\intbl end\cell\row\pard after})",
       "T(200){<>outer¶T(50,50){<>x|<>y}¶<>end}¶<>after"},
      {"a cell's empty last paragraph after a table within it, as word processors end such a cell",
       R"({\rtf1\trowd\cellx4000\pard\intbl\itap2 x\nestcell{\*\nesttableprops\trowd\cellx1000\nestrow})"
       R"({\nonesttables\par}\pard\intbl\itap1\cell\row\pard after})",
       "T(200){T(50){<>x}¶}¶<>after"},
      {"an empty cell has no paragraph", R"({\rtf1\trowd\cellx1000\cellx2000\pard\intbl\cell b\cell\row})", "T(50,50){|<>b}"},
      {"a table within a table that defines no cells",
       R"({\rtf1\intbl\itap3 x\nestcell\nestrow\itap1 y\cell\row})", "T(){T(){T(){<>x}}¶<>y}"},
      {"a right-to-left table with a heading row",
       R"({\rtf1\trowd\rtlrow\trhdr\cellx1000\intbl a\cell\row\trowd\cellx1000\intbl b\cell\row})",
       "T(50 rtl){(head)<>a / <>b}"},
      // As converters and other word processors write a cell's fill: the
      // pattern's colour solid, or over the fill at a share; the row's for
      // every cell that gives none of its own.
      {"cells shaded by their pattern's colour, at a share, and by their row's",
       "{\\rtf1" + colors +
           R"(\trowd\trpaddl0\trpaddr0\trpaddfl3\trpaddfr3\trcbpat2\clcfpat2\clshdng10000\cellx1000)"
           R"(\clcbpat0\clcfpat1\clshdng5000\cellx2000\cellx3000\clcbpat0\cellx4000)"
           R"(\intbl a\cell b\cell c\cell d\cell\row})",
       "T(50,50,50,50){(bg=dddddd)<>a|(bg=ff8080)<>b|(bg=dddddd)<>c|<>d}"},
  });
  // Nesting past the bound is flattened into the deepest table allowed.
  Limits shallow;
  // With one level allowed, the inner cell's text becomes a paragraph of the outer cell, ahead of
  // that cell's own text, so no text is lost.
  shallow.tableDepth = 1;
  expectCases({{"nested past the bound",
                R"({\rtf1\trowd\cellx4000\intbl\itap2 x\nestcell\nestrow\itap1 z\cell\row})", "T(200){<>x¶<>z}"}},
              shallow);
  // With no level allowed even the outer table is not built, and each cell's text becomes a
  // paragraph of the body.
  shallow.tableDepth = 0;
  expectCases({{"no tables at all", R"({\rtf1\trowd\cellx4000\intbl x\cell y\cell\row})", "<>x¶<>y"}}, shallow);
}

// A cell's words for where its text sits and which way it runs, and its
// borders' dashes.
TEST(RtfReader, CellsKeepTheirAlignmentDirectionAndDashedBorders) {
  // Reads the model directly, because the printed form shows neither where a cell's text sits, nor
  // which way it runs, nor the style of its borders.
  const ReadResult result = readRtf(
      R"({\rtf1\trowd\clvmgf\clvertalc\clbrdrt\brdrdash\brdrw10\cellx1000\cltxbtlr\clvertalb\cellx2000)"
      R"(\intbl a\cell Complaints\cell\row\trowd\clvmrg\cellx1000\cltxtbrl\cellx2000\intbl\cell b\cell\row})");
  ASSERT_EQ(result.status, ReadStatus::ok);
  // std::get and at() throw when the block is missing or of another kind, so a wrong model fails
  // the test here and is not read further.
  const auto& table = std::get<Table>(result.document.body.at(0).content);
  ASSERT_EQ(table.rows.size(), 2u);
  // The first row's cell starts the merge with \clvmgf and the second row's joins it with \clvmrg,
  // so this one cell answers for both rows.
  const TableCell& merged = table.rows[0].cells.at(0);
  EXPECT_EQ(merged.rowSpan, 2);
  EXPECT_EQ(merged.alignment, CellAlignment::center);
  EXPECT_EQ(merged.flow, TextFlow::across);
  EXPECT_EQ(merged.top.line, LineStyle::dashed);
  // Border widths are in twips: \brdrw10 is half a point.
  EXPECT_DOUBLE_EQ(merged.top.points, 0.5);
  EXPECT_EQ(table.rows[0].cells.at(1).flow, TextFlow::upwards);
  EXPECT_EQ(table.rows[0].cells.at(1).alignment, CellAlignment::bottom);
  // Index 0 is the file's second cell in this row; the first was taken up by the merge from above
  // and is not listed.
  EXPECT_EQ(table.rows[1].cells.at(0).flow, TextFlow::downwards);
  EXPECT_FALSE(merged.margins) << "the viewer's own";
}

// Cell margins from the row's defaults (\trpadd…) over the gap it keeps at
// either side (\trgaph), and the cell's own (\clpad…, whose "l" word
// processors write for the top and "t" for the left), in twips unless
// their unit word says none. Without any, the viewer keeps its own.
TEST(RtfReader, CellMarginsComeFromTheRowAndTheCellAsWordProcessorsWriteThem) {
  // 340 twips are 17 points, about 0.6 cm. The trailing 3 on the unit words marks twips; with a
  // unit of 0 the amount beside it does not count.
  const std::string wide = R"(\trgaph108\trpaddl340\trpaddt340\trpaddr340\trpaddb340\trpaddfl3\trpaddft3\trpaddfr3\trpaddfb3)";
  // The four numbers of CellMargins are top, bottom, left and right: \trpaddt60 with a gap of 144
  // gives {3, 0, 7.2, 7.2}. An empty expected value means that the file asks for no margins and
  // the viewer's own apply. In the third case \clpadl57 ends up as the top, 2.85, and \clpadt113
  // as the left, 5.65.
  const struct {
    const char* name;
    std::string row, cell;
    std::optional<CellMargins> expected;
  } cases[] = {
      {"0.6 cm all round from the row", wide, "", CellMargins{17, 17, 17, 17}},
      {"none all round",
       R"(\trgaph0\trpaddl0\trpaddt0\trpaddr0\trpaddb0\trpaddfl3\trpaddft3\trpaddfr3\trpaddfb3)", "",
       CellMargins{0, 0, 0, 0}},
      {"the cell's own over the row's, its left and top as written", wide,
       R"(\clpadt113\clpadft3\clpadfl3\clpadl57)", CellMargins{2.85, 17, 5.65, 17}},
      {"a cell's side whose unit is none keeps the row's", wide, R"(\clpadr0\clpadfr0)", CellMargins{17, 17, 17, 17}},
      {"the gap at either side where only the top is given", R"(\trgaph144\trpaddt60\trpaddft3)", "",
       CellMargins{3, 0, 7.2, 7.2}},
      {"only the gap between cells: the viewer's own", R"(\trgaph108)", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const ReadResult result =
        readRtf("{\\rtf1\\trowd" + c.row + c.cell + "\\cellx2000\\cellx4000\\pard\\intbl a\\cell b\\cell\\row}");
    // The lines below reach into the table, so a file that was refused ends the test here with the
    // case's name.
    ASSERT_EQ(result.status, ReadStatus::ok) << c.name;
    const auto& row = std::get<Table>(result.document.body.at(0).content).rows.at(0);
    EXPECT_EQ(row.cells.at(0).margins, c.expected) << c.name;
    // The row's defaults reach every cell; a cell's own only itself.
    if (c.cell.empty()) {
      EXPECT_EQ(row.cells.at(1).margins, c.expected) << c.name;
    }
  }
}

// The shown size is the goal size in points times the scale: 200 twips are 10 points, and at 50%
// by 200% that gives 5x20. With neither goal nor scale the size stays 0x0; with a scale alone the
// pixels count at 0.75 points, so 4 pixels at 200% are 6 points wide and the height stays 3.
TEST(RtfReader, PicturesObjectsAndShapesAreShownOrStandInTheirPlace) {
  const std::string png = orvik::testing::quarteredPng(4);
  // Hex is RTF's usual form for picture data; the raw png above it is used where \bin announces
  // the number of bytes that follow.
  const std::string pngHex = orvik::testing::hexOf(png);
  // The length is taken from the picture built here, so the expected strings still fit when the
  // helper encodes the PNG differently.
  const std::string pngBytes = std::to_string(png.size()) + "B";
  // The 34 hex digits are 17 bytes, which is the 17B in the expected strings.
  const std::string jpeg = "ffd8ffc0000b080010002003012200ffd9";  // a frame of 32×16
  expectCases({
      {"a PNG in hex at its shown size",
       "{\\rtf1 a{\\pict\\pngblip\\picw4\\pich4\\picwgoal1440\\pichgoal720 " + pngHex + "}b}",
       "<>a{png 72x36 " + pngBytes + "}<>b"},
      {"scaled, and as raw bytes",
       "{\\rtf1{\\pict\\pngblip\\picwgoal200\\pichgoal200\\picscalex50\\picscaley200\\bin" +
           std::to_string(png.size()) + " " + png + "}}",
       "{png 5x20 " + pngBytes + "}"},
      {"without a shown size: its own, or its pixels scaled",
       "{\\rtf1{\\pict\\pngblip\\picw1000\\pich1000 " + pngHex + "}{\\pict\\pngblip\\picscalex200 " + pngHex + "}}",
       "{png 0x0 " + pngBytes + "}{png 6x3 " + pngBytes + "}"},
      {"a JPEG", "{\\rtf1{\\pict\\jpegblip\\picwgoal480\\pichgoal240 " + jpeg + "}}", "{jpeg 24x12 17B}"},
      {"the newer reader's picture, not the older one's",
       "{\\rtf1{\\*\\shppict{\\pict\\pngblip " + pngHex + "}}{\\nonshppict{\\pict\\wmetafile8 0100}}}",
       "{png 0x0 " + pngBytes + "}"},
      {"metafiles and unknown or broken pictures stand in",
       R"({\rtf1{\pict\emfblip 0100}{\pict\wmetafile8 0100}{\pict\dibitmap0 0100}{\pict\pngblip 89504e47}})",
       "{EMF picture}{WMF picture}{Picture}{Picture}"},
      {"equations, as their text", R"({\rtf1 a{\mmathPara{\mmath{\*\moMath x}}}b{\mmath y}})", "<>axby"},
      {"a display alone on its line is centred, a formula in a line of text stays",
       R"({\rtf1 {\mmathPara{\mmath{\*\moMath x}}}\par a{\mmath y}\par\qr{\mmath z}\par})",
       "[center]<>x¶<>ay¶[right]<>z"},
      {"embedded objects, text boxes and other shapes",
       R"({\rtf1 a{\object\objemb{\*\objdata 0102}{\result b}}c{\shp{\*\shpinst{\sp{\sn x}{\sv 1}})"
       R"({\shptxt inside}}{\shprslt fallback}}d{\shp{\*\shpinst{\sp{\sn shapeType}{\sv 1}}}}e})",
       "<>a{Embedded object}<>cd{Shape}<>e¶Box(){(bg=ffffff t0.75:000000 b0.75:000000 l0.75:000000 r0.75:000000)<>inside}"},
      {"a shape's picture", "{\\rtf1{\\shp{\\*\\shpinst{\\sp{\\sn pib}{\\sv{\\pict\\pngblip " + pngHex + "}}}}}}",
       "{png 0x0 " + pngBytes + "}"},
    });

  // A drawing gives its picture as its picture property and again as its
  // fill, and its result as a fallback: one picture shows, at the drawing's
  // size, else at the picture's own goal size.
  const std::string pib = "{\\sp{\\sn pib}{\\sv{\\pict\\pngblip\\picw4\\pich4 " + pngHex + "}}}";
  // Without a picture property the fill is the drawing's picture, as the "only a fill" case shows;
  // with one it is left out, whichever of the two comes first.
  const std::string fill = "{\\sp{\\sn fillBlip}{\\sv{\\pict\\pngblip\\picw4\\pich4 " + pngHex + "}}}";
  const std::string fallback = "{\\shprslt{\\*\\shppict{\\pict\\pngblip " + pngHex + "}}{\\nonshppict{\\pict\\wmetafile8 0100}}}";
  // A drawing's size is the distance between its edges: 1540 - 100 twips wide is 72 points. In the
  // last case each edge is held at 14400 points, so the width is 28800 by 36 high; shrinking that
  // to a width of 20000 takes the height to 36 × 20000 / 28800 = 25.
  expectCases({
      {"picture and fill: one, at the drawing's size",
       "{\\rtf1 a{\\shp{\\*\\shpinst\\shpleft0\\shptop0\\shpright2880\\shpbottom1440{\\sp{\\sn shapeType}{\\sv 75}}" + pib + fill +
           "}" + fallback + "}b}",
       "<>a{png 144x72 " + pngBytes + "}<>b"},
      {"the fill first, the picture property still the one",
       "{\\rtf1{\\shp{\\*\\shpinst\\shpleft100\\shpright1540\\shptop0\\shpbottom720" + fill +
           "{\\sp{\\sn pib}{\\sv{\\pict\\jpegblip " + jpeg + "}}}}}}",
       "{jpeg 72x36 17B}"},
      {"no drawing size: the picture's goal size",
       "{\\rtf1{\\shp{\\*\\shpinst{\\sp{\\sn pib}{\\sv{\\pict\\pngblip\\picwgoal1440\\pichgoal1440\\picscalex50\\picscaley50 " +
           pngHex + "}}}" + fill + "}}}",
       "{png 36x36 " + pngBytes + "}"},
      {"only a fill", "{\\rtf1{\\shp{\\*\\shpinst\\shpright720\\shpbottom720" + fill + "}}}", "{png 36x36 " + pngBytes + "}"},
      {"a metafile picture property stands in once",
       "{\\rtf1{\\shp{\\*\\shpinst{\\sp{\\sn pib}{\\sv{\\pict\\emfblip 0100}}}{\\sp{\\sn fillBlip}{\\sv{\\pict\\emfblip 0100}}}}}}",
       "{EMF picture}"},
      // Each edge is held within a few metres, and the drawing then within
      // the largest size any picture shows at, its shape kept.
      {"a drawing's size past any page's stays bounded",
       "{\\rtf1{\\shp{\\*\\shpinst\\shpleft-99999999999\\shpright99999999999\\shpbottom720" + pib + "}}}",
       "{png 20000x25 " + pngBytes + "}"},
  });
  // Counted once against the bound on pictures.
  Limits one;
  // The drawing holds two \pict groups but shows one picture, so a bound of one must still let it
  // through.
  one.pictures = 1;
  expectCases({{"picture and fill count once", "{\\rtf1{\\shp{\\*\\shpinst" + pib + fill + "}}}", "{png 0x0 " + pngBytes + "}"}},
              one);

  // Pixels past the bound stand in; bytes or a count past it refuse the file.
  Limits small;
  // The picture has 4 × 4 = 16 pixels, one more than allowed. Only the picture is given up; the
  // text after it is still read.
  small.picturePixels = 15;
  expectCases({{"too many pixels", "{\\rtf1{\\pict\\pngblip " + pngHex + "}x}", "{Picture}<>x"}}, small);
  // Back to the default bounds, so that the pixel bound does not turn these pictures into
  // placeholders before they are counted.
  small = {};
  small.pictures = 1;
  expectCases({{"too many pictures", "{\\rtf1{\\pict\\pngblip " + pngHex + "}{\\pict\\pngblip " + pngHex + "}}",
                "(is too large)"}},
              small);
  small = {};
  // A PNG's signature with its first and last chunk alone takes 45 bytes, so 40 is too few
  // whatever the helper encodes.
  small.pictureBytes = 40;
  expectCases({{"too many bytes", "{\\rtf1{\\pict\\pngblip " + pngHex + "}}", "(is too large)"}}, small);
}

// A picture's crop (\piccropl, t, r, b, in twips of its own size before
// scaling) cuts its strips off: the document keeps them as shares of the
// picture, and the size shown is that of what is left, scaled. Room added
// (a negative crop) is not drawn and leaves the picture as it is; a crop
// past the picture, of whatever size, is none.
TEST(RtfReader, APicturesCropCutsItsStripsOffAndShowsWhatIsLeft) {
  const std::string pngHex = orvik::testing::hexOf(orvik::testing::quarteredPng(4));
  // Used in place of the list type above because a crop has no printed form. The crop's four
  // shares are left, top, right and bottom. For the second case 360 of 1440 is 0.25 off each side
  // and 180 of 720 is 0.25 off the top, leaving 36 x 27 points, and 50% by 200% makes that 18 x
  // 54.
  struct Case {
    const char* name;
    const char* words;
    Picture::Crop crop;
    double width, height;
  };
  // 1440 × 720 twips: 72 × 36 points; without a goal, 4 × 4 pixels, 60 twips a side.
  const Case cases[] = {
      {"a quarter off the left", "\\picwgoal1440\\pichgoal720\\piccropl360", {0.25, 0, 0, 0}, 54, 36},
      {"every side, scaled",
       "\\picwgoal1440\\pichgoal720\\picscalex50\\picscaley200\\piccropl360\\piccropr360\\piccropt180\\piccropb0",
       {0.25, 0.25, 0.25, 0},
       18,
       54},
      {"room added on one side, cut off the other", "\\picwgoal1440\\pichgoal720\\piccropl-720\\piccropr720",
       {0, 0, 0.5, 0}, 36, 36},
      {"room past any page", "\\picwgoal1440\\pichgoal720\\piccropt-99999999999", {}, 72, 36},
      {"more than the picture", "\\picwgoal1440\\pichgoal720\\piccropl1000\\piccropr1000", {}, 72, 36},
      {"all of it", "\\picwgoal1440\\pichgoal720\\piccropb720", {}, 72, 36},
      {"past any page", "\\picwgoal1440\\pichgoal720\\piccropl99999999999", {}, 72, 36},
      {"of its own pixels, shown at its own size", "\\piccropt30", {0, 0.5, 0, 0}, 0, 0},
      {"of its own pixels, scaled", "\\picscalex200\\piccropl15", {0.25, 0, 0, 0}, 4.5, 3},
  };
  for (const Case& c : cases) {
    const ReadResult read = readRtf(std::string("{\\rtf1{\\pict\\pngblip") + c.words + " " + pngHex + "}}");
    ASSERT_EQ(read.status, ReadStatus::ok) << c.name;
    const auto& paragraph = std::get<Paragraph>(read.document.body.at(0).content);
    // A picture the reader could not use would be a placeholder, for which get_if gives null; the
    // assertion after it stops the test before the fields are read.
    const auto* picture = std::get_if<Picture>(&paragraph.content.at(0));
    ASSERT_TRUE(picture) << c.name;
    EXPECT_DOUBLE_EQ(picture->crop.left, c.crop.left) << c.name;
    EXPECT_DOUBLE_EQ(picture->crop.top, c.crop.top) << c.name;
    EXPECT_DOUBLE_EQ(picture->crop.right, c.crop.right) << c.name;
    EXPECT_DOUBLE_EQ(picture->crop.bottom, c.crop.bottom) << c.name;
    EXPECT_DOUBLE_EQ(picture->widthPoints, c.width) << c.name;
    EXPECT_DOUBLE_EQ(picture->heightPoints, c.height) << c.name;
  }
}

// A paragraph's border words: the side, then its line, width, colour and
// space; \box sets all four; a cell's border words stay the cell's.
TEST(RtfReader, ParagraphBordersComeFromTheirWords) {
  // Widths and spacing are in twips: \brdrw30 is 1.5 points and \brsp20 is 1. \brdrcf1 is the
  // first named colour of the table, the blue.
  const ReadResult result = readRtf(
      R"({\rtf1{\colortbl;\red46\green116\blue181;}\pard\brdrb\brdrdb\brdrw30\brsp20\brdrcf1 Name\par)"
      R"(\pard\box\brdrdot\brdrw10 Boxed\par\pard Plain\par)"
      R"(\trowd\clbrdrt\brdrs\brdrw10\cellx1000\pard\intbl Cell\cell\row})");
  ASSERT_EQ(result.status, ReadStatus::ok);
  // Gives a copy of the borders of one body paragraph, and throws if that block is not a
  // paragraph. The blocks are Name, Boxed, Plain and then the table.
  const auto borders = [&](std::size_t index) { return std::get<Paragraph>(result.document.body.at(index).content).style.borders; };
  EXPECT_EQ(borders(0).bottom, (Border{1.5, Color{46, 116, 181}, LineStyle::doubled, 1}));
  EXPECT_EQ(borders(0).top, Border{});
  const Border dotted{0.5, std::nullopt, LineStyle::dotted, 0};
  // \box comes before the line's words, so the dots and the width after it reach the four sides
  // alike; the fifth member stays at its default.
  EXPECT_EQ(borders(1), (ParagraphBorders{dotted, dotted, dotted, dotted, {}}));
  // The \pard before this paragraph clears the box, so borders must not run on from one paragraph
  // to the next.
  EXPECT_FALSE(borders(2).any());
  const auto& table = std::get<Table>(result.document.body.at(3).content);
  // The cell's \clbrdrt and the paragraph's \brdrt share the line words after them; this and the
  // next check prove that the half point went to the cell and not to the paragraph inside it.
  EXPECT_FALSE(std::get<Paragraph>(table.rows.at(0).cells.at(0).blocks.at(0).content).style.borders.any());
  EXPECT_EQ(table.rows.at(0).cells.at(0).top.points, 0.5);
}

// Any word of a border's line names it, as a single line where it is none
// of those drawn apart (an engraved line, a picture's pattern): for a
// paragraph, a cell and a page alike. A paragraph's side word ends a page
// border's words, \brdrbar too, though it draws a paragraph's line.
TEST(RtfReader, AnyBorderLineWordNamesTheLineOfAParagraphACellAndAPage) {
  // The page's words stand ahead of the first \pard, and the stray \brdrbar\brdrw80 after them
  // would make the bottom border four points thick if it were still taken as part of the page's
  // words.
  const ReadResult result = readRtf(
      R"({\rtf1\pgbrdrt\brdrtnthsg\brdrw30\pgbrdrb\brdrs\brdrbar\brdrw80)"
      R"(\pard\brdrb\brdrengrave\brdrw20 Engraved\par\pard\brdrl\brdrbar\brdrw40 Barred\par)"
      R"(\trowd\clbrdrl\brdrframe\brdrw40\clbrdrr\brdrdashsm\cellx1000\pard\intbl Cell\cell\row})");
  ASSERT_EQ(result.status, ReadStatus::ok);
  const auto paragraph = [&](std::size_t index) {
    return std::get<Paragraph>(result.document.body.at(index).content).style.borders;
  };
  EXPECT_EQ(paragraph(0).bottom, (Border{1, std::nullopt, LineStyle::single, 0}));
  // Here \brdrbar follows a side word and so names that side's line; 40 twips make it 2 points.
  EXPECT_EQ(paragraph(1).left, (Border{2, std::nullopt, LineStyle::single, 0}));
  const auto& cell = std::get<Table>(result.document.body.at(2).content).rows.at(0).cells.at(0);
  EXPECT_EQ(cell.left, (Border{2, std::nullopt, LineStyle::single, 0}));
  // No width is given for this side, and a named line then gets half a point. The small dash
  // counts as dashed.
  EXPECT_EQ(cell.right, (Border{0.5, std::nullopt, LineStyle::dashed, 0}));
  EXPECT_EQ(result.document.pageBorders.top, (Border{1.5, std::nullopt, LineStyle::single, 0}));
  // The bottom keeps the half point of a line without a width: \brdrbar ended its words, so the 80
  // twips did not reach it.
  EXPECT_EQ(result.document.pageBorders.bottom, (Border{0.5, std::nullopt, LineStyle::single, 0}));
}

// The mark is written once on either side: a \chftn before the note gives the reference and is not
// doubled, and where it is missing the reader adds the number, both in the text and at the start
// of the note, as in "N:<^>2<>Second."
TEST(RtfReader, NotesHeadersFootersAndLinksAreKept) {
  // Footnotes and endnotes have separate counters and number styles, so an endnote between two
  // footnotes takes no number from them. A plain \header wins over the first page's and the left
  // page's, and \headerf serves only when it stands alone. A link to a missing bookmark loses the
  // link and keeps its text.
  expectCases({
      {"a footnote: a number at the reference and the note listed",
       R"({\rtf1 Text{\super\chftn}{\footnote\pard\plain{\super\chftn} The note.} more{\footnote Second.}})",
       "<>Text<^>1<> more<^>2 N:<^>1<> The note. N:<^>2<>Second."},
      {"endnotes come after the footnotes, numbered their own way",
       R"({\rtf1 a{\footnote\ftnalt End.}b{\footnote Foot.}})", "<>a<^>i<>b<^>1 N:<^>1<>Foot. E:<^>i<>End."},
      {"endnotes and footnotes counted as the document says",
       R"({\rtf1\aftnnar\ftnnalc a{\footnote\ftnalt End.}b{\footnote Foot.}c{\footnote\ftnalt Two.}})",
       "<>a<^>1<>b<^>a<>c<^>2 N:<^>a<>Foot. E:<^>1<>End. E:<^>2<>Two."},
      {"a section's own numbering counts the same way",
       R"({\rtf1\saftnnalc a{\footnote\ftnalt One.}})", "<>a<^>a E:<^>a<>One."},
      {"endnotes in capital roman numerals",
       R"({\rtf1\aftnnruc a{\footnote\ftnalt One.}b{\footnote\ftnalt Two.}})",
       "<>a<^>I<>b<^>II E:<^>I<>One. E:<^>II<>Two."},
      {"footnotes in the signs of the Chicago manual, endnotes in circled numbers",
       R"({\rtf1\ftnnchi\aftnncnum a{\footnote One.}b{\footnote Two.}c{\footnote\ftnalt End.}})",
       "<>a<^>*<>b<^>†<>c<^>① N:<^>*<>One. N:<^>†<>Two. E:<^>①<>End."},
      {"the default header and footer, once",
       R"({\rtf1{\headerf First}{\header\pard\qc Head\par}{\headerl Left}{\footerl L}{\footerr\pard Foot}Body})",
       "<>Body H:[center]<>Head F:<>Foot"},
      {"a first page's header when there is no other", R"({\rtf1{\headerf First}Body})", "<>Body H:<>First"},
      {"a link to an address and to a place",
       R"({\rtf1 {\*\bkmkstart part2}{\field{\*\fldinst{ HYPERLINK "https://example.com/a?b=1" }}{\fldrslt{\ul link}}} and )"
       R"({\field{\*\fldinst HYPERLINK \\l "part2"}{\fldrslt here}} and )"
       R"({\field{\*\fldinst HYPERLINK "mailto:a@example.com" \\o "tip"}{\fldrslt mail}}})",
       "[#part2]<u ->https://example.com/a?b=1>link<> and < ->#part2>here<> and < ->mailto:a@example.com>mail"},
      {"a link to a place the document does not hold is its text",
       R"({\rtf1 see {\field{\*\fldinst HYPERLINK \\l "nowhere"}{\fldrslt there}} and )"
       R"({\field{\*\fldinst PAGEREF gone \\h}{\fldrslt 3}}})",
       "<>see there and 3"},
      {"other fields show their result without a link",
       R"({\rtf1 {\field{\*\fldinst PAGE}{\fldrslt 3}} {\field{\*\fldinst HYPERLINK}{\fldrslt x}}})", "<>3 x"},
  });
  Limits small;
  small.notes = 1;
  // Exceeding the number of notes refuses the whole file; the second note is not quietly dropped.
  expectCases({{"notes past the bound", R"({\rtf1 a{\footnote x}b{\footnote y}})", "(is too large)"}}, small);
}

TEST(RtfReader, BoundsHoldForTablesStylesAndLists) {
  Limits small;
  // Two rows of two cells are one too many, and the file is refused; with three cells it is read,
  // and the short second row simply has fewer entries.
  small.tableCells = 3;
  expectCases({{"cells past the bound", R"({\rtf1\intbl a\cell b\cell\row\intbl c\cell d\cell\row})", "(is too large)"},
               {"cells within the bound", R"({\rtf1\intbl a\cell b\cell\row\intbl c\cell\row})", "T(){<>a|<>b / <>c}"}},
              small);
  // A chain of styles longer than the bound is cut there, and a long chain
  // based on itself ends.
  std::string sheet = "{\\stylesheet{\\s0\\b Base;}";
  // Style n is based on style n - 1, and only style 0 is bold, so bold shows just when the walk
  // gets all the way down.
  for (int i = 1; i <= 40; ++i) sheet += "{\\s" + std::to_string(i) + "\\sbasedon" + std::to_string(i - 1) + " S;}";
  sheet += "}";
  Limits chain;
  // From \s39 to \s0 are 40 styles, both ends counted, so 40 is the smallest bound that still
  // reaches the bold one and 39 cuts it off.
  chain.styleChain = 40;
  expectCases({{"a chain within the bound", "{\\rtf1" + sheet + "\\s39 x}", "<b>x"}}, chain);
  chain.styleChain = 39;
  expectCases({{"a chain past the bound", "{\\rtf1" + sheet + "\\s39 x}", "<>x"}}, chain);
  // Levels past the bound are not read; the items of the levels kept are.
  Limits levels;
  // Only the first level's text is kept. The item at \ilvl1 is labelled from that level and
  // counted on as "2.", while its own level 1 stays recorded after the slash.
  levels.listLevels = 1;
  expectCases({{"levels past the bound",
                R"({\rtf1{\*\listtable{\list{\listlevel{\leveltext\'02\'00.;}}{\listlevel{\leveltext\'02\'01.;}}\listid1}})"
                R"({\*\listoverridetable{\listoverride\listid1\ls1}}\ls1 a\par\ls1\ilvl1 b})",
                "[label=1./0]<>a¶[label=2./1]<>b"}},
              levels);
}

// Takes a whole letter through the reader, where the other tests look at one feature at a time:
// styles, lists, a table, a picture, right-to-left and Japanese text have to keep their order
// beside each other.
TEST(RtfReader, TheLetterShowsEverythingInPlace) {
  const ReadResult letter = readRtf(orvik::testing::letterRtf());
  ASSERT_EQ(letter.status, ReadStatus::ok);
  const Document& document = letter.document;
  const std::string body = shownBlocks(document.body);
  const std::vector<std::string> expected = {
      "[sb=12 sa=6 h1]<b@18 f=Arial>Quarterly letter",
      "[right sa=6]< f=Times New Roman>12 March",
      "[center sa=6]<i f=Times New Roman>A centred line",
      "[justify sa=6]< f=Times New Roman>Dear reader, one word is < f=Times New Roman c=c00000>red",
      "<u f=Times New Roman c=000000 ->https://example.com/letter>example.com< f=Times New Roman>.<^ f=Times New "
      "Roman>1",
      "[li=36 fi=-18 label=1./0]< f=Times New Roman>First point",
      "[li=72 fi=-18 label=a)/1]< f=Times New Roman>A detail",
      "[li=72 fi=-18 label=b)/1]< f=Times New Roman>Another detail",
      "[li=36 fi=-18 label=2./0]< f=Times New Roman>Second point",
      "[li=36 fi=-18 label=1./0]< f=Times New Roman>Starts again",
      "T(100,100,100){(cols=2 bg=d9ead3 t0.5 b0.5)<b f=Times New Roman>Region and quarter|(b0.5)<b f=Times New "
      "Roman>Total / < f=Times New Roman>North|< f=Times New Roman>Q1|< f=Times New Roman>1,200}",
      "[sa=6]< f=Times New Roman>The chart: {png 48x48 ",
      "[rtl sa=6]< f=Arial>שלום לכולם",
      "[sa=6]< f=MS Mincho>こんにちは。",
  };
  // Each part is searched for after the end of the one before, which proves the order while
  // allowing text in between. That is why the chart's entry can stop before the picture's byte
  // count.
  std::size_t at = 0;
  for (const auto& part : expected) {
    const std::size_t found = body.find(part, at);
    EXPECT_NE(found, std::string::npos) << part << "\nin " << body;
    // After a miss the position stays where it was, so one missing part does not make the later
    // ones fail as well.
    if (found != std::string::npos) at = found + part.size();
  }
  EXPECT_EQ(body.find("WMF"), std::string::npos) << "the older reader's picture is not shown too";
  EXPECT_EQ(shownBlocks(document.header), "[center]<@9 f=Times New Roman>Orvik Ltd · Confidential");
  EXPECT_EQ(shownBlocks(document.footer), "[center]<@9 f=Times New Roman>Page 1 of 1");
  ASSERT_EQ(document.notes.size(), 1u);
  EXPECT_EQ(shownBlocks(document.notes[0]), "<^>1<@10 f=Times New Roman> Figures are rounded.");
}

// ---- Hostile files: each built here, each past what the reader once let through.

TEST(RtfReader, ALinkAroundManyRunsAndLongListLabelsAreHeldOnceAndCounted) {
  // One 4 KB address around 2000 runs of alternating looks.
  const std::string address = "https://example.org/" + std::string(4000, 'a');
  std::string runs;
  // Each round gives a bold run and a plain one, so the neighbours differ and cannot merge: 1000
  // rounds make the 2000 runs expected below.
  for (int i = 0; i < 1000; ++i) runs += "\\b x\\b0 y";
  Limits limits;
  // The address is 4020 bytes. Held once, it fits into 65536 bytes along with the 2000 letters; a
  // copy in each run would take 8040000.
  limits.textBytes = 64 << 10;
  const ReadResult linked =
      readRtf("{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"" + address + "\"}{\\fldrslt " + runs + "}}}", limits);
  ASSERT_EQ(linked.status, ReadStatus::ok);
  const auto& content = std::get<Paragraph>(linked.document.body.at(0).content).content;
  ASSERT_EQ(content.size(), 2000u);
  // Adds up the text a document holds; links() afterwards tells how many separate addresses it
  // met, so of() has to run first.
  orvik::testing::HeldBytes held;
  EXPECT_LE(held.of(linked.document), limits.textBytes);
  EXPECT_EQ(held.links(), 1u);
  EXPECT_EQ(std::get<richtext::Run>(content.back()).style.link.str(), address);

  // A level text of 32 references, each 30 letters long, over empty items:
  // labels are text the document holds, and count as such.
  const std::string lists = "{\\*\\listtable{\\list{\\listlevel\\levelnfc4\\levelstartat780{\\leveltext\\'20" +
                            repeated("\\'00", 32) + ";}}\\listid1}}{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}}";
  const ReadResult few = readRtf("{\\rtf1" + lists + repeated("\\ls1\\par", 60) + "}", limits);
  ASSERT_EQ(few.status, ReadStatus::ok);
  // In letter numbering 780 is 30 times 26, which is z written thirty times; the level text refers
  // to that counter 32 times, so this label is 960 bytes long.
  EXPECT_EQ(std::get<Paragraph>(few.document.body.at(0).content).style.listLabel, repeated(std::string(30, 'z'), 32));
  EXPECT_LE(orvik::testing::heldBytes(few.document), limits.textBytes);
  // Sixty labels of 960 bytes come to 57600 and stay under the 65536 allowed; a hundred come to
  // 96000. The items hold no text of their own, so the labels alone bring about the refusal.
  EXPECT_EQ(shown(readRtf("{\\rtf1" + lists + repeated("\\ls1\\par", 100) + "}", limits)), "(is too large)");
}

TEST(RtfReader, CodePagesAndFieldsAreSetUpOnceHoweverOftenTheTextReturnsToThem) {
  // 17 fonts of 17 code pages, used in turn character by character.
  const int codepages[] = {1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 874, 437, 850, 852, 855, 866, 869, 10000};
  std::string fonts = "{\\fonttbl";
  // The count 17 is written out here, in the loop below and in the bound on decoders, so adding a
  // code page to the array means changing all three.
  for (int i = 0; i < 17; ++i) fonts += "{\\f" + std::to_string(i) + "\\cpg" + std::to_string(codepages[i]) + " F;}";
  fonts += "}";
  std::string text;
  for (int round = 0; round < 200; ++round) {
    // The byte is the same each time but the code page changes: E9 is é in 1252 and щ in 866. A
    // character decoded with the font before it would therefore show as another letter.
    for (int i = 0; i < 17; ++i) text += "\\f" + std::to_string(i) + "\\'e9";
  }
  const ReadResult mixed = readRtf("{\\rtf1" + fonts + text + "}");
  ASSERT_EQ(mixed.status, ReadStatus::ok);
  // The text changes its font 3400 times. At most 17 opened decoders proves that they are kept for
  // reuse and not set up again at each change.
  EXPECT_LE(mixed.work.decoderOpens, 17u);
  // Windows' Western é, and Cyrillic щ, as they were written.
  const std::string shownText = shown(mixed);
  EXPECT_NE(shownText.find("\u0449"), std::string::npos);
  EXPECT_NE(shownText.find("\u00e9"), std::string::npos);

  // A field's instruction is read for its link once, however many results
  // the field claims.
  const ReadResult field = readRtf("{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"https://example.org/" +
                                   std::string(4000, 'a') + "\"}{\\fldrslt " + repeated("\\fldrslt w ", 5000) + "}}}");
  ASSERT_EQ(field.status, ReadStatus::ok);
  // The group repeats \fldrslt 5000 times over an address of some 4000 bytes; reading the
  // instruction again for each would go over about 20 MB.
  EXPECT_EQ(field.work.fieldParses, 1u);
}

// Each part gives the reader input whose plain reading would break a rule of the model: sizes
// within the bound, text that is valid UTF-8, a note that opens with its number, and cells that
// stay within their table's grid.
TEST(RtfReader, PicturesTextTablesAndNotesKeepTheModelsShapeWhateverTheFileSays) {
  const std::string pngHex = orvik::testing::hexOf(orvik::testing::quarteredPng(4));
  const std::string pngBytes = std::to_string(orvik::testing::quarteredPng(4).size()) + "B";
  // 400000 twips are 20000 points, and at 10000% they become 2000000 by 1000000; both sides shrink
  // by the same factor, so the shape stays two to one. The note that starts with a table gets a
  // paragraph for its number in front, and the \chftn inside the cell does not repeat it.
  expectCases({
      {"a shown size past any page, shrunk to the bound in its shape",
       "{\\rtf1{\\pict\\pngblip\\picwgoal400000\\pichgoal200000\\picscalex10000\\picscaley10000 " + pngHex +
           "}}",
       "{png 20000x10000 " + pngBytes + "}"},
      {"a shown size within it, as the file gives it",
       "{\\rtf1{\\pict\\pngblip\\picwgoal1440\\pichgoal720\\picscalex1000 " + pngHex + "}}",
       "{png 720x36 " + pngBytes + "}"},
      {"a font's name without control characters, tab and C1 included",
       "{\\rtf1{\\fonttbl{\\f0 Ari\tal\\u133?X;}}\\f0 a}", "< f=ArialX>a"},
      {"a note that starts with a table starts with its number",
       R"({\rtf1 a{\super\chftn}{\footnote\pard\plain\trowd\cellx2000\intbl{\super\chftn} cell\cell\row\pard end}})",
       "<>a<^>1 N:<^>1¶T(100){<> cell}¶<>end"},
  });

  // UTF-8 as code page 65001: what is past U+10FFFF, a surrogate or an
  // overlong form is no character; what is valid stays.
  const ReadResult utf8 = readRtf(
      "{\\rtf1\\ansi\\ansicpg65001 a\\'f4\\'90\\'80\\'80 b\\'f8\\'88\\'80\\'80\\'80 c\\'ed\\'a0\\'80 d\\'c0\\'af "
      "e\\'f0\\'9f\\'98\\'80 f\\'c3\\'a9}");
  ASSERT_EQ(utf8.status, ReadStatus::ok);
  const std::string& text = std::get<richtext::Run>(std::get<Paragraph>(utf8.document.body.at(0).content).content.at(0)).text;
  // Checked before the walk below, because g_utf8_next_char steps by the lead byte alone and is
  // defined only for valid text.
  EXPECT_TRUE(g_utf8_validate(text.data(), gssize(text.size()), nullptr));
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    // The slash is tested because C0 AF is the overlong form of it: a decoder that took overlong
    // forms would show a slash the file never wrote plainly.
    EXPECT_TRUE(c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF) && c != '/') << std::hex << c;
  }
  // The valid four-byte and two-byte characters after the bad ones must come through, so a bad
  // sequence may not swallow what follows it.
  EXPECT_NE(text.find("e\U0001F600 f\u00e9"), std::string::npos) << text;

  // A cell merged with the one above over other columns than that one
  // covers is a cell of its own: grown down, the cell above would push the
  // row's other cells past the grid.
  const ReadResult merged = readRtf(
      R"({\rtf1\trowd\clvmgf\cellx2000\cellx3000\intbl a\cell b\cell\row)"
      R"(\trowd\clvmrg\cellx1000\cellx2000\cellx3000\intbl\cell c\cell d\cell\row)"
      R"(\trowd\cellx1000\clvmgf\cellx2000\cellx3000\intbl e\cell f\cell g\cell\row)"
      R"(\trowd\cellx1000\clvmrg\cellx2000\cellx3000\intbl h\cell\cell i\cell\row})");
  ASSERT_EQ(merged.status, ReadStatus::ok);
  const Table& table = std::get<Table>(merged.document.body.at(0).content);
  // Checks the rule itself, apart from the exact text compared next, so a failure tells a broken
  // grid from a mere difference in content.
  EXPECT_TRUE(orvik::testing::cellsWithinGrid(table)) << shown(merged);
  // In the second row the joining cell ends at 1000 while the cell above ends at 2000, so it stays
  // as an empty cell of its own. In the last two rows both middle cells lie between 1000 and 2000,
  // so f grows to two rows and the fourth row lists only h and i.
  EXPECT_EQ(shown(merged), "T(50,50,50){(cols=2)<>a|<>b / |<>c|<>d / <>e|(rows=2)<>f|<>g / <>h|<>i}");
}

}  // namespace
}  // namespace orvik::richtext

namespace orvik::richtext {
namespace {

// After the empty entry 0, white is \cf1 and navy is \cf2; the text box cases below use them
// against fills of their own.
constexpr const char* kColours = R"({\colortbl;\red255\green255\blue255;\red0\green0\blue128;})";

// A deleted paragraph mark takes the break with it: Alpha runs on into beta, and the alignment
// comes from the \pard\qr in force when the paragraph really ends. A deleted group that holds both
// a text and its \par removes the whole paragraph, so no empty one is left between First and Last.
TEST(RtfReader, TrackedChangesShowAsTheTextReadsWithEveryChangeAccepted) {
  expectCases({
      {"a deleted run is gone and an inserted one stays",
       R"({\rtf1 The term ends on {\deleted\revauthdel1\revdttmdel1 1 May}{\revised\revauth1 1 June}, within )"
       R"({\deleted three}{\revised two} days.\par})",
       "<>The term ends on 1 June, within two days."},
      {"a deleted paragraph leaves nothing, the next one stays",
       R"({\rtf1 First\par {\deleted Struck clause.\par}Last\par})", "<>First¶<>Last"},
      {"a deleted paragraph mark joins its paragraph to the next, in the next one's look",
       R"({\rtf1\pard\qc Alpha {\deleted\par}\pard\qr beta\par})", "[right]<>Alpha beta"},
      {"deletion ends with its group, \\deleted0 or \\plain",
       R"({\rtf1 a{\deleted b}c\deleted d\deleted0 e\deleted f\plain g})", "<>aceg"},
      {"what a deleted run holds goes with it",
       R"({\rtf1 a{\deleted{\field{\*\fldinst HYPERLINK "https://example.org"}{\fldrslt link}}{\object x}}b})",
       "<>ab"},
  });
  // The flag is set by an insertion as well as by a deletion. The inserted text reads like any
  // other, so the flag is what still tells that the file holds changes.
  EXPECT_TRUE(readRtf(R"({\rtf1 a{\revised b}})").document.hasChanges);
  EXPECT_TRUE(readRtf(R"({\rtf1 a{\deleted b}})").document.hasChanges);
  EXPECT_FALSE(readRtf(R"({\rtf1 a{\b b}})").document.hasChanges);
}

// Shape colours are numbers with blue in the high byte: 8388608 is 0x800000 and shows as 000080,
// and 255 shows as ff0000. Line widths count 12700 to the point, so 25400 is 2. On the navy fill
// the text without a colour becomes white; where no fill is drawn, or a light one, white text
// loses its colour instead.
TEST(RtfReader, TextBoxesShowTheirTextSetApartAfterTheirParagraphReadableOnTheirFill) {
  expectCases({
      {"a shape's text box after its paragraph, with its fill and line, its result left out; black on navy whitens",
       std::string(R"({\rtf1)") + kColours +
           R"(Before{\shp{\*\shpinst\shpleft0\shpright2880\shptop0\shpbottom1440{\sp{\sn fillColor}{\sv 8388608}})"
           R"({\sp{\sn lineColor}{\sv 255}}{\sp{\sn lineWidth}{\sv 25400}}{\shptxt\pard\plain {\cf1 Boxed}\par Second\par}})"
           R"({\shprslt{\*\do\dptxbx{\dptxbxtext fallback}}}}after\par Next\par})",
       "<>Beforeafter¶Box(144){(bg=000080 t2:ff0000 b2:ff0000 l2:ff0000 r2:ff0000)< c=ffffff>Boxed¶< c=ffffff>Second}¶<>Next"},
      {"white text in a shape whose fill is not drawn takes the page's colour",
       std::string(R"({\rtf1)") + kColours +
           R"(x{\shp{\*\shpinst{\sp{\sn fFilled}{\sv 0}}{\sp{\sn fLine}{\sv 0}}{\shptxt {\cf1 white} {\cf2 navy}}}}\par})",
       "<>x¶Box(){<>white < c=000080>navy}"},
      {"a theme's fill is not drawn: a light grey stands in",
       std::string(R"({\rtf1)") + kColours +
           R"(x{\shp{\*\shpinst{\sp{\sn fillColor}{\sv 134217732}}{\sp{\sn fLine}{\sv 0}}{\shptxt {\cf1 white}}}}})",
       "<>x¶Box(){(bg=f0f0f0)<>white}"},
      {"an older drawing object's text box, its fill and line from its words",
       R"({\rtf1 y{\*\do\dobxcolumn\dobypara\dodhgt8192\dptxbx\dptxbxmar20{\dptxbxtext\pard\plain In the box\par}\dpx0)"
       R"(\dpy0\dpxsize1440\dpysize720\dplinecor0\dplinecog0\dplinecob255\dplinew20\dplinesolid\dpfillfgcr255)"
       R"(\dpfillfgcg255\dpfillfgcb0\dpfillpat1}z\par})",
       "<>yz¶Box(72){(bg=ffff00 t1:0000ff b1:0000ff l1:0000ff r1:0000ff)<>In the box}"},
      {"a text box in a table's cell stays in the cell",
       R"({\rtf1\trowd\cellx2000\pard\intbl a{\shp{\*\shpinst{\sp{\sn fLine}{\sv 0}}{\shptxt boxed}}}\cell\row})",
       "T(100){<>a¶Box(){(bg=ffffff)<>boxed}}"},
  });
  // In tables as deep as they go, the box's paragraphs follow as they are.
  Limits shallow;
  // A text box is held as a table, so it takes one level of depth itself. The cell already uses
  // the one level allowed, and the box's text therefore joins the cell as a plain paragraph.
  shallow.tableDepth = 1;
  expectCases({{"a text box in a table at the bound",
                R"({\rtf1\trowd\cellx2000\pard\intbl a{\shp{\*\shpinst{\shptxt boxed}}}\cell\row})",
                "T(100){<>a¶<>boxed}"}},
              shallow);
  // A table in a box at the bound is left out, not nested past it.
  expectCases({{"a table in a text box in a table",
                R"({\rtf1\trowd\cellx2000\pard\intbl a{\shp{\*\shpinst{\shptxt\trowd\cellx1000\pard\intbl in\cell\row)"
                R"(\pard b}}}\cell\row})",
                "T(50){<>a¶<>b}"}},
              shallow);
}

// PAGEREF becomes a link only with its \h switch; the same field without it stays plain text. A
// bookmark shows on its paragraph as "#terms", except _GoBack, which is not listed. In the
// contents entry the page number's link has the same target as the entry around it, so "Scope",
// the tab and "1" come out as one run.
TEST(RtfReader, BookmarksMarkTheirParagraphsAndLinksToThemGoThere) {
  expectCases({
      {"a link and a contents entry's page number go to the bookmark; a plain reference does not",
       R"({\rtf1 {\field{\*\fldinst HYPERLINK \\l "terms"}{\fldrslt see terms}} page )"
       R"({\field{\*\fldinst PAGEREF terms \\h}{\fldrslt 2}} {\field{\*\fldinst PAGEREF terms}{\fldrslt 2}})"
       R"(\par {\*\bkmkstart terms}Terms{\*\bkmkend terms}\par {\*\bkmkstart _GoBack}{\*\bkmkend _GoBack}End\par})",
       "< ->#terms>see terms<> page < ->#terms>2<> 2¶[#terms]<>Terms¶<>End"},
      {"a contents field's entries",
       R"({\rtf1 {\field{\*\fldinst TOC \\o "1-3" \\h}{\fldrslt {\field{\*\fldinst HYPERLINK \\l "_Toc1"}{\fldrslt Scope\tab )"
       R"({\field{\*\fldinst PAGEREF _Toc1 \\h}{\fldrslt 1}}}}\par}}\pard {\*\bkmkstart _Toc1}Scope\par})",
       "< ->#_Toc1>Scope\t1¶[#_Toc1]<>Scope"},
  });
}

}  // namespace
}  // namespace orvik::richtext
