// A word-processing document as the viewer shows it: one flowing page of
// blocks (paragraphs, tables, page breaks), its first page's header above
// it and its last page's footer below it (page_headers.h), and the notes
// listed at its end.
// The readers (rtf_reader.cpp, docx_reader.cpp, plain text) fill it from
// whoever sent the file; the document viewer renders it. Lengths are in
// points (1/72 inch), sizes of text in points, colours as sRGB bytes.
// May include: the standard library only; the model includes nothing else
// of ours, so that readers and the view both build on it.
// THREAD-SAFETY: plain values; a read document is shared read-only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvik::richtext {

struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const Color&) const = default;
};

enum class VerticalPosition { baseline, superscript, subscript };

// How a run is underlined, as near as the files' kinds come to lines the
// viewer can tell apart: a heavy dotted, dashed or wavy line is kept as its
// kind, dot-dash lines as dashed. `words`: a single line under the words
// and not the spaces between them.
enum class Underline { none, single, words, doubled, thick, dotted, dashed, wave, doubleWave };

// A mark East Asian writing sets over (or under) each letter of a run to
// stress it, as underlining or italics stress Latin text: a dot, a comma-like
// sesame, a small ring, or a dot under the letter.
enum class EmphasisMark { none, dot, comma, circle, underDot };

// The brackets East Asian writing may set around two lines in one: none,
// round (), square [], angle <> or curly {}.
enum class CombineBrackets { none, round, square, angle, curly };

// Bounds of the looks below, whatever a file says: text raised or lowered
// off the page's lines, or letters pulled apart or squeezed past reading,
// draw nothing a reader could use and cost the layout as much as any other.
inline constexpr double kMaxRaisePoints = 100;
inline constexpr double kMaxLetterSpacingPoints = 100;
inline constexpr double kMinWidthPercent = 1;
inline constexpr double kMaxWidthPercent = 600;

// A field that shows a page's number (PAGE) or the document's pages
// (NUMPAGES).
enum class PageField { none, pageNumber, pageCount };

// Where a click goes: an absolute address as the file gives it, or "#name"
// for a place inside the document. Copies share one string, so an address
// around many runs is held once however many runs it covers (a reader makes
// one LinkTarget a link and hands copies of it to the runs). Empty: no link.
class LinkTarget {
 public:
  LinkTarget() = default;
  LinkTarget(std::string target)  // NOLINT: text is a target
      : target_(target.empty() ? nullptr : std::make_shared<const std::string>(std::move(target))) {}
  LinkTarget(const char* target) : LinkTarget(std::string(target)) {}  // NOLINT

  const std::string& str() const {
    static const std::string none;
    return target_ ? *target_ : none;
  }
  operator const std::string&() const { return str(); }  // NOLINT
  bool empty() const { return !target_; }
  std::size_t size() const { return str().size(); }
  void clear() { target_.reset(); }
  // The one string every copy points at: what the document holds once.
  const std::string* shared() const { return target_.get(); }

  bool operator==(const LinkTarget& other) const { return target_ == other.target_ || str() == other.str(); }
  bool operator==(std::string_view other) const { return str() == other; }

 private:
  std::shared_ptr<const std::string> target_;
};

