// DOCX read into the viewer's document: the body of "word/document.xml" with
// the looks its styles and numbering give it, its tables, pictures, links,
// notes, and the default page header and footer.
//
// Everything here comes from whoever sent the file. The zip is read through
// its central directory, whose entries are counted before libarchive keeps
// one record each; every entry inflated counts against one total, and each
// against its own bound. Names are resolved by namespace, never by prefix.
#include <archive.h>
#include <archive_entry.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "viewers/rich_text/read/docx/docx_chart_reader.h"
#include "viewers/rich_text/read/docx/docx_compatibility.h"
#include "viewers/rich_text/read/docx/docx_diagram_reader.h"
#include "viewers/rich_text/read/office_math.h"
#include "viewers/rich_text/read/complex_script.h"
#include "viewers/rich_text/read/docx/docx_picture_reader.h"
#include "viewers/rich_text/read/docx/docx_sections.h"
#include "viewers/rich_text/read/docx/docx_table_reader.h"
#include "viewers/rich_text/read/docx/docx_values.h"
#include "viewers/rich_text/read/list_counters.h"
#include "viewers/rich_text/read/list_labels.h"
#include "viewers/rich_text/read/list_numbers.h"
#include "viewers/rich_text/read/page_headers.h"
#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/read/paragraph_writing.h"
#include "viewers/rich_text/read/text_boxes.h"
#include "viewers/rich_text/read/bookmark_links.h"
#include "viewers/rich_text/read/read_budget.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/symbol_fonts.h"

namespace orvik::richtext {
namespace {

using namespace docx;  // NOLINT: the DOCX readers' shared pieces

// ---- XML with names resolved by namespace ------------------------------------

// Short names for the namespaces the reader knows, whatever prefix a file
// gives them; an undeclared prefix is taken as written, so that a bare
// fragment with "w:" still reads.
std::string_view knownPrefix(std::string_view uri) {
  static const std::array<std::pair<std::string_view, std::string_view>, 25> known = {{
      {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", "w"},
      {"http://purl.oclc.org/ooxml/wordprocessingml/main", "w"},
      {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", "r"},
      {"http://purl.oclc.org/ooxml/officeDocument/relationships", "r"},
      {"http://schemas.openxmlformats.org/drawingml/2006/main", "a"},
      {"http://purl.oclc.org/ooxml/drawingml/main", "a"},
      {"http://schemas.openxmlformats.org/drawingml/2006/picture", "pic"},
      {"http://purl.oclc.org/ooxml/drawingml/picture", "pic"},
      {"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing", "wp"},
      {"http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing", "wp"},
      {"http://schemas.openxmlformats.org/drawingml/2006/chart", "c"},
      {"http://purl.oclc.org/ooxml/drawingml/chart", "c"},
      {"http://schemas.openxmlformats.org/officeDocument/2006/math", "m"},
      {"http://purl.oclc.org/ooxml/officeDocument/math", "m"},
      {"http://schemas.openxmlformats.org/markup-compatibility/2006", "mc"},
      {"http://schemas.microsoft.com/office/word/2010/wordprocessingShape", "wps"},
      {"urn:schemas-microsoft-com:vml", "v"},
      {"urn:schemas-microsoft-com:office:office", "o"},
      {"http://schemas.openxmlformats.org/package/2006/relationships", "pr"},
      {"http://www.w3.org/XML/1998/namespace", "xml"},
      {"http://schemas.openxmlformats.org/officeDocument/2006/sharedTypes", "s"},
      {"http://schemas.microsoft.com/office/word/2010/wordml", "w14"},
      {"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup", "wpg"},
      {"http://schemas.openxmlformats.org/drawingml/2006/diagram", "dgm"},
      {"http://schemas.microsoft.com/office/drawing/2008/diagram", "dsp"},
  }};
  for (const auto& [known_uri, prefix] : known) {
    if (known_uri == uri) return prefix;
  }
  return "?";
}

// Walks an XML part and hands its elements on with names as "prefix:local",
// the prefix being the reader's own for the element's namespace. Bounded in
// depth; entities beyond the predefined ones are refused by GMarkup.
class XmlWalker {
 public:
  XmlWalker(Budget& budget) : budget_(budget) {}
  virtual ~XmlWalker() = default;

  // False when the XML is broken or a bound was crossed (see the budget).
  bool walk(std::string_view xml) {
    // Some writers put a byte-order mark before the declaration.
    if (xml.substr(0, 3) == "\xEF\xBB\xBF") xml.remove_prefix(3);
    static const GMarkupParser parser = {
        [](GMarkupParseContext*, const gchar* name, const gchar** names, const gchar** values, gpointer data,
           GError** error) { static_cast<XmlWalker*>(data)->startElement(name, names, values, error); },
        [](GMarkupParseContext*, const gchar*, gpointer data, GError** error) {
          static_cast<XmlWalker*>(data)->endElement(error);
        },
        [](GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError** error) {
          auto* self = static_cast<XmlWalker*>(data);
          if (!self->onText({text, length})) stop(error);
        },
        nullptr, nullptr};
    GMarkupParseContext* context =
        g_markup_parse_context_new(&parser, G_MARKUP_TREAT_CDATA_AS_TEXT, this, nullptr);
    GError* error = nullptr;
    const bool parsed = g_markup_parse_context_parse(context, xml.data(), gssize(xml.size()), &error) &&
                        g_markup_parse_context_end_parse(context, &error);
    g_clear_error(&error);
    g_markup_parse_context_free(context);
    return parsed && budget_.ok();
  }

 protected:
  virtual bool onStart(const std::string& name, const Attributes& attributes) = 0;
  virtual bool onEnd(const std::string& name) = 0;
  virtual bool onText(std::string_view) { return true; }

  // The element `up` levels above the current one (1: its parent, while in
  // onStart the element's parent; in onEnd the element's parent too).
  std::string_view parent(std::size_t up = 1) const {
    return names_.size() >= up ? std::string_view(names_[names_.size() - up]) : std::string_view();
  }
  std::size_t depth() const { return names_.size(); }
  // The address `prefix` stands for where the walk is; empty when undeclared.
  std::string_view namespaceOf(std::string_view prefix) const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->first == prefix) return it->second;
    }
    return {};
  }

  Budget& budget_;

 private:
  static void stop(GError** error) {
    if (error && !*error) g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "stop");
  }

  std::string resolve(std::string_view qualified, bool isAttribute) const {
    const auto colon = qualified.find(':');
    std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
    const std::string_view local = colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
    // Attributes without a prefix are in no namespace.
    if (prefix.empty() && isAttribute) return std::string(local);
    if (prefix == "xml") return "xml:" + std::string(local);
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->first == prefix) {
        const std::string_view known = knownPrefix(it->second);
        return std::string(known) + ":" + std::string(local);
      }
    }
    if (prefix.empty()) return std::string(local);
    return std::string(prefix) + ":" + std::string(local);
  }

  void startElement(const gchar* name, const gchar** names, const gchar** values, GError** error) {
    if (names_.size() >= budget_.limits().depth) {
      budget_.fail(ReadStatus::tooDeep);
      stop(error);
      return;
    }
    std::size_t declared = 0;
    for (std::size_t i = 0; names[i]; ++i) {
      const std::string_view n = names[i];
      if (n == "xmlns") {
        scopes_.emplace_back("", values[i]);
        ++declared;
      } else if (n.substr(0, 6) == "xmlns:") {
        scopes_.emplace_back(std::string(n.substr(6)), values[i]);
        ++declared;
      }
    }
    declared_.push_back(declared);
    attributes_.clear();
    for (std::size_t i = 0; names[i]; ++i) {
      const std::string_view n = names[i];
      if (n == "xmlns" || n.substr(0, 6) == "xmlns:") continue;
      attributes_.push_back({resolve(n, true), values[i]});
    }
    std::string resolved = resolve(name, false);
    const bool go = onStart(resolved, attributes_);
    names_.push_back(std::move(resolved));
    if (!go) stop(error);
  }

  void endElement(GError** error) {
    if (names_.empty()) return;
    std::string name = std::move(names_.back());
    names_.pop_back();
    const bool go = onEnd(name);
    for (std::size_t i = declared_.back(); i > 0; --i) scopes_.pop_back();
    declared_.pop_back();
    if (!go) stop(error);
  }

  std::vector<std::string> names_;
  std::vector<std::pair<std::string, std::string>> scopes_;  // prefix, URI
  std::vector<std::size_t> declared_;                        // scopes each open element added
  Attributes attributes_;
};

// Hands a part's elements to a reader of that part (a chart, a diagram).
class EventWalker : public XmlWalker {
 public:
  EventWalker(Budget& budget, PartEvents& events) : XmlWalker(budget), events_(events) {}

 protected:
  bool onStart(const std::string& name, const Attributes& attributes) override {
    return events_.start(name, attributes, parent());
  }
  bool onEnd(const std::string& name) override {
    events_.end(name);
    return true;
  }
  bool onText(std::string_view text) override { return events_.text(text, parent()); }

 private:
  PartEvents& events_;
};

std::optional<Color> highlightColor(std::string_view name) {
  static const std::array<std::pair<std::string_view, Color>, 16> named = {{
      {"yellow", {255, 255, 0}},     {"green", {0, 255, 0}},       {"cyan", {0, 255, 255}},
      {"magenta", {255, 0, 255}},    {"blue", {0, 0, 255}},        {"red", {255, 0, 0}},
      {"darkBlue", {0, 0, 128}},     {"darkCyan", {0, 128, 128}},  {"darkGreen", {0, 128, 0}},
      {"darkMagenta", {128, 0, 128}}, {"darkRed", {128, 0, 0}},    {"darkYellow", {128, 128, 0}},
      {"darkGray", {128, 128, 128}}, {"lightGray", {192, 192, 192}}, {"black", {0, 0, 0}},
      {"white", {255, 255, 255}},
  }};
  for (const auto& [n, color] : named) {
    if (n == name) return color;
  }
  return std::nullopt;
}

void appendUtf8(std::string& out, gunichar c) {
  char buffer[6];
  out.append(buffer, std::size_t(g_unichar_to_utf8(c, buffer)));
}

// ---- Looks as styles and direct formatting give them ------------------------

// Each field set only where the file sets it, so that layers (defaults,
// style chain, numbering, the paragraph or run itself) apply in order.
struct RunLook {
  std::optional<std::string> font;
  std::optional<double> points;
  std::optional<bool> bold, italic, underline, strike, hidden, capitals, smallCapitals;
  std::optional<std::optional<Color>> color;  // set to none: "auto"
  std::optional<std::optional<Color>> highlight;
  std::optional<std::optional<Color>> shading;
  std::optional<VerticalPosition> position;
  // The size, weight and slant of complex-script text (Arabic, Hebrew …) and
  // of a right-to-left run, which word processors take from these.
  std::optional<double> complexPoints;
  std::optional<bool> complexBold, complexItalic, rightToLeft;

  void over(const RunLook& top) {
    if (top.complexPoints) complexPoints = top.complexPoints;
    if (top.complexBold) complexBold = top.complexBold;
    if (top.complexItalic) complexItalic = top.complexItalic;
    if (top.rightToLeft) rightToLeft = top.rightToLeft;
    if (top.font) font = top.font;
    if (top.points) points = top.points;
    if (top.bold) bold = top.bold;
    if (top.italic) italic = top.italic;
    if (top.underline) underline = top.underline;
    if (top.strike) strike = top.strike;
    if (top.capitals) capitals = top.capitals;
    if (top.smallCapitals) smallCapitals = top.smallCapitals;
    if (top.hidden) hidden = top.hidden;
    if (top.color) color = top.color;
    if (top.highlight) highlight = top.highlight;
    if (top.shading) shading = top.shading;
    if (top.position) position = top.position;
  }

  void applyTo(RunStyle& style) const {
    if (font) style.font = *font;
    if (points) style.points = *points;
    if (bold) style.bold = *bold;
    if (italic) style.italic = *italic;
    if (underline) style.underline = *underline;
    if (strike) style.strike = *strike;
    if (capitals) style.capitals = *capitals;
    if (smallCapitals) style.smallCapitals = *smallCapitals;
    if (color) style.color = *color;
    if (shading) style.background = *shading;
    if (highlight && *highlight) style.background = *highlight;
    if (position) style.position = *position;
  }
};

