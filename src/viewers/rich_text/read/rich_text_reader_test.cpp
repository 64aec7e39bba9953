#include "viewers/rich_text/read/rich_text_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/test_support/temp_dir.h"
#include "viewers/rich_text/read/test_support/zip_writer.h"

namespace orvik::richtext {
namespace {
namespace fs = std::filesystem;

// A document as one line to compare: each run as "<flags>text" (b, i, u and
// "@points"), paragraphs joined by "¶".
// Blocks as their runs, paragraphs apart by "¶", a text box as "box(…)".
std::string shownBlocks(const std::vector<Block>& blocks) {
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += "¶";
    if (const auto* table = std::get_if<Table>(&blocks[i].content); table && table->textBox) {
      out += "box(" + shownBlocks(table->rows.at(0).cells.at(0).blocks) + ")";
    }
    const auto* paragraph = std::get_if<Paragraph>(&blocks[i].content);
    if (!paragraph) continue;
    for (const auto& item : paragraph->content) {
      const auto* run = std::get_if<Run>(&item);
      if (!run) continue;
      out += "<";
      if (run->style.bold) out += "b";
      if (run->style.italic) out += "i";
      if (run->style.underline != Underline::none) out += "u";
      if (run->style.points > 0) {
        char points[16];
        std::snprintf(points, sizeof points, "@%g", run->style.points);
        out += points;
      }
      out += ">" + run->text;
    }
  }
  return out;
}

std::string shown(const ReadResult& result) {
  if (result.status != ReadStatus::ok) return "(" + std::string(describe(result.status)) + ")";
  return shownBlocks(result.document.body);
}

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

std::string zip(const std::vector<std::pair<std::string, std::string>>& entries, bool stored = false) {
  return orvik::testing::zipOf(entries, stored);
}

std::string body(const std::string& paragraphs) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\"><w:body>" +
         paragraphs + "<w:sectPr/></w:body></w:document>";
}