struct RunStyle {
  std::string font;  // family as the file names it; empty: the viewer's own
  double points = 0;  // 0: the viewer's own size
  bool bold = false;
  bool italic = false;
  Underline underline = Underline::none;
  std::optional<Color> underlineColor;  // none: the run's text colour
  bool strike = false;
  bool doubleStrike = false;  // two lines through the text; `strike` need not be set
  // Shown in capitals, or its small letters as small capitals; the text
  // keeps its letters as written (a copy takes them so).
  bool capitals = false;
  bool smallCapitals = false;
  std::optional<Color> color;       // none: the page's text colour
  std::optional<Color> background;  // highlight or run shading
  VerticalPosition position = VerticalPosition::baseline;
  // Points the text is raised (negative: lowered) off its line at its own
  // size, apart from, and on top of, a superscript's or subscript's place;
  // within ±kMaxRaisePoints.
  double raise = 0;
  // Points added between letters (negative: taken away), within
  // ±kMaxLetterSpacingPoints.
  double letterSpacing = 0;
  // The letters' width as a share of their own in percent, their height
  // kept; within kMinWidthPercent to kMaxWidthPercent.
  double widthPercent = 100;
  EmphasisMark emphasis = EmphasisMark::none;
  // Letters hollow (their outline in the text's colour), raised off the
  // page, or pressed into it, as word processors draw them. A run both
  // raised and pressed in is shown raised.
  bool outline = false;
  bool emboss = false;
  bool engrave = false;
  // Two lines in one (East Asian layout): the run's text set as two lines
  // stacked in one line's height, each half the size, the first half of
  // its letters over the second, between brackets of the kind given. The
  // text keeps its letters as written, in order (a copy takes them so).
  bool twoLinesInOne = false;
  CombineBrackets twoLinesBrackets = CombineBrackets::none;
  // Where a click goes (shared with every run of the same link). The viewer
  // decides which targets it opens.
  LinkTarget link;
  // A link shown in its run's own look, not as a link: an entry of a table
  // of contents, which word processors show as its contents style says.
  bool plainLink = false;
  // A header's or footer's page number field, its text the result the file
  // kept: readers mark it so that the page's header and footer show the
  // number of the page they stand for (page_headers.h), which clears it.
  PageField pageField = PageField::none;
  // A ruby (small letters over an East Asian word): its base, and its
  // reading, the run after the base, which is shown small over the base
  // and never copied. A base is a run of its own, apart from text of the
  // same look beside it.
  bool rubyBase = false;
  bool rubyReading = false;
  bool operator==(const RunStyle&) const = default;
};

struct Run {
  std::string text;  // valid UTF-8 without control characters but tab and line break
  RunStyle style;
  bool operator==(const Run&) const = default;
};

// A picture in the flow of text. Only these formats are kept; anything else
// becomes a Placeholder. wmf, emf: a Windows metafile or an enhanced one,
// drawn at the size shown.
enum class PictureFormat { png, jpeg, gif, bmp, wmf, emf };

struct Picture {
  PictureFormat format = PictureFormat::png;
  std::shared_ptr<const std::string> bytes;  // the encoded file, never empty
  double widthPoints = 0;   // the shown size as the file gives it;
  double heightPoints = 0;  // 0: the picture's own size at 96 dpi
  std::string description;  // alternative text, if any
  // What the file cuts off each side of the picture, as shares of its own
  // width and height (0.1: a tenth); the shown size is that of what is left.
  struct Crop {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Crop&) const = default;
  };
  Crop crop;
  bool operator==(const Picture& other) const {
    return format == other.format && widthPoints == other.widthPoints && heightPoints == other.heightPoints &&
           description == other.description && crop == other.crop &&
           (bytes == other.bytes || (bytes && other.bytes && *bytes == *other.bytes));
  }
};

// Something the viewer cannot draw, kept in its place so that a reader knows
// it is there: "Chart", "EMF picture" and "WMF picture" (of no size),
// "Embedded object", "Shape" (a drawing with neither picture nor text),
// "Picture" (a format not kept, or past a bound).
struct Placeholder {
  std::string kind;
  bool operator==(const Placeholder&) const = default;
};

using Inline = std::variant<Run, Picture, Placeholder>;

enum class Alignment { left, center, right, justify };

enum class TabAlignment { left, center, right, decimal };
enum class TabLeader { none, dot, hyphen, underline };

// Where a tab goes: `position` points from the text column's start edge
// (the page's margin, not the paragraph's indent), as both formats give it.
struct TabStop {
  double position = 0;
  TabAlignment alignment = TabAlignment::left;
  TabLeader leader = TabLeader::none;
  bool operator==(const TabStop&) const = default;
};

// No paragraph keeps more tab stops than this; the rest are dropped.
inline constexpr std::size_t kMaxTabStops = 64;

