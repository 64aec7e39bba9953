// Pictures and what word processors draw, in the document viewer's rich
// text, under Xvfb: pictures decoded no larger than shown and laid out at
// their shown size, once each in both formats, their work stopped when the
// document is replaced; what cannot be drawn shows its kind; and formulas,
// charts, diagrams and shape text show and copy as text.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/test_support/main_loop.h"
#include "platform/test_support/temp_dir.h"
#include "viewers/document_viewer_window.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"
#include "viewers/rich_text/view/rich_text_view.h"
#include "viewers/test_support/built_documents.h"
#include "viewers/test_support/document_viewer_bench.h"
#include "viewers/test_support/docx_bodies.h"
#include "viewers/test_support/hostile_pictures.h"
#include "viewers/test_support/office_documents.h"
#include "viewers/test_support/rich_text_page.h"
#include "viewers/test_support/text_view_probes.h"
#include "viewers/test_support/window_picture.h"

namespace orvik {
namespace {
namespace fs = std::filesystem;
namespace rt = richtext;
using orvik::testing::TempDir;
using testing::colorLook;
using testing::cvs;
using testing::drawnWindow;
using testing::find;
using testing::formLetters;
using testing::keepScreenshot;
using testing::near;
using testing::Office;
using testing::onScreen;
using testing::paragraphOf;
using testing::pictureOf;
using testing::pixelsAt;
using testing::runOf;
using testing::WindowPicture;
using testing::bodies::docxParagraph;
using testing::bodies::docxRun;

// The bounding box of the pixels of `colour` on the screenshot.
Gdk::Rectangle boxOf(const WindowPicture& shot, guint32 colour) {
  int left = shot.width, right = -1, top = shot.height, bottom = -1;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      if (!near(shot.at(x, y), colour)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return right < 0 ? Gdk::Rectangle() : Gdk::Rectangle(left, top, right - left + 1, bottom - top + 1);
}

// The viewer's window on the bench, with the page it shows.
class DocumentPicturesIntegration : public testing::DocumentViewerBench {
 protected:
  testing::RichTextPage page_{*this};
};

TEST_F(DocumentPicturesIntegration, PicturesArePaintablesAtTheirShownSizeAndWhatCannotBeDrawnShowsItsKind) {
  rt::Picture shown = pictureOf(orvik::testing::pngBytes(800, 400, 0xcc3333ff), 150, 75);
  rt::Picture ownSize = pictureOf(orvik::testing::pngBytes(60, 30, 0x3333ccff), 0, 0);
  rt::Picture broken = pictureOf("not a picture at all", 100, 100);
  rt::Picture oneSide = pictureOf(orvik::testing::pngBytes(200, 100, 0x33cc33ff), 90, 0);
  rt::Document document;
  document.body = {paragraphOf({runOf("Before "), shown, runOf(" after")}),
                   paragraphOf({runOf("Own size "), ownSize, runOf(" one side "), oneSide}),
                   paragraphOf({runOf("Broken "), broken}),
                   paragraphOf({runOf("Drawn elsewhere "), rt::Placeholder{"Chart"}, runOf(" and "),
                                rt::Placeholder{"Equation"}})};
  // Decoded no larger than shown: 150 points at 96 dots an inch is 200
  // pixels across, not the file's 800.
  const auto decoded = rt::decodePictures(document, 1);
  const auto& big = decoded->pictures.at(&std::get<rt::Picture>(std::get<rt::Paragraph>(document.body[0].content).content[1]));
  ASSERT_TRUE(big.texture);
  EXPECT_EQ(gdk_texture_get_width(big.texture.get()), 200);
  EXPECT_EQ(gdk_texture_get_height(big.texture.get()), 100);
  ASSERT_TRUE(page_.showAndWait(std::move(document)));

  struct Expected {
    const char* after;
    int width, height;
  };
  for (const Expected& e : {Expected{"Before ", pixelsAt(150, 0.9), pixelsAt(75, 0.9)},
                            Expected{"Own size ", pixelsAt(45, 0.9), pixelsAt(22.5, 0.9)},
                            Expected{"one side ", pixelsAt(90, 0.9), pixelsAt(45, 0.9)}}) {
    SCOPED_TRACE(e.after);
    auto iter = page_.at(e.after);
    iter.forward_chars(int(g_utf8_strlen(e.after, -1)));
    auto paintable = iter.get_paintable();
    ASSERT_TRUE(paintable);
    EXPECT_EQ(paintable->get_intrinsic_width(), e.width);
    EXPECT_EQ(paintable->get_intrinsic_height(), e.height);
    // And laid out at that size.
    EXPECT_EQ(onScreen(*text(), iter).get_width(), e.width);
  }
  EXPECT_EQ(viewer_->richTextView()->pictures().size(), 3u);
  const std::string shownText = text()->get_buffer()->get_text();
  EXPECT_NE(shownText.find("Broken [Picture]"), std::string::npos) << shownText;
  EXPECT_NE(shownText.find("Drawn elsewhere [Chart] and [Equation]"), std::string::npos) << shownText;
  for (const char* kind : {"[Chart]", "[Equation]", "[Picture]"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(colorLook(page_.at(kind), "background"), "e6e6e6");
  }
}

// The worker decodes one document's pictures at a time: a document replaced
// while its pictures decode stops between them, and the one opened behind
// it shows without waiting for the rest.
TEST_F(DocumentPicturesIntegration, AReplacedDocumentsPictureWorkStopsAndTheNextShowsWithoutWaitingForIt) {
  constexpr int kPictures = 300;
  rt::Document heavy;
  for (int i = 0; i < kPictures; ++i) {
    // All different, each decoded whole before it is scaled down.
    heavy.body.push_back(paragraphOf({pictureOf(orvik::testing::hugePng(1200, 1200 + i), 100, 100)}));
  }
  const std::size_t before = rt::pictureDecodesStarted();
  viewer_->showDocument((docs_ / "heavy.docx").string(), "heavy.docx", std::make_shared<const rt::Document>(std::move(heavy)));
  const fs::path note = docs_ / "note.rtf";
  TempDir::writeFile(note, "{\\rtf1 A note.}");
  viewer_->open(note.string(), "note.rtf");
  ASSERT_TRUE(orvik::testing::runMainLoopUntil(
      [&] { return viewer_->richTextView() && viewer_->richTextView()->finished() && text(); }, 20.0));
  EXPECT_NE(std::string(text()->get_buffer()->get_text()).find("A note."), std::string::npos);
  EXPECT_EQ(viewer_->currentFilePath().value_or(""), note.string());
  // The heavy document's work stopped well before its end.
  EXPECT_LT(rt::pictureDecodesStarted() - before, std::size_t(kPictures / 2));
}

// The suite writes each picture of an RTF as a drawing whose picture and
// fill carry the same bytes, with a fallback: one picture shows, at the
// drawing's size (120 points wide for the signature's 300 pixels, 90 for the
// photo's 240), as in the DOCX; and no "[Picture]" stands under it.
TEST_F(DocumentPicturesIntegration, EachPictureShowsOnceAtItsShownSizeInBothFormats) {
  struct Expected {
    guint32 colour;
    int widthPoints;
  };
  const auto letters = formLetters(), cvFiles = cvs();
  const std::vector<std::pair<Office, Expected>> cases = {
      {letters[0], {orvik::testing::kSignatureColour, orvik::testing::kSignatureWidthPoints}},
      {letters[1], {orvik::testing::kSignatureColour, orvik::testing::kSignatureWidthPoints}},
      {cvFiles[0], {orvik::testing::kPhotoColour, orvik::testing::kPhotoWidthPoints}},
      {cvFiles[1], {orvik::testing::kPhotoColour, orvik::testing::kPhotoWidthPoints}},
  };
  for (const auto& [office, expected] : cases) {
    SCOPED_TRACE(office.file);
    ASSERT_TRUE(page_.openAtActualSize(office));
    EXPECT_EQ(viewer_->richTextView()->pictures().size(), 1u);
    EXPECT_EQ(page_.allText().find("[Picture]"), std::string::npos) << page_.allText();
    // The letter's signature lies low on the page: in view first.
    if (auto found = find(text()->get_buffer(), "Yours sincerely")) {
      text()->scroll_to(*found, 0, 0, 0);
      settle(0.3);
    }
    keepScreenshot(*viewer_->window(), office.file);
    const WindowPicture shot = drawnWindow(*viewer_->window());
    const Gdk::Rectangle picture = boxOf(shot, expected.colour >> 8);
    // One picture's width, not two side by side nor the file's pixels.
    EXPECT_NEAR(picture.get_width(), pixelsAt(expected.widthPoints, 1.0), 2);
    viewer_->close();
  }
}

// A report with what word processors draw: formulas inline and on a line
// of their own, a chart whose numbers only its cache holds, a newer chart
// with the picture its writer left for older readers, a diagram of boxes
// and arrows; and an RTF note with a word set on an ellipse. The page shows
// and the copy takes their text, not labels of their kinds.
TEST_F(DocumentPicturesIntegration, FormulasChartsDiagramsAndShapeTextShowAndCopyAsText) {
  const auto m = [](const std::string& text) { return "<m:r><m:t>" + text + "</m:t></m:r>"; };
  const std::string chart =
      "<?xml version=\"1.0\"?><c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart><c:title><c:tx><c:rich><a:p><a:r>"
      "<a:t>Sales by quarter</a:t></a:r></a:p></c:rich></c:tx></c:title><c:plotArea><c:barChart>"
      "<c:ser><c:tx><c:v>North</c:v></c:tx><c:cat><c:strLit><c:pt idx=\"0\"><c:v>Q1</c:v></c:pt><c:pt idx=\"1\"><c:v>Q2"
      "</c:v></c:pt></c:strLit></c:cat><c:val><c:numLit><c:pt idx=\"0\"><c:v>10</c:v></c:pt><c:pt idx=\"1\"><c:v>12.5"
      "</c:v></c:pt></c:numLit></c:val></c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>";
  const auto shape = [](int x, const std::string& text, const std::string& geometry) {
    return "<wps:wsp><wps:spPr><a:xfrm><a:off x=\"" + std::to_string(x) + "\" y=\"0\"/><a:ext cx=\"900000\" "
           "cy=\"400000\"/></a:xfrm><a:prstGeom prst=\"" + geometry + "\"/></wps:spPr>" +
           (text.empty() ? "" : "<wps:txbx><w:txbxContent>" + docxParagraph(docxRun(text)) + "</w:txbxContent></wps:txbx>") +
           "</wps:wsp>";
  };
  const std::string picture = orvik::testing::docxPicture("waterfall.png", 200, 120);
  orvik::testing::DocxParts parts;
  parts.body =
      docxParagraph(docxRun("Area is ") + "<m:oMath>" + m("\u03C0") + "<m:sSup><m:e>" + m("r") + "</m:e><m:sup>" + m("2") +
                    "</m:sup></m:sSup></m:oMath>" + docxRun(".")) +
      docxParagraph("<m:oMathPara><m:oMath><m:f><m:num>" + m("a") + "</m:num><m:den>" + m("b") +
                    "</m:den></m:f></m:oMath></m:oMathPara>") +
      docxParagraph("<w:r><w:drawing><wp:inline><wp:extent cx=\"3000000\" cy=\"2000000\"/><a:graphic><a:graphicData>"
                    "<c:chart r:id=\"rIdChart\"/></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>") +
      docxParagraph(docxRun("Waterfall ") + "<w:r><mc:AlternateContent><mc:Choice Requires=\"cx1\" "
                    "xmlns:cx1=\"http://schemas.microsoft.com/office/drawing/2015/9/8/chartex\"><w:drawing/></mc:Choice>"
                    "<mc:Fallback>" + picture.substr(5, picture.size() - 11) + "</mc:Fallback></mc:AlternateContent></w:r>") +
      docxParagraph("<w:r><mc:AlternateContent><mc:Choice Requires=\"wpg\" "
                    "xmlns:wpg=\"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup\"><w:drawing><wp:inline>"
                    "<wp:extent cx=\"5000000\" cy=\"400000\"/><a:graphic><a:graphicData><wpg:wgp>" +
                    shape(2400000, "Test", "rect") + shape(0, "Plan", "rect") + shape(900000, "", "rightArrow") +
                    shape(1200000, "Build", "rect") + shape(2100000, "", "rightArrow") +
                    "</wpg:wgp></a:graphicData></a:graphic></wp:inline></w:drawing></mc:Choice></mc:AlternateContent></w:r>") +
      docxParagraph(docxRun("The end."));
  parts.related = {{"rIdChart", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart",
                    "word/charts/chart1.xml", chart}};
  parts.media = {{"waterfall.png", orvik::testing::pngBytes(80, 48, 0x2e8b57ff)}};
  ASSERT_TRUE(page_.openAtActualSize({"report.docx", orvik::testing::docxFrom(parts)}));
  const std::string shownText = page_.allText(), copied = page_.copyAll();
  for (const std::string& words : {std::string("Area is \u03C0r\u00B2."), std::string("(a)/(b)"),
                                   std::string("Sales by quarter"), std::string("Plan \u2192 Build \u2192 Test")}) {
    EXPECT_NE(shownText.find(words), std::string::npos) << words << " in " << shownText;
    EXPECT_NE(copied.find(words), std::string::npos) << words << " in " << copied;
  }
  EXPECT_NE(copied.find("Sales by quarter\n\tNorth\nQ1\t10\nQ2\t12.5\n"), std::string::npos) << copied;
  EXPECT_NE(shownText.find("|Q2|12.5"), std::string::npos) << "the chart's values in its table's cells: " << shownText;
  for (const char* kind : {"[Equation]", "[Chart]", "[Picture]"}) {
    EXPECT_EQ(shownText.find(kind), std::string::npos) << shownText;
    EXPECT_EQ(copied.find(kind), std::string::npos) << copied;
  }
  // The waterfall's own picture, at the size the file gives it.
  auto iter = page_.at("Waterfall ");
  iter.forward_chars(int(g_utf8_strlen("Waterfall ", -1)));
  auto paintable = iter.get_paintable();
  ASSERT_TRUE(paintable);
  EXPECT_EQ(paintable->get_intrinsic_width(), pixelsAt(200, 1.0));
  EXPECT_EQ(paintable->get_intrinsic_height(), pixelsAt(120, 1.0));
  keepScreenshot(*viewer_->window(), "report.docx");
  viewer_->close();

  const std::string rtf =
      R"({\rtf1 Before {\shp{\*\shpinst\shpleft0\shptop0\shpright2880\shpbottom1440{\sp{\sn shapeType}{\sv 3}})"
      R"({\sp{\sn gtextUNICODE}{\sv Hello oval}}{\sp{\sn fGtext}{\sv 1}}}}after\par The end.\par})";
  ASSERT_TRUE(page_.openAtActualSize({"oval.rtf", rtf}));
  EXPECT_NE(page_.allText().find("Hello oval"), std::string::npos) << page_.allText();
  EXPECT_EQ(page_.allText().find("[Shape]"), std::string::npos) << page_.allText();
  EXPECT_EQ(page_.copyAll(), "Before after\nHello oval\nThe end.");
  keepScreenshot(*viewer_->window(), "oval.rtf");
  viewer_->close();

  // An RTF file's formulas as the DOCX's, their fallback picture not beside them.
  const std::string formulas =
      R"({\rtf1 Area is {\mmath{\*\moMath{\mr \u960?}{\msSup{\me{\mr r}}{\msup{\mr 2}}}}}.\par)"
      R"({\mmath{\*\moMathPara{\*\moMath{\mf{\mnum{\mr a}}{\mden{\mr b}}}}}{\*\mmathPict{\pict\wmetafile8 0100}}}\par)"
      R"( The end.\par})";
  ASSERT_TRUE(page_.openAtActualSize({"formulas.rtf", formulas}));
  EXPECT_NE(page_.allText().find("Area is \u03C0r\u00B2."), std::string::npos) << page_.allText();
  for (const char* kind : {"[Equation]", "[WMF picture]"}) EXPECT_EQ(page_.allText().find(kind), std::string::npos) << page_.allText();
  EXPECT_EQ(page_.copyAll(), "Area is \u03C0r\u00B2.\n(a)/(b)\nThe end.");
}

}  // namespace
}  // namespace orvik