struct ParagraphLook {
  std::optional<Alignment> alignment;
  std::optional<bool> rightToLeft;
  std::optional<double> leftIndent, rightIndent, firstLineIndent;
  std::optional<double> spaceBefore, spaceAfter;
  std::optional<double> lineMultiple, linePoints;
  std::optional<bool> lineExact;
  std::optional<int> outlineLevel;
  std::optional<int> numId, level;
  std::optional<bool> pageBreakBefore;
  // Between two paragraphs of the same style, neither's spacing.
  std::optional<bool> contextualSpacing;
  // Top, bottom, left, right, between, each as "w:pBdr" last gives it.
  std::array<std::optional<Border>, 5> borders;
  // Tab stops set and cleared, in the order the style chain gives them:
  // a paragraph may clear a stop its style sets.
  struct TabEdit {
    TabStop stop;
    bool clear = false;
  };
  std::vector<TabEdit> tabs;

  void over(const ParagraphLook& top) {
    for (const auto& edit : top.tabs) {
      if (tabs.size() < 2 * kMaxTabStops) tabs.push_back(edit);
    }
    if (top.alignment) alignment = top.alignment;
    if (top.rightToLeft) rightToLeft = top.rightToLeft;
    if (top.leftIndent) leftIndent = top.leftIndent;
    if (top.rightIndent) rightIndent = top.rightIndent;
    if (top.firstLineIndent) firstLineIndent = top.firstLineIndent;
    if (top.spaceBefore) spaceBefore = top.spaceBefore;
    if (top.spaceAfter) spaceAfter = top.spaceAfter;
    if (top.lineMultiple || top.linePoints) {
      lineMultiple = top.lineMultiple;
      linePoints = top.linePoints;
      lineExact = top.lineExact;
    }
    if (top.outlineLevel) outlineLevel = top.outlineLevel;
    if (top.numId) numId = top.numId;
    if (top.level) level = top.level;
    if (top.pageBreakBefore) pageBreakBefore = top.pageBreakBefore;
    if (top.contextualSpacing) contextualSpacing = top.contextualSpacing;
    for (std::size_t side = 0; side < borders.size(); ++side) {
      if (top.borders[side]) borders[side] = top.borders[side];
    }
  }

  void applyTo(ParagraphStyle& style) const {
    if (alignment) style.alignment = *alignment;
    if (rightToLeft) style.rightToLeft = *rightToLeft;
    if (leftIndent) style.leftIndent = *leftIndent;
    if (rightIndent) style.rightIndent = *rightIndent;
    if (firstLineIndent) style.firstLineIndent = *firstLineIndent;
    if (spaceBefore) style.spaceBefore = *spaceBefore;
    if (spaceAfter) style.spaceAfter = *spaceAfter;
    if (lineMultiple || linePoints) {
      style.lineMultiple = lineMultiple.value_or(0);
      style.linePoints = linePoints.value_or(0);
      style.lineExact = lineExact.value_or(false);
    }
    if (outlineLevel) style.outlineLevel = *outlineLevel;
    Border* sides[] = {&style.borders.top, &style.borders.bottom, &style.borders.left, &style.borders.right,
                       &style.borders.between};
    for (std::size_t side = 0; side < borders.size(); ++side) {
      if (borders[side]) *sides[side] = *borders[side];
    }
    for (const auto& edit : tabs) {
      if (edit.clear) {
        clearTabStop(style.tabs, edit.stop.position);
      } else {
        setTabStop(style.tabs, edit.stop);
      }
    }
  }
};

// The theme's fonts, which styles name as "majorHAnsi", "minorEastAsia", …
struct ThemeFonts {
  std::string majorLatin, minorLatin, majorEastAsia, minorEastAsia, majorBidi, minorBidi;

  const std::string* find(std::string_view name) const {
    const bool major = name.substr(0, 5) == "major";
    if (!major && name.substr(0, 5) != "minor") return nullptr;
    const std::string_view script = name.substr(5);
    if (script == "HAnsi" || script == "Ascii") return major ? &majorLatin : &minorLatin;
    if (script == "EastAsia") return major ? &majorEastAsia : &minorEastAsia;
    if (script == "Bidi") return major ? &majorBidi : &minorBidi;
    return nullptr;
  }
};

class ThemeReader : public XmlWalker {
 public:
  ThemeReader(Budget& budget, ThemeFonts& fonts) : XmlWalker(budget), fonts_(fonts) {}

 protected:
  bool onStart(const std::string& name, const Attributes& attributes) override {
    const std::string_view up = parent();
    if (up != "a:majorFont" && up != "a:minorFont") return true;
    const bool major = up == "a:majorFont";
    std::string* into = nullptr;
    if (name == "a:latin") into = major ? &fonts_.majorLatin : &fonts_.minorLatin;
    if (name == "a:ea") into = major ? &fonts_.majorEastAsia : &fonts_.minorEastAsia;
    if (name == "a:cs") into = major ? &fonts_.majorBidi : &fonts_.minorBidi;
    const auto typeface = attribute(attributes, "typeface");
    if (into && typeface && typeface->size() < 256) *into = cleanName(*typeface);
    return true;
  }
  bool onEnd(const std::string&) override { return true; }

 private:
  ThemeFonts& fonts_;
};

// What settings.xml says of the whole document's looks.
struct DocumentSettings {
  // Space after a paragraph and before the next are added; otherwise the
  // larger of the two is the gap between them, as word processors lay out
  // a file that does not ask for the sum.
  bool addsParagraphSpacing = false;
  std::string footnoteFormat = "decimal";
  std::string endnoteFormat = "lowerRoman";
  bool evenAndOddHeaders = false;  // even pages have headers and footers of their own
};

class SettingsReader : public XmlWalker {
 public:
  SettingsReader(Budget& budget, DocumentSettings& settings) : XmlWalker(budget), settings_(settings) {}

 protected:
  bool onStart(const std::string& name, const Attributes& attributes) override {
    const std::string_view up = parent();
    if (name == "w:doNotUseHTMLParagraphAutoSpacing" && up == "w:compat") {
      settings_.addsParagraphSpacing = onOff(attributes);
    } else if (name == "w:evenAndOddHeaders" && up == "w:settings") {
      settings_.evenAndOddHeaders = onOff(attributes);
    } else if (name == "w:numFmt" && (up == "w:footnotePr" || up == "w:endnotePr")) {
      const auto format = attribute(attributes, "w:val");
      if (format && !format->empty() && format->size() < 64) {
        (up == "w:endnotePr" ? settings_.endnoteFormat : settings_.footnoteFormat) = std::string(*format);
      }
    }
    return true;
  }
  bool onEnd(const std::string&) override { return true; }

 private:
  DocumentSettings& settings_;
};

// Reads one child of a "w:rPr" into the look; false when it is no run property.
bool readRunProperty(const std::string& name, const Attributes& attributes, RunLook& look,
                     const ThemeFonts* theme = nullptr) {
  if (name == "w:b") {
    look.bold = onOff(attributes);
  } else if (name == "w:i") {
    look.italic = onOff(attributes);
  } else if (name == "w:u") {
    look.underline = onOff(attributes);
  } else if (name == "w:strike" || name == "w:dstrike") {
    look.strike = onOff(attributes);
  } else if (name == "w:caps") {
    look.capitals = onOff(attributes);
  } else if (name == "w:smallCaps") {
    look.smallCapitals = onOff(attributes);
  } else if (name == "w:vanish") {
    look.hidden = onOff(attributes);
  } else if (name == "w:sz" || name == "w:szCs") {
    if (const auto half = integer(attribute(attributes, "w:val"), 0, 3276); half && *half > 0) {
      (name == "w:sz" ? look.points : look.complexPoints) = double(*half) / 2;
    }
  } else if (name == "w:bCs") {
    look.complexBold = onOff(attributes);
  } else if (name == "w:iCs") {
    look.complexItalic = onOff(attributes);
  } else if (name == "w:rtl") {
    look.rightToLeft = onOff(attributes);
  } else if (name == "w:rFonts") {
    // A theme's font wins over the one named beside it, as word processors
    // read them.
    for (const char* which : {"w:asciiTheme", "w:hAnsiTheme", "w:eastAsiaTheme", "w:cstheme"}) {
      const auto token = attribute(attributes, which);
      const std::string* font = theme && token ? theme->find(*token) : nullptr;
      if (font && !font->empty()) {
        look.font = *font;
        return true;
      }
    }
    for (const char* which : {"w:ascii", "w:hAnsi", "w:eastAsia", "w:cs"}) {
      if (const auto font = attribute(attributes, which); font && !font->empty() && font->size() < 256) {
        look.font = cleanName(*font);
        break;
      }
    }
  } else if (name == "w:color") {
    const auto value = attribute(attributes, "w:val");
    if (value && *value == "auto") {
      look.color = std::optional<Color>();
    } else if (const auto color = hexColor(value)) {
      look.color = color;
    }
  } else if (name == "w:highlight") {
    const auto value = attribute(attributes, "w:val");
    if (value) look.highlight = highlightColor(*value);
  } else if (name == "w:shd") {
    const auto fill = attribute(attributes, "w:fill");
    if (fill && *fill == "auto") {
      look.shading = std::optional<Color>();
    } else if (const auto color = hexColor(fill)) {
      look.shading = color;
    }
  } else if (name == "w:vertAlign") {
    const auto value = attribute(attributes, "w:val");
    if (value == "superscript") {
      look.position = VerticalPosition::superscript;
    } else if (value == "subscript") {
      look.position = VerticalPosition::subscript;
    } else {
      look.position = VerticalPosition::baseline;
    }
  } else {
    return false;
  }
  return true;
}

