// DOCX read into the viewer's document: the body of "word/document.xml" with
// the looks its styles and numbering give it, its tables, pictures, links,
// notes, and the default page header and footer.
//
// Everything here comes from whoever sent the file. The zip is read through
// its central directory, whose entries are counted before libarchive keeps
// one record each; every entry inflated counts against one total, and each
// against its own bound. Names are resolved by namespace, never by prefix.
// This file is the entry alone: it reads the package's parts in order
// (docx_zip, docx_package, docx_settings, docx_styles, docx_numbering) and
// hands each story to docx_story.
// May include: the model and the read wing's own headers (read/, read/docx/).
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "viewers/rich_text/read/bookmark_links.h"
#include "viewers/rich_text/read/boxes_beside.h"
#include "viewers/rich_text/read/docx/docx_numbering.h"
#include "viewers/rich_text/read/docx/docx_package.h"
#include "viewers/rich_text/read/docx/docx_settings.h"
#include "viewers/rich_text/read/docx/docx_story.h"
#include "viewers/rich_text/read/docx/docx_styles.h"
#include "viewers/rich_text/read/docx/docx_zip.h"
#include "viewers/rich_text/read/list_numbers.h"
#include "viewers/rich_text/read/page_headers.h"
#include "viewers/rich_text/read/read_budget.h"
#include "viewers/rich_text/read/rich_text_reader.h"