std::string docx(const std::string& paragraphs, const std::string& styles = "") {
  return zip({{"[Content_Types].xml", "<Types/>"},
              {"_rels/.rels", "<Relationships/>"},
              {"word/document.xml", body(paragraphs)},
              {"word/styles.xml",
               "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" + styles +
                   "</w:styles>"}});
}

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(RichTextReader, RtfRunsTakeTheirStylesSizesBreaksAndCharactersFromItsControlWords) {
  const std::vector<Case> cases = {
      {"styles", R"({\rtf1\ansi Hello \b bold\b0  and \i italic\i0 \ul under\ulnone .\par Next})",
       "<>Hello <b>bold<> and <i>italic<u>under<>.¶<>Next"},
      {"sizes in half-points, restored with the group", R"({\rtf1 \fs48 Big{\fs17 small}back})",
       "<@24>Big<@8.5>small<@24>back"},
      {"groups keep their own state", R"({\rtf1 {\b bold {\i both}} plain})", "<b>bold <bi>both<> plain"},
      {"plain resets the characters' look", R"({\rtf1\b\i\ul\fs30 x\plain y})", "<biu@15>x<>y"},
      {"other underlines and off by parameter", R"({\rtf1\uldb a\ul0 b\ulw c\ulnone d})", "<u>a<>b<u>c<>d"},
      {"line breaks, tabs and paragraphs", R"({\rtf1 a\line b\tab c\par\par d\
e})",
       "<>a\nb\tc¶¶<>d¶<>e"},
      {"escaped bytes in the code page, escaped braces", R"({\rtf1\ansi\ansicpg1252 caf\'e9 \\ \{ \} na\'efve})",
       "<>café \\ { } naïve"},
      {"another code page", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2})", "<>Привет"},
      {"a byte the code page lacks", R"({\rtf1\ansi\ansicpg1252 a\'81b})", "<>a\uFFFDb"},
      {"a code page nobody knows", R"({\rtf1\ansi\ansicpg99999 \'e9})", "<>é"},
      {"unicode with its stand-ins skipped", R"({\rtf1 \u8364? and \uc2\u8364 xy! {\uc0\u8364.}\u8364\'80})",
       "<>€ and €! €.€"},
      {"a surrogate pair, negative as written", R"({\rtf1 \u-10179?\u-8704?})", "<>😀"},
      {"a lone surrogate", R"({\rtf1 \u-10179?x\u-8704?})", "<>\uFFFDx\uFFFD"},
      {"named characters", R"({\rtf1 a\emdash b\~c\ldblquote d\rdblquote})", "<>a—b\u00A0c“d”"},
      {"fonts, colours, styles, pictures, metadata and unknown destinations are no text",
       R"({\rtf1{\fonttbl{\f0\froman Times;}}{\colortbl;\red0\green0\blue0;}{\stylesheet{\s0 Normal;}})"
       R"({\*\generator Writer;}{\info{\title Secret}}{\pict\pngblip 89504e47}Body{\*\unknown hidden}!})",
       "<>Body!"},
      {"a field shows its result", R"({\rtf1 {\field{\*\fldinst HYPERLINK "x"}{\fldrslt link}}})", "<>link"},
      {"binary data is skipped whatever it holds", R"({\rtf1 a{\*\blob\bin4 {}}}}b})", "<>ab"},
      {"control characters never reach the text", R"({\rtf1 a\'00b\'07c)" + std::string(1, '\x01') + "d}",
       "<>abcd"},
      {"an unfinished file shows what it holds", R"({\rtf1 one\par {\b two)", "<>one¶<b>two"},
      {"text after the outermost group is not the document's", R"({\rtf1 in}out)", "<>in"},
      {"a very long control word and parameter", "{\\rtf1 \\" + std::string(100, 'x') + "99999999999999 ok}",
       "<>ok"},
      {"not RTF", "Hello, {\\b world}", "(is not of its format)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(readRtf(c.input)), c.expected) << c.name;

  // A long stretch is decoded in parts, never between the two bytes of a
  // character: here the second byte of "ア" is an ASCII letter.
  const std::string padding(65535, 'a');
  EXPECT_EQ(shown(readRtf("{\\rtf1\\ansi\\ansicpg932 " + padding + "\x83\x41\x83\x41}")), "<>" + padding + "アア");
}

TEST(RichTextReader, DocxRunsTakeTheirOwnStylesSizesAndBreaks) {
  const std::vector<Case> cases = {
      {"styles and sizes of runs",
       "<w:p><w:r><w:t xml:space=\"preserve\">Plain </w:t></w:r><w:r><w:rPr><w:b/><w:i/><w:u w:val=\"single\"/>"
       "<w:sz w:val=\"28\"/></w:rPr><w:t>styled</w:t></w:r></w:p>",
       "<>Plain <biu@14>styled"},
      {"breaks and tabs; the paragraph mark's look is not the text's",
       "<w:p><w:pPr><w:rPr><w:b/></w:rPr></w:pPr><w:r><w:t>a</w:t><w:br/><w:t>b</w:t><w:tab/><w:t>c</w:t></w:r></w:p>"
       "<w:p/><w:p><w:r><w:t>d</w:t></w:r></w:p>",
       "<>a\nb\tc¶¶<>d"},
      {"switched off",
       "<w:p><w:r><w:rPr><w:b w:val=\"0\"/><w:i w:val=\"false\"/><w:u w:val=\"none\"/><w:sz w:val=\"x\"/></w:rPr>"
       "<w:t>off</w:t></w:r><w:r><w:rPr><w:b w:val=\"1\"/></w:rPr><w:t>on</w:t></w:r></w:p>",
       "<>off<b>on"},
      {"escapes and character references",
       "<w:p><w:r><w:t>A &amp; B &lt;&#x20AC;&gt; &quot;&apos;</w:t></w:r></w:p>", "<>A & B <€> \"'"},
      // A table is a block of its own (its cells are read in docx_reader_test).
      {"links, tables and unicode",
       "<w:p><w:hyperlink><w:r><w:t>link </w:t></w:r></w:hyperlink></w:p><w:tbl><w:tr><w:tc><w:p><w:r>"
       "<w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p><w:r><w:t>Ячейка 😀</w:t></w:r></w:p>",
       "<>link ¶¶<>Ячейка 😀"},
      {"deleted text and field codes are not shown",
       "<w:p><w:r><w:delText>gone</w:delText><w:instrText>PAGE</w:instrText><w:t>kept</w:t></w:r></w:p>", "<>kept"},
      {"a text box's stand-in for older readers is not shown twice; the box's text follows its paragraph",
       "<w:p><w:r><mc:AlternateContent><mc:Choice><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p>"
       "</w:txbxContent></mc:Choice><mc:Fallback><w:pict><w:txbxContent><w:p><w:r><w:t>box</w:t></w:r></w:p>"
       "</w:txbxContent></w:pict></mc:Fallback></mc:AlternateContent></w:r><w:r><w:t>after</w:t></w:r></w:p>",
       "<>after¶box(<>box)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(readDocumentXml(body(c.input))), c.expected) << c.name;
    EXPECT_EQ(shown(readDocx(docx(c.input))), c.expected) << c.name << " (zipped)";
  }
  EXPECT_EQ(shown(readDocx(zip({{"word/document.xml", body("<w:p><w:r><w:t>stored</w:t></w:r></w:p>")}}, true))),
            "<>stored");
}

// A drop cap's letter, which both formats keep as a paragraph of its own
// in a frame, starts the paragraph after it, so that it shows and copies
// with its word: at the size the file gives it, or else large enough to
// span the lines the file asks for (ten at most). A frame that is no drop
// cap, and a letter with no paragraph after it in its place, stay
// paragraphs of their own.
TEST(RichTextReader, ADropCapStartsTheParagraphAfterItWithItsWord) {
  struct DropCapCase {
    const char* name;
    std::string docx, rtf;
    std::string expected;
  };
  const auto frame = [](const char* kind, const char* lines) {
    return std::string("<w:pPr><w:framePr w:dropCap=\"") + kind + "\" w:lines=\"" + lines +
           "\" w:wrap=\"around\" w:vAnchor=\"text\" w:hAnchor=\"text\"/></w:pPr>";
  };
  const std::vector<DropCapCase> cases = {
      {"sized by the file, in the text",
       "<w:p>" + frame("drop", "3") + "<w:r><w:rPr><w:sz w:val=\"118\"/></w:rPr><w:t>W</w:t></w:r></w:p>"
       "<w:p><w:r><w:rPr><w:sz w:val=\"24\"/></w:rPr><w:t>inter came early.</w:t></w:r></w:p>",
       R"({\rtf1\ansi{\pard\dropcapli3\dropcapt1\fs118 W\par}\pard\fs24 inter came early.\par})",
       "<@59>W<@12>inter came early."},
      {"unsized, in the margin, three lines of 14 pt",
       "<w:p>" + frame("margin", "3") + "<w:bookmarkStart w:id=\"1\" w:name=\"start\"/><w:r><w:t>O</w:t></w:r></w:p>"
       "<w:p><w:r><w:rPr><w:sz w:val=\"28\"/></w:rPr><w:t>nce more.</w:t></w:r></w:p>",
       R"({\rtf1\ansi\pard\dropcapli3\dropcapt2 O\par\pard\fs28 nce more.\par})",
       "<@62>O<@14>nce more."},
      {"the paragraph before keeps its place",
       "<w:p><w:r><w:t>Title</w:t></w:r></w:p><w:p>" + frame("drop", "2") +
       "<w:r><w:rPr><w:b/><w:sz w:val=\"80\"/></w:rPr><w:t>T</w:t></w:r></w:p><w:p><w:r><w:t>he end.</w:t></w:r></w:p>",
       R"({\rtf1\ansi\pard Title\par\pard\dropcapli2\dropcapt1\b\fs80 T\par\pard\plain he end.\par})",
       "<>Title¶<b@40>T<>he end."},
      {"two in a row, and more lines than a drop cap spans",
       "<w:p>" + frame("drop", "2") + "<w:r><w:t>X</w:t></w:r></w:p><w:p>" + frame("drop", "1000") +
       "<w:r><w:t>Y</w:t></w:r></w:p><w:p><w:r><w:rPr><w:sz w:val=\"20\"/></w:rPr><w:t>ear.</w:t></w:r></w:p>",
       R"({\rtf1\ansi\pard\dropcapli2\dropcapt1 X\par\pard\dropcapli1000\dropcapt1 Y\par\pard\fs20 ear.\par})",
       "<>X¶<@164.286>Y<@10>ear."},
      {"nothing after it", "<w:p><w:r><w:t>Text</w:t></w:r></w:p><w:p>" + frame("drop", "3") +
       "<w:r><w:t>A</w:t></w:r></w:p>",
       R"({\rtf1\ansi\pard Text\par\pard\dropcapli3\dropcapt1 A\par})", "<>Text¶<>A"},
      {"a frame that is no drop cap: a box of its own",
       "<w:p><w:pPr><w:framePr w:w=\"2000\" w:wrap=\"around\"/></w:pPr><w:r><w:t>Frame</w:t></w:r></w:p>"
       "<w:p><w:r><w:t>Next</w:t></w:r></w:p>",
       R"({\rtf1\ansi\pard\absw2000 Frame\par\pard Next\par})", "box(<>Frame)¶<>Next"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown(readDocumentXml(body(c.docx))), c.expected) << "docx, " << c.name;
    EXPECT_EQ(shown(readRtf(c.rtf)), c.expected) << "rtf, " << c.name;
  }
  // The letter's place (a bookmark where it stands) is the paragraph's.
  const ReadResult read = readDocumentXml(body(cases[1].docx));
  ASSERT_EQ(read.status, ReadStatus::ok);
  ASSERT_EQ(read.document.body.size(), 1u);
  EXPECT_EQ(std::get<Paragraph>(read.document.body[0].content).bookmarks, std::vector<std::string>{"start"});
}

// The looks a reader must not lose to show what the writer meant: each run
// as its text and "[…]" of its underline kind ("/colour"), strikes, rise,
// letter spacing and width, where they are not the usual.
std::string characterLooks(const ReadResult& result) {
  if (result.status != ReadStatus::ok) return "(" + std::string(describe(result.status)) + ")";
  static constexpr const char* kKinds[] = {"none", "single", "words",  "double",     "thick",
                                           "dotted", "dashed", "wave", "doubleWave"};
  std::string out;
  for (const auto& block : result.document.body) {
    const auto* paragraph = std::get_if<Paragraph>(&block.content);
    if (!paragraph) continue;
    for (const auto& item : paragraph->content) {
      const auto* run = std::get_if<Run>(&item);
      if (!run) continue;
      const RunStyle& s = run->style;
      std::vector<std::string> looks;
      if (s.underline != Underline::none) looks.emplace_back(kKinds[int(s.underline)]);
      if (s.underlineColor) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "/%02x%02x%02x", s.underlineColor->red, s.underlineColor->green,
                      s.underlineColor->blue);
        (looks.empty() ? looks.emplace_back() : looks.back()) += hex;
      }
      if (s.strike) looks.emplace_back("strike");
      if (s.doubleStrike) looks.emplace_back("dstrike");
      if (s.position != VerticalPosition::baseline) {
        looks.emplace_back(s.position == VerticalPosition::superscript ? "sup" : "sub");
      }
      char number[32];
      for (const auto& [name, value, usual] : {std::tuple{"raise=", s.raise, 0.0},
                                               std::tuple{"sp=", s.letterSpacing, 0.0},
                                               std::tuple{"w=", s.widthPercent, 100.0}}) {
        if (value == usual) continue;
        std::snprintf(number, sizeof number, "%s%g", name, value);
        looks.emplace_back(number);
      }
      out += run->text + "[";
      for (std::size_t i = 0; i < looks.size(); ++i) out += (i ? " " : "") + looks[i];
      out += "]";
    }
  }
  return out;
}

