// What word processors draw rather than write as text, read as text the
// viewer shows and copies: formulas (DOCX and RTF), charts (their cached values, or the
// picture a newer chart leaves for readers such as this one), diagrams, and
// an RTF shape's outline text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "viewers/rich_text/read/docx/docx_diagram_reader.h"
#include "viewers/rich_text/read/office_math.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"
#include "viewers/rich_text/read/test_support/letter_rtf.h"

// Cases name only the parts they need; the rest stay empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace orvik::richtext {
namespace {

using orvik::testing::DocxParts;
using orvik::testing::docxFrom;

// Blocks as "P{text}" ("P(center){…}" when centred, pictures as
// "[png W×H]", placeholders as "[Kind]"), tables as "T[a|b][c|d]", text
// boxes as "B[…]".
std::string shown(const std::vector<Block>& blocks) {
  std::string out;
  for (const auto& block : blocks) {
    // One space parts neighbouring blocks, so an empty paragraph before a table still shows, as
    // "P{} T[…]". The expected texts below count on these empty paragraphs.
    if (!out.empty()) out += " ";
    if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      out += paragraph->style.alignment == Alignment::center ? "P(center){" : "P{";
      for (const auto& item : paragraph->content) {
        // A run's text goes in as it is, line breaks included: two formulas on lines of one
        // paragraph read "P(center){a=1\nb=2}", unlike two paragraphs, which would give two "P"
        // groups.
        if (const auto* run = std::get_if<Run>(&item)) out += run->text;
        if (const auto* picture = std::get_if<Picture>(&item)) {
          // Sizes are cut to whole points, so a fraction of a point lost in converting units does
          // not show here.
          out += "[png " + std::to_string(int(picture->widthPoints)) + "x" + std::to_string(int(picture->heightPoints)) + "]";
        }
        if (const auto* placeholder = std::get_if<Placeholder>(&item)) out += "[" + placeholder->kind + "]";
      }
      out += "}";
    } else if (const auto* table = std::get_if<Table>(&block.content)) {
      out += table->textBox ? "B" : "T";
      for (const auto& row : table->rows) {
        out += "[";
        // A cell's blocks go through the same function, so a table or text box within a cell shows
        // in full within its brackets.
        for (std::size_t i = 0; i < row.cells.size(); ++i) out += (i ? "|" : "") + shown(row.cells[i].blocks);
        out += "]";
      }
    }
  }
  return out;
}

std::string shown(const ReadResult& result) {
  // A refused file shows its status in round brackets, such as "(is too large)". No block starts
  // with one, so a refusal cannot pass for content, and cases can compare either outcome as one
  // string.
  if (result.status != ReadStatus::ok) return "(" + std::string(describe(result.status)) + ")";
  return shown(result.document.body);
}

// The smallest run of a formula. The text goes into the XML unescaped, so cases must not pass "<"
// or "&" in it.
std::string r(const std::string& text) { return "<m:r><m:t>" + text + "</m:t></m:r>"; }

// The formula's text, read from a paragraph holding it after a colon (the
// body alone, which a zip of a long formula would pack past its ratio).
std::string formula(const std::string& math, const Limits& limits = {}) {
  const ReadResult read = readDocumentXml(
      orvik::testing::docxPart("document", "<w:body><w:p><w:r><w:t>:</w:t></w:r><m:oMath>" + math + "</m:oMath></w:p></w:body>"),
      limits);
  const std::string text = shown(read);
  // Takes off "P{:" in front and "}" behind, four characters in all: "P{:x}" has five, and one is
  // left. Text with another start, such as a refusal or a centred paragraph, comes back whole, so
  // that a comparison shows what was really read.
  return text.rfind("P{:", 0) == 0 ? text.substr(3, text.size() - 4) : text;
}