// Reads one child of a "w:pPr" into the look; false when it is none of these.
bool readParagraphProperty(const std::string& name, const Attributes& attributes, ParagraphLook& look) {
  if (name == "w:jc") {
    const auto value = attribute(attributes, "w:val").value_or("");
    if (value == "left" || value == "start") {
      look.alignment = Alignment::left;
    } else if (value == "center") {
      look.alignment = Alignment::center;
    } else if (value == "right" || value == "end") {
      look.alignment = Alignment::right;
    } else if (value == "both" || value == "distribute" || value == "justify") {
      look.alignment = Alignment::justify;
    }
  } else if (name == "w:bidi") {
    look.rightToLeft = onOff(attributes);
  } else if (name == "w:ind") {
    if (auto v = twips(attribute(attributes, "w:start")); v) look.leftIndent = v;
    if (auto v = twips(attribute(attributes, "w:left")); v) look.leftIndent = v;
    if (auto v = twips(attribute(attributes, "w:end")); v) look.rightIndent = v;
    if (auto v = twips(attribute(attributes, "w:right")); v) look.rightIndent = v;
    if (auto v = twips(attribute(attributes, "w:firstLine")); v) look.firstLineIndent = v;
    if (auto v = twips(attribute(attributes, "w:hanging")); v) look.firstLineIndent = -*v;
  } else if (name == "w:spacing") {
    if (auto v = twips(attribute(attributes, "w:before")); v) look.spaceBefore = std::max(0.0, *v);
    if (auto v = twips(attribute(attributes, "w:after")); v) look.spaceAfter = std::max(0.0, *v);
    if (const auto line = integer(attribute(attributes, "w:line"), 0, 31680); line && *line > 0) {
      const auto rule = attribute(attributes, "w:lineRule").value_or("auto");
      look.lineMultiple.reset();
      look.linePoints.reset();
      look.lineExact = false;
      if (rule == "exact" || rule == "exactly") {
        look.linePoints = double(*line) / 20;
        look.lineExact = true;
      } else if (rule == "atLeast") {
        look.linePoints = double(*line) / 20;
      } else {
        look.lineMultiple = double(*line) / 240;
      }
    }
  } else if (name == "w:outlineLvl") {
    if (const auto level = integer(attribute(attributes, "w:val"), 0, 9)) {
      look.outlineLevel = *level >= 9 ? -1 : int(*level);
    }
  } else if (name == "w:pageBreakBefore") {
    look.pageBreakBefore = onOff(attributes);
  } else if (name == "w:contextualSpacing") {
    look.contextualSpacing = onOff(attributes);
  } else if (name == "w:top" || name == "w:bottom" || name == "w:left" || name == "w:start" || name == "w:right" ||
             name == "w:end" || name == "w:between") {
    // A child of "w:pBdr".
    const std::size_t side = name == "w:top"                       ? 0
                             : name == "w:bottom"                  ? 1
                             : name == "w:left" || name == "w:start" ? 2
                             : name == "w:between"                 ? 4
                                                                   : 3;
    Border border = readBorder(attributes);
    // Points between the rule and the text, at most a few lines' worth.
    border.space = border.points > 0 ? double(integer(attribute(attributes, "w:space"), 0, 31).value_or(0)) : 0;
    look.borders[side] = border;
  } else if (name == "w:tab") {
    // A child of "w:tabs". A bar tab draws a line and stops no text.
    const auto position = twips(attribute(attributes, "w:pos"));
    const auto kind = attribute(attributes, "w:val").value_or("left");
    if (!position || kind == "bar" || look.tabs.size() >= 2 * kMaxTabStops) return true;
    ParagraphLook::TabEdit edit;
    edit.stop.position = std::max(0.0, *position);
    edit.clear = kind == "clear";
    edit.stop.alignment = kind == "center"                  ? TabAlignment::center
                          : kind == "right" || kind == "end" ? TabAlignment::right
                          : kind == "decimal"                ? TabAlignment::decimal
                                                             : TabAlignment::left;
    const auto leader = attribute(attributes, "w:leader").value_or("none");
    edit.stop.leader = leader == "dot" || leader == "middleDot" ? TabLeader::dot
                       : leader == "hyphen"                     ? TabLeader::hyphen
                       : leader == "underscore" || leader == "heavy" ? TabLeader::underline
                                                                     : TabLeader::none;
    look.tabs.push_back(edit);
  } else if (name == "w:ilvl") {
    if (const auto level = integer(attribute(attributes, "w:val"), 0, 1000)) look.level = int(*level);
  } else if (name == "w:numId") {
    if (const auto id = integer(attribute(attributes, "w:val"), 0, 1 << 30)) look.numId = int(*id);
  } else {
    return false;
  }
  return true;
}


// ---- styles.xml --------------------------------------------------------------

struct StyleDefinition {
  bool paragraph = true;  // else a character style (table styles keep only borders)
  std::string basedOn;
  std::string name;  // lower-cased
  ParagraphLook paragraphLook;
  RunLook runLook;
  Borders tableBorders;
  Margins cellMargins;
};

// The look word processors give their built-in headings when a file names
// one without defining it.
std::optional<std::pair<ParagraphLook, RunLook>> builtInHeading(std::string_view id) {
  std::string lower = std::string(id);
  for (auto& c : lower) c = char(g_ascii_tolower(c));
  int level = -1;
  if (lower == "title") {
    level = 0;
  } else if (lower.size() == 8 && lower.substr(0, 7) == "heading" && lower[7] >= '1' && lower[7] <= '9') {
    level = lower[7] - '1';
  } else {
    return std::nullopt;
  }
  ParagraphLook paragraph;
  RunLook run;
  static const double sizes[] = {16, 13, 12, 11, 11, 11, 11, 11, 11};
  paragraph.spaceBefore = level == 0 ? 12.0 : 2.0;
  paragraph.spaceAfter = 0.0;
  if (lower == "title") {
    run.points = 28;
  } else {
    paragraph.outlineLevel = level;
    run.points = sizes[level];
    run.bold = level < 3;
    run.italic = level >= 3;
    run.color = Color{0x2f, 0x54, 0x96};
  }
  return std::make_pair(paragraph, run);
}

// A style's chain applied from its root, worked out once a style.
struct StyleChainLook {
  ParagraphLook paragraph;
  RunLook run;
  Borders tableBorders;
  Margins cellMargins;
};

class Styles {
 public:
  ParagraphLook defaultParagraph;
  RunLook defaultRun;
  std::unordered_map<std::string, StyleDefinition> styles;
  std::string defaultParagraphStyle;

  // Everything a style's chain gives, applied from its root: a chain longer
  // than the bound or closing on itself is cut there. Not the document's
  // defaults, which lie under it, nor a table style's, which lies between
  // them and a paragraph style's.
  StyleChainLook chainLook(const std::string& id, std::size_t maxChain) const {
    StyleChainLook look;
    for (const StyleDefinition* style : chain(id, maxChain)) {
      look.paragraph.over(style->paragraphLook);
      look.run.over(style->runLook);
      look.tableBorders.over(style->tableBorders);
      look.cellMargins.over(style->cellMargins);
    }
    return look;
  }

 private:
  std::vector<const StyleDefinition*> chain(const std::string& id, std::size_t maxChain) const {
    std::vector<const StyleDefinition*> found;
    std::set<std::string> seen;
    std::string at = id;
    while (!at.empty() && found.size() < maxChain && seen.insert(at).second) {
      const auto it = styles.find(at);
      if (it == styles.end()) break;
      found.push_back(&it->second);
      at = it->second.basedOn;
    }
    std::reverse(found.begin(), found.end());
    return found;
  }
};

class StylesReader : public XmlWalker {
 public:
  StylesReader(Budget& budget, Styles& styles, const ThemeFonts& theme)
      : XmlWalker(budget), styles_(styles), theme_(theme) {}

 protected:
  bool onStart(const std::string& name, const Attributes& attributes) override {
    const std::string_view up = parent();
    if (name == "w:style" && up == "w:styles") {
      current_ = StyleDefinition{};
      const auto type = attribute(attributes, "w:type").value_or("paragraph");
      current_->paragraph = type != "character";
      currentId_ = std::string(attribute(attributes, "w:styleId").value_or(""));
      if (type == "paragraph" && onOff(attributes) && attribute(attributes, "w:default")) {
        defaultId_ = currentId_;
      }
      return true;
    }
    if (current_ && up == "w:style") {
      if (name == "w:basedOn") current_->basedOn = attribute(attributes, "w:val").value_or("");
      if (name == "w:name") {
        std::string lower(attribute(attributes, "w:val").value_or("").substr(0, 64));
        for (auto& c : lower) c = char(g_ascii_tolower(c));
        current_->name = lower;
      }
      return true;
    }
    if (current_ && ((up == "w:pPr" && parent(2) == "w:style") ||
                     ((up == "w:numPr" || up == "w:tabs" || up == "w:pBdr") && parent(2) == "w:pPr" && parent(3) == "w:style"))) {
      (void)readParagraphProperty(name, attributes, current_->paragraphLook);
    } else if (current_ && up == "w:rPr" && parent(2) == "w:style") {
      (void)readRunProperty(name, attributes, current_->runLook, &theme_);
    } else if (current_ && up == "w:tblBorders" && parent(2) == "w:tblPr" && parent(3) == "w:style") {
      (void)current_->tableBorders.read(name, attributes);
    } else if (current_ && up == "w:tblCellMar" && parent(2) == "w:tblPr" && parent(3) == "w:style") {
      (void)current_->cellMargins.read(name, attributes);
    } else if ((up == "w:pPr" && parent(2) == "w:pPrDefault") ||
               ((up == "w:tabs" || up == "w:pBdr") && parent(2) == "w:pPr" && parent(3) == "w:pPrDefault")) {
      (void)readParagraphProperty(name, attributes, styles_.defaultParagraph);
    } else if (up == "w:rPr" && parent(2) == "w:rPrDefault") {
      (void)readRunProperty(name, attributes, styles_.defaultRun, &theme_);
    }
    return true;
  }

  bool onEnd(const std::string& name) override {
    if (name == "w:style" && current_) {
      // A heading style that gives no outline level is still a heading.
      if (!current_->paragraphLook.outlineLevel && current_->name.size() == 9 &&
          current_->name.substr(0, 8) == "heading " && current_->name[8] >= '1' && current_->name[8] <= '9') {
        current_->paragraphLook.outlineLevel = current_->name[8] - '1';
      }
      if (!currentId_.empty() && budget_.piece()) styles_.styles[currentId_] = std::move(*current_);
      current_.reset();
      if (!budget_.ok()) return false;
    }
    if (name == "w:styles") styles_.defaultParagraphStyle = defaultId_;
    return true;
  }

 private:
  Styles& styles_;
  const ThemeFonts& theme_;
  std::optional<StyleDefinition> current_;
  std::string currentId_;
  std::string defaultId_;
};

// ---- numbering.xml -----------------------------------------------------------

struct ListLevel {
  int start = 1;
  int restartAfter = -1;  // w:lvlRestart: -1 after any level above, 0 never, n after the levels above the n-th
  std::string format = "decimal";
  std::string text;  // "%1.", or the bullet
  bool textSet = false;
  LabelGap gap = LabelGap::tab;  // w:suff
  bool atEnd = false;             // w:lvlJc right (or end)
  ParagraphLook paragraphLook;
  RunLook runLook;
};

struct AbstractList {
  std::map<int, ListLevel> levels;
  std::string styleLink;  // a list style whose list gives the levels
};

struct ListInstance {
  std::string abstractId;
  std::map<int, int> startOverrides;
  std::map<int, ListLevel> levelOverrides;
};

struct Numbering {
  std::unordered_map<std::string, AbstractList> abstracts;
  std::unordered_map<int, ListInstance> instances;

  const ListLevel* level(int numId, int level) const {
    const auto instance = instances.find(numId);
    if (instance == instances.end()) return nullptr;
    if (const auto over = instance->second.levelOverrides.find(level); over != instance->second.levelOverrides.end()) {
      return &over->second;
    }
    const auto abstract = abstracts.find(instance->second.abstractId);
    if (abstract == abstracts.end()) return nullptr;
    const auto found = abstract->second.levels.find(level);
    return found == abstract->second.levels.end() ? nullptr : &found->second;
  }
};

class NumberingReader : public XmlWalker {
 public:
  NumberingReader(Budget& budget, Numbering& numbering) : XmlWalker(budget), numbering_(numbering) {}

 protected:
  bool onStart(const std::string& name, const Attributes& attributes) override {
    const std::string_view up = parent();
    const std::size_t maxLevels = budget_.limits().listLevels;
    if (name == "w:abstractNum" && up == "w:numbering") {
      if (!budget_.piece()) return false;
      abstract_ = &numbering_.abstracts[std::string(attribute(attributes, "w:abstractNumId").value_or(""))];
      abstract_->levels.clear();
    } else if (name == "w:num" && up == "w:numbering") {
      if (!budget_.piece()) return false;
      instance_ = nullptr;
      if (const auto id = integer(attribute(attributes, "w:numId"), 0, 1 << 30)) {
        instance_ = &numbering_.instances[int(*id)];
        *instance_ = {};
      }
    } else if (name == "w:numStyleLink" && up == "w:abstractNum" && abstract_) {
      abstract_->styleLink = std::string(attribute(attributes, "w:val").value_or("").substr(0, 256));
    } else if (name == "w:abstractNumId" && up == "w:num" && instance_) {
      instance_->abstractId = std::string(attribute(attributes, "w:val").value_or(""));
    } else if (name == "w:lvlOverride" && up == "w:num" && instance_) {
      overrideLevel_ = int(integer(attribute(attributes, "w:ilvl"), 0, 1000).value_or(0));
    } else if (name == "w:startOverride" && up == "w:lvlOverride" && instance_) {
      if (std::size_t(overrideLevel_) < maxLevels) {
        instance_->startOverrides[overrideLevel_] =
            int(integer(attribute(attributes, "w:val"), 0, 32767).value_or(1));
      }
    } else if (name == "w:lvl" && (up == "w:abstractNum" || up == "w:lvlOverride")) {
      level_ = nullptr;
      const int index = int(integer(attribute(attributes, "w:ilvl"), 0, 1000).value_or(0));
      if (std::size_t(index) < maxLevels) {
        if (up == "w:abstractNum" && abstract_) {
          level_ = &abstract_->levels[index];
        } else if (up == "w:lvlOverride" && instance_) {
          level_ = &instance_->levelOverrides[index];
        }
        if (level_) *level_ = {};
      }
    } else if (level_ && up == "w:lvl") {
      const auto value = attribute(attributes, "w:val");
      if (name == "w:start") {
        level_->start = int(integer(value, 0, 32767).value_or(1));
      } else if (name == "w:lvlRestart") {
        level_->restartAfter = int(integer(value, 0, 1000).value_or(-1));
      } else if (name == "w:numFmt") {
        level_->format = std::string(value.value_or("decimal").substr(0, 32));
      } else if (name == "w:lvlJc") {
        const auto alignment = value.value_or("left");
        level_->atEnd = alignment == "right" || alignment == "end";
      } else if (name == "w:suff") {
        const auto gap = value.value_or("tab");
        level_->gap = gap == "space" ? LabelGap::space : gap == "nothing" ? LabelGap::none : LabelGap::tab;
      } else if (name == "w:lvlText") {
        level_->text = makeValidUtf8(value.value_or("").substr(0, 64));
        level_->textSet = true;
      }
    } else if (level_ && (up == "w:pPr" || up == "w:tabs") && parent(up == "w:pPr" ? 2 : 3) == "w:lvl") {
      (void)readParagraphProperty(name, attributes, level_->paragraphLook);
    } else if (level_ && up == "w:rPr" && parent(2) == "w:lvl") {
      (void)readRunProperty(name, attributes, level_->runLook);
    }
    return true;
  }