// A paragraph's tab stops, in order of position, at most kMaxTabStops.
// Copies share one list, so the paragraphs of one look hold their stops
// once however many paragraphs there are (a long style chain's stops,
// copied into each of 200 000 paragraphs, were most of what reading them
// took); a reader changing its copy gets a list of its own first
// (`edit`). Compared by value.
class TabStops {
 public:
  TabStops() = default;
  TabStops(std::vector<TabStop> stops)  // NOLINT: a list of stops is its stops
      : stops_(stops.empty() ? nullptr : std::make_shared<std::vector<TabStop>>(std::move(stops))) {}
  TabStops(std::initializer_list<TabStop> stops) : TabStops(std::vector<TabStop>(stops)) {}

  const std::vector<TabStop>& list() const {
    static const std::vector<TabStop> none;
    return stops_ ? *stops_ : none;
  }
  operator const std::vector<TabStop>&() const { return list(); }  // NOLINT
  bool empty() const { return list().empty(); }
  std::size_t size() const { return list().size(); }
  auto begin() const { return list().begin(); }
  auto end() const { return list().end(); }
  const TabStop& operator[](std::size_t index) const { return list()[index]; }
  // The one list every copy points at: what the document holds once.
  const std::vector<TabStop>* shared() const { return stops_.get(); }

  // This copy's list to change, no longer shared with any other copy. Only
  // its one holder changes a list: no other copy sees it change.
  std::vector<TabStop>& edit() {
    if (!stops_) {
      stops_ = std::make_shared<std::vector<TabStop>>();
    } else if (stops_.use_count() > 1) {
      stops_ = std::make_shared<std::vector<TabStop>>(*stops_);
    }
    return *stops_;
  }

  bool operator==(const TabStops& other) const { return stops_ == other.stops_ || list() == other.list(); }

 private:
  std::shared_ptr<std::vector<TabStop>> stops_;  // null: none
};

// Adds `stop` in order of position, in place of one at the same position
// (within a hundredth of a point); past kMaxTabStops it is dropped.
inline void setTabStop(std::vector<TabStop>& tabs, const TabStop& stop) {
  auto at = std::lower_bound(tabs.begin(), tabs.end(), stop.position - 0.01,
                             [](const TabStop& tab, double position) { return tab.position < position; });
  if (at != tabs.end() && at->position < stop.position + 0.01) {
    *at = stop;
  } else if (tabs.size() < kMaxTabStops) {
    tabs.insert(at, stop);
  }
}
inline void setTabStop(TabStops& tabs, const TabStop& stop) { setTabStop(tabs.edit(), stop); }

// Whether `tab` stands at `position` (within a hundredth of a point).
inline bool isTabStopAt(const TabStop& tab, double position) {
  return tab.position > position - 0.01 && tab.position < position + 0.01;
}

// Removes the stop at `position`, if any.
inline void clearTabStop(std::vector<TabStop>& tabs, double position) {
  std::erase_if(tabs, [&](const TabStop& tab) { return isTabStopAt(tab, position); });
}
inline void clearTabStop(TabStops& tabs, double position) {
  if (std::any_of(tabs.begin(), tabs.end(), [&](const TabStop& tab) { return isTabStopAt(tab, position); })) {
    clearTabStop(tabs.edit(), position);
  }
}

enum class LineStyle { single, doubled, dotted, dashed };

struct Border {
  double points = 0;  // 0: none
  std::optional<Color> color;  // none: the page's text colour
  LineStyle line = LineStyle::single;
  // Between a paragraph's border and its text, in points; a cell's border
  // keeps none.
  double space = 0;
  bool operator==(const Border&) const = default;
};

// The rules about a paragraph. Neighbouring paragraphs with the same
// borders share one box: `between` is drawn between them in place of the
// first's bottom and the second's top.
struct ParagraphBorders {
  Border top, bottom, left, right, between;
  bool any() const { return top.points > 0 || bottom.points > 0 || left.points > 0 || right.points > 0 || between.points > 0; }
  bool operator==(const ParagraphBorders&) const = default;
};