// The expected texts state the rules of the linear form. A script uses Unicode's raised or lowered
// characters only when each of its characters has one, else "^(…)" or "_(…)"; a root brackets more
// than one character, so "x+1" is bracketed and "x" is not.
TEST(DocxFormulas, ReadAsLinearTextWithScriptsRootsFractionsAndOperators) {
  // The degree element is there but empty and marked hidden, which must give the plain root sign.
  // The cube root case has the same element with a 3 in it and no mark, and gets its own sign.
  const std::string hiddenDegree = "<m:radPr><m:degHide m:val=\"1\"/></m:radPr><m:deg/>";
  const struct {
    // Names the case in a failure's message, since the loop reports the same source line for each
    // of them.
    const char* what;
    // What goes within "m:oMath": formula() adds the element, the paragraph and the document
    // around it.
    std::string math;
    std::string text;
  } cases[] = {
      {"a fraction", "<m:f><m:num>" + r("a") + "</m:num><m:den>" + r("b") + "</m:den></m:f>", "(a)/(b)"},
      {"a fraction written linear", "<m:f><m:fPr><m:type m:val=\"lin\"/></m:fPr><m:num>" + r("a") + "</m:num><m:den>" +
                                        r("b") + "</m:den></m:f>",
       "a/b"},
      {"a square root", "<m:rad>" + hiddenDegree + "<m:e>" + r("x+1") + "</m:e></m:rad>", "\u221A(x+1)"},
      {"a cube root", "<m:rad><m:deg>" + r("3") + "</m:deg><m:e>" + r("x") + "</m:e></m:rad>", "\u221Bx"},
      {"a root of any degree", "<m:rad><m:deg>" + r("n") + "</m:deg><m:e>" + r("x") + "</m:e></m:rad>", "\u207F\u221Ax"},
      {"a superscript", "<m:sSup><m:e>" + r("x") + "</m:e><m:sup>" + r("2") + "</m:sup></m:sSup>", "x\u00B2"},
      {"a subscript of letters", "<m:sSub><m:e>" + r("a") + "</m:e><m:sub>" + r("ij") + "</m:sub></m:sSub>",
       "a\u1D62\u2C7C"},
      {"a script with no Unicode form", "<m:sSup><m:e>" + r("x") + "</m:e><m:sup>" + r("q") + "</m:sup></m:sSup>",
       "x^(q)"},
      {"both scripts", "<m:sSubSup><m:e>" + r("x") + "</m:e><m:sub>" + r("i") + "</m:sub><m:sup>" + r("2") +
                           "</m:sup></m:sSubSup>",
       "x\u1D62\u00B2"},
      {"a sum with its limits", "<m:nary><m:naryPr><m:chr m:val=\"\u2211\"/></m:naryPr><m:sub>" + r("i=1") +
                                    "</m:sub><m:sup>" + r("n") + "</m:sup><m:e>" + r("i") + "</m:e></m:nary>",
       "\u2211\u1D62\u208C\u2081\u207Fi"},
      {"an integral, the operator a file need not name", "<m:nary><m:sub>" + r("0") + "</m:sub><m:sup>" + r("\u03C0") +
                                                             "</m:sup><m:e>" + r("sin x dx") + "</m:e></m:nary>",
       "\u222B\u2080^(\u03C0)sin x dx"},
      {"delimiters and their separator", "<m:d><m:dPr><m:begChr m:val=\"[\"/><m:endChr m:val=\"]\"/></m:dPr><m:e>" +
                                             r("a") + "</m:e><m:e>" + r("b") + "</m:e></m:d>",
       "[a|b]"},
      {"a delimiter whose character is given without a value has none",
       "<m:d><m:dPr><m:begChr/></m:dPr><m:e>" + r("x") + "</m:e></m:d>", "x)"},
      {"a function", "<m:func><m:fName>" + r("sin") + "</m:fName><m:e>" + r("x") + "</m:e></m:func>", "sin x"},
      {"an accent", "<m:acc><m:accPr><m:chr m:val=\"\u0307\"/></m:accPr><m:e>" + r("x") + "</m:e></m:acc>", "\u1E8B"},  // composed with its letter, as all text is
      {"a bar over", "<m:bar><m:barPr><m:pos m:val=\"top\"/></m:barPr><m:e>" + r("AB") + "</m:e></m:bar>",
       "A\u0305B\u0305"},
      {"a matrix row by row", "<m:d><m:e><m:m><m:mr><m:e>" + r("1") + "</m:e><m:e>" + r("0") + "</m:e></m:mr><m:mr><m:e>" +
                                  r("0") + "</m:e><m:e>" + r("1") + "</m:e></m:mr></m:m></m:e></m:d>",
       "(1, 0; 0, 1)"},
      {"a limit under its function", "<m:func><m:fName><m:limLow><m:e>" + r("lim") + "</m:e><m:lim>" + r("n\u2192\u221E") +
                                         "</m:lim></m:limLow></m:fName><m:e>" + r("a") + "</m:e></m:func>",
       "lim_(n\u2192\u221E) a"},
      {"properties show nothing", "<m:r><m:rPr><m:sty m:val=\"p\"/></m:rPr><w:rPr><w:rFonts w:ascii=\"Cambria Math\"/>"
                                  "</w:rPr><m:t>y</m:t></m:r>",
       "y"},
      {"the quadratic formula", r("x=") + "<m:f><m:num>" + r("\u2212b\u00B1") + "<m:rad>" + hiddenDegree + "<m:e><m:sSup><m:e>" +
                                    r("b") + "</m:e><m:sup>" + r("2") + "</m:sup></m:sSup>" + r("\u22124ac") +
                                    "</m:e></m:rad></m:num><m:den>" + r("2a") + "</m:den></m:f>",
       "x=(\u2212b\u00B1\u221A(b\u00B2\u22124ac))/(2a)"},
  };
  // EXPECT rather than ASSERT, so one wrong case does not hide the ones after it.
  for (const auto& c : cases) EXPECT_EQ(formula(c.math), c.text) << c.what;
}

// These cases read a whole packed file and compare the paragraph too, since centring is the
// paragraph's and not the formula's. A display is centred only when it is alone in its paragraph
// and names no other side; beside text it joins the line.
TEST(DocxFormulas, ADisplayIsCentredEachFormulaOnItsLineAndAnInlineOneStaysInItsText) {
  const struct {
    const char* what;
    // The whole body, paragraphs included, because where the formula stands among the text is what
    // these cases vary.
    std::string body;
    std::string shown;
  } cases[] = {
      {"a display alone", "<w:p><m:oMathPara><m:oMath>" + r("a=1") + "</m:oMath><m:oMath>" + r("b=2") +
                              "</m:oMath></m:oMathPara></w:p>",
       "P(center){a=1\nb=2}"},
      {"a display where it says", "<w:p><m:oMathPara><m:oMathParaPr><m:jc m:val=\"left\"/></m:oMathParaPr><m:oMath>" +
                                      r("E=mc") + "</m:oMath></m:oMathPara></w:p>",
       "P{E=mc}"},
      {"inline in a sentence", "<w:p><w:r><w:t xml:space=\"preserve\">Area is </w:t></w:r><m:oMath>" + r("\u03C0") +
                                   "<m:sSup><m:e>" + r("r") + "</m:e><m:sup>" + r("2") +
                                   "</m:sup></m:sSup></m:oMath><w:r><w:t>.</w:t></w:r></w:p>",
       "P{Area is \u03C0r\u00B2.}"},
      {"a display beside text", "<w:p><w:r><w:t xml:space=\"preserve\">so </w:t></w:r><m:oMathPara><m:oMath>" + r("x") +
                                    "</m:oMath></m:oMathPara></w:p>",
       "P{so x}"},
  };
  // The package is built anew for each case, so no case can depend on what an earlier one left
  // behind.
  for (const auto& c : cases) EXPECT_EQ(shown(readDocx(docxFrom({.body = c.body}))), c.shown) << c.what;
}

// A writer gives a newer formula's pieces with a plain stand-in beside
// them: only the alternative taken is read, and the formula and the text
// after it go on as they would without the other.
TEST(DocxFormulas, AFormulaHoldsTheAlternativeTakenOnly) {
  // Builds one choice and its fallback. "m" names a namespace the reader takes, so the choice is
  // read; "zz" is one it does not, so the fallback is. Both texts are always present, and a reader
  // that took both, or the wrong one, would show it.
  const auto alternative = [](const std::string& needs, const std::string& choice, const std::string& fallback) {
    return "<mc:AlternateContent><mc:Choice Requires=\"" + needs + "\">" + choice + "</mc:Choice><mc:Fallback>" +
           fallback + "</mc:Fallback></mc:AlternateContent>";
  };
  const struct {
    const char* what;
    // Text or a further piece often follows the alternatives, as the "!" and "." in the first
    // case: it shows that skipping the other alternative ends where it should and swallows nothing
    // after it.
    std::string body;
    std::string shown;
  } cases[] = {
      {"a run's choice read",
       "<w:p><m:oMath>" + r("x=") + alternative("m", r("new"), r("old")) + r("!") + "</m:oMath><w:r><w:t>.</w:t></w:r></w:p>",
       "P{x=new!.}"},
      {"a choice not read gives way to its stand-in",
       "<w:p><m:oMath>" + alternative("zz", r("new"), r("old")) + "</m:oMath><w:r><w:t>.</w:t></w:r></w:p>", "P{old.}"},
      {"a stand-in of pieces, within a fraction",
       "<w:p><m:oMath><m:f><m:num>" + r("a") + "</m:num><m:den>" +
           alternative("m", r("b"), "<m:sSup><m:e>" + r("c") + "</m:e><m:sup>" + r("2") + "</m:sup></m:sSup>") +
           "</m:den></m:f></m:oMath></w:p>",
       "P{(a)/(b)}"},
      {"alternatives within alternatives",
       "<w:p><m:oMath>" + alternative("m", alternative("zz", r("inner"), r("plain")), r("old")) + "</m:oMath></w:p>",
       "P{plain}"},
      {"a whole formula beside its stand-in in text",
       "<w:p>" + alternative("m", "<m:oMath>" + r("new") + "</m:oMath>", "<w:r><w:t>old</w:t></w:r>") +
           "<w:r><w:t>.</w:t></w:r></w:p>",
       "P{new.}"},
  };
  // The comparison is of the whole body, so a stray word from the alternative not taken fails the
  // case as surely as a missing one.
  for (const auto& c : cases) EXPECT_EQ(shown(readDocx(docxFrom({.body = c.body}))), c.shown) << c.what;
}