  bool onEnd(const std::string& name) override {
    if (name == "w:lvl") level_ = nullptr;
    if (name == "w:abstractNum") abstract_ = nullptr, level_ = nullptr;
    if (name == "w:num") instance_ = nullptr, level_ = nullptr;
    return true;
  }

 private:
  Numbering& numbering_;
  AbstractList* abstract_ = nullptr;
  ListInstance* instance_ = nullptr;
  ListLevel* level_ = nullptr;
  int overrideLevel_ = 0;
};

// Symbol fonts put their bullets in the private use area, or at the codes
// of letters: show the characters they draw (symbol_fonts.h), a plain
// bullet for one not known. Without a symbol font named, a bullet in the
// private use area is taken as Wingdings', the font most lists use.
std::string bulletText(const std::string& text, std::string_view font = {}) {
  if (text.empty()) return "\u2022";
  const gunichar first = g_utf8_get_char_validated(text.c_str(), gssize(text.size()));
  const bool privateUse = first >= 0xF000 && first <= 0xF0FF;
  if (privateUse || (isSymbolFont(font) && first <= 0xFF)) {
    std::string shown = symbolFontCharacter(first, isSymbolFont(font) ? font : std::string_view("Wingdings"));
    return shown.empty() ? "\u2022" : shown;
  }
  return text;
}

// A character of a symbol font as the character it shows: symbol fonts
// use the private use area (U+F0xx) or plain ASCII codes for their own
// glyphs, which no other font has.
std::string symbolText(gunichar c, std::string_view font) {
  if (isSymbolFont(font) || (c >= 0xF000 && c <= 0xF0FF)) {
    // Picture fonts: their pictures as the characters they look like, any
    // other as a plain bullet rather than a letter it is not.
    std::string shown = symbolFontCharacter(c, isSymbolFont(font) ? font : std::string_view("Wingdings"));
    if (!shown.empty()) return shown;
    if (c >= 0xF000 && c <= 0xF0FF) c -= 0xF000;
    if (font.find("ingdings") != std::string_view::npos || font.find("ebdings") != std::string_view::npos || c >= 0x80) {
      return "\u2022";
    }
  }
  if (!g_unichar_validate(c) || c < 0x20) return {};
  std::string text;
  appendUtf8(text, c);
  return text;
}

// ---- The package -------------------------------------------------------------

struct Relationship {
  std::string target;  // a part's name in the zip, or the address as written when external
  std::string type;    // the last piece of the type's address: "image", "hyperlink", …
  bool external = false;
};
using Relationships = std::unordered_map<std::string, Relationship>;