// The rules round a page, each side's `space` its distance from the text
// column (never from the paper's edge: the readers work that out from the
// margins). Borders drawn as a picture's pattern are kept as a single line.
struct PageBorders {
  Border top, bottom, left, right;
  bool any() const { return top.points > 0 || bottom.points > 0 || left.points > 0 || right.points > 0; }
  bool operator==(const PageBorders&) const = default;
};

// What stands between a list item's label and its text: a tab (to the
// hanging indent, or the next stop past the label), a space, or nothing.
enum class LabelGap { tab, space, none };

struct ParagraphStyle {
  // As the file says it. For right-to-left paragraphs "left" is the
  // paragraph's start, as word processors store it; the viewer mirrors it.
  Alignment alignment = Alignment::left;
  bool rightToLeft = false;
  double leftIndent = 0;
  double rightIndent = 0;
  double firstLineIndent = 0;  // negative: a hanging first line
  double spaceBefore = 0;
  double spaceAfter = 0;
  // Line height: a multiple of single spacing (1.0) unless `lineExact` is
  // set, when it is `linePoints` exactly; `linePoints` > 0 without
  // `lineExact` is a minimum. 0 and 0: single.
  double lineMultiple = 0;
  double linePoints = 0;
  bool lineExact = false;
  // "1.", "a)", "•": shown before the text, in the paragraph's first run's
  // look, followed by a tab's worth of space. Empty: not a list item.
  std::string listLabel;
  int listLevel = 0;     // 0-based nesting, when listLabel is set
  LabelGap labelGap = LabelGap::tab;
  // Labels of a list right-aligned (w:lvlJc right, \leveljc2: roman
  // numerals) end together at the number position, the first line's start,
  // hanging left of it, rather than start there; the text after them is
  // where labelGap puts it.
  bool labelAtEnd = false;
  // The label's own colour where its list's level gives one (DOCX
  // "w:lvl/w:rPr/w:color"); none: the first run's.
  std::optional<Color> labelColor;
  int outlineLevel = -1;  // 0: a first-level heading; -1: body text
  TabStops tabs;  // in order of position, at most kMaxTabStops; shared by copies
  ParagraphBorders borders;
  // Shading behind the paragraph's lines, from its start indent to its end
  // indent and over its spacing, so that neighbours of one shading (the
  // paragraphs of a shaded frame) stand as one filled block. None: the
  // page's white.
  std::optional<Color> background;
  bool operator==(const ParagraphStyle&) const = default;
};

struct Paragraph {
  std::vector<Inline> content;  // neighbouring runs never share a style
  ParagraphStyle style;
  // The places inside the document that start at this paragraph, by the
  // names links give them (a link to "#name" goes to the paragraph here).
  std::vector<std::string> bookmarks;
  bool operator==(const Paragraph&) const = default;
};

// A forced page break, shown as a thin rule across the page.
struct PageBreak {
  bool operator==(const PageBreak&) const = default;
};

struct Block;

// Where a cell's text sits between its top and bottom edges.
enum class CellAlignment { top, center, bottom };

// Which way a cell's lines run: across, or turned to read upwards (bottom
// to top) or downwards (top to bottom).
enum class TextFlow { across, upwards, downwards };

// Between a cell's edges and its text, in points.
struct CellMargins {
  double top = 0, bottom = 0, left = 0, right = 0;
  bool operator==(const CellMargins&) const = default;
};

struct TableCell {
  std::vector<Block> blocks;  // paragraphs, and tables within tables
  int columnSpan = 1;          // grid columns this cell covers
  int rowSpan = 1;             // rows it covers; the rows below hold no cell for it
  std::optional<Color> shading;
  Border top, bottom, left, right;
  CellAlignment alignment = CellAlignment::top;
  TextFlow flow = TextFlow::across;
  std::optional<CellMargins> margins;  // none: the viewer's own
  bool operator==(const TableCell&) const;
};

struct TableRow {
  std::vector<TableCell> cells;
  bool header = false;  // repeated heading row, shown once
  // Its height in points as the file gives it: a minimum, or with
  // `exactHeight` the height whatever its cells hold. 0: as tall as they are.
  double height = 0;
  bool exactHeight = false;
  bool operator==(const TableRow&) const = default;
};