// A formula is the sender's: nesting as deep as the XML allows, a formula
// of a hundred thousand pieces, bars over bars over long text. Each reads
// in bounded text and time, and its pieces count against the document's.
TEST(DocxFormulas, HostileNestingAndSizeAreBoundedAndCharged) {
  // Taken before the first input is built, so the limit at the end covers all the reads of this
  // test together. The steady clock does not jump when the system's time is set.
  const auto started = std::chrono::steady_clock::now();
  std::string deep = r("x");
  // Each round puts the formula so far into a new fraction's numerator, so "x" ends up innermost,
  // under 120 fractions, and the last fraction made is the outermost.
  for (int i = 0; i < 120; ++i) deep = "<m:f><m:num>" + deep + "</m:num><m:den>" + r("y") + "</m:den></m:f>";
  const std::string nested = formula(deep);
  EXPECT_LE(nested.size(), kMaxMathBytes + 3);
  // A search from the end limited to position 0 asks whether the text starts so. The outer
  // numerators' brackets must be there: too deep a formula loses its inside, not all of its text.
  EXPECT_EQ(nested.rfind("(((", 0), 0u) << nested;
  EXPECT_EQ(nested.find('x'), std::string::npos) << "the innermost lies past the depth kept";

  std::string bars = r(std::string(8000, 'a'));
  // Every bar adds marks over the text it covers. With one two-byte mark a letter and level, 14
  // levels over 8000 letters would come to 8000 + 14 × 16000 = 232000 bytes, so the text grows far
  // faster than the XML that asks for it.
  for (int i = 0; i < 14; ++i) bars = "<m:bar><m:barPr><m:pos m:val=\"top\"/></m:barPr><m:e>" + bars + "</m:e></m:bar>";
  const std::string barred = formula(bars);
  // More than the 8000 letters alone: the bars must add to the text up to the bound, rather than
  // the formula being given up or shown without them.
  EXPECT_GT(barred.size(), 8000u);
  EXPECT_LE(barred.size(), kMaxMathBytes + 3);

  std::string wide;
  // Flat rather than deep: the depth bound never comes into play here, only the count of nodes
  // does.
  for (int i = 0; i < 100000; ++i) wide += r("z");
  const std::string many = formula(wide);
  // The formula and then a run and its text, each a node, up to the bound.
  EXPECT_EQ(many, std::string((kMaxMathNodes - 1) / 2, 'z'));
  Limits fewPieces;
  // Now the document's own limit is the smaller one. The formula's nodes count against it, and
  // going past it refuses the whole file instead of cutting the formula short.
  fewPieces.pieces = 1000;
  EXPECT_EQ(formula(wide, fewPieces), "(is too large)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "a generous bound only a fault passes";
}

// The formula's text, read from an RTF paragraph holding it after a colon.
// `math` starts with a group: a letter would run on into "\moMath".
std::string rtfFormula(const std::string& math, const Limits& limits = {}) {
  // The colon makes this a formula beside text, as in formula(), so it stays inline and the same
  // four characters come off around it.
  const std::string text = shown(readRtf("{\\rtf1\\ansi :{\\mmath{\\*\\moMath" + math + "}}\\par}", limits));
  return text.rfind("P{:", 0) == 0 ? text.substr(3, text.size() - 4) : text;
}

// RTF writes the elements of a DOCX formula as control words ("m:f" as
// "\mf"), a property's value as its group's text or the word's parameter,
// a run's text as its group's text. Each case is read both ways, to the
// same text.
TEST(RtfFormulas, ReadAsTheSameLinearTextAsTheirDocxForm) {
  // The switch is written "on" here and "1" in the DOCX cases above; both must hide the degree.
  const std::string hiddenDegree = "<m:radPr><m:degHide m:val=\"on\"/></m:radPr><m:deg/>";
  const struct {
    const char* what;
    std::string rtf;
    // The same formula as DOCX writes it, so that a difference between the two ways of reading
    // shows up beside the case that causes it.
    std::string omml;
    // One expected text for both forms. The delimiters given as parameters are character codes:
    // 123, 59 and 125 are "{", ";" and "}", which matters because a bare brace would open or close
    // an RTF group.
    std::string text;
  } cases[] = {
      {"a fraction, its properties a group of their own", R"({\mf{\mfPr{\mctrlPr\i\f0}{\mtype bar}}{\mnum{\mr a}}{\mden{\mr b}}})",
       "<m:f><m:fPr><m:ctrlPr/><m:type m:val=\"bar\"/></m:fPr><m:num>" + r("a") + "</m:num><m:den>" + r("b") +
           "</m:den></m:f>",
       "(a)/(b)"},
      {"a linear fraction, its parts' text without a run", R"({\mf{\mfPr{\mtype lin}}{\mnum a}{\mden b}})",
       "<m:f><m:fPr><m:type m:val=\"lin\"/></m:fPr><m:num>" + r("a") + "</m:num><m:den>" + r("b") + "</m:den></m:f>",
       "a/b"},
      {"a square root, its degree hidden", R"({\mrad{\mradPr{\mdegHide on}}{\mdeg}{\me{\mr x+1}}})",
       "<m:rad>" + hiddenDegree + "<m:e>" + r("x+1") + "</m:e></m:rad>", "\u221A(x+1)"},
      {"a cube root, its switch a parameter", R"({\mrad{\mradPr\mdegHide0}{\mdeg{\mr 3}}{\me{\mr x}}})",
       "<m:rad><m:radPr><m:degHide m:val=\"0\"/></m:radPr><m:deg>" + r("3") + "</m:deg><m:e>" + r("x") + "</m:e></m:rad>",
       "\u221Bx"},
      {"a root of any degree", R"({\mrad{\mdeg{\mr n}}{\me{\mr x}}})",
       "<m:rad><m:deg>" + r("n") + "</m:deg><m:e>" + r("x") + "</m:e></m:rad>", "\u207F\u221Ax"},
      {"a superscript", R"({\msSup{\me{\mr x}}{\msup{\mr 2}}})",
       "<m:sSup><m:e>" + r("x") + "</m:e><m:sup>" + r("2") + "</m:sup></m:sSup>", "x\u00B2"},
      {"both scripts, a run's looks as words after it", R"({\msSubSup{\me{\mr\mscr0\msty2 x}}{\msub{\mr i}}{\msup{\mr 2}}})",
       "<m:sSubSup><m:e>" + r("x") + "</m:e><m:sub>" + r("i") + "</m:sub><m:sup>" + r("2") + "</m:sup></m:sSubSup>",
       "x\u1D62\u00B2"},
      {"a sum with its limits, its operator a Unicode character",
       R"({\mnary{\mnaryPr{\mchr \u8721?}{\mlimLoc undOvr}{\msubHide off}}{\msub{\mr i=1}}{\msup{\mr n}}{\me{\mr i}}})",
       "<m:nary><m:naryPr><m:chr m:val=\"\u2211\"/><m:limLoc m:val=\"undOvr\"/><m:subHide m:val=\"off\"/></m:naryPr><m:sub>" +
           r("i=1") + "</m:sub><m:sup>" + r("n") + "</m:sup><m:e>" + r("i") + "</m:e></m:nary>",
       "\u2211\u1D62\u208C\u2081\u207Fi"},
      {"an integral, the operator the file need not name", R"({\mnary{\msub{\mr 0}}{\msup{\mr \u960?}}{\me{\mr sin x dx}}})",
       "<m:nary><m:sub>" + r("0") + "</m:sub><m:sup>" + r("\u03C0") + "</m:sup><m:e>" + r("sin x dx") + "</m:e></m:nary>",
       "\u222B\u2080^(\u03C0)sin x dx"},
      {"delimiters given as text", R"({\md{\mdPr{\mbegChr [}{\mendChr ]}}{\me{\mr a}}{\me{\mr b}}})",
       "<m:d><m:dPr><m:begChr m:val=\"[\"/><m:endChr m:val=\"]\"/></m:dPr><m:e>" + r("a") + "</m:e><m:e>" + r("b") +
           "</m:e></m:d>",
       "[a|b]"},
      {"delimiters and separator given as parameters", R"({\md{\mdPr\mbegChr123\msepChr59\mendChr125}{\me{\mr a}}{\me{\mr b}}})",
       "<m:d><m:dPr><m:begChr m:val=\"{\"/><m:sepChr m:val=\";\"/><m:endChr m:val=\"}\"/></m:dPr><m:e>" + r("a") +
           "</m:e><m:e>" + r("b") + "</m:e></m:d>",
       "{a;b}"},
      {"a limit under its function", R"({\mfunc{\mfName{\mlimLow{\me{\mr lim}}{\mlim{\mr n\u8594?\u8734?}}}}{\me{\mr a}}})",
       "<m:func><m:fName><m:limLow><m:e>" + r("lim") + "</m:e><m:lim>" + r("n\u2192\u221E") +
           "</m:lim></m:limLow></m:fName><m:e>" + r("a") + "</m:e></m:func>",
       "lim_(n\u2192\u221E) a"},
      {"an accent", R"({\macc{\maccPr{\mchr \u775?}}{\me{\mr x}}})",
       "<m:acc><m:accPr><m:chr m:val=\"\u0307\"/></m:accPr><m:e>" + r("x") + "</m:e></m:acc>", "\u1E8B"},
      {"a bar over", R"({\mbar{\mbarPr{\mpos top}}{\me{\mr AB}}})",
       "<m:bar><m:barPr><m:pos m:val=\"top\"/></m:barPr><m:e>" + r("AB") + "</m:e></m:bar>", "A\u0305B\u0305"},
      {"a matrix row by row", R"({\md{\me{\mm{\mmr{\me{\mr 1}}{\me{\mr 0}}}{\mmr{\me{\mr 0}}{\me{\mr 1}}}}}})",
       "<m:d><m:e><m:m><m:mr><m:e>" + r("1") + "</m:e><m:e>" + r("0") + "</m:e></m:mr><m:mr><m:e>" + r("0") +
           "</m:e><m:e>" + r("1") + "</m:e></m:mr></m:m></m:e></m:d>",
       "(1, 0; 0, 1)"},
      {"a run's properties show nothing", R"({\mr{\mrPr{\mnor}{\msty p}}y})",
       "<m:r><m:rPr><m:nor/><m:sty m:val=\"p\"/></m:rPr><m:t>y</m:t></m:r>", "y"},
      {"the quadratic formula, a byte of the code page in it",
       R"({\mr x=}{\mf{\mnum{\mr \u8722?b\'b1}{\mrad{\mradPr{\mdegHide on}}{\mdeg}{\me{\msSup{\me{\mr b}}{\msup{\mr 2}}})"
       R"({\mr \u8722?4ac}}}}{\mden{\mr 2a}}})",
       r("x=") + "<m:f><m:num>" + r("\u2212b\u00B1") + "<m:rad>" + hiddenDegree + "<m:e><m:sSup><m:e>" + r("b") +
           "</m:e><m:sup>" + r("2") + "</m:sup></m:sSup>" + r("\u22124ac") + "</m:e></m:rad></m:num><m:den>" + r("2a") +
           "</m:den></m:f>",
       "x=(\u2212b\u00B1\u221A(b\u00B2\u22124ac))/(2a)"},
  };
  for (const auto& c : cases) {
    // Each form is checked against the expected text and not against the other, so an error both
    // share still fails.
    EXPECT_EQ(rtfFormula(c.rtf), c.text) << c.what;
    EXPECT_EQ(formula(c.omml), c.text) << c.what << " (DOCX)";
  }
}

// The first cases repeat the DOCX rules for inline and display formulas; the later ones are RTF's
// own: formulas missing one of their usual wrappers, the picture written for older readers, and
// formulas in hidden text or in a field's instruction.
TEST(RtfFormulas, ADisplayIsCentredOnItsLineAnInlineOneStaysInItsTextAndNoFallbackShows) {
  // A real picture and not a dummy, so that a reader which wrongly took the fallback would show a
  // "[png …]" in the result.
  const std::string png = "{\\pict\\pngblip " + orvik::testing::hexOf(orvik::testing::quarteredPng(4)) + "}";
  const struct {
    const char* what;
    std::string rtf;
    // Formulas without the outer or inner wrapper must still be placed by the same rules: inline
    // ones stay in the sentence, a display alone in its paragraph is centred.
    std::string shown;
  } cases[] = {
      {"inline in a sentence", R"({\rtf1 Half of it is {\mmath{\*\moMath{\mf{\mnum{\mr 1}}{\mden{\mr 2}}}}} of one.\par})",
       "P{Half of it is (1)/(2) of one.}"},
      {"a display alone, each formula on its line",
       R"({\rtf1 Sum:\par{\mmath{\*\moMathPara{\*\moMath{\mnary{\mnaryPr{\mchr \u8721?}}{\msub{\mr k=1}}{\msup{\mr n}})"
       R"({\me{\msSup{\me{\mr k}}{\msup{\mr 2}}}}}}{\*\moMath{\mr a=1}}}}\par After.\par})",
       "P{Sum:} P(center){\u2211\u2096\u208C\u2081\u207Fk\u00B2\na=1} P{After.}"},
      {"a display where it says", R"({\rtf1{\mmath{\*\moMathPara{\*\moMathParaPr{\mjc left}}{\*\moMath{\mr E=mc}}}}\par})",
       "P{E=mc}"},
      {"a display beside text before it", R"({\rtf1 so {\mmath{\*\moMathPara{\*\moMath{\mr x}}}}\par})", "P{so x}"},
      {"a display beside text after it", R"({\rtf1{\mmath{\*\moMathPara{\*\moMath{\mr x}}}} then\par})", "P{x then}"},
      {"formulas without \\mmath around them", R"({\rtf1 a {\*\moMath{\mr x}} b\par{\*\moMathPara{\*\moMath{\mr y}}}\par})",
       "P{a x b} P(center){y}"},
      {"text without \\moMath around it", R"({\rtf1 a{\mmath y}b\par{\mmathPara{\mmath{\mr z}}}\par})", "P{ayb} P(center){z}"},
      {"the fallback picture beside or within the formula",
       "{\\rtf1{\\mmath{\\*\\moMath{\\mr x}}{\\*\\mmathPict" + png + "}}{\\mmathPict" + png +
           "}{\\nonshppict{\\pict\\wmetafile8 0100}}\\par}",
       "P{x}"},
      {"hidden or in a field's instruction, nothing",
       R"({\rtf1 a{\v{\mmath{\*\moMath{\mr x}}}}{\field{\*\fldinst{\mmath{\*\moMath{\mr y}}}}{\fldrslt b}}\par})", "P{ab}"},
  };
  // Here the files are whole, each with its own header and paragraphs, so rtfFormula() and its
  // colon are not used.
  for (const auto& c : cases) EXPECT_EQ(shown(readRtf(c.rtf)), c.shown) << c.what;
}

// As a DOCX's: nesting as deep as groups may go, a million pieces, long
// text, bars over bars, each read within the formula's bounds and charged
// to the document's; nesting deeper than groups go refuses the file.
TEST(RtfFormulas, HostileNestingAndSizeAreBoundedAndCharged) {
  std::string deep = R"({\mr x})";
  // Each fraction opens two groups around the last, "\\mf" and "\\mnum", so 120 of them nest some
  // 240 groups deep. That is still within what groups may nest, and only the formula's own depth
  // bound cuts the text.
  for (int i = 0; i < 120; ++i) deep = R"({\mf{\mnum)" + deep + R"(}{\mden{\mr y}}})";
  const std::string nested = rtfFormula(deep);
  EXPECT_LE(nested.size(), kMaxMathBytes + 3);
  EXPECT_EQ(nested.rfind("(((", 0), 0u) << nested;
  EXPECT_EQ(nested.find('x'), std::string::npos) << "the innermost lies past the depth kept";

  std::string deeper;
  // The opening and closing halves are appended in two loops. Wrapping the string as above would
  // copy it 10000 times over, with the copies growing each time.
  for (int i = 0; i < 10000; ++i) deeper += R"({\mf{\mnum)";
  deeper += R"({\mr x})";
  for (int i = 0; i < 10000; ++i) deeper += R"(}{\mden{\mr y}}})";
  // Past the depth of groups the file is refused as a whole, unlike a formula past its own depth,
  // which is only shortened.
  EXPECT_EQ(rtfFormula(deeper), "(is nested too deeply)");

  std::string bars = "{\\mr " + std::string(8000, 'a') + "}";
  // The same 14 bars over 8000 letters as in the DOCX test, so the growth of the text must meet
  // the same bound when the formula comes from RTF.
  for (int i = 0; i < 14; ++i) bars = R"({\mbar{\mbarPr{\mpos top}}{\me)" + bars + "}}";
  const std::string barred = rtfFormula(bars);
  // The lower bound shows that the bars were added and the upper one that they stopped in time;
  // either alone would let a useless result pass.
  EXPECT_GT(barred.size(), 8000u);
  EXPECT_LE(barred.size(), kMaxMathBytes + 3);

  // Eight MiB of one letter in a single run: few nodes and no depth, so only the bound on bytes
  // can hold it.
  const std::string longText = rtfFormula("{\\mr " + std::string(std::size_t(8) << 20, 'w') + "}");
  // An exact size, as each letter is one byte and nothing else is in the formula. The message
  // shows only the first 80 characters of what could be a very long text.
  EXPECT_EQ(longText.size(), kMaxMathBytes) << longText.substr(0, 80);
  // Nothing but the letter may be there, so the cut adds no mark of its own.
  EXPECT_EQ(longText.find_first_not_of('w'), std::string::npos);

  std::string wide;
  for (int i = 0; i < 1000000; ++i) wide += R"({\mr z})";
  // The formula and then a run and its text, each a node, up to the bound.
  const std::string many = rtfFormula(wide);
  // Each run and its text are two nodes and the formula itself is one, hence the subtraction and
  // the halving, as in the DOCX test. The size is compared rather than the string, which keeps a
  // failure readable.
  EXPECT_EQ(many.size(), (kMaxMathNodes - 1) / 2) << many.substr(0, 80);
  EXPECT_EQ(many.find_first_not_of('z'), std::string::npos);
  Limits fewPieces;
  fewPieces.pieces = 1000;
  // The pieces of an RTF formula must be charged to the document just as those of a DOCX one are.
  EXPECT_EQ(rtfFormula(wide, fewPieces), "(is too large)");
}

// The prefixes that chart parts use below. A part is a document of its own, so it has to declare
// them itself.
const char* kChartNamespaces =
    "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// One series with the values its writer cached. The cell reference "Sheet1!$B$1" and the format
// "General" are there as in a real file, and as neither is in an expected text, reading them as
// content would fail the cases.
std::string chartSeries(const std::string& name, const std::vector<std::string>& categories,
                        const std::vector<std::string>& values) {
  std::string out = "<c:ser><c:idx val=\"0\"/><c:tx><c:strRef><c:f>Sheet1!$B$1</c:f><c:strCache><c:ptCount val=\"1\"/>"
                    "<c:pt idx=\"0\"><c:v>" + name + "</c:v></c:pt></c:strCache></c:strRef></c:tx><c:cat><c:strRef>"
                    "<c:strCache><c:ptCount val=\"" + std::to_string(categories.size()) + "\"/>";
  // The index ties a category to its value: point 1 of the categories and point 1 of the values
  // make one row of the table.
  for (std::size_t i = 0; i < categories.size(); ++i) {
    out += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + categories[i] + "</c:v></c:pt>";
  }
  out += "</c:strCache></c:strRef></c:cat><c:val><c:numRef><c:numCache><c:formatCode>General</c:formatCode>";
  // The values carry no "c:ptCount", unlike the categories, so the reader has to manage without a
  // count for them.
  for (std::size_t i = 0; i < values.size(); ++i) {
    out += "<c:pt idx=\"" + std::to_string(i) + "\"><c:v>" + values[i] + "</c:v></c:pt>";
  }
  return out + "</c:numCache></c:numRef></c:val></c:ser>";
}

std::string chartPart(const std::string& title, const std::string& series) {
  // The axis has a title of its own, "Axis", built like the chart's. It must never show, neither
  // as the chart's title nor beside it. An empty title leaves the whole element out.
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><c:chartSpace ") + kChartNamespaces + "><c:chart>" +
         (title.empty() ? "" : "<c:title><c:tx><c:rich><a:bodyPr/><a:p><a:r><a:t>" + title + "</a:t></a:r></a:p></c:rich></c:tx></c:title>") +
         "<c:plotArea><c:barChart><c:barDir val=\"col\"/>" + series +
         "</c:barChart><c:valAx><c:title><c:tx><c:rich><a:p><a:r><a:t>Axis</a:t></a:r></a:p></c:rich></c:tx></c:title>"
         "</c:valAx></c:plotArea></c:chart></c:chartSpace>";
}

std::string chartDrawing(const std::string& id) {
  // The id names a relationship, not a part; a case gives the part in `related`, or leaves it out
  // to see the placeholder. At 12700 EMUs a point the frame is 432 by 252 points.
  return "<w:r><w:drawing><wp:inline><wp:extent cx=\"5486400\" cy=\"3200400\"/><wp:docPr id=\"1\" name=\"Chart 1\"/>"
         "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart r:id=\"" +
         id + "\"/></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}

// Ties the id in the drawing to its part: the cases give it as the type of the relationship.
const char* kChartType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart";

TEST(DocxCharts, AChartShowsItsTitleAndCachedValuesAsATableOrTheFallbackPictureItCarries) {
  // Two series over the same three quarters, turned in the table into a row for each quarter and a
  // column for each series. The value 0.30000000000000004, what adding 0.1 and 0.2 gives in
  // binary, must show as 0.3.
  const std::string sales =
      chartPart("Sales by quarter", chartSeries("North", {"Q1", "Q2", "Q3"}, {"10", "12.5", "0.30000000000000004"}) +
                                        chartSeries("South", {"Q1", "Q2", "Q3"}, {"8", "9", "11"}));
  // A waterfall chart, which older readers cannot draw, and the picture its
  // writer left beside it for them.
  const std::string picture = orvik::testing::docxPicture("waterfall.png", 200, 120);
  // Drops "<w:r>" in front, 5 characters, and "</w:r>" behind, 6, so 11 in all. The alternatives
  // below already stand in a run, and a run may not hold another.
  const std::string pictureDrawing = picture.substr(5, picture.size() - 11);  // without its run
  // The choice declares its own namespace, so it is refused for not being read and not for being
  // unknown. The id "rIdWaterfall" leads to no part: taking the choice by mistake could not show
  // the picture expected.
  const std::string waterfall =
      "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"cx1\" "
      "xmlns:cx1=\"http://schemas.microsoft.com/office/drawing/2015/9/8/chartex\"><w:drawing><wp:inline><wp:extent "
      "cx=\"2540000\" cy=\"1524000\"/><a:graphic><a:graphicData uri=\"http://schemas.microsoft.com/office/drawing/2014/"
      "chartex\"><cx:chart xmlns:cx=\"http://schemas.microsoft.com/office/drawing/2014/chartex\" r:id=\"rIdWaterfall\"/>"
      "</a:graphicData></a:graphic></wp:inline></w:drawing></mc:Choice><mc:Fallback>" +
      pictureDrawing + "</mc:Fallback></mc:AlternateContent></w:r></w:p>";
  const struct {
    const char* what;
    // Each case gives its parts whole, since a chart spreads over the body, a relationship and a
    // part of its own, and the cases differ in which of them is there or can be read.
    DocxParts parts;
    // A chart that is read leaves the paragraph that held it, now empty, and puts its title and
    // table after it. One that cannot be read stays in its paragraph as "[Chart]".
    std::string shown;
  } cases[] = {
      {"the title, then a row of series and a row a category",
       {.body = "<w:p>" + chartDrawing("rIdChart") + "</w:p>",
        .related = {{"rIdChart", kChartType, "word/charts/chart1.xml", sales}}},
       "P{} P{Sales by quarter} T[P{}|P{North}|P{South}][P{Q1}|P{10}|P{8}][P{Q2}|P{12.5}|P{9}][P{Q3}|P{0.3}|P{11}]"},
      {"a title alone",
       {.body = "<w:p>" + chartDrawing("rIdChart") + "</w:p>",
        .related = {{"rIdChart", kChartType, "word/charts/chart1.xml", chartPart("Empty", "")}}},
       "P{} P{Empty}"},
      {"a chart whose part is missing stands in", {.body = "<w:p>" + chartDrawing("rIdChart") + "</w:p>"},
       "P{[Chart]}"},
      {"a chart part that is no XML stands in",
       {.body = "<w:p>" + chartDrawing("rIdChart") + "</w:p>",
        .related = {{"rIdChart", kChartType, "word/charts/chart1.xml", "<c:chartSpace><c:chart>"}}},
       "P{[Chart]}"},
      {"a waterfall's fallback picture at its size",
       {.body = waterfall, .media = {{"waterfall.png", orvik::testing::tinyPng()}}}, "P{[png 200x120]}"},
      {"a choice needing a namespace the file never declares takes the fallback",
       {.body = "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"zz\"><w:t>new</w:t></mc:Choice><mc:Fallback>"
                "<w:t>old</w:t></mc:Fallback></mc:AlternateContent></w:r></w:p>"},
       "P{old}"},
      {"a symbol only newer readers draw shows its fallback character",
       {.body = "<w:p><w:r><w:t xml:space=\"preserve\">Smile </w:t></w:r><w:r><mc:AlternateContent><mc:Choice "
                "Requires=\"w16se\" xmlns:w16se=\"http://schemas.microsoft.com/office/word/2015/wordml/symex\">"
                "<w16se:symEx w16se:font=\"Segoe UI Emoji\" w16se:char=\"1F600\"/></mc:Choice><mc:Fallback><w:t>\U0001F600"
                "</w:t></mc:Fallback></mc:AlternateContent></w:r></w:p>"},
       "P{Smile \U0001F600}"},
      {"a choice read takes the place of the fallback",
       {.body = "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:t>new</w:t></mc:Choice><mc:Fallback>"
                "<w:t>old</w:t></mc:Fallback></mc:AlternateContent></w:r></w:p>"},
       "P{new}"},
  };
  // The cases go from charts that read well, through missing and broken parts, to alternatives
  // that have nothing to do with charts but are chosen by the same rule.
  for (const auto& c : cases) EXPECT_EQ(shown(readDocx(docxFrom(c.parts))), c.shown) << c.what;

  // One chart shown a thousand times is read once: its cells count each time.
  std::string often;
  // All the drawings name the same relationship, so the file holds one small chart part however
  // often it is shown.
  for (int i = 0; i < 1000; ++i) often += "<w:p>" + chartDrawing("rIdChart") + "</w:p>";
  Limits fewCells;
  // The table has 4 rows of 3 cells, 12 in all. With every showing counted, 41 of them make 492
  // cells and the 42nd goes past 500; counted once, the chart would never reach the limit.
  fewCells.tableCells = 500;
  EXPECT_EQ(shown(readDocx(docxFrom({.body = often, .related = {{"rIdChart", kChartType, "word/charts/chart1.xml", sales}}}),
                           fewCells)),
            "(is too large)");
}

// Declared on the choice in group() and not at the top of the document, so the reader must look
// the prefix up where the choice stands.
const char* kGroupNamespace = "xmlns:wpg=\"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup\"";

// A shape of a group at (x, y) EMUs: a box with text, or an arrow.
std::string groupShape(int x, int y, const std::string& text, const std::string& geometry = "rect") {
  // Every shape is 914400 by 457200 EMUs. A box at y 0 has its middle at 228600 and an arrow at y
  // 100000 has its at 328600, above the box's lower edge, so the two are in one row.
  std::string shape = "<wps:wsp><wps:cNvSpPr/><wps:spPr><a:xfrm><a:off x=\"" + std::to_string(x) + "\" y=\"" +
                      std::to_string(y) + "\"/><a:ext cx=\"914400\" cy=\"457200\"/></a:xfrm><a:prstGeom prst=\"" +
                      geometry + "\"><a:avLst/></a:prstGeom></wps:spPr>";
  // Without text there is no text box at all, as with a drawn arrow; such a shape can only matter
  // by its outline.
  if (!text.empty()) {
    shape += "<wps:txbx><w:txbxContent><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:txbxContent></wps:txbx>";
  }
  return shape + "<wps:bodyPr/></wps:wsp>";
}

std::string group(const std::string& shapes) {
  // The fallback holds the word "fallback" in a text box of its own, which shows if the wrong
  // alternative is read. The group's own "a:xfrm" stands outside the shapes and must not be taken
  // for the place of one.
  return "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wpg\" " + std::string(kGroupNamespace) +
         "><w:drawing><wp:inline><wp:extent cx=\"5486400\" cy=\"914400\"/><a:graphic><a:graphicData "
         "uri=\"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup\"><wpg:wgp><wpg:cNvGrpSpPr/><wpg:grpSpPr>"
         "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"5486400\" cy=\"914400\"/></a:xfrm></wpg:grpSpPr>" +
         shapes + "</wpg:wgp></a:graphicData></a:graphic></wp:inline></w:drawing></mc:Choice><mc:Fallback><w:pict>"
         "<v:group><v:shape><v:textbox><w:txbxContent><w:p><w:r><w:t>fallback</w:t></w:r></w:p></w:txbxContent>"
         "</v:textbox></v:shape></v:group></w:pict></mc:Fallback></mc:AlternateContent></w:r></w:p>";
}

// Shared by the data part and the drawing part, each of which is a document of its own.
const char* kDiagramNamespaces =
    "xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" "
    "xmlns:dsp=\"http://schemas.microsoft.com/office/drawing/2008/diagram\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"";

std::string diagramData(const std::vector<std::string>& nodes, const std::string& drawingId) {
  // The first point is the document's, not a node: it has no text but names the layout. As that
  // name holds "process", the line made from the data gets arrows without any shape being drawn.
  std::string points = "<dgm:pt modelId=\"{0}\" type=\"doc\"><dgm:prSet loTypeId=\"urn:microsoft.com/office/officeart/"
                       "2005/8/layout/process1\"/><dgm:t><a:p/></dgm:t></dgm:pt>";
  // Each node has no type, which makes it a node by default, and is followed by a point of type
  // "pres", which must not be read as one.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    points += "<dgm:pt modelId=\"{" + std::to_string(i + 1) + "}\"><dgm:prSet phldrT=\"[Text]\"/><dgm:t><a:bodyPr/>"
              "<a:p><a:r><a:t>" + nodes[i] + "</a:t></a:r></a:p></dgm:t></dgm:pt>"
              "<dgm:pt modelId=\"{p" + std::to_string(i) + "}\" type=\"pres\"><dgm:t/></dgm:pt>";
  }
  // The extension at the end names the drawing's relationship. A case may leave that part out
  // while the name stays, as a writer does that keeps only the data.
  return std::string("<?xml version=\"1.0\"?><dgm:dataModel ") + kDiagramNamespaces + "><dgm:ptLst>" + points +
         "</dgm:ptLst><dgm:extLst><a:ext uri=\"http://schemas.microsoft.com/office/drawing/2008/diagram\">"
         "<dsp:dataModelExt relId=\"" + drawingId + "\" minVer=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\"/>"
         "</a:ext></dgm:extLst></dgm:dataModel>";
}

// A diagram part's shape at x EMUs: a box with text, or an arrow without.
std::string diagramShape(int x, const std::string& text, const std::string& geometry = "roundRect") {
  // All shapes are at the same height with the same size, so they make one row and x alone decides
  // the order.
  return "<dsp:sp modelId=\"{s" + std::to_string(x) + "}\"><dsp:nvSpPr><dsp:cNvPr id=\"0\" name=\"\"/><dsp:cNvSpPr/>"
         "</dsp:nvSpPr><dsp:spPr><a:xfrm><a:off x=\"" + std::to_string(x) + "\" y=\"100\"/><a:ext cx=\"900000\" "
         "cy=\"600000\"/></a:xfrm><a:prstGeom prst=\"" + geometry + "\"><a:avLst/></a:prstGeom></dsp:spPr>" +
         (text.empty() ? "" : "<dsp:txBody><a:bodyPr/><a:p><a:r><a:t>" + text + "</a:t></a:r></a:p></dsp:txBody>") +
         "</dsp:sp>";
}

TEST(DocxDiagrams, ADiagramShowsItsShapesTextInReadingOrderOnOneLineWithItsArrows) {
  // The body names four parts, but the cases give at most the data and, through it, the drawing.
  // The layout, style and colours stay missing, and the text must come out without them.
  const std::string smartArt =
      "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"5486400\" cy=\"3200400\"/><a:graphic><a:graphicData "
      "uri=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\"><dgm:relIds "
      "xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\" r:dm=\"rIdData\" r:lo=\"rIdLayout\" "
      "r:qs=\"rIdStyle\" r:cs=\"rIdColors\"/></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
  // In the drawing the shapes come in the order they were drawn, not read.
  const std::string drawing = std::string("<?xml version=\"1.0\"?><dsp:drawing ") + kDiagramNamespaces + "><dsp:spTree>" +
                              diagramShape(3000000, "Test") + diagramShape(0, "Plan") +
                              diagramShape(1000000, "", "rightArrow") + diagramShape(2000000, "Build") +
                              diagramShape(2500000, "", "rightArrow") + "</dsp:spTree></dsp:drawing>";
  // The type of the relationship from the document to the diagram's data.
  const std::string dataType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/diagramData";
  // The type of the one to the drawing. Its id is found in the data part, but the relationship
  // belongs to the document, like that of the data.
  const std::string drawingType = "http://schemas.microsoft.com/office/2007/relationships/diagramDrawing";
  const struct {
    const char* what;
    // The data and drawing cases expect the same line, so a reader cannot tell from the text which
    // of the two was there.
    DocxParts parts;
    std::string shown;
  } cases[] = {
      {"a group of boxes and arrows",
       {.body = group(groupShape(3657600, 0, "Test") + groupShape(0, 0, "Plan") + groupShape(1100000, 100000, "", "rightArrow") +
                      groupShape(1828800, 0, "Build") + groupShape(2900000, 100000, "", "rightArrow"))},
       "P{} P{Plan \u2192 Build \u2192 Test}"},
      {"a group of rows, each read from the left",
       {.body = group(groupShape(1828800, 900000, "Four") + groupShape(0, 900000, "Three") + groupShape(1828800, 0, "Two") +
                      groupShape(0, 0, "One") + groupShape(1000000, 950000, "", "straightConnector1"))},
       "P{} P{One Two Three \u2192 Four}"},
      {"a group without arrows keeps its text boxes",
       {.body = group(groupShape(0, 0, "Left") + groupShape(1828800, 0, "Right"))},
       "P{} B[P{Left}] B[P{Right}]"},
      {"a diagram's drawing",
       {.body = smartArt,
        .related = {{"rIdData", dataType, "word/diagrams/data1.xml", diagramData({"Plan", "Build", "Test"}, "rIdDrawing")},
                    {"rIdDrawing", drawingType, "word/diagrams/drawing1.xml", drawing}}},
       "P{} P{Plan \u2192 Build \u2192 Test}"},
      {"a diagram's data when its drawing is not there",
       {.body = smartArt,
        .related = {{"rIdData", dataType, "word/diagrams/data1.xml", diagramData({"Plan", "Build", "Test"}, "rIdDrawing")}}},
       "P{} P{Plan \u2192 Build \u2192 Test}"},
      {"a diagram of nothing readable stands in", {.body = smartArt}, "P{[Picture]}"},
  };
  // A group without arrows is the exception among the cases: it is no flow, so its boxes stay text
  // boxes instead of becoming one line.
  for (const auto& c : cases) EXPECT_EQ(shown(readDocx(docxFrom(c.parts))), c.shown) << c.what;

  // However many shapes a group claims, the line holds the first ones only.
  std::string many;
  // Even shapes are boxes with "n" and odd ones arrows, 1000 EMUs apart, so the order in the file
  // is also the reading order.
  for (int i = 0; i < 2000; ++i) many += groupShape(i * 1000, 0, i % 2 ? "" : "n", i % 2 ? "rightArrow" : "rect");
  const std::string line = shown(readDocx(docxFrom({.body = group(many)})));
  // Of the 512 shapes kept, 256 hold a letter and 256 are arrows. The last one kept is an arrow
  // with nothing after it and is not shown, so 255 arrows of 5 bytes and 256 letters make 1531
  // bytes.
  EXPECT_EQ(line.size(), std::string("P{} P{}").size() + docx::kMaxDiagramShapes / 2 +
                             (docx::kMaxDiagramShapes / 2 - 1) * std::string(" \u2192 ").size())
      << line.substr(0, 80);
}

TEST(RtfShapes, AShapesOutlineTextShowsAsItsTextNotAPlaceholder) {
  // The text is a property of the shape and not a paragraph in it, so it is found only by reading
  // the name and value pairs. The result part at the end, for older readers, holds no text that
  // could stand in for it.
  const auto shape = [](const std::string& text) {
    return "{\\shp{\\*\\shpinst\\shpleft0\\shptop0\\shpright2880\\shpbottom1440\\shpwr3{\\sp{\\sn shapeType}{\\sv 3}}"
           "{\\sp{\\sn fFilled}{\\sv 0}}{\\sp{\\sn gtextUNICODE}{\\sv " + text + "}}{\\sp{\\sn fGtext}{\\sv 1}}}"
           "{\\shprslt{\\*\\do\\dobxcolumn\\dodhgt1}}}";
  };
  const struct {
    const char* what;
    std::string rtf;
    // The shape's text comes as a centred text box after the paragraph that holds the shape, so
    // the sentence around it runs on unbroken: "Before after". With no text the placeholder stays
    // in the paragraph instead.
    std::string shown;
  } cases[] = {
      {"text on an ellipse", "{\\rtf1 Before " + shape("Hello oval") + "after\\par}",
       "P{Before after} B[P(center){Hello oval}]"},
      {"letters beyond the code page", "{\\rtf1\\uc1 " + shape("Caf\\u233?") + "\\par}", "P{} B[P(center){Caf\u00E9}]"},
      {"a shape with nothing to show still stands in", "{\\rtf1 " + shape("") + "\\par}", "P{[Shape]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(readRtf(c.rtf)), c.shown) << c.what;
  const std::string longText = shown(readRtf("{\\rtf1 " + shape(std::string(100000, 'w')) + "\\par}"));
  // A text of 100000 letters is cut to its first 4096, with no mark at the cut, and is still shown
  // as a text box rather than given up for the placeholder.
  EXPECT_EQ(longText, "P{} B[P(center){" + std::string(4096, 'w') + "}]");
}

}  // namespace
}  // namespace orvik::richtext
