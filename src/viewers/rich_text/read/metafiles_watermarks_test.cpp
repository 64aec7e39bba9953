// Pictures the readers once left as placeholders: a metafile (what simple
// editors write for a picture in RTF, and what DOCX may hold) is kept as a
// picture for the viewer to draw, and a header's watermark (a word on a text
// path, a washed-out picture) is left out of what is read, never shown in
// the header's place as a placeholder nor copied.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/letter_docx.h"
#include "viewers/rich_text/read/test_support/metafiles.h"

namespace orvik::richtext {
namespace {
using orvik::testing::hexOf;
using orvik::testing::rectangleAndLine;

// What the blocks hold, in order: text as it is, "[kind]" for a
// placeholder, "<picture>" for a picture; "|" between paragraphs.
std::string contentOf(const std::vector<Block>& blocks) {
  // Blocks that are not paragraphs, such as tables, are passed over without a mark, so a result
  // here says nothing about them.
  std::string out;
  for (const auto& block : blocks) {
    const auto* paragraph = std::get_if<Paragraph>(&block.content);
    if (!paragraph) continue;
    // The bar goes in only once something has been written. Empty paragraphs at the start
    // therefore leave no trace, while later ones each add a bar: "a" followed by two empty
    // paragraphs gives "a||".
    if (!out.empty()) out += "|";
    for (const auto& item : paragraph->content) {
      if (const auto* run = std::get_if<Run>(&item)) out += run->text;
      if (const auto* placeholder = std::get_if<Placeholder>(&item)) out += "[" + placeholder->kind + "]";
      if (std::holds_alternative<Picture>(item)) out += "<picture>";
    }
  }
  return out;
}

const Picture* firstPicture(const std::vector<Block>& blocks) {
  // The pointer leads into the caller's blocks, so the ReadResult they belong to has to outlive
  // it. Only top-level paragraphs are searched; null means none of them holds a picture.
  for (const auto& block : blocks) {
    if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      for (const auto& item : paragraph->content) {
        if (const auto* picture = std::get_if<Picture>(&item)) return picture;
      }
    }
  }
  return nullptr;
}

TEST(Metafiles, AnRtfMetafileIsAPictureAtItsGoalSizeOrItsOwn) {
  const std::string metafile = rectangleAndLine().end().bare();
  struct Case {
    const char* name;
    std::string words;
    double width, height;  // points; 0: a placeholder
  };
  // Goals are twips, 20 to the point, and the scales are percentages: 3000 / 20 = 150, halved to
  // 75, and 1500 / 20 = 75, halved to 37.5. In the second case 5080 hundredths of a millimetre are
  // 50.8 mm, or two inches, hence 144 points. The last case shows that these bytes alone give the
  // reader no size.
  const std::vector<Case> cases = {
      {"at its goal, scaled", "\\picwgoal3000\\pichgoal1500\\picscalex50\\picscaley50", 75, 37.5},
      // \picw and \pich of a metafile: hundredths of a millimetre.
      {"at its own size", "\\picw5080\\pich2540", 144, 72},
      {"of no size at all", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The space after the words ends the last control word. Without it the first hex digits would
    // be read as part of that word's number, as in \wmetafile8 followed by 01.
    const ReadResult read = readRtf("{\\rtf1\\ansi Before {\\pict\\wmetafile8" + c.words + " " + hexOf(metafile) +
                                    "} after\\par}");
    ASSERT_EQ(read.status, ReadStatus::ok);
    // A width of 0 marks the case where no picture may come out. The text on both sides must still
    // be read, with the placeholder between.
    if (c.width == 0) {
      EXPECT_EQ(contentOf(read.document.body), "Before [WMF picture] after");
      continue;
    }
    EXPECT_EQ(contentOf(read.document.body), "Before <picture> after");
    const Picture* picture = firstPicture(read.document.body);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->format, PictureFormat::wmf);
    // The hex must come back as the very bytes that went in: the metafile is kept for drawing
    // later, not converted on reading.
    EXPECT_EQ(*picture->bytes, metafile);
    EXPECT_DOUBLE_EQ(picture->widthPoints, c.width);
    EXPECT_DOUBLE_EQ(picture->heightPoints, c.height);
  }
}

TEST(Metafiles, AnRtfEnhancedMetafileIsAPictureWhereItHasASize) {
  const std::string metafile = orvik::testing::enhancedRectangleAndLine().end().bytes(200, 100);
  // The same bytes are read twice, here with goal words and below without, so the words alone
  // decide between picture and placeholder. 3000 twips make the 150 points expected.
  const ReadResult sized =
      readRtf("{\\rtf1\\ansi{\\pict\\emfblip\\picwgoal3000\\pichgoal1500 " + hexOf(metafile) + "}\\par}");
  ASSERT_EQ(sized.status, ReadStatus::ok);
  const Picture* picture = firstPicture(sized.document.body);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->format, PictureFormat::emf);
  EXPECT_DOUBLE_EQ(picture->widthPoints, 150);
  const ReadResult unsized = readRtf("{\\rtf1\\ansi{\\pict\\emfblip " + hexOf(metafile) + "}\\par}");
  EXPECT_EQ(contentOf(unsized.document.body), "[EMF picture]");
}

