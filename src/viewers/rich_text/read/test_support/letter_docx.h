// DOCX files as a word processor saves them, written by the tests: parts
// put together with their relationships (docxFrom), and a whole letter
// (letterDocx, deflated or stored) with a heading from a style, a two-level list that restarts,
// a 2×3 table with a merged cell, a picture, a footnote, a header and
// footer, centred and right-aligned paragraphs, a red word, a link, and
// right-to-left and CJK paragraphs. Whoever includes it links libarchive.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "viewers/rich_text/read/test_support/zip_writer.h"

namespace orvik::testing {

// A 4×4 red PNG.
inline std::string tinyPng() {
  // The literal holds zero bytes, so its length is given: built from the pointer alone, the string
  // would end at the first zero, after 8 of the 73 bytes. Whoever changes the bytes has to change
  // the 73 with them.
  return std::string(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x04\x08\x02"
      "\x00\x00\x00\x26\x93\x09\x29\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\x38\xa3\xa4\x04\x47\x0c\xc4\x71"
      "\x00\xc4\xe3\x11\x01\x60\x90\x41\x9f\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      73);
}

// docxPart puts these declarations on the root of each part it writes, so the fragments in
// DocxParts use the prefixes without declaring them. A fragment with a prefix not listed here has
// to declare it itself, or the part breaks XML's namespace rules.
inline const char* kDocxNamespaces =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\" "
    "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
    "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
    "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
    "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
    "xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    "xmlns:w10=\"urn:schemas-microsoft-com:office:word\"";

// The parts of a DOCX; those left empty are not written. Media are named
// "word/media/<name>" and related from the document as "rId<name>"; the
// header and footer are "rIdHeader" and "rIdFooter", links are added with
// `links` (id, address).
struct DocxParts {
  std::string body;  // inside <w:body>
  std::string styles;     // inside <w:styles>
  std::string numbering;  // inside <w:numbering>
  std::string footnotes;  // inside <w:footnotes>
  std::string endnotes;   // inside <w:endnotes>
  std::string settings;   // inside <w:settings>
  // docxFrom writes and relates this part, but a section takes it up only through a reference to
  // "rIdHeader" in sectionProperties; the default there has none. The same goes for the footer and
  // "rIdFooter".
  std::string header;     // inside <w:hdr>
  std::string footer;     // inside <w:ftr>
  // Goes into the zip without docxPart, so it brings its own XML declaration, root and namespaces.
  std::string theme;      // a whole theme part
  std::vector<std::pair<std::string, std::string>> media;
  std::vector<std::pair<std::string, std::string>> links;
  // Follows `body` inside the body element, as the last section's properties must.
  std::string sectionProperties = "<w:sectPr/>";
  // Further parts the document relates: its id, the relationship's whole
  // type, the part's name in the zip, and its bytes (none: not written).
  struct Related {
    // `part` has to start with "word/", since docxFrom cuts five characters off it to get the
    // target. With empty `bytes` the relationship is still written, and points to a part the zip
    // does not hold.
    std::string id, type, part, bytes;
  };
  std::vector<Related> related;
  // Entries written as they are (another part's relationships).
  std::vector<std::pair<std::string, std::string>> entries;
  // More headers and footers: relationship id, "header" or "footer", and
  // what goes inside its <w:hdr> or <w:ftr>.
  struct Story {
    // `kind` gives the relationship's type and the start of the file name, and "header" chooses
    // the hdr root; another value gets ftr. `id` is in the file name too, so stories of one kind
    // need ids of their own.
    std::string id, kind, content;
  };
  std::vector<Story> stories;
};

// Wraps a fragment in the root "w:" + `root`. `inner` is markup and goes in unescaped, so text
// within it must already be escaped.
inline std::string docxPart(const std::string& root, const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:" + root + " " + kDocxNamespaces + ">" +
         inner + "</w:" + root + ">";
}

// Gathers two things side by side: the zip's entries, and the text of the document's
// relationships. Most parts add to both; links add only a relationship, and `entries` only an
// entry. `stored` goes on to zipOf and changes nothing in the parts themselves.
inline std::string docxFrom(const DocxParts& parts, bool stored = false) {
  const std::string type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  std::string relationships =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  // The kind is only the last word of the type, put after the common prefix. Id and target are not
  // escaped, so an ampersand in a link's address has to come escaped already. "External" marks a
  // target that is not a part of the package.
  auto relate = [&](const std::string& id, const std::string& kind, const std::string& target, bool external) {
    relationships += "<Relationship Id=\"" + id + "\" Type=\"" + type + kind + "\" Target=\"" + target + "\"" +
                     (external ? " TargetMode=\"External\"" : "") + "/>";
  };
  // The content types and the package's own relationships are empty lists: neither names the main
  // part, so only its usual name, word/document.xml, leads to it.
  std::vector<std::pair<std::string, std::string>> entries = {
      {"[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
      {"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>"},
      {"word/document.xml",
       docxPart("document", "<w:body>" + parts.body + parts.sectionProperties + "</w:body>")}};
  // For these five parts one word serves as relationship type, file name and root element:
  // "styles" gives word/styles.xml with the root w:styles. Headers, footers and the theme do not
  // fit that pattern and are written apart below. The pointers avoid copying style tables that may
  // run to megabytes.
  const std::pair<const char*, const std::string*> named[] = {
      {"styles", &parts.styles},       {"numbering", &parts.numbering}, {"footnotes", &parts.footnotes},
      {"endnotes", &parts.endnotes},   {"settings", &parts.settings},
  };
  for (const auto& [name, content] : named) {
    // An empty part leaves neither an entry nor a relationship, so the document does not point to
    // a part that is absent.
    if (content->empty()) continue;
    relate(std::string("rId") + name, name, std::string(name) + ".xml", false);
    entries.emplace_back(std::string("word/") + name + ".xml", docxPart(name, *content));
  }
  if (!parts.theme.empty()) {
    relate("rIdTheme", "theme", "theme/theme1.xml", false);
    entries.emplace_back("word/theme/theme1.xml", parts.theme);
  }
  if (!parts.header.empty()) {
    relate("rIdHeader", "header", "header1.xml", false);
    entries.emplace_back("word/header1.xml", docxPart("hdr", parts.header));
  }
  if (!parts.footer.empty()) {
    relate("rIdFooter", "footer", "footer1.xml", false);
    entries.emplace_back("word/footer1.xml", docxPart("ftr", parts.footer));
  }
  for (const auto& story : parts.stories) {
    // An id "rIdFirst" of kind "header" gives word/header-rIdFirst.xml, which cannot clash with
    // the header1.xml written above.
    const std::string name = story.kind + "-" + story.id + ".xml";
    relate(story.id, story.kind, name, false);
    entries.emplace_back("word/" + name, docxPart(story.kind == "header" ? "hdr" : "ftr", story.content));
  }
  for (const auto& [name, bytes] : parts.media) {
    relate("rId" + name, "image", "media/" + name, false);
    entries.emplace_back("word/media/" + name, bytes);
  }
  // The address itself is the target, so there is no entry to write.
  for (const auto& [id, address] : parts.links) relate(id, "hyperlink", address, true);
  // Does not go through relate, which would put the common prefix before a type that is already
  // whole.
  for (const auto& related : parts.related) {
    // Named from "word/", as the document's relationships name their parts.
    relationships += "<Relationship Id=\"" + related.id + "\" Type=\"" + related.type + "\" Target=\"" +
                     related.part.substr(5) + "\"/>";
    if (!related.bytes.empty()) entries.emplace_back(related.part, related.bytes);
  }
  for (const auto& entry : parts.entries) entries.push_back(entry);
  relationships += "</Relationships>";
  // Comes after every relationship has been added and the list closed, because the entry takes the
  // text as it stands at this point.
  entries.emplace_back("word/_rels/document.xml.rels", relationships);
  return zipOf(entries, stored);
}

// An inline picture of the media named `name`, shown at this size in points.
inline std::string docxPicture(const std::string& name, int widthPoints, int heightPoints,
                               const std::string& description = "") {
  // The format measures drawings in English Metric Units, 914400 to the inch and so 12700 to the
  // point: 48 points become 609600. The product is an int, which holds sizes up to 169093 points.
  const std::string cx = std::to_string(widthPoints * 12700), cy = std::to_string(heightPoints * 12700);
  return "<w:r><w:drawing><wp:inline><wp:extent cx=\"" + cx + "\" cy=\"" + cy + "\"/><wp:docPr id=\"1\" name=\"p\" descr=\"" +
         description +
         "\"/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic>"
         "<pic:blipFill><a:blip r:embed=\"rId" +
         name + "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}

// Fills DocxParts and leaves the packing to docxFrom. The parts hang together by ids written out
// in several places: style ids, list numbers, the footnote's 1, the link's id, the picture's name
// and the two section references. Changing one means changing its partner in the body as well.
inline std::string letterDocx(bool stored = false) {
  DocxParts parts;
  // Font sizes count half points and spacing twentieths of a point: the default 22 is 11 points,
  // the heading's 36 is 18, and its 120 after is 6 points in place of the default 8. The line
  // value 259 counts 240ths of a line, about 1.08 lines.
  parts.styles =
      "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Liberation Serif\" w:hAnsi=\"Liberation Serif\"/>"
      "<w:sz w:val=\"22\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after=\"160\" w:line=\"259\" "
      "w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/><w:basedOn w:val=\"Normal\"/>"
      "<w:pPr><w:spacing w:before=\"240\" w:after=\"120\"/><w:outlineLvl w:val=\"0\"/></w:pPr>"
      "<w:rPr><w:b/><w:sz w:val=\"36\"/><w:color w:val=\"1F3864\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\"><w:name w:val=\"List Paragraph\"/>"
      "<w:basedOn w:val=\"Normal\"/><w:pPr><w:ind w:left=\"720\"/></w:pPr></w:style>"
      "<w:style w:type=\"character\" w:styleId=\"Hyperlink\"><w:name w:val=\"Hyperlink\"/>"
      "<w:rPr><w:color w:val=\"0563C1\"/><w:u w:val=\"single\"/></w:rPr></w:style>"
      "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/><w:tblPr><w:tblBorders>"
      "<w:top w:val=\"single\" w:sz=\"4\" w:color=\"000000\"/><w:left w:val=\"single\" w:sz=\"4\" w:color=\"000000\"/>"
      "<w:bottom w:val=\"single\" w:sz=\"4\" w:color=\"000000\"/><w:right w:val=\"single\" w:sz=\"4\" w:color=\"000000\"/>"
      "<w:insideH w:val=\"single\" w:sz=\"4\" w:color=\"000000\"/><w:insideV w:val=\"single\" w:sz=\"4\" "
      "w:color=\"000000\"/></w:tblBorders></w:tblPr></w:style>";
  // Both lists share one abstract definition. The second needs its start override to begin at 1
  // again; without it, it could carry on the count of the first. The labels of the five items in
  // the body are thus "1.", "a)", "b)", "2." and, for the new list, "1.".
  parts.numbering =
      "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/>"
      "<w:lvlText w:val=\"%1.\"/><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl>"
      "<w:lvl w:ilvl=\"1\"><w:start w:val=\"1\"/><w:numFmt w:val=\"lowerLetter\"/><w:lvlText w:val=\"%2)\"/>"
      "<w:pPr><w:ind w:left=\"1440\" w:hanging=\"360\"/></w:pPr></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
      "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"0\"/><w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"1\"/>"
      "</w:lvlOverride></w:num>";
  // The separator entry is the rule drawn above the notes, not a note; only id 1 is referred to
  // from the body.
  parts.footnotes =
      "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
      "<w:footnote w:id=\"1\"><w:p><w:r><w:rPr><w:vertAlign w:val=\"superscript\"/></w:rPr><w:footnoteRef/></w:r>"
      "<w:r><w:t xml:space=\"preserve\"> Signed at the office.</w:t></w:r></w:p></w:footnote>";
  parts.header = "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:r><w:t>Orvik Letters · Confidential</w:t></w:r></w:p>";
  parts.footer = "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t>Page footer</w:t></w:r></w:p>";
  parts.media = {{"image1.png", tinyPng()}};
  parts.links = {{"rIdLink", "https://example.org/letters"}};
  parts.sectionProperties =
      "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdHeader\"/>"
      "<w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/></w:sectPr>";
  // `level` counts from 0, while the level texts count from 1: level 1 is the one labelled by
  // "%2)".
  auto item = [](int numId, int level, const std::string& text) {
    return "<w:p><w:pPr><w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"" + std::to_string(level) +
           "\"/><w:numId w:val=\"" + std::to_string(numId) + "\"/></w:numPr></w:pPr><w:r><w:t>" + text +
           "</w:t></w:r></w:p>";
  };
  // `properties` goes inside the cell's properties, after its width; the merged cell passes its
  // merge and shading this way.
  auto cell = [](const std::string& text, const std::string& properties = "") {
    return "<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/>" + properties + "</w:tcPr><w:p><w:r><w:t>" + text +
           "</w:t></w:r></w:p></w:tc>";
  };
  // The vertical merge takes a cell in both rows: "Merged" restarts it, and the second row's first
  // cell continues it with a merge mark that has no value. That cell is written by hand because it
  // holds no text, yet it keeps an empty paragraph, as a cell must have one. Each row so fills the
  // three grid columns.
  parts.body =
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>A letter to the team</w:t></w:r></w:p>"
      "<w:p><w:r><w:t xml:space=\"preserve\">Dear team, this is a </w:t></w:r><w:r><w:rPr><w:color w:val=\"FF0000\"/>"
      "</w:rPr><w:t>red</w:t></w:r><w:r><w:t xml:space=\"preserve\"> word and a </w:t></w:r>"
      "<w:hyperlink r:id=\"rIdLink\"><w:r><w:rPr><w:rStyle w:val=\"Hyperlink\"/></w:rPr><w:t>link</w:t></w:r>"
      "</w:hyperlink><w:r><w:t>.</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>" +
      item(1, 0, "First point") + item(1, 1, "A detail") + item(1, 1, "Another detail") + item(1, 0, "Second point") +
      item(2, 0, "A new list") +
      "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/></w:tblPr><w:tblGrid><w:gridCol w:w=\"2000\"/>"
      "<w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid>"
      "<w:tr>" + cell("Merged", "<w:vMerge w:val=\"restart\"/><w:shd w:val=\"clear\" w:fill=\"D9E2F3\"/>") +
      cell("Cell B1") + cell("Cell C1") + "</w:tr>"
      "<w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc>" + cell("Cell B2") + cell("Cell C2") + "</w:tr></w:tbl>"
      "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>" + docxPicture("image1.png", 48, 48, "A red square") +
      "</w:p>"
      "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t>A centred paragraph</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:r><w:t>A right-aligned paragraph</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:bidi/></w:pPr><w:r><w:rPr><w:rtl/></w:rPr><w:t>שלום לצוות, זהו מכתב.</w:t></w:r></w:p>"
      "<w:p><w:r><w:rPr><w:rFonts w:eastAsia=\"Noto Sans CJK SC\"/></w:rPr><w:t>你好，团队。这是一封信。</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>Yours sincerely</w:t></w:r></w:p>";
  return docxFrom(parts, stored);
}

}  // namespace orvik::testing