// The part a relationship from `source` names, as a zip entry name.
std::string resolvePart(const std::string& source, std::string_view target) {
  std::vector<std::string> pieces;
  if (target.empty() || target.front() != '/') {
    std::string_view folder(source);
    const auto slash = folder.rfind('/');
    folder = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
    std::size_t at = 0;
    while (at < folder.size()) {
      const auto next = folder.find('/', at);
      const auto piece = folder.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
      if (!piece.empty()) pieces.emplace_back(piece);
      if (next == std::string_view::npos) break;
      at = next + 1;
    }
  }
  std::size_t at = 0;
  while (at <= target.size()) {
    const auto next = target.find('/', at);
    const auto piece = target.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    if (piece == "..") {
      if (!pieces.empty()) pieces.pop_back();
    } else if (!piece.empty() && piece != ".") {
      pieces.emplace_back(piece);
    }
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  std::string out;
  for (const auto& piece : pieces) {
    if (!out.empty()) out += '/';
    out += piece;
  }
  return out;
}

class RelationshipsReader : public XmlWalker {
 public:
  RelationshipsReader(Budget& budget, const std::string& source, Relationships& out)
      : XmlWalker(budget), source_(source), out_(out) {}

 protected:
  bool onStart(const std::string& name, const Attributes& attributes) override {
    if (name != "pr:Relationship" && name != "Relationship") return true;
    const auto id = attribute(attributes, "Id");
    const auto target = attribute(attributes, "Target");
    if (!id || !target || target->size() > 4096) return true;
    if (!budget_.piece()) return false;
    Relationship relationship;
    const std::string_view type = attribute(attributes, "Type").value_or("");
    const auto slash = type.rfind('/');
    relationship.type = std::string(slash == std::string_view::npos ? type : type.substr(slash + 1));
    relationship.external = attribute(attributes, "TargetMode") == "External";
    relationship.target =
        relationship.external ? makeValidUtf8(*target) : resolvePart(source_, makeValidUtf8(*target));
    out_[std::string(*id)] = std::move(relationship);
    return true;
  }
  bool onEnd(const std::string&) override { return true; }

 private:
  const std::string& source_;
  Relationships& out_;
};

struct Package {
  std::unordered_map<std::string, std::string> parts;  // entry name → bytes
  std::unordered_map<std::string, Relationships> relationships;  // by source part
  ThemeFonts theme;
  Styles styles;
  Numbering numbering;
  DocumentSettings settings;
  // Pictures kept once however often they are shown.
  std::unordered_map<std::string, std::shared_ptr<const std::string>> shared;
  // The chains of the styles used so far, each walked once whatever names
  // it (only styles the file defines, so these hold no more than the styles
  // do). A paragraph's look is put together from its style's and its
  // table's style's, never kept for the pair: pairs grow as paragraphs do.
  std::unordered_map<std::string, StyleChainLook> chainLooks;
  // Charts and diagrams read once however often they are shown, by part.
  std::unordered_map<std::string, std::optional<ChartData>> charts;
  std::unordered_map<std::string, std::string> diagramLines;

  const std::string* part(const std::string& name) const {
    const auto it = parts.find(name);
    return it == parts.end() ? nullptr : &it->second;
  }
  const Relationship* relationship(const std::string& source, std::string_view id) const {
    const auto all = relationships.find(source);
    if (all == relationships.end()) return nullptr;
    const auto it = all->second.find(std::string(id));
    return it == all->second.end() ? nullptr : &it->second;
  }
};

// ---- A story: the body, a header or footer, the notes ----------------------

struct NoteReference {
  std::string id;
  bool endnote = false;
};

// Parses the block content of one part (document, header, footer, notes)
// into blocks, with the package's styles, numbering, relationships and media.
class StoryReader : public XmlWalker {
 public:
  // What the story is: decides which root the blocks are collected under.
  enum class Kind { body, headerFooter, notes };

  StoryReader(Budget& budget, Package& package, std::string part, Kind kind)
      : XmlWalker(budget), package_(package), part_(std::move(part)), kind_(kind) {
    frames_.emplace_back();
  }

  // The body's blocks, or the header's, footer's.
  std::vector<Block> takeBlocks() {
    settleJoined();
    return std::move(frames_.front());
  }
  bool sawBody() const { return sawBody_; }
  // Whether the story holds tracked changes (shown accepted).
  bool sawChanges() const { return sawChanges_; }
  // Notes (a notes part), by id, in the file's order.
  std::vector<std::pair<std::string, std::vector<Block>>>& notes() { return notes_; }
  // The note references of the body, in order, and the default header and
  // footer relationship ids of its first section that names them.
  std::vector<NoteReference> references;
  // The headers and footers by kind ("default", "first", "even"): the first
  // section's, or a later one's where the first names none of that kind.
  std::map<std::string, std::string> headerIds, footerIds;
  bool titlePage = false;  // the first section gives its first page its own
  double pageWidth = 0, marginLeft = 0, marginRight = 0;  // points
  // Called for a note reference: the number to show.
  std::function<std::string(const NoteReference&)> noteNumber;

 protected:
  // What an open element started, closed when it ends.
  enum class Opened {
    none,
    skip,
    paragraph,
    run,
    hyperlink,
    table,
    row,
    cell,
    textBox,
    drawing,
    vml,
    note,
    text,
    formula,
  };

  struct ParagraphState {
    Paragraph paragraph;
    ParagraphLook direct;
    std::string styleId;
    bool resolved = false;
    RunLook baseRun;  // the paragraph style's run look
    std::vector<Block> after;  // text boxes, shown after this one
    bool markDeleted = false;  // a tracked change deleted its mark: it joins the next
    bool breakBefore = false, breakAfter = false;
    bool contextualSpacing = false;
    // A display formula sits on a line of its own, centred unless it says
    // otherwise, whatever the paragraph's alignment.
    std::optional<Alignment> formulaAlignment;
    bool besideFormula = false;  // it holds more than formulas
  };

  // The paragraph last ended, while the next one in the same place may
  // share its spacing: its frame's depth, its index there, its style.
  struct EndedParagraph {
    std::size_t frame = 0, index = 0;
    std::string styleId;
    bool contextualSpacing = false;
  };

  struct RunState {
    RunLook direct;
    std::string styleId;
    std::optional<RunStyle> style;  // once resolved
    // Its look for complex-script text, and whether all its text is such
    // (a right-to-left run), once resolved.
    std::optional<RunStyle> complexStyle;
    bool rightToLeft = false;
    bool hidden = false;
  };

  bool onStart(const std::string& name, const Attributes& attributes) override {
    Opened opened = Opened::none;
    const bool ok = start(name, attributes, opened);
    opened_.push_back(opened);
    return ok && budget_.ok();
  }

  bool onEnd(const std::string& name) override {
    const Opened opened = opened_.empty() ? Opened::none : opened_.back();
    if (!opened_.empty()) opened_.pop_back();
    const bool ok = finish(name, opened);
    return ok && budget_.ok();
  }

  bool onText(std::string_view text) override {
    if (skipping()) return true;
    if (math_) return math_->text(text);
    // A field's instruction is never shown, but read for its link.
    if (parent() == "w:instrText") {
      if (!fields_.empty() && fields_.back().instruction.size() + text.size() < 8192) {
        fields_.back().instruction += text;
      }
      return true;
    }
    if (!inText_ || parent() != "w:t") return true;
    return add(text);
  }

 private:
  bool skipping() const { return skipping_ > 0; }

  bool start(const std::string& name, const Attributes& attributes, Opened& opened) {
    if (skipping()) {
      opened = Opened::skip;
      ++skipping_;
      return true;
    }
    const std::string_view up = parent();
    if (math_) return math_->start(name, attributes);
    if (name == "w:body") sawBody_ = true;

    if (trackedChange(name, up)) {
      opened = Opened::skip;
      ++skipping_;
      return true;
    }
    if (name == "mc:AlternateContent") {
      alternates_.push_back(false);
      return true;
    }
    if (name == "mc:Choice" || name == "mc:Fallback") {
      // One alternative a time: the first choice this reader reads, else the fallback.
      const bool taken = !alternates_.empty() && alternates_.back();
      const bool reads = name == "mc:Fallback" ||
                         readsChoice(attribute(attributes, "Requires").value_or(""),
                                     [this](std::string_view prefix) { return namespaceOf(prefix); });
      if (taken || !reads) {
        opened = Opened::skip;
        ++skipping_;
        return true;
      }
      if (!alternates_.empty()) alternates_.back() = true;
      return true;
    }
    // What is never shown: deleted text, field codes.
    if (name == "w:del" || name == "w:moveFrom" || name == "w:delText" ||
        name == "w:delInstrText") {
      opened = Opened::skip;
      ++skipping_;
      return true;
    }
    if (name == "m:oMathPara") {
      if (!paragraphs_.empty()) paragraphs_.back().formulaAlignment = Alignment::center;
      displayFormulas_ = 0;
      inDisplay_ = true;
      return true;
    }
    if (name == "m:jc" && up == "m:oMathParaPr" && !paragraphs_.empty()) {
      const auto value = attribute(attributes, "m:val").value_or("centerGroup");
      paragraphs_.back().formulaAlignment = value == "left"    ? Alignment::left
                                            : value == "right" ? Alignment::right
                                                               : Alignment::center;
      return true;
    }
    if (name == "m:oMath") {
      math_ = std::make_unique<MathReader>(budget_);
      opened = Opened::formula;
      return math_->start(name, attributes);
    }

    // Properties of what is open.
    if (up == "w:pPr" && parent(2) == "w:p" && !paragraphs_.empty()) {
      if (name == "w:pStyle") {
        paragraphs_.back().styleId = std::string(attribute(attributes, "w:val").value_or("").substr(0, 256));
      } else {
        (void)readParagraphProperty(name, attributes, paragraphs_.back().direct);
      }
      return true;
    }
    if ((up == "w:numPr" || up == "w:tabs" || up == "w:pBdr") && parent(2) == "w:pPr" && parent(3) == "w:p" && !paragraphs_.empty()) {
      (void)readParagraphProperty(name, attributes, paragraphs_.back().direct);
      return true;
    }
    if (name == "w:sectPr") sections_.open();
    if (up == "w:sectPr" && (name == "w:pgSz" || name == "w:pgMar")) {
      // The page's text column: the last section's, the one the body ends with.
      if (name == "w:pgSz") {
        if (auto width = twips(attribute(attributes, "w:w")); width && *width > 0) pageWidth = *width;
      } else {
        marginLeft = std::max(0.0, twips(attribute(attributes, "w:left")).value_or(marginLeft));
        marginRight = std::max(0.0, twips(attribute(attributes, "w:right")).value_or(marginRight));
      }
      sections_.read(name, attributes);
      return true;
    }
    if (up == "w:sectPr" && (name == "w:headerReference" || name == "w:footerReference")) {
      auto& ids = name == "w:headerReference" ? headerIds : footerIds;
      const std::string_view type = attribute(attributes, "w:type").value_or("default");
      if (type == "default" || type == "first" || type == "even") {
        ids.emplace(std::string(type), std::string(attribute(attributes, "r:id").value_or("")));
      }
      return true;
    }
    if (up == "w:sectPr" && name == "w:titlePg" && sections_.ended() == 0) {
      titlePage = onOff(attributes);
      return true;
    }
    if (up == "w:rPr" && parent(2) == "w:r" && !runs_.empty()) {
      if (name == "w:rStyle") {
        runs_.back().styleId = std::string(attribute(attributes, "w:val").value_or("").substr(0, 256));
      } else {
        (void)readRunProperty(name, attributes, runs_.back().direct, &package_.theme);
      }
      return true;
    }
    if (!tables_.empty() && readTableProperty(up, parent(2), name, attributes, tables_.back())) return true;
    if (!drawings_.empty()) {
      readDrawingProperty(name, attributes, drawings_.back());
      readShapeLook(name, attributes, up, parent(2), parent(3), drawings_.back());
      readDrawingContent(name, attributes, up);
    }

    // Structure.
    if (name == "w:p") {
      if (!budget_.piece()) return false;
      paragraphs_.emplace_back();
      paragraphs_.back().paragraph.bookmarks = std::exchange(bookmarks_, {});
      savedRuns_.push_back(std::move(runs_));
      runs_.clear();
      opened = Opened::paragraph;
    } else if (name == "w:r") {
      runs_.emplace_back();
      opened = Opened::run;
    } else if (name == "w:t" && (up == "w:r" || ((up == "mc:Choice" || up == "mc:Fallback") && !runs_.empty()))) {
      // A run's text, or the text of the alternative taken within a run.
      inText_ = true;
      opened = Opened::text;
    } else if (up == "w:r" && (name == "w:tab" || name == "w:ptab")) {
      return add("\t");
    } else if (up == "w:r" && (name == "w:br" || name == "w:cr")) {
      if (name == "w:br" && attribute(attributes, "w:type") == "page" && !paragraphs_.empty()) {
        ParagraphState& p = paragraphs_.back();
        (p.paragraph.content.empty() ? p.breakBefore : p.breakAfter) = true;
        return true;
      }
      return add("\n");
    } else if (up == "w:r" && name == "w:noBreakHyphen") {
      return add("\u2011");
    } else if (up == "w:r" && name == "w:sym") {
      const auto code = attribute(attributes, "w:char");
      if (!code || code->size() > 8) return true;
      const gint64 value = g_ascii_strtoll(std::string(*code).c_str(), nullptr, 16);
      return add(symbolText(gunichar(std::clamp<gint64>(value, 0, 0x10FFFF)), attribute(attributes, "w:font").value_or("")));
    } else if (name == "w:footnoteReference" || name == "w:endnoteReference") {
      return noteReference(NoteReference{std::string(attribute(attributes, "w:id").value_or("")),
                                         name == "w:endnoteReference"});
    } else if (name == "w:hyperlink") {
      std::string target;
      if (const auto id = attribute(attributes, "r:id")) {
        if (const auto* relationship = package_.relationship(part_, *id)) target = relationship->target;
      }
      if (const auto anchor = attribute(attributes, "w:anchor"); anchor && !anchor->empty()) {
        target += "#" + makeValidUtf8(anchor->substr(0, 1024));
      }
      links_.push_back(sharedLink(cleanText(target)));
      opened = Opened::hyperlink;
    } else if (name == "w:bookmarkStart") {
      return bookmark(attribute(attributes, "w:name").value_or(""));
    } else if (name == "w:fldSimple") {
      links_.push_back(sharedLink(fieldLink(attribute(attributes, "w:instr").value_or(""))));
      opened = Opened::hyperlink;
    } else if (name == "w:fldChar") {
      const auto type = attribute(attributes, "w:fldCharType").value_or("");
      if (type == "begin") {
        if (fields_.size() < 64) fields_.push_back({});
      } else if (type == "separate" && !fields_.empty()) {
        // The instruction is read once a field, however many results it
        // claims to separate.
        Field& field = fields_.back();
        if (!field.parsed) {
          field.link = sharedLink(fieldLink(field.instruction));
          field.parsed = true;
        }
        field.inResult = true;
        if (!checkBox()) return false;
      } else if (type == "end" && !fields_.empty()) {
        // A check box writes no result: its box stands where it ends.
        const bool shown = checkBox();
        fields_.pop_back();
        if (!shown) return false;
      }
    } else if (!fields_.empty() && ((name == "w:checkBox" && up == "w:ffData") || up == "w:checkBox")) {
      // A form's check box: ticked as its value says, else as its default.
      Field& field = fields_.back();
      if (name == "w:checkBox") {
        field.box = Field::Box::unticked;
      } else if (name == "w:checked" || (name == "w:default" && !field.boxValueSet)) {
        if (field.box != Field::Box::none) field.box = onOff(attributes) ? Field::Box::ticked : Field::Box::unticked;
        field.boxValueSet = field.boxValueSet || name == "w:checked";
      }
    } else if (name == "w:tbl") {
      // A text box open around it counts as a table it lies in.
      if (tables_.size() + std::min<std::size_t>(openTextBoxes_, 1) >= budget_.limits().tableDepth) {
        return budget_.fail(ReadStatus::tooDeep);
      }
      settleJoined();
      tables_.emplace_back();
      opened = Opened::table;
    } else if (name == "w:tr" && !tables_.empty() && !tables_.back().inRow && !tables_.back().cell) {
      TableState& table = tables_.back();
      table.inRow = true;
      table.column = 0;
      table.table.rows.emplace_back();
      table.cellStates.emplace_back();
      opened = Opened::row;
    } else if (name == "w:gridBefore" && up == "w:trPr" && !tables_.empty() && tables_.back().inRow) {
      tables_.back().column += std::size_t(integer(attribute(attributes, "w:val"), 0, 64).value_or(0));
    } else if (name == "w:tc" && !tables_.empty() && tables_.back().inRow && !tables_.back().cell) {
      if (!budget_.tableCell()) return false;
      TableState& table = tables_.back();
      table.cell.emplace();
      table.cellState = {};
      table.cellState.row = table.table.rows.size() - 1;
      frames_.emplace_back();
      opened = Opened::cell;
    } else if (name == "w:txbxContent") {
      if (!drawings_.empty()) drawings_.back().textBox = true;
      ++openTextBoxes_;
      frames_.emplace_back();
      opened = Opened::textBox;
    } else if (name == "w:drawing" || name == "w:pict") {
      drawings_.emplace_back();
      extras_.emplace_back();
      opened = name == "w:drawing" ? Opened::drawing : Opened::vml;
    } else if (name == "w:object") {
      // An embedded object: its preview is usually a metafile.
      opened = Opened::skip;
      ++skipping_;
      return placeholder("Embedded object");
    } else if ((name == "w:footnote" || name == "w:endnote") && kind_ == Kind::notes) {
      const auto type = attribute(attributes, "w:type").value_or("normal");
      if (type != "normal") {
        opened = Opened::skip;
        ++skipping_;
        return true;
      }
      if (!budget_.note()) return false;
      noteId_ = std::string(attribute(attributes, "w:id").value_or(""));
      frames_.emplace_back();
      opened = Opened::note;
    }
    return true;
  }

  bool finish(const std::string& name, Opened opened) {
    if (math_ && opened != Opened::formula) {
      math_->end();
      return true;
    }
    switch (opened) {
      case Opened::skip:
        --skipping_;
        return true;
      case Opened::none:
        // A section ends: the tables of the body since the last one end
        // take its text column.
        if (name == "w:sectPr" && kind_ == Kind::body) sections_.close(frames_.front());
        if (name == "w:pPr" && !paragraphs_.empty()) resolveParagraph(paragraphs_.back());
        if (name == "mc:AlternateContent" && !alternates_.empty()) alternates_.pop_back();
        if (name == "m:oMathPara") inDisplay_ = false;
        if (!extras_.empty()) extras_.back().shapes.end(name);
        return true;
      case Opened::formula:
        return endFormula();
      case Opened::text:
        inText_ = false;
        return true;
      case Opened::run:
        if (!runs_.empty()) runs_.pop_back();
        return true;
      case Opened::hyperlink:
        if (!links_.empty()) links_.pop_back();
        return true;
      case Opened::paragraph:
        return endParagraph();
      case Opened::table:
        return endTable();
      case Opened::row:
        if (!tables_.empty()) tables_.back().inRow = false;
        return true;
      case Opened::cell:
        return endCell();
      case Opened::textBox:
        return endTextBox();
      case Opened::drawing:
      case Opened::vml:
        return endDrawing(opened == Opened::vml);
      case Opened::note: {
        settleJoined();
        std::vector<Block> blocks = std::move(frames_.back());
        frames_.pop_back();
        notes_.emplace_back(std::move(noteId_), std::move(blocks));
        return true;
      }
    }
    return true;
  }

  // One LinkTarget an address in this story: every run and every hyperlink
  // naming it shares one copy, counted once against the text bound.
  LinkTarget sharedLink(std::string target) {
    if (target.empty()) return {};
    if (auto found = linkTargets_.find(target); found != linkTargets_.end()) return found->second;
    if (!budget_.text(target.size())) return {};
    LinkTarget link(target);
    linkTargets_.emplace(std::move(target), link);
    return link;
  }

  std::string fieldLink(std::string_view instruction) {
    ++budget_.work().fieldParses;
    // HYPERLINK "address" or HYPERLINK \l "anchor"
    std::string_view rest = instruction;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.substr(0, 9) != "HYPERLINK") return bookmarkFieldTarget(rest);
    rest.remove_prefix(9);
    bool anchor = false;
    std::string target;
    while (!rest.empty()) {
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      if (rest.empty()) break;
      if (rest.substr(0, 2) == "\\l") {
        anchor = true;
        rest.remove_prefix(2);
        continue;
      }
      if (rest.front() == '\\') {
        rest.remove_prefix(std::min<std::size_t>(2, rest.size()));
        continue;
      }
      std::string_view word;
      if (rest.front() == '"') {
        const auto close = rest.find('"', 1);
        word = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 1);
      } else {
        const auto space = rest.find(' ');
        word = rest.substr(0, space);
        rest.remove_prefix(space == std::string_view::npos ? rest.size() : space);
      }
      if (anchor) {
        target += "#" + std::string(word);
        anchor = false;
      } else if (target.empty()) {
        target = std::string(word);
      }
    }
    return cleanText(makeValidUtf8(target.substr(0, 4096)));
  }

  void resolveParagraph(ParagraphState& p) {
    if (p.resolved) return;
    p.resolved = true;
    auto [paragraphLook, runLook] = styleLook(p.styleId, tables_.empty() ? std::string() : tables_.back().styleId);
    ParagraphLook look = paragraphLook;
    // Numbering may come from the style or the paragraph; its level's indents
    // sit between the style's and the paragraph's own.
    const int numId = p.direct.numId.value_or(look.numId.value_or(0));
    const int level = p.direct.level.value_or(look.level.value_or(0));
    RunLook labelLook = runLook;
    std::string label;
    if (numId > 0 && std::size_t(level) < budget_.limits().listLevels) {
      if (const ListLevel* definition = package_.numbering.level(numId, level)) {
        look.over(definition->paragraphLook);
        labelLook.over(definition->runLook);
        label = listLabel(numId, level, *definition);
        p.paragraph.style.labelGap = definition->gap;
        p.paragraph.style.labelAtEnd = definition->atEnd;
      }
    }
    look.over(p.direct);
    look.applyTo(p.paragraph.style);
    p.paragraph.style.listLabel = cleanText(label);
    // A label is held by its paragraph: its bytes count as text.
    if (!budget_.text(p.paragraph.style.listLabel.size())) p.paragraph.style.listLabel.clear();
    p.paragraph.style.listLevel = p.paragraph.style.listLabel.empty() ? 0 : level;
    p.baseRun = runLook;
    p.breakBefore = p.breakBefore || look.pageBreakBefore.value_or(false);
    p.contextualSpacing = look.contextualSpacing.value_or(false);
  }

  // A paragraph style's look over the document's defaults, in a table
  // over its style's: each chain walked once a style (chainLook).
  // `tableStyle`: the style of the table the paragraph is in, if any.
  std::pair<ParagraphLook, RunLook> styleLook(const std::string& id, const std::string& tableStyle) {
    const Styles& styles = package_.styles;
    std::pair<ParagraphLook, RunLook> look{styles.defaultParagraph, styles.defaultRun};
    if (!tableStyle.empty()) {
      const StyleChainLook& table = chainLook(tableStyle);
      look.first.over(table.paragraph);
      look.second.over(table.run);
    }
    const std::string& wanted = id.empty() ? styles.defaultParagraphStyle : id;
    if (wanted.empty()) return look;
    if (!styles.styles.count(wanted)) {
      if (auto heading = builtInHeading(wanted)) {
        look.first.over(heading->first);
        look.second.over(heading->second);
      }
      return look;
    }
    const StyleChainLook& own = chainLook(wanted);
    look.first.over(own.paragraph);
    look.second.over(own.run);
    return look;
  }

  // The chain of the style `id` applied from its root, walked once a style
  // however many paragraphs, runs and tables name it; nothing for a style
  // the file does not define.
  const StyleChainLook& chainLook(const std::string& id) {
    static const StyleChainLook none;
    if (auto known = package_.chainLooks.find(id); known != package_.chainLooks.end()) return known->second;
    if (!package_.styles.styles.count(id)) return none;
    ++budget_.work().styleResolutions;
    return package_.chainLooks[id] = package_.styles.chainLook(id, budget_.limits().styleChain);
  }

  const RunLook& characterLook(const std::string& id) { return chainLook(id).run; }

  std::string listLabel(int numId, int level, const ListLevel& definition) {
    const Numbering& numbering = package_.numbering;
    const auto instance = numbering.instances.find(numId);
    if (instance == numbering.instances.end()) return {};
    // Lists of one abstract list count on together; one that restarts a
    // level (a start override, or the level given anew with its start)
    // starts it again at its own first item there.
    const ListInstance& list = instance->second;
    const auto shown = counters_.count(list.abstractId, std::to_string(numId), level, [&](int l) {
      CountedLevel counted;
      const ListLevel* d = numbering.level(numId, l);
      if (d) counted.start = d->start, counted.restartAfter = d->restartAfter;
      if (const auto over = list.startOverrides.find(l); over != list.startOverrides.end()) {
        counted.start = over->second;
        counted.restarts = true;
      } else if (list.levelOverrides.count(l)) {
        counted.restarts = true;
      }
      return counted;
    });
    if (!shown) return {};
    if (definition.format == "bullet") return bulletText(definition.text, definition.runLook.font.value_or(""));
    return buildListLabel(labelPieces(definition, level), *shown, [&](int l) -> std::optional<LevelNumbering> {
      const ListLevel* d = numbering.level(numId, l);
      if (!d) return std::nullopt;
      return LevelNumbering{d->start, docxNumberFormat(d->format)};
    }, budget_.work().labelNumbers);
  }

  // The level's text ("%1.%2)") in pieces, read once a level.
  const std::vector<LabelPiece>& labelPieces(const ListLevel& definition, int level) {
    auto [found, made] = labelPieces_.try_emplace(&definition);
    if (made) {
      found->second = richtext::labelPieces(definition.textSet ? definition.text : "%" + std::to_string(level + 1) + ".");
    }
    return found->second;
  }

  // The look of the current run, resolved once its properties are read.
  const RunStyle& currentStyle() {
    static const RunStyle none;
    if (paragraphs_.empty()) return none;
    ParagraphState& p = paragraphs_.back();
    resolveParagraph(p);
    if (runs_.empty()) {
      looseStyle_ = {};
      p.baseRun.applyTo(looseStyle_);
      looseStyle_.link = currentLink();
      looseStyle_.plainLink = !looseStyle_.link.empty() && inContents();
      return looseStyle_;
    }
    RunState& run = runs_.back();
    if (!run.style) {
      RunLook look = p.baseRun;
      if (!run.styleId.empty()) look.over(characterLook(run.styleId));
      look.over(run.direct);
      RunStyle style;
      look.applyTo(style);
      style.link = currentLink();
      style.plainLink = !style.link.empty() && (inContents() || inCrossReference());
      run.hidden = look.hidden.value_or(false);
      run.style = style;
      RunStyle complex = style;
      if (look.complexPoints) complex.points = *look.complexPoints;
      if (look.complexBold) complex.bold = *look.complexBold;
      if (look.complexItalic) complex.italic = *look.complexItalic;
      run.complexStyle = complex;
      run.rightToLeft = look.rightToLeft.value_or(false);
    }
    return *run.style;
  }

  // Within a table of contents' entries: its links have no look of their
  // own, the entries show as their contents styles say.
  bool inContents() const {
    return std::any_of(fields_.begin(), fields_.end(), [](const Field& field) {
      std::string_view instruction = field.instruction;
      while (!instruction.empty() && instruction.front() == ' ') instruction.remove_prefix(1);
      return field.inResult && instruction.size() >= 3 && g_ascii_strncasecmp(instruction.data(), "TOC", 3) == 0 &&
             (instruction.size() == 3 || instruction[3] == ' ' || instruction[3] == '\\');
    });
  }

  // Within a cross-reference's result (REF or PAGEREF made a link): word
  // processors show it in the run's own look, not as a link.
  bool inCrossReference() const {
    for (auto it = fields_.rbegin(); it != fields_.rend(); ++it) {
      if (it->inResult && !it->link.empty()) return !bookmarkFieldTarget(it->instruction).empty();
    }
    return false;
  }

  LinkTarget currentLink() const {
    for (auto it = fields_.rbegin(); it != fields_.rend(); ++it) {
      if (it->inResult && !it->link.empty()) return it->link;
    }
    for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
      if (!it->empty()) return *it;
    }
    return {};
  }

  bool add(std::string_view text) {
    if (paragraphs_.empty()) return true;  // text outside any paragraph is not the document's
    if (!fields_.empty() && !fields_.back().inResult) return true;  // a field's instruction
    // A check box's result, if a writer gives one, is its box drawn as text.
    if (!fields_.empty() && fields_.back().box == Field::Box::shown) return true;
    const RunStyle& style = currentStyle();
    if (!runs_.empty() && runs_.back().hidden) return true;
    paragraphs_.back().besideFormula = true;
    if (runs_.empty() || !runs_.back().complexStyle || *runs_.back().complexStyle == style) {
      return appendText(paragraphs_.back().paragraph, text, style, budget_);
    }
    // Complex-script text, or all of a right-to-left run, in its own size
    // and weight; the rest in the run's (complex_script.h).
    const RunState& run = runs_.back();
    return appendByScript(paragraphs_.back().paragraph, text, run.rightToLeft, style, *run.complexStyle, budget_);
  }

  // Shows the innermost field's box once if it is a check box, in its run's
  // look, unless the field lies in another's instruction.
  bool checkBox() {
    if (fields_.empty()) return true;
    auto& field = fields_.back();
    using Box = decltype(field.box);
    if (field.box == Box::none || field.box == Box::shown) return true;
    const bool ticked = field.box == Box::ticked;
    field.box = Box::shown;
    if (paragraphs_.empty()) return true;
    for (std::size_t outer = 0; outer + 1 < fields_.size(); ++outer) {
      if (!fields_[outer].inResult) return true;
    }
    const RunStyle& style = currentStyle();
    if (!runs_.empty() && runs_.back().hidden) return true;
    return appendText(paragraphs_.back().paragraph, ticked ? "\u2612" : "\u2610", style, budget_);
  }

  bool placeholder(const std::string& kind) {
    if (paragraphs_.empty()) return true;
    resolveParagraph(paragraphs_.back());
    if (!budget_.piece()) return false;
    paragraphs_.back().besideFormula = true;
    paragraphs_.back().paragraph.content.emplace_back(Placeholder{kind});
    return true;
  }

  bool noteReference(const NoteReference& reference) {
    if (paragraphs_.empty() || !noteNumber) return true;
    const std::string number = noteNumber(reference);
    if (number.empty()) return true;
    RunStyle style = currentStyle();
    style.position = VerticalPosition::superscript;
    paragraphs_.back().besideFormula = true;
    return appendText(paragraphs_.back().paragraph, number, style, budget_);
  }

  bool endParagraph() {
    if (paragraphs_.empty()) return true;
    ParagraphState p = std::move(paragraphs_.back());
    paragraphs_.pop_back();
    runs_ = std::move(savedRuns_.back());
    savedRuns_.pop_back();
    resolveParagraph(p);
    if (p.formulaAlignment && !p.besideFormula && !p.paragraph.content.empty()) {
      p.paragraph.style.alignment = *p.formulaAlignment;
    }
    auto& into = frames_.back();
    if (joined_ && joined_->frame == frames_.size()) {
      joinParagraphs(std::move(joined_->paragraph), p.paragraph);
      joined_.reset();
    }
    if (p.markDeleted) {
      // Held until the paragraph it joins ends; its text boxes stay where they are.
      joined_ = Joined{frames_.size(), std::move(p.paragraph)};
      for (auto& block : p.after) into.push_back(std::move(block));
      return true;
    }
    if (p.breakBefore && kind_ == Kind::body && tables_.empty()) into.push_back(Block{PageBreak{}});
    shareSpacing(p, into);
    into.push_back(Block{std::move(p.paragraph)});
    if (p.breakAfter && kind_ == Kind::body && tables_.empty()) into.push_back(Block{PageBreak{}});
    for (auto& block : p.after) into.push_back(std::move(block));
    return true;
  }

  // The gap between this paragraph and the one before it in the same place:
  // none between two of one style that both ask for that, else the larger
  // of the two spacings unless the file asks for their sum.
  void shareSpacing(ParagraphState& p, std::vector<Block>& into) {
    const std::string& styleId = p.styleId.empty() ? package_.styles.defaultParagraphStyle : p.styleId;
    const EndedParagraph before = ended_;
    ended_ = {frames_.size(), into.size(), styleId, p.contextualSpacing};
    if (into.empty() || before.frame != frames_.size() || before.index + 1 != into.size()) return;
    auto* previous = std::get_if<Paragraph>(&into.back().content);
    if (!previous) return;
    ParagraphStyle& style = p.paragraph.style;
    if (before.styleId == styleId && (before.contextualSpacing || p.contextualSpacing)) {
      if (before.contextualSpacing) previous->style.spaceAfter = 0;
      if (p.contextualSpacing) style.spaceBefore = 0;
    }
    if (!package_.settings.addsParagraphSpacing) {
      style.spaceBefore = std::max(0.0, style.spaceBefore - previous->style.spaceAfter);
    }
  }

  // A paragraph whose mark was deleted with nothing after it to join in its
  // place (a cell, a note or the story ends, or a table follows) stays on
  // its own where it holds anything.
  void settleJoined() {
    if (!joined_ || joined_->frame != frames_.size()) return;
    Paragraph paragraph = std::move(joined_->paragraph);
    joined_.reset();
    if (paragraph.content.empty() && paragraph.bookmarks.empty()) return;
    frames_.back().push_back(Block{std::move(paragraph)});
  }

  // Changes tracked in the file are shown accepted: deleted text (and moved
  // text where it was) is skipped, inserted text kept as it is. True for
  // what is skipped as a whole.
  bool trackedChange(const std::string& name, std::string_view up) {
    static const std::unordered_set<std::string_view> kChanges = {
        "w:ins", "w:del", "w:moveFrom", "w:moveTo", "w:delText", "w:delInstrText", "w:rPrChange", "w:pPrChange",
        "w:tblPrChange", "w:trPrChange", "w:tcPrChange", "w:sectPrChange", "w:cellIns", "w:cellDel"};
    if (!kChanges.count(name)) return false;
    sawChanges_ = true;
    // A deleted paragraph mark: the paragraph is one with the next.
    if ((name == "w:del" || name == "w:moveFrom") && up == "w:rPr" && parent(2) == "w:pPr" && parent(3) == "w:p" &&
        !paragraphs_.empty()) {
      paragraphs_.back().markDeleted = true;
      return true;
    }
    // A deleted row: gone once the table ends (an inserted one stays).
    if (name == "w:del" && up == "w:trPr" && !tables_.empty() && tables_.back().inRow) {
      tables_.back().deletedRows.push_back(tables_.back().table.rows.size() - 1);
      return true;
    }
    // The looks before a change are history, not what shows.
    return name.size() > 7 && name.compare(name.size() - 6, 6, "Change") == 0;
  }

  bool bookmark(std::string_view raw) {
    std::string name = bookmarkName(raw);
    if (name.empty()) return true;
    if (!budget_.piece() || !budget_.text(name.size())) return false;
    (paragraphs_.empty() ? bookmarks_ : paragraphs_.back().paragraph.bookmarks).push_back(std::move(name));
    return true;
  }

  // A text box's paragraphs and tables, set apart after the paragraph it
  // is anchored in, with the box's fill and line.
  bool endTextBox() {
    settleJoined();
    std::vector<Block> blocks = std::move(frames_.back());
    frames_.pop_back();
    auto& into = paragraphs_.empty() ? frames_.back() : paragraphs_.back().after;
    // A box within a box, or within tables as deep as they go, is no table
    // deeper still: its paragraphs follow as they are.
    const bool nested = --openTextBoxes_ > 0 || tables_.size() >= budget_.limits().tableDepth;
    if (nested) {
      for (auto& block : blocks) into.push_back(std::move(block));
      return true;
    }
    const DrawingState none;
    const DrawingState& drawing = drawings_.empty() ? none : drawings_.back();
    const std::optional<Color> fill = drawnFill(drawing);
    const Border line = drawnLine(drawing);
    if (blocks.empty() && !fill && line.points <= 0) return true;
    if (!budget_.piece() || !budget_.tableCell()) return false;
    if (!extras_.empty() && extras_.back().group && extras_.back().shapes.inShape()) {
      // A group's boxes wait for the group: a diagram shows them as one line.
      extras_.back().shapes.shapeText(plainText(blocks));
      extras_.back().boxes.push_back(textBoxBlock(std::move(blocks), drawing.width, fill, line));
      return true;
    }
    into.push_back(textBoxBlock(std::move(blocks), drawing.width, fill, line));
    return true;
  }

  bool endCell() {
    settleJoined();
    std::vector<Block> blocks = std::move(frames_.back());
    frames_.pop_back();
    if (tables_.empty() || !tables_.back().cell) return true;
    addCell(tables_.back(), std::move(blocks));
    return true;
  }

  bool endTable() {
    if (tables_.empty()) return true;
    TableState state = std::move(tables_.back());
    tables_.pop_back();
    const StyleChainLook& style = chainLook(state.styleId);
    Borders borders = style.tableBorders;
    borders.over(state.borders);
    const Margins margins = style.cellMargins;
    const bool rowsDeleted = !state.deletedRows.empty();
    Table table = finishTable(std::move(state), borders, margins);
    // A table whose every row was deleted is gone with them.
    if (rowsDeleted && table.rows.empty()) return true;
    frames_.back().emplace_back().content.emplace<Table>(std::move(table));
    if (frames_.size() == 1 && kind_ == Kind::body) sections_.placedTable(frames_.back().size() - 1);
    return true;
  }

  bool endDrawing(bool vml) {
    DrawingState drawing = std::move(drawings_.back());
    drawings_.pop_back();
    DrawingExtras extra = std::move(extras_.back());
    extras_.pop_back();
    if (!extra.chart.empty() && chart(extra.chart)) return true;
    if (!extra.diagramData.empty() && diagram(extra.diagramData)) return true;
    if (extra.group) {
      if (drawsArrows(extra.shapes.shapes())) {
        const std::string line = diagramLine(extra.shapes.shapes());
        if (!line.empty()) return lineAfter(line);
      }
      auto& into = paragraphs_.empty() ? frames_.back() : paragraphs_.back().after;
      for (auto& box : extra.boxes) into.push_back(std::move(box));
    }
    if (!drawing.placeholder.empty()) return placeholder(drawing.placeholder);
    if (drawing.blip.empty()) {
      // A text box has shown itself; a shape alone (a line, a rule) is
      // still something the viewer cannot draw.
      if (drawing.textBox) return true;
      (void)vml;
      return placeholder("Picture");
    }
    return picture(drawing);
  }

  bool picture(const DrawingState& drawing) {
    if (paragraphs_.empty()) return true;
    const Relationship* relationship = package_.relationship(part_, drawing.blip);
    const std::string* bytes = relationship && !relationship->external ? package_.part(relationship->target) : nullptr;
    if (!bytes || bytes->empty()) return placeholder("Picture");
    const PictureKind kind = pictureKind(*bytes);
    if (!kind.format || kind.pixels > budget_.limits().picturePixels) return placeholder(kind.placeholder);
    resolveParagraph(paragraphs_.back());
    if (!budget_.picture(bytes->size(), kind.pixels) || !budget_.text(drawing.description.size())) return false;
    auto& shared = package_.shared[relationship->target];
    if (!shared) shared = std::make_shared<const std::string>(*bytes);
    Picture picture;
    picture.format = *kind.format;
    picture.bytes = shared;
    picture.widthPoints = drawing.width;
    picture.heightPoints = drawing.height;
    picture.crop = drawing.crop;
    // A VML style may say anything up to 100 000 inches: bounded as
    // DrawingML's extents are.
    boundPictureSize(picture.widthPoints, picture.heightPoints);
    picture.description = drawing.description;
    paragraphs_.back().besideFormula = true;
    paragraphs_.back().paragraph.content.emplace_back(std::move(picture));
    return true;
  }

  // What a drawing holds besides a picture: a chart, a diagram, a group of
  // shapes whose text boxes wait to be shown.
  struct DrawingExtras {
    std::string chart;        // relationship of its chart part
    std::string diagramData;  // relationship of its diagram's data
    bool group = false;
    ShapeCollector shapes;
    std::vector<Block> boxes;
  };

  void readDrawingContent(const std::string& name, const Attributes& attributes, std::string_view up) {
    DrawingExtras& extra = extras_.back();
    if (name == "c:chart") {
      extra.chart = std::string(attribute(attributes, "r:id").value_or("").substr(0, 256));
    } else if (name == "dgm:relIds") {
      extra.diagramData = std::string(attribute(attributes, "r:dm").value_or("").substr(0, 256));
    } else if (name == "wpg:wgp") {
      extra.group = true;
    }
    if (extra.group) extra.shapes.start(name, attributes, up, parent(2));
  }

  // A formula ends: its text goes in the paragraph, a display's formulas
  // each on a line of their own.
  bool endFormula() {
    const std::string text = math_->linear();
    math_.reset();
    if (paragraphs_.empty() || text.empty()) return true;
    if (!fields_.empty() && !fields_.back().inResult) return true;
    const RunStyle& style = currentStyle();
    if (inDisplay_ && displayFormulas_++ > 0 && !appendText(paragraphs_.back().paragraph, "\n", style, budget_)) {
      return false;
    }
    return appendText(paragraphs_.back().paragraph, text, style, budget_);
  }

  // The part a relationship of this story names, if the package holds it.
  const std::string* relatedPart(const std::string& id, std::string* target = nullptr) const {
    const Relationship* relationship = package_.relationship(part_, id);
    if (!relationship || relationship->external) return nullptr;
    if (target) *target = relationship->target;
    return package_.part(relationship->target);
  }

  // A chart shows its title and cached values after the paragraph it is
  // in; false when it has neither, and it stands as a placeholder.
  bool chart(const std::string& id) {
    std::string target;
    const std::string* xml = relatedPart(id, &target);
    if (!xml) return false;
    auto known = package_.charts.find(target);
    if (known == package_.charts.end()) {
      ChartReader reader;
      EventWalker walker(budget_, reader);
      const bool read = walker.walk(*xml);
      if (!budget_.ok()) return false;
      known = package_.charts.emplace(target, read ? std::optional<ChartData>(reader.data()) : std::nullopt).first;
    }
    // Its table lies where a table may: not deeper than tables go.
    if (!known->second || tables_.size() + openTextBoxes_ + 1 >= budget_.limits().tableDepth) return false;
    std::vector<Block> blocks = chartBlocks(*known->second, budget_);
    if (blocks.empty()) return false;
    auto& into = paragraphs_.empty() ? frames_.back() : paragraphs_.back().after;
    for (auto& block : blocks) into.push_back(std::move(block));
    return true;
  }

  // A diagram shows as one line of its shapes' text: from its drawing
  // where the file has one, else from its data.
  bool diagram(const std::string& dataId) {
    std::string target;
    const std::string* data = relatedPart(dataId, &target);
    if (!data) return false;
    auto known = package_.diagramLines.find(target);
    if (known == package_.diagramLines.end()) {
      DiagramDataReader reader;
      EventWalker dataWalker(budget_, reader);
      const bool read = dataWalker.walk(*data);
      if (!budget_.ok()) return false;
      std::string line;
      if (const std::string* drawing = read ? relatedPart(reader.drawingId()) : nullptr) {
        ShapeCollector shapes;
        EventWalker drawingWalker(budget_, shapes);
        if (drawingWalker.walk(*drawing)) line = diagramLine(shapes.shapes());
        if (!budget_.ok()) return false;
      }
      if (line.empty() && read) line = reader.line();
      known = package_.diagramLines.emplace(target, std::move(line)).first;
    }
    return !known->second.empty() && lineAfter(known->second);
  }

  // A line of its own after the paragraph being read, in its look.
  bool lineAfter(const std::string& text) {
    Paragraph line;
    if (!budget_.piece() || !appendText(line, text, currentStyle(), budget_)) return false;
    auto& into = paragraphs_.empty() ? frames_.back() : paragraphs_.back().after;
    into.push_back(Block{std::move(line)});
    return true;
  }

  struct Field {
    std::string instruction;
    LinkTarget link;
    bool parsed = false;
    bool inResult = false;
    // A legacy form field's check box, and whether its box is shown yet.
    enum class Box { none, unticked, ticked, shown } box = Box::none;
    bool boxValueSet = false;  // by w:checked, which w:default does not undo
  };

  Package& package_;
  std::string part_;
  Kind kind_;
  std::vector<Opened> opened_;
  docx::SectionColumns sections_;
  std::vector<std::vector<Block>> frames_;  // where finished blocks go: the story, cells, text boxes, notes
  std::vector<ParagraphState> paragraphs_;
  std::vector<RunState> runs_;
  std::vector<std::vector<RunState>> savedRuns_;  // runs around a paragraph in a text box
  std::vector<TableState> tables_;
  std::vector<DrawingState> drawings_;
  std::vector<LinkTarget> links_;
  std::unordered_map<std::string, LinkTarget> linkTargets_;
  std::vector<std::string> bookmarks_;  // found before the paragraph they start
  struct Joined {
    std::size_t frame = 0;  // frames_'s size where it ended
    Paragraph paragraph;
  };
  std::optional<Joined> joined_;  // a paragraph whose mark was deleted, waiting for the next
  bool sawChanges_ = false;
  std::size_t openTextBoxes_ = 0;
  std::vector<Field> fields_;
  std::vector<std::pair<std::string, std::vector<Block>>> notes_;
  std::string noteId_;
  EndedParagraph ended_;
  RunStyle looseStyle_;
  // A story counts its lists on its own, for at most this many abstract
  // lists, so that a file cannot grow the counters without bound.
  static constexpr std::size_t kMaxCountedLists = 4096;
  ListCounters counters_{budget_.limits().listLevels, kMaxCountedLists};
  // The list levels' texts in pieces (labelPieces), by level: the
  // numbering is read before any story and not changed after.
  std::unordered_map<const ListLevel*, std::vector<LabelPiece>> labelPieces_;
  std::size_t skipping_ = 0;
  std::unique_ptr<MathReader> math_;  // the formula being read
  bool inDisplay_ = false;            // within a display of formulas
  std::size_t displayFormulas_ = 0;   // formulas in it so far
  std::vector<bool> alternates_;      // each open "mc:AlternateContent": an alternative taken
  std::vector<DrawingExtras> extras_; // one a drawing open
  bool inText_ = false;
  bool sawBody_ = false;
};