struct Table {
  std::vector<double> columnWidths;  // points, one a grid column; may be empty
  std::vector<TableRow> rows;
  bool rightToLeft = false;
  // Where the table sits across the text column: at its start edge indented
  // by `indent` points, centred, or at its end edge (left and right as for
  // paragraphs).
  Alignment alignment = Alignment::left;
  double indent = 0;
  // The table's width as a share of the text column in percent; 0: as its
  // columns give it. A table whose columns give no widths fills the column.
  double widthPercent = 0;
  // A text box or a shape's text: one row of one cell, set apart as a block
  // after the paragraph it is anchored in; or a frame of a width of its own,
  // its paragraphs in the cell (frame_boxes.h). The cell's shading is the box's
  // fill where it is drawn, its borders the box's line; its text keeps its
  // lines as they are when copied.
  bool textBox = false;
  // Where a text box floats across its text column with the text wrapping
  // round it (square, tight or through), as its file places it: at the
  // column's left or right edge or centred (`aligned`), else its left edge
  // `left` points from the column's left edge; `height` its height in
  // points (0: not given). The readers lay a box at a side of its column
  // beside its paragraph's text (`besideBox`); none: it stands apart.
  struct Float {
    std::optional<Alignment> aligned;
    double left = 0;
    double height = 0;
    bool operator==(const Float&) const = default;
  };
  std::optional<Float> floats;
  // A floating text box laid at its side of the paragraph it is anchored in
  // (and of those after it that stand beside it in the file), as the word
  // processor shows it: one row of two cells, no borders between them, the
  // text's cell and the box's, the box's at this side, with the box's fill,
  // line and width. No table of the document's: a copy takes the text's
  // lines, then the box's, each keeping its lines.
  enum class Side { none, left, right };
  Side besideBox = Side::none;
  // The text column of the section the table is in, in points, where the
  // file gives one: a table in a landscape section is as wide as that
  // section's column makes it, not the document's. 0: the document's.
  double sectionTextWidth = 0;
  bool operator==(const Table&) const = default;
};

struct Block {
  std::variant<Paragraph, Table, PageBreak> content;
  bool operator==(const Block&) const = default;
};

inline bool TableCell::operator==(const TableCell& other) const {
  return blocks == other.blocks && columnSpan == other.columnSpan && rowSpan == other.rowSpan &&
         shading == other.shading && top == other.top && bottom == other.bottom && left == other.left &&
         right == other.right && alignment == other.alignment && flow == other.flow && margins == other.margins;
}

struct Document {
  std::vector<Block> body;
  // The header of the first page, shown above the body, and the footer of
  // the last page, below it, their page numbers as on those pages.
  std::vector<Block> header;
  std::vector<Block> footer;
  // The footnotes, each as its paragraphs, the first of which starts with
  // the note's number as a superscript run. They are listed under a rule
  // after the body, before the footer; the reference in the text is a
  // superscript run of the same number.
  std::vector<std::vector<Block>> notes;
  // The endnotes likewise, numbered on their own, listed under a rule of
  // their own after the footnotes.
  std::vector<std::vector<Block>> endnotes;
  // The width of the page's text column in points, between its margins, as
  // the file gives it; 0: not given. Tab stops at its end and tables as wide
  // as it end at the shown page's margin.
  double textWidth = 0;
  // Past a paragraph's own tab stops, word processors stop a tab at every
  // so many points from the text column's edge, as the file gives it:
  // half an inch unless it says otherwise.
  double defaultTabStop = 36;
  // The first section's page borders, which the view draws round the shown
  // page as a frame round its text.
  PageBorders pageBorders;
  // The file holds tracked changes. The blocks are its text with every
  // change accepted: deleted text is gone, inserted text kept, and a
  // paragraph whose mark was deleted is one with the paragraph after it.
  bool hasChanges = false;
  bool operator==(const Document&) const = default;
};

}  // namespace orvik::richtext
