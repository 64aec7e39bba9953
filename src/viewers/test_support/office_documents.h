// Documents people send, as an office suite saves them, written by the
// tests: a form letter (a three-part header on centre and right tab stops, a
// date on a right tab at the margin, a price list on a dotted right tab, a
// signature picture) and a CV laid out in a table with a photo, each in DOCX
// and in RTF. In the RTF files every picture is a drawing whose picture
// property and fill carry the same bytes, with an older reader's fallback
// beside it, as the suite writes them. A4 pages with 2.54 cm margins: the
// text column is 9026 twips (451.3 points) wide.
// Whoever includes it links libarchive and gdk-pixbuf.
#pragma once

#include <string>
#include <vector>

#include "viewers/rich_text/read/test_support/letter_docx.h"
#include "viewers/rich_text/read/test_support/letter_rtf.h"
#include "viewers/test_support/viewer_bench.h"

namespace orvik::testing {

// Pictures of one colour each, so a screenshot shows where they are drawn.
inline constexpr guint32 kSignatureColour = 0x1f4e9aff;  // 300 × 100 pixels
inline constexpr guint32 kPhotoColour = 0x2e8b57ff;      // 240 × 300 pixels

inline std::string signaturePng() { return pngBytes(300, 100, kSignatureColour); }
inline std::string photoPng() { return pngBytes(240, 300, kPhotoColour); }

// Shown sizes, in points: the signature 120 × 40, the photo 90 × 112.5.
inline constexpr int kSignatureWidthPoints = 120;
inline constexpr int kPhotoWidthPoints = 90;

inline const char* kA4Section =
    "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdHeader\"/>"
    "<w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
    "<w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" w:left=\"1440\" w:header=\"720\" w:footer=\"720\"/>"
    "</w:sectPr>";

inline std::string docxRun(const std::string& text, const std::string& properties = "") {
  std::string xml;
  std::size_t from = 0;
  // A tab in the text is a tab element of its own.
  while (from <= text.size()) {
    const std::size_t tab = text.find('\t', from);
    const std::string piece = text.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
    if (!piece.empty()) {
      xml += "<w:r><w:rPr>" + properties + "</w:rPr><w:t xml:space=\"preserve\">" + piece + "</w:t></w:r>";
    }
    if (tab == std::string::npos) break;
    xml += "<w:r><w:tab/></w:r>";
    from = tab + 1;
  }
  return xml;
}

inline std::string docxParagraph(const std::string& properties, const std::string& runs) {
  return "<w:p><w:pPr>" + properties + "</w:pPr>" + runs + "</w:p>";
}

inline std::string formLetterDocx() {
  DocxParts parts;
  parts.styles =
      "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Liberation Sans\" w:hAnsi=\"Liberation Sans\"/>"
      "<w:sz w:val=\"22\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after=\"120\"/></w:pPr>"
      "</w:pPrDefault></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Header\"><w:name w:val=\"header\"/><w:pPr><w:tabs>"
      "<w:tab w:val=\"center\" w:pos=\"4513\"/><w:tab w:val=\"right\" w:pos=\"9026\"/></w:tabs></w:pPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Prices\"><w:name w:val=\"prices\"/><w:pPr><w:tabs>"
      "<w:tab w:val=\"right\" w:leader=\"dot\" w:pos=\"6000\"/></w:tabs><w:spacing w:after=\"0\"/></w:pPr></w:style>";
  parts.header = docxParagraph("<w:pStyle w:val=\"Header\"/>", docxRun("Orvik Ltd\tForm letter\tPage 1"));
  parts.footer = docxParagraph("<w:pStyle w:val=\"Header\"/>", docxRun("Harbour Road 1\tOslo\twww.example.org"));
  parts.body =
      docxParagraph("<w:tabs><w:tab w:val=\"right\" w:pos=\"9026\"/></w:tabs>",
                    docxRun("Ms Kristin Lindqvist\t12 March 2026")) +
      docxParagraph("", docxRun("Dear Ms Lindqvist,")) +
      docxParagraph("", docxRun("Thank you for your order. Our prices are:")) +
      docxParagraph("<w:pStyle w:val=\"Prices\"/>", docxRun("Tea\t2.50")) +
      docxParagraph("<w:pStyle w:val=\"Prices\"/>", docxRun("Coffee\t3.10")) +
      docxParagraph("<w:pStyle w:val=\"Prices\"/>", docxRun("Hot chocolate\t12.75")) +
      docxParagraph("", docxRun("Yours sincerely,")) +
      docxParagraph("", docxPicture("signature.png", kSignatureWidthPoints, 40, "Signature")) +
      docxParagraph("", docxRun("Ann Example"));
  parts.media = {{"signature.png", signaturePng()}};
  parts.sectionProperties = kA4Section;
  return docxFrom(parts);
}

inline std::string docxCell(const std::string& width, const std::string& content) {
  return "<w:tc><w:tcPr><w:tcW w:w=\"" + width + "\" w:type=\"dxa\"/></w:tcPr>" + content + "</w:tc>";
}

inline std::string cvDocx() {
  DocxParts parts;
  parts.styles =
      "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Liberation Sans\" w:hAnsi=\"Liberation Sans\"/>"
      "<w:sz w:val=\"22\"/></w:rPr></w:rPrDefault></w:docDefaults>";
  parts.header = docxParagraph("<w:tabs><w:tab w:val=\"right\" w:pos=\"9026\"/></w:tabs>",
                               docxRun("Curriculum vitae\tAnn Example"));
  const std::string border = "w:val=\"single\" w:sz=\"4\" w:color=\"404040\"";
  parts.body =
      docxParagraph("", docxRun("Curriculum vitae", "<w:b/><w:sz w:val=\"36\"/>")) +
      "<w:tbl><w:tblPr><w:tblBorders><w:top " + border + "/><w:left " + border + "/><w:bottom " + border +
      "/><w:right " + border + "/><w:insideH " + border + "/><w:insideV " + border +
      "/></w:tblBorders></w:tblPr><w:tblGrid><w:gridCol w:w=\"2400\"/><w:gridCol w:w=\"6626\"/></w:tblGrid>"
      "<w:tr>" +
      docxCell("2400", docxParagraph("", docxPicture("photo.png", kPhotoWidthPoints, 112, "Photo"))) +
      docxCell("6626", docxParagraph("", docxRun("Ann Example", "<w:b/>")) +
                           docxParagraph("", docxRun("Editor at Lindqvist &amp; Co")) +
                           docxParagraph("", docxRun("ann@example.org"))) +
      "</w:tr><w:tr>" + docxCell("2400", docxParagraph("", docxRun("Profile", "<w:b/>"))) +
      docxCell("6626", docxParagraph("", docxRun("Ten years of editing books and journals."))) +
      "</w:tr><w:tr>" + docxCell("2400", docxParagraph("", docxRun("Skills", "<w:b/>"))) +
      docxCell("6626", docxParagraph("", docxRun("Layout, typesetting, proofreading"))) + "</w:tr></w:tbl>" +
      docxParagraph("", docxRun("References on request."));
  parts.media = {{"photo.png", photoPng()}};
  parts.sectionProperties = kA4Section;
  return docxFrom(parts);
}

// A picture as the suite writes it in RTF: a drawing of the shown size
// whose picture property and fill hold the same bytes (the picture's own
// goal size left out, as the suite leaves it), with an older reader's
// fallback after it.
inline std::string rtfDrawing(const std::string& png, int widthPoints, int heightPoints, int pixelsWide, int pixelsHigh) {
  const std::string hex = hexOf(png);
  const std::string pict = "{\\pict\\pngblip\\picw" + std::to_string(pixelsWide) + "\\pich" + std::to_string(pixelsHigh) +
                           "\n" + hex + "}";
  return "{\\shp{\\*\\shpinst\\shpleft0\\shptop0\\shpright" + std::to_string(widthPoints * 20) + "\\shpbottom" +
         std::to_string(heightPoints * 20) +
         "\\shpfhdr0\\shpbxcolumn\\shpbypara\\shpwr3\\shpz0{\\sp{\\sn shapeType}{\\sv 75}}{\\sp{\\sn pib}{\\sv " + pict +
         "}}{\\sp{\\sn fillType}{\\sv 3}}{\\sp{\\sn fillBlip}{\\sv " + pict + "}}}{\\shprslt{\\*\\shppict" + pict +
         "}{\\nonshppict{\\pict\\wmetafile8 0100}}}}";
}

inline const char* kRtfA4 =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\n"
    "{\\fonttbl{\\f0\\fswiss\\fcharset0 Liberation Sans;}}\n"
    "{\\stylesheet{\\ql\\sa120\\fs22 Normal;}{\\s1\\tqc\\tx4513\\tqr\\tx9026\\fs22\\sbasedon0 header;}"
    "{\\s2\\tqr\\tldot\\tx6000\\sa0\\fs22\\sbasedon0 prices;}}\n"
    "\\paperw11906\\paperh16838\\margl1440\\margr1440\\margt1440\\margb1440\n";

inline std::string formLetterRtf() {
  return std::string(kRtfA4) +
         "{\\header\\pard\\plain\\s1\\tqc\\tx4513\\tqr\\tx9026\\fs22 Orvik Ltd\\tab Form letter\\tab Page 1\\par}\n"
         "{\\footer\\pard\\plain\\s1\\tqc\\tx4513\\tqr\\tx9026\\fs22 Harbour Road 1\\tab Oslo\\tab www.example.org\\par}\n"
         "\\pard\\plain\\sa120\\tqr\\tx9026\\fs22 Ms Kristin Lindqvist\\tab 12 March 2026\\par\n"
         "\\pard\\plain\\sa120\\fs22 Dear Ms Lindqvist,\\par\n"
         "\\pard\\plain\\sa120\\fs22 Thank you for your order. Our prices are:\\par\n"
         "\\pard\\plain\\s2\\tqr\\tldot\\tx6000\\fs22 Tea\\tab 2.50\\par\n"
         "\\pard\\plain\\s2\\tqr\\tldot\\tx6000\\fs22 Coffee\\tab 3.10\\par\n"
         "\\pard\\plain\\s2\\tqr\\tldot\\tx6000\\fs22 Hot chocolate\\tab 12.75\\par\n"
         "\\pard\\plain\\sa120\\fs22 Yours sincerely,\\par\n"
         "\\pard\\plain\\sa120\\fs22 " +
         rtfDrawing(signaturePng(), kSignatureWidthPoints, 40, 300, 100) +
         "\\par\n"
         "\\pard\\plain\\sa120\\fs22 Ann Example\\par\n}";
}

inline std::string cvRtf() {
  const std::string row =
      "\\trowd\\trgaph108\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\brdrw10"
      "\\cellx2400\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\brdrw10"
      "\\cellx9026\n";
  return std::string(kRtfA4) +
         "{\\header\\pard\\plain\\tqr\\tx9026\\fs22 Curriculum vitae\\tab Ann Example\\par}\n"
         "\\pard\\plain\\sa120{\\b\\fs36 Curriculum vitae}\\par\n" + row +
         "\\pard\\plain\\intbl " + rtfDrawing(photoPng(), kPhotoWidthPoints, 112, 240, 300) +
         "\\cell\\pard\\plain\\intbl{\\b Ann Example}\\par Editor at Lindqvist & Co\\par ann@example.org\\cell\\row\n" + row +
         "\\pard\\plain\\intbl{\\b Profile}\\cell Ten years of editing books and journals.\\cell\\row\n" + row +
         "\\pard\\plain\\intbl{\\b Skills}\\cell Layout, typesetting, proofreading\\cell\\row\n"
         "\\pard\\plain\\sa120 References on request.\\par\n}";
}

// A document as it is sent: its file's name and bytes.
struct Office {
  const char* file;
  std::string bytes;
};

inline std::vector<Office> formLetters() {
  return {{"form-letter.docx", formLetterDocx()}, {"form-letter.rtf", formLetterRtf()}};
}
inline std::vector<Office> cvs() { return {{"cv.docx", cvDocx()}, {"cv.rtf", cvRtf()}}; }

}  // namespace orvik::testing