// A note's paragraphs, its number first as a superscript run.
void numberNote(std::vector<Block>& blocks, const std::string& number, Budget& budget) {
  if (blocks.empty() || !std::holds_alternative<Paragraph>(blocks.front().content)) {
    if (!budget.piece()) return;
    blocks.insert(blocks.begin(), Block{Paragraph{}});
  }
  auto& paragraph = std::get<Paragraph>(blocks.front().content);
  RunStyle style;
  for (const auto& item : paragraph.content) {
    if (const auto* run = std::get_if<Run>(&item)) {
      style = run->style;
      break;
    }
  }
  style.position = VerticalPosition::superscript;
  style.link.clear();
  Paragraph numbered;
  numbered.style = paragraph.style;
  if (!appendText(numbered, number, style, budget)) return;
  for (auto& item : paragraph.content) {
    if (auto* run = std::get_if<Run>(&item); run && numbered.content.size() == 1) {
      if (auto* first = std::get_if<Run>(&numbered.content.front()); first && first->style == run->style) {
        first->text += run->text;
        continue;
      }
    }
    numbered.content.push_back(std::move(item));
  }
  paragraph = std::move(numbered);
}

std::uint64_t readLittle(std::string_view bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + std::size_t(i)]);
  return value;
}

// Counts the central directory's entries as libarchive will walk them (it
// keeps a record for each, whatever the end record says) before it does.
// The end record is found as libarchive finds it: the last one that holds
// together, or one after a zip64 locator. Where both a zip64 record and the
// 32-bit end record name a directory, libarchive may take either (it checks
// the zip64 one further than can be seen here): both are counted, and a file
// whose two records name different directories is refused, as no reader
// could tell which one the sender meant.
ReadStatus checkDirectory(std::string_view bytes, const Limits& limits) {
  if (bytes.size() < 22) return ReadStatus::malformed;
  // The most entries found at one of `starts` (past the bound, one more than
  // it), and where that directory starts.
  const auto count = [&](const std::vector<std::uint64_t>& starts) {
    std::pair<std::size_t, std::uint64_t> most{0, 0};
    for (const std::uint64_t start : starts) {
      std::size_t at = std::size_t(std::min<std::uint64_t>(start, bytes.size()));
      std::size_t entries = 0;
      while (at + 46 <= bytes.size() && bytes.substr(at, 4) == "PK\x01\x02") {
        if (++entries > limits.zipEntries) return std::make_pair(entries, start);
        at += 46 + readLittle(bytes, at + 28, 2) + readLittle(bytes, at + 30, 2) + readLittle(bytes, at + 32, 2);
      }
      if (entries > most.first) most = {entries, start};
    }
    return most;
  };
  const std::size_t lowest = bytes.size() > 22 + 65535 ? bytes.size() - 22 - 65535 : 0;
  std::vector<std::uint64_t> zip64, plain;
  for (std::size_t end = bytes.size() - 22 + 1; end-- > lowest;) {
    if (bytes.substr(end, 4) != "PK\x05\x06") continue;
    if (end >= 20 && bytes.substr(end - 20, 4) == "PK\x06\x07") {
      const std::uint64_t record = readLittle(bytes, end - 20 + 8, 8);
      if (bytes.size() >= 56 && record <= bytes.size() - 56 && bytes.substr(std::size_t(record), 4) == "PK\x06\x06") {
        const std::uint64_t size = readLittle(bytes, std::size_t(record) + 40, 8);
        zip64.push_back(readLittle(bytes, std::size_t(record) + 48, 8));
        if (size <= record) zip64.push_back(record - size);
      }
    }
    const std::uint64_t size = readLittle(bytes, end + 12, 4), offset = readLittle(bytes, end + 16, 4);
    const bool holds = readLittle(bytes, end + 4, 2) == 0 && readLittle(bytes, end + 6, 2) == 0 &&
                       readLittle(bytes, end + 8, 2) == readLittle(bytes, end + 10, 2) && offset + size <= end;
    if (holds) {
      plain.push_back(offset);
      plain.push_back(end - size);  // where it is when data was put before the zip
    }
    if (holds || !zip64.empty()) break;
  }
  if (zip64.empty() && plain.empty()) return ReadStatus::malformed;
  const auto wide = count(zip64), narrow = count(plain);
  if (wide.first > limits.zipEntries || narrow.first > limits.zipEntries) return ReadStatus::tooLarge;
  if (!zip64.empty() && !plain.empty() && wide != narrow) return ReadStatus::malformed;
  return ReadStatus::ok;
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Reads the zip's entries that `wanted` picks, each within its bound, all of
// them within what is left of `total`.
class ZipReader {
 public:
  ZipReader(std::string_view bytes, const Limits& limits)
      : bytes_(bytes), limits_(limits), total_(limits.zipTotalBytes) {}

  enum class Bound { xml, picture };

  // Adds the entries to `parts`; the status of the first fault.
  ReadStatus read(const std::function<std::optional<Bound>(const std::string&)>& wanted,
                  std::unordered_map<std::string, std::string>& parts) {
    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    archive_read_support_format_zip_seekable(reader.get());
    if (archive_read_open_memory(reader.get(), bytes_.data(), bytes_.size()) != ARCHIVE_OK) {
      return ReadStatus::malformed;
    }
    // However well it packs, an XML part may not inflate past this.
    const std::size_t xmlBound =
        std::min(limits_.entryBytes, limits_.zipRatio * std::max<std::size_t>(bytes_.size(), 1));
    archive_entry* entry = nullptr;
    for (std::size_t entries = 0;;) {
      const int next = archive_read_next_header(reader.get(), &entry);
      if (next == ARCHIVE_EOF) return ReadStatus::ok;
      if (next < ARCHIVE_WARN) return ReadStatus::malformed;
      // A zip of exactly the bound's entries is read; one more is not.
      if (++entries > limits_.zipEntries) return ReadStatus::tooLarge;
      const char* name = archive_entry_pathname(entry);
      if (!name) continue;
      const std::string entryName(name);
      const auto bound = wanted(entryName);
      if (!bound || parts.count(entryName)) continue;
      // A picture part inflates no further than an XML part may: a few
      // bytes of a packed run of zeros are no picture anyone sent.
      const std::size_t allowed = *bound == Bound::xml ? xmlBound : std::min(xmlBound, limits_.pictureBytes);
      if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > la_int64_t(allowed)) {
        if (*bound == Bound::xml) return ReadStatus::tooLarge;
        continue;  // a picture too large is shown by its placeholder
      }
      // The stated size is the sender's word: the bounds hold while inflating.
      std::string data;
      std::array<char, 64 * 1024> chunk;
      bool tooLarge = false;
      for (;;) {
        const la_ssize_t got = archive_read_data(reader.get(), chunk.data(), chunk.size());
        if (got == 0) break;
        if (got < 0) {
          if (*bound == Bound::xml) return ReadStatus::malformed;
          tooLarge = true;
          break;
        }
        if (std::size_t(got) > total_) return ReadStatus::tooLarge;
        total_ -= std::size_t(got);
        if (data.size() + std::size_t(got) > allowed) {
          if (*bound == Bound::xml) return ReadStatus::tooLarge;
          tooLarge = true;
          break;
        }
        data.append(chunk.data(), std::size_t(got));
      }
      if (!tooLarge) parts.emplace(entryName, std::move(data));
    }
  }

 private:
  std::string_view bytes_;
  const Limits& limits_;
  std::size_t total_;
};