namespace orvik::richtext {

using namespace docx;  // NOLINT: the DOCX reader's own pieces

ReadResult readDocumentXml(std::string_view xml, const Limits& limits) {
  if (xml.size() > limits.entryBytes) return {ReadStatus::tooLarge, {}};
  Budget budget(limits);
  Package package;
  StoryReader reader(budget, package, kMainPart, StoryReader::Kind::body);
  const bool parsed = reader.walk(xml);
  if (!budget.ok()) return {budget.status(), {}};
  if (!parsed || !reader.sawBody()) return {ReadStatus::malformed, {}};
  ReadResult result{ReadStatus::ok, {}, budget.work()};
  result.document.body = reader.takeBlocks();
  result.document.hasChanges = reader.sawChanges();
  unlinkMissingBookmarks(result.document);
  layBoxesBeside(result.document);
  return result;
}

ReadResult readDocx(std::string_view bytes, const Limits& limits) {
  if (bytes.size() > limits.fileBytes) return {ReadStatus::tooLarge, {}};
  if (const ReadStatus directory = checkDirectory(bytes, limits); directory != ReadStatus::ok) return {directory, {}};
  ZipReader zip(bytes, limits);
  Package package;
  Budget budget(limits);

  // First the relationships, which name every other part read.
  const auto isRelationships = [](const std::string& name) -> std::optional<ZipReader::Bound> {
    if (name.rfind("word/_rels/", 0) == 0 && name.size() > 16 && name.compare(name.size() - 5, 5, ".rels") == 0 &&
        name.find('/', 11) == std::string::npos) {
      return ZipReader::Bound::xml;
    }
    return std::nullopt;
  };
  if (const ReadStatus status = zip.read(isRelationships, package.parts); status != ReadStatus::ok) {
    return {status, {}};
  }
  for (auto& [name, xml] : package.parts) {
    // "word/_rels/document.xml.rels" tells of "word/document.xml".
    const std::string source = "word/" + name.substr(11, name.size() - 11 - 5);
    RelationshipsReader reader(budget, source, package.relationships[source]);
    if (!reader.walk(xml) && !budget.ok()) return {budget.status(), {}};
    xml.clear();
  }
  package.parts.clear();

  // The application's properties lie where writers put them, beside the
  // document's folder: only their page count is read.
  std::set<std::string> xmlParts = {kMainPart, "word/styles.xml", "word/numbering.xml", "word/footnotes.xml",
                                    "word/endnotes.xml", "word/settings.xml", kAppProperties};
  std::set<std::string> pictureParts;
  std::map<std::string, std::string> typed;  // the document's styles, numbering and notes parts by type
  for (const auto& [source, relationships] : package.relationships) {
    for (const auto& [id, relationship] : relationships) {
      if (relationship.external) continue;
      const std::string& type = relationship.type;
      if (type == "image") {
        pictureParts.insert(relationship.target);
      } else if (type == "header" || type == "footer" || type == "chart" || type == "diagramData" ||
                 type == "diagramDrawing") {
        xmlParts.insert(relationship.target);
      } else if (source == kMainPart &&
                 (type == "styles" || type == "numbering" || type == "footnotes" || type == "endnotes" ||
                  type == "theme" || type == "settings")) {
        xmlParts.insert(relationship.target);
        typed[type] = relationship.target;
      }
    }
  }
  const auto wanted = [&](const std::string& name) -> std::optional<ZipReader::Bound> {
    if (xmlParts.count(name)) return ZipReader::Bound::xml;
    if (pictureParts.count(name)) return ZipReader::Bound::picture;
    return std::nullopt;
  };
  if (const ReadStatus status = zip.read(wanted, package.parts); status != ReadStatus::ok) return {status, {}};
  const std::string* main = package.part(kMainPart);
  if (!main) return {ReadStatus::malformed, {}};
  const auto partOf = [&](const std::string& type) {
    const auto it = typed.find(type);
    return package.part(it != typed.end() ? it->second : "word/" + type + ".xml");
  };
  const auto nameOf = [&](const std::string& type) {
    const auto it = typed.find(type);
    return it != typed.end() ? it->second : "word/" + type + ".xml";
  };

  // A theme, styles and numbering that do not read leave the text as it is.
  if (const auto theme = typed.find("theme"); theme != typed.end()) {
    if (const std::string* xml = package.part(theme->second)) {
      ThemeReader reader(budget, package.theme);
      if (!reader.walk(*xml)) {
        if (!budget.ok()) return {budget.status(), {}};
        package.theme = {};
      }
    }
  }
  if (const std::string* settings = partOf("settings")) {
    SettingsReader reader(budget, package.settings);
    if (!reader.walk(*settings)) {
      if (!budget.ok()) return {budget.status(), {}};
      package.settings = {};
    }
  }
  DocumentPages pages;
  if (const std::string* app = package.part(kAppProperties)) {
    AppPropertiesReader reader(budget, pages.count);
    if (!reader.walk(*app)) {
      if (!budget.ok()) return {budget.status(), {}};
      pages.count.reset();
    }
  }
  if (const std::string* styles = partOf("styles")) {
    StylesReader reader(budget, package.styles, package.theme);
    if (!reader.walk(*styles)) {
      if (!budget.ok()) return {budget.status(), {}};
      package.styles = {};
    }
  }
  if (const std::string* numbering = partOf("numbering")) {
    NumberingReader reader(budget, package.numbering, package.theme);
    if (!reader.walk(*numbering)) {
      if (!budget.ok()) return {budget.status(), {}};
      package.numbering = {};
    }
  }

  // A list defined by a list style takes its levels from the list that
  // style names (one step: that list holds the levels itself).
  for (auto& [id, abstract] : package.numbering.abstracts) {
    if (abstract.styleLink.empty() || !abstract.levels.empty()) continue;
    const auto style = package.styles.styles.find(abstract.styleLink);
    if (style == package.styles.styles.end() || !style->second.paragraphLook.numId) continue;
    const auto instance = package.numbering.instances.find(*style->second.paragraphLook.numId);
    if (instance == package.numbering.instances.end()) continue;
    const auto linked = package.numbering.abstracts.find(instance->second.abstractId);
    if (linked != package.numbering.abstracts.end() && &linked->second != &abstract) {
      abstract.levels = linked->second.levels;
    }
  }

  // The notes, kept by id until the body refers to them.
  std::map<std::string, std::vector<Block>> footnotes, endnotes;
  for (const auto& [type, into] :
       {std::pair<std::string, std::map<std::string, std::vector<Block>>*>{"footnotes", &footnotes},
        std::pair<std::string, std::map<std::string, std::vector<Block>>*>{"endnotes", &endnotes}}) {
    const std::string* xml = partOf(type);
    if (!xml) continue;
    StoryReader reader(budget, package, nameOf(type), StoryReader::Kind::notes);
    if (!reader.walk(*xml)) {
      if (!budget.ok()) return {budget.status(), {}};
      continue;  // notes that do not read are left out, their marks unnumbered
    }
    for (auto& [id, blocks] : reader.notes()) into->emplace(id, std::move(blocks));
  }

  Document document;
  std::map<std::pair<bool, std::string>, std::string> numbers;
  std::size_t footnoteCount = 0, endnoteCount = 0;
  StoryReader body(budget, package, kMainPart, StoryReader::Kind::body);
  body.noteNumber = [&](const NoteReference& reference) -> std::string {
    const auto key = std::make_pair(reference.endnote, reference.id);
    if (const auto known = numbers.find(key); known != numbers.end()) return known->second;
    auto& notes = reference.endnote ? endnotes : footnotes;
    const auto note = notes.find(reference.id);
    if (note == notes.end()) return {};
    if (reference.customMark) {
      // Its mark follows in the text and stands in the note as written.
      numbers[key] = {};
      (reference.endnote ? document.endnotes : document.notes).push_back(std::move(note->second));
      return {};
    }
    // Each kind counts on its own, in the format the settings give it
    // (endnotes in small roman numerals unless they say otherwise).
    std::string number = reference.endnote ? formatNumber(int(++endnoteCount), docxNumberFormat(package.settings.endnoteFormat))
                                           : formatNumber(int(++footnoteCount), docxNumberFormat(package.settings.footnoteFormat));
    if (number.empty()) number = std::to_string(reference.endnote ? endnoteCount : footnoteCount);
    numbers[key] = number;
    std::vector<Block> blocks = std::move(note->second);
    numberNote(blocks, number, budget);
    (reference.endnote ? document.endnotes : document.notes).push_back(std::move(blocks));
    return number;
  };
  const bool parsed = body.walk(*main);
  if (!budget.ok()) return {budget.status(), {}};
  if (!parsed || !body.sawBody()) return {ReadStatus::malformed, {}};
  document.body = body.takeBlocks();
  document.hasChanges = body.sawChanges();
  document.pageBorders = body.pageBorders;
  if (package.settings.defaultTabStop) document.defaultTabStop = *package.settings.defaultTabStop;
  if (body.pageWidth - body.marginLeft - body.marginRight > 0) {
    document.textWidth = body.pageWidth - body.marginLeft - body.marginRight;
  }

  // The first page's header and the last page's footer, as the page shows
  // them (page_headers.h): the first section's headers, the last one's
  // footers.
  const auto story = [&](const std::map<std::string, std::string>& ids,
                         const char* kind) -> std::optional<std::vector<Block>> {
    const auto id = ids.find(kind);
    if (id == ids.end() || id->second.empty()) return std::nullopt;
    const Relationship* relationship = package.relationship(kMainPart, id->second);
    const std::string* xml = relationship && !relationship->external ? package.part(relationship->target) : nullptr;
    if (!xml) return std::nullopt;
    StoryReader reader(budget, package, relationship->target, StoryReader::Kind::headerFooter);
    if (!reader.walk(*xml)) return std::nullopt;
    document.hasChanges = document.hasChanges || reader.sawChanges();
    return reader.takeBlocks();
  };
  pages.first = body.firstNumbering;
  pages.last = body.lastNumbering;
  pages.restartsAfterFirst = body.restartsAfterFirst;
  for (const bool header : {true, false}) {
    const auto& ids = header ? body.headerIds : body.lastFooterIds;
    PageStories stories;
    stories.titlePage = body.titlePage;
    stories.evenAndOdd = package.settings.evenAndOddHeaders;
    stories.other = story(ids, "default");
    if (stories.titlePage) stories.first = story(ids, "first");
    if (stories.evenAndOdd && !header) stories.even = story(ids, "even");
    if (!budget.ok()) return {budget.status(), {}};
    if (header) {
      document.header = firstPageHeader(std::move(stories), pages);
    } else {
      document.footer = lastPageFooter(std::move(stories), pages);
    }
  }
  if (!budget.ok()) return {budget.status(), {}};
  unlinkMissingBookmarks(document);
  layBoxesBeside(document);
  return {ReadStatus::ok, std::move(document), budget.work()};
}

}  // namespace orvik::richtext