// Underlines of every kind and colour, double strikes, raised and lowered
// text, letter spacing and width read alike from both formats, directly and
// through styles, and a file's outlandish values held within the model's
// bounds.
TEST(RichTextReader, CharacterLooksThatCarryMeaningReadAlikeFromBothFormats) {
  struct LookCase {
    const char* name;
    std::string docx, rtf;
    std::string expected;
    std::string docxStyles = "";
  };
  const auto run = [](const std::string& properties, const std::string& text) {
    return "<w:r><w:rPr>" + properties + "</w:rPr><w:t>" + text + "</w:t></w:r>";
  };
  const auto underlined = [&](const char* kind, const std::string& text) {
    return run(std::string("<w:u w:val=\"") + kind + "\"/>", text);
  };
  const std::vector<LookCase> cases = {
      {"every kind of underline, and none",
       "<w:p>" + underlined("single", "a") + underlined("double", "b") + underlined("thick", "c") +
           underlined("dotted", "d") + underlined("dash", "e") + underlined("dotDash", "f") +
           underlined("dotDotDash", "g") + underlined("wave", "h") + underlined("wavyDouble", "i") +
           underlined("words", "j k") + underlined("none", "l") + "</w:p>",
       R"({\rtf1\ansi\ul a\uldb b\ulth c\uld d\uldash e\uldashd f\uldashdd g\ulwave h\ululdbwave i\ulw j k\ulnone l})",
              // Neighbours of one look are one run: e, f and g are all dashed.
       "a[single]b[double]c[thick]d[dotted]efg[dashed]h[wave]i[doubleWave]j k[words]l[]"},
      {"heavy and long lines as their kind",
       "<w:p>" + underlined("dottedHeavy", "a") + underlined("dashedHeavy", "b") + underlined("dashLong", "c") +
           underlined("wavyHeavy", "d") + "</w:p>",
       R"({\rtf1\ansi\ulthd a\ulthdash b\ulldash c\ulhwave d})", "a[dotted]bc[dashed]d[wave]"},
      {"an underline's colour, and the automatic one",
       "<w:p>" + run("<w:u w:val=\"double\" w:color=\"FF0000\"/>", "a") +
           run("<w:u w:val=\"double\" w:color=\"auto\"/>", "b") + "</w:p>",
       R"({\rtf1\ansi{\colortbl;\red255\green0\blue0;}\uldb\ulc1 a\ulc0 b})", "a[double/ff0000]b[double]"},
      {"single and double strikes",
       "<w:p>" + run("<w:strike/>", "a") + run("<w:dstrike/>", "b") + run("<w:dstrike w:val=\"0\"/>", "c") + "</w:p>",
       R"({\rtf1\ansi\strike a\strike0\striked1 b\striked0 c})", "a[strike]b[dstrike]c[]"},
      {"raised and lowered in half-points, apart from a superscript's place",
       "<w:p>" + run("<w:position w:val=\"6\"/>", "a") + run("<w:position w:val=\"-5\"/>", "b") +
           run("<w:vertAlign w:val=\"superscript\"/><w:position w:val=\"6\"/>", "c") + "</w:p>",
       R"({\rtf1\ansi\up6 a\up0\dn5 b\dn0\super\up6 c})", "a[raise=3]b[raise=-2.5]c[sup raise=3]"},
      {"letters spaced and their width",
       "<w:p>" + run("<w:spacing w:val=\"30\"/>", "a") + run("<w:spacing w:val=\"-10\"/>", "b") +
           run("<w:w w:val=\"80\"/>", "c") + "</w:p>",
       R"({\rtf1\ansi\expnd6 a\expndtw-10 b\expndtw0\charscalex80 c})", "a[sp=1.5]b[sp=-0.5]c[w=80]"},
      {"outlandish values held within bounds",
       "<w:p>" + run("<w:position w:val=\"99999\"/><w:spacing w:val=\"-99999999\"/><w:w w:val=\"0\"/>", "a") +
           run("<w:position w:val=\"-99999\"/><w:spacing w:val=\"99999\"/><w:w w:val=\"100000\"/>", "b") + "</w:p>",
       R"({\rtf1\ansi\up99999\expndtw-99999999\charscalex0 a\dn99999\expnd99999\charscalex99999 b})",
       "a[raise=100 sp=-100 w=1]b[raise=-100 sp=100 w=600]"},
      {"through a character style, a run's own underline taking none of its colour",
       "<w:p>" + run("<w:rStyle w:val=\"Look\"/>", "a") +
           run("<w:rStyle w:val=\"Look\"/><w:u w:val=\"single\"/>", "b") + "</w:p>",
       R"({\rtf1\ansi{\colortbl;\red0\green255\blue0;}{\stylesheet{\s0 Normal;})"
       R"({\*\cs10\ulwave\ulc1\striked1\up4\expndtw20\charscalex150 Look;}})"
       R"({\cs10 a}{\cs10\ul\ulc0 b}})",
       "a[wave/00ff00 dstrike raise=2 sp=1 w=150]b[single dstrike raise=2 sp=1 w=150]",
       "<w:style w:type=\"character\" w:styleId=\"Look\"><w:name w:val=\"Look\"/><w:rPr>"
       "<w:u w:val=\"wave\" w:color=\"00FF00\"/><w:dstrike/><w:position w:val=\"4\"/><w:spacing w:val=\"20\"/>"
       "<w:w w:val=\"150\"/></w:rPr></w:style>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(characterLooks(readDocx(docx(c.docx, c.docxStyles))), c.expected) << "docx, " << c.name;
    EXPECT_EQ(characterLooks(readRtf(c.rtf)), c.expected) << "rtf, " << c.name;
  }
}

TEST(RichTextReader, HostileDocumentXmlIsRefusedAndNeverExpanded) {
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;\">]><w:document><w:body><w:p><w:r><w:t>&c;</w:t></w:r></w:p></w:body>"
      "</w:document>";
  const std::vector<Case> cases = {
      {"entities are never expanded", laughs, "(is not of its format)"},
      {"an external entity is never read",
       "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><w:document><w:body><w:p>"
       "<w:r><w:t>&x;</w:t></w:r></w:p></w:body></w:document>",
       "(is not of its format)"},
      {"nested past the bound", body(repeated("<w:x>", 300) + repeated("</w:x>", 300)), "(is nested too deeply)"},
      {"nested within the bound", body(repeated("<w:x>", 200) + "<w:p><w:r><w:t>deep</w:t></w:r></w:p>" +
                                       repeated("</w:x>", 200)),
       "<>deep"},
      {"no body", "<w:document><w:p><w:r><w:t>x</w:t></w:r></w:p></w:document>", "(is not of its format)"},
      {"not well-formed", body("<w:p><w:r><w:t>x</w:r></w:p>"), "(is not of its format)"},
      {"no UTF-8", body("<w:p><w:r><w:t>\xff\xfe</w:t></w:r></w:p>"), "(is not of its format)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(readDocumentXml(c.input)), c.expected) << c.name;
}

TEST(RichTextReader, ZipsThatAreNoDocumentsOrInflatePastTheirBoundsAreRefused) {
  const std::string letter = docx("<w:p><w:r><w:t>Dear reader</w:t></w:r></w:p>");
  ASSERT_EQ(shown(readDocx(letter)), "<>Dear reader");

  // A small file whose body inflates a thousandfold: past the ratio long
  // before the absolute bound.
  const std::string bomb = zip({{"word/document.xml",
                                 body("<w:p><w:r><w:t>" + std::string(4 << 20, ' ') + "</w:t></w:r></w:p>")}});
  ASSERT_LT(bomb.size(), std::size_t(64) << 10);
  // The same bomb stating a harmless size in its headers: the bound holds
  // for what actually inflates.
  std::string liar = bomb;
  for (const auto& [signature, offset] : {std::pair<std::string, std::size_t>{std::string("PK\x03\x04", 4), 22},
                                          std::pair<std::string, std::size_t>{std::string("PK\x01\x02", 4), 24}}) {
    const std::size_t at = liar.find(signature);
    ASSERT_NE(at, std::string::npos);
    liar.replace(at + offset, 4, std::string("\x64\0\0\0", 4));
  }
  Limits generous;
  generous.entryBytes = std::size_t(1) << 30;
  generous.textBytes = std::size_t(1) << 30;
  Limits noRatio = generous;
  noRatio.zipRatio = std::size_t(1) << 20;
  noRatio.entryBytes = std::size_t(1) << 20;
  Limits fewEntries;
  fewEntries.zipEntries = 3;

  struct ZipCase {
    const char* name;
    std::string bytes;
    Limits limits;
    std::string expected;
  };
  const std::vector<ZipCase> cases = {
      {"a zip bomb, by its ratio", bomb, generous, "(is too large)"},
      {"a zip bomb, by the absolute bound", bomb, noRatio, "(is too large)"},
      {"the bomb by default", bomb, {}, "(is too large)"},
      {"a bomb that states a small size", liar, {}, "(is too large)"},
      {"cut inside the first header", letter.substr(0, 10), {}, "(is not of its format)"},
      {"cut inside the body", letter.substr(0, letter.find("word/document.xml") + 40), {}, "(is not of its format)"},
      {"no word/document.xml", zip({{"[Content_Types].xml", "<Types/>"}, {"word/other.xml", body("")}}), {},
       "(is not of its format)"},
      {"more entries than allowed before the body",
       zip({{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}, {"word/document.xml", body("")}}), fewEntries,
       "(is too large)"},
      {"not a zip", "PK, but no zip", {}, "(is not of its format)"},
      {"empty", "", {}, "(is not of its format)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(readDocx(c.bytes, c.limits)), c.expected) << c.name;
}

TEST(RichTextReader, GroupsTextAndRunsStayWithinTheirBounds) {
  Limits small;
  small.textBytes = 10;
  small.pieces = 6;
  const std::string deep = "{\\rtf1 " + repeated("{", 300) + "x" + repeated("}", 300) + "}";
  const std::string withinDepth = "{\\rtf1 " + repeated("{", 254) + "x" + repeated("}", 254) + "}";
  struct LimitCase {
    const char* name;
    ReadResult result;
    std::string expected;
  };
  const std::vector<LimitCase> cases = {
      {"groups past the bound", readRtf(deep), "(is nested too deeply)"},
      {"groups within the bound", readRtf(withinDepth), "<>x"},
      {"unbalanced closing braces", readRtf("{\\rtf1 a}}}}b"), "<>a"},
      {"text within the bound", readRtf("{\\rtf1 0123456789}", small), "<>0123456789"},
      {"text past the bound", readRtf("{\\rtf1 0123456789X}", small), "(is too large)"},
      {"runs past the bound", readRtf("{\\rtf1 a\\b b\\b0 c\\b d\\b0 e\\b f\\b0 g}", small), "(is too large)"},
      {"paragraphs past the bound", readRtf("{\\rtf1 \\par\\par\\par\\par\\par\\par\\par}", small), "(is too large)"},
      {"docx paragraphs past the bound", readDocumentXml(body(repeated("<w:p/>", 7)), small), "(is too large)"},
      {"docx text past the bound", readDocumentXml(body("<w:p><w:r><w:t>0123456789X</w:t></w:r></w:p>"), small),
       "(is too large)"},
      {"text lines past the bound", readPlainText("a\nb\nc\nd\ne\nf\ng\n", small), "(is too large)"},
      {"plain text", readPlainText("one\r\ntwo\n\nthree\xff\x01"), "<>one¶<>two¶¶<>three\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.result), c.expected) << c.name;
}

TEST(RichTextReader, FilesAreReadByTheirExtensionAndOnlyWhenTheyAreRegularAndSmallEnough) {
  orvik::testing::TempDir dir;
  const fs::path memo = dir.path() / "memo.RTF", letter = dir.path() / "letter.docx", notes = dir.path() / "n.txt";
  orvik::testing::TempDir::writeFile(memo, "{\\rtf1 \\b memo}");
  orvik::testing::TempDir::writeFile(letter, docx("<w:p><w:r><w:t>letter</w:t></w:r></w:p>"));
  orvik::testing::TempDir::writeFile(notes, "notes");
  const fs::path misnamed = dir.path() / "memo.docx";
  orvik::testing::TempDir::writeFile(misnamed, "{\\rtf1 \\b memo}");
  const fs::path folder = dir.path() / "folder.txt";
  fs::create_directory(folder);
  const fs::path pipe = dir.path() / "pipe.rtf";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Limits tiny;
  tiny.fileBytes = 8;

  struct FileCase {
    const char* name;
    ReadResult result;
    std::string expected;
  };
  const std::vector<FileCase> cases = {
      {"rtf", readRichTextFile(memo.string()), "<b>memo"},
      {"docx", readRichTextFile(letter.string()), "<>letter"},
      {"txt", readRichTextFile(notes.string()), "<>notes"},
      {"named for another format", readRichTextFile(misnamed.string()), "(is not of its format)"},
      {"no reader for the extension", readRichTextFile((dir.path() / "a.doc").string()), "(is not of its format)"},
      {"missing", readRichTextFile((dir.path() / "gone.rtf").string()), "(could not be read)"},
      {"a pipe nobody writes is not waited for", readRichTextFile(pipe.string()), "(could not be read)"},
      {"a folder", readRichTextFile(folder.string()), "(could not be read)"},
      {"larger than the bound", readRichTextFile(memo.string(), tiny), "(is too large)"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.result), c.expected) << c.name;
}

}  // namespace
}  // namespace orvik::richtext