constexpr const char* kMainPart = "word/document.xml";

}  // namespace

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

  std::set<std::string> xmlParts = {kMainPart, "word/styles.xml", "word/numbering.xml", "word/footnotes.xml",
                                    "word/endnotes.xml", "word/settings.xml"};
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
  if (const std::string* styles = partOf("styles")) {
    StylesReader reader(budget, package.styles, package.theme);
    if (!reader.walk(*styles)) {
      if (!budget.ok()) return {budget.status(), {}};
      package.styles = {};
    }
  }
  if (const std::string* numbering = partOf("numbering")) {
    NumberingReader reader(budget, package.numbering);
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
  if (body.pageWidth - body.marginLeft - body.marginRight > 0) {
    document.textWidth = body.pageWidth - body.marginLeft - body.marginRight;
  }

  // The headers and footers of the first page, the even pages and the
  // others, each once, as the page shows them (page_headers.h).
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
  for (const auto& [ids, into] : {std::pair{&body.headerIds, &document.header}, std::pair{&body.footerIds, &document.footer}}) {
    PageStories stories;
    stories.titlePage = body.titlePage;
    stories.evenAndOdd = package.settings.evenAndOddHeaders;
    stories.other = story(*ids, "default");
    if (stories.titlePage) stories.first = story(*ids, "first");
    if (stories.evenAndOdd) stories.even = story(*ids, "even");
    if (!budget.ok()) return {budget.status(), {}};
    *into = shownOnPage(std::move(stories));
  }
  if (!budget.ok()) return {budget.status(), {}};
  unlinkMissingBookmarks(document);
  return {ReadStatus::ok, std::move(document), budget.work()};
}

}  // namespace orvik::richtext