// The word before a picture's bytes is the writer's claim: the picture is
// kept as the kind its bytes are, so that no decoder nor the metafile walk
// is handed what it does not read, and bytes of no kind stand in for the
// picture the file named.
TEST(Metafiles, AnRtfPictureIsKeptAsTheKindItsBytesAre) {
  const std::string png = orvik::testing::tinyPng();
  // The length is given because the bytes hold zeros: built from the bare literal, the string
  // would stop at the first one, after four bytes.
  const std::string jpeg = std::string("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x10\x00\x20\x03\x01\x22\x00\xFF\xD9", 17);
  const std::string emf = orvik::testing::enhancedRectangleAndLine().end().bytes(200, 100);
  // Both forms of Windows metafile are needed, since each begins differently and the reader has to
  // know either by its bytes: this one goes under \jpegblip below, the placeable one under
  // \emfblip.
  const std::string wmf = rectangleAndLine().end().bare();
  const std::string placeable = rectangleAndLine().end().placeable(0, 0, 200, 100, 96);
  struct Case {
    const char* name;
    std::string word, bytes;
    std::string shown;
    std::optional<PictureFormat> format;
  };
  // Where the bytes are of no known kind, the placeholder follows the word instead: EMF or WMF for
  // the metafile words, plain "Picture" for \pngblip. The case without a signature swaps the four
  // bytes at offset 40, where an enhanced metafile keeps its signature, and leaves the length and
  // all else as they were, so a look at the first record's type alone would wrongly accept it.
  const std::vector<Case> cases = {
      {"an enhanced metafile named one", "\\emfblip", emf, "<picture>", PictureFormat::emf},
      {"a PNG named an enhanced metafile", "\\emfblip", png, "<picture>", PictureFormat::png},
      {"a JPEG named an enhanced metafile", "\\emfblip", jpeg, "<picture>", PictureFormat::jpeg},
      {"a Windows metafile named an enhanced one", "\\emfblip", placeable, "<picture>", PictureFormat::wmf},
      {"an enhanced metafile named a PNG", "\\pngblip", emf, "<picture>", PictureFormat::emf},
      {"a Windows metafile of a plain header named a JPEG", "\\jpegblip", wmf, "<picture>", PictureFormat::wmf},
      {"an enhanced metafile named a Windows one", "\\wmetafile8", emf, "<picture>", PictureFormat::emf},
      {"a PNG named a device-independent bitmap", "\\dibitmap0", png, "<picture>", PictureFormat::png},
      {"text named an enhanced metafile", "\\emfblip", std::string(64, 'x'), "[EMF picture]", std::nullopt},
      {"text named a Windows metafile", "\\wmetafile8", std::string(64, 'x'), "[WMF picture]", std::nullopt},
      {"an enhanced metafile's record without its signature", "\\emfblip", emf.substr(0, 40) + "XEMF" + emf.substr(44),
       "[EMF picture]", std::nullopt},
      {"text named a PNG", "\\pngblip", std::string(64, 'x'), "[Picture]", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is given a goal size, 75 by 37.5 points, so a placeholder here can come only from
    // the bytes and not from a missing size as in the tests above.
    const ReadResult read =
        readRtf("{\\rtf1\\ansi{\\pict" + c.word + "\\picwgoal1500\\pichgoal750 " + hexOf(c.bytes) + "}\\par}");
    ASSERT_EQ(read.status, ReadStatus::ok);
    EXPECT_EQ(contentOf(read.document.body), c.shown);
    const Picture* picture = firstPicture(read.document.body);
    // This stops the test unless a picture is present exactly when a format is expected, which
    // makes both dereferences below sound.
    ASSERT_EQ(picture != nullptr, c.format.has_value());
    if (!picture) continue;
    EXPECT_EQ(picture->format, *c.format);
    EXPECT_EQ(*picture->bytes, c.bytes);
  }
}

TEST(Metafiles, ADocxMetafileWithItsSizeIsAPicture) {
  orvik::testing::DocxParts parts;
  parts.media = {{"chart.wmf", rectangleAndLine().end().placeable(0, 0, 200, 100, 96)},
                 {"plan.emf", orvik::testing::enhancedRectangleAndLine().end().bytes(200, 100)}};
  parts.body = "<w:p>" + orvik::testing::docxPicture("chart.wmf", 150, 75) + "</w:p><w:p>" +
               orvik::testing::docxPicture("plan.emf", 150, 75) + "</w:p>";
  const ReadResult read = readDocx(orvik::testing::docxFrom(parts));
  ASSERT_EQ(read.status, ReadStatus::ok);
  EXPECT_EQ(contentOf(read.document.body), "<picture>|<picture>");
  // The count is checked first because pictureIn indexes the body without a bounds check of its
  // own.
  ASSERT_EQ(read.document.body.size(), 2u);
  // Returns a copy of the block's first item. std::get and at() throw, and so fail the test, if
  // the block is no paragraph, is empty or starts with something other than a picture.
  const auto pictureIn = [&](std::size_t block) {
    return std::get<Picture>(std::get<Paragraph>(read.document.body[block].content).content.at(0));
  };
  EXPECT_EQ(pictureIn(0).format, PictureFormat::wmf);
  EXPECT_EQ(pictureIn(1).format, PictureFormat::emf);
  EXPECT_DOUBLE_EQ(pictureIn(0).widthPoints, 150);
}

// A header with its letterhead and, behind the page's text, a watermark as
// each format writes one.
TEST(Watermarks, AHeadersWatermarkIsLeftOutAndItsOtherPicturesStay) {
  // The letterhead and the washed-out pictures all use this one image, so a reader can't tell them
  // apart by their bytes, only by how each is placed and described.
  const std::string png = orvik::testing::tinyPng();
  const std::string textPath =
      "<w:p><w:r><w:pict><v:shape id=\"PowerPlusWaterMarkObject357831064\" type=\"#_x0000_t136\" "
      "style=\"position:absolute;width:412pt;height:206pt;rotation:315;z-index:-251657216\" fillcolor=\"silver\" "
      "stroked=\"f\"><v:fill opacity=\".5\"/><v:textpath style=\"font-family:&quot;Calibri&quot;;font-size:1pt\" "
      "string=\"DRAFT\"/></v:shape></w:pict></w:r></w:p>";
  // The f suffix counts in 65536ths: a gain of 19661f is about 0.3 and a black level of 22938f
  // about 0.35. The RTF below gives the same two numbers as its contrast and brightness.
  const std::string washedOut =
      "<w:p><w:r><w:pict><v:shape id=\"WordPictureWatermark1\" style=\"position:absolute;width:300pt;height:200pt\">"
      "<v:imagedata r:id=\"rIdSeal\" o:title=\"\" gain=\"19661f\" blacklevel=\"22938f\"/></v:shape></w:pict></w:r></w:p>";
  // The name "w" gives no hint here, so the picture has to be known by its a:lum: 70% brighter
  // with 70% less contrast, in thousandths of a percent.
  const std::string washedOutDrawing =
      "<w:p><w:r><w:drawing><wp:anchor><wp:extent cx=\"2540000\" cy=\"1270000\"/><wp:docPr id=\"2\" name=\"w\"/>"
      "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
      "<pic:blipFill><a:blip r:embed=\"rIdSeal\"><a:lum bright=\"70000\" contrast=\"-70000\"/></a:blip>"
      "</pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r></w:p>";
  const std::string logo =
      "<w:p><w:r><w:t>Letterhead</w:t></w:r><w:r><w:drawing><wp:inline><wp:extent cx=\"127000\" cy=\"127000\"/>"
      "<wp:docPr id=\"3\" name=\"logo\"/><a:graphic><a:graphicData "
      "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic><pic:blipFill><a:blip "
      "r:embed=\"rIdSeal\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
  orvik::testing::DocxParts parts;
  parts.header = logo + textPath + washedOut + washedOutDrawing;
  parts.body = "<w:p><w:r><w:t>Body</w:t></w:r></w:p>";
  parts.sectionProperties = "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdHeader\"/></w:sectPr>";
  // Relationship ids belong to the part that uses them, so rIdSeal is declared in the header's own
  // .rels. Its target is taken relative to word/, which leads to word/media/seal.png.
  parts.entries = {{"word/media/seal.png", png},
                   {"word/_rels/header1.xml.rels",
                    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                    "<Relationship Id=\"rIdSeal\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                    "relationships/image\" Target=\"media/seal.png\"/></Relationships>"}};
  const ReadResult docx = readDocx(orvik::testing::docxFrom(parts));
  ASSERT_EQ(docx.status, ReadStatus::ok);
  // The empty paragraphs the watermarks stood in are the header's own.
  EXPECT_EQ(contentOf(docx.document.header), "Letterhead<picture>|||") << "docx";

  // No size words are given, yet the letterhead's copy is expected as a picture: unlike a
  // metafile, a PNG does not need them to be kept.
  const std::string rtfPicture = "{\\pict\\pngblip " + hexOf(png) + "}";
  // Four header paragraphs again. The second washed-out shape has no name and the last has a
  // watermark's name but no washing out, so either sign must be enough by itself.
  const std::string rtf =
      "{\\rtf1\\ansi{\\header\\pard Letterhead " + rtfPicture +
      "\\par\\pard{\\shp{\\*\\shpinst\\shpleft0\\shptop0\\shpright8000\\shpbottom4000"
      "{\\sp{\\sn shapeType}{\\sv 136}}{\\sp{\\sn gtextUNICODE}{\\sv DRAFT}}{\\sp{\\sn fGtext}{\\sv 1}}"
      "{\\sp{\\sn wzName}{\\sv PowerPlusWaterMarkObject1}}}}\\par"
      "\\pard{\\shp{\\*\\shpinst\\shpleft0\\shptop0\\shpright6000\\shpbottom4000"
      "{\\sp{\\sn pib}{\\sv " + rtfPicture + "}}{\\sp{\\sn pictureContrast}{\\sv 19661}}"
      "{\\sp{\\sn pictureBrightness}{\\sv 22938}}}}\\par"
      "\\pard{\\shp{\\*\\shpinst\\shpleft0\\shptop0\\shpright6000\\shpbottom4000"
      "{\\sp{\\sn wzName}{\\sv WordPictureWatermark2}}{\\sp{\\sn pib}{\\sv " + rtfPicture + "}}}}\\par}"
      "Body\\par}";
  const ReadResult read = readRtf(rtf);
  ASSERT_EQ(read.status, ReadStatus::ok);
  // The space after "Letterhead" is text in the RTF, where the DOCX run has none. Four paragraphs
  // give three bars, so the last \par must not open a fifth.
  EXPECT_EQ(contentOf(read.document.header), "Letterhead <picture>|||") << "rtf";
  // Nothing from the header group, neither its text nor a dropped shape's picture, may spill into
  // the body that follows it.
  EXPECT_EQ(contentOf(read.document.body), "Body");
}

}  // namespace
}  // namespace orvik::richtext
