// The page's looks as tags (PageLooks): a run's looks (named ones, sizes,
// families, colours, rises, letter spacings, widths, headings) and a
// paragraph's (indents, spacing, line height, tab stops), made once each in
// the tag table the page and its cells share, and set again at each scale
// from the looks as read, never from those shown, so that steps of scale do
// not compound. It knows no view: the tag table, the scale, the text column
// and the page's width are what it is given, and the font looks of the runs
// it tags go to the FontWarming it is given.
//
//   PageLooks looks(table, warming);
//   looks.setScale(1.0);
//   RunTags tags;  looks.runTags(style, -1, false, 5, tags);   // a run's tags, of 5 letters
//   looks.paragraphTag(style, 12, margin, true);            // a line's look
//
// May include: GTK, Pango, the model, and the view's headers of plain values
// and fonts (font_families.h, font_warming.h, letter_widths.h,
// emphasis_marks.h, ruby.h, view_values.h, rich_text_copy.h's label joiner). Never
// rich_text_view.h or page_sink.h: the view owns its looks and asks them.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>
#include <pango/pango.h>

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"
#include "viewers/rich_text/view/font_families.h"

namespace orvik::richtext {

class FontWarming;

// Run looks of a kind (sizes, colours, backgrounds, underlines' colours,
// families, rises, letter spacings, widths) made as tags of their own: GTK's text
// keeps, for each part of a buffer, a list of the tags toggled in it, walked
// at each toggle, and a file may give each of thousands of runs a look of
// its own. Past it, a size, colour, rise or spacing takes the nearest one
// made (families are fewer: kMostFamilies); so do paragraph looks, the
// nearest of their kind or the viewer's own. Links keep their targets off
// the tags (rich_text_links.h).
inline constexpr std::size_t kLookTagsOfAKind = 256;
// Where superscripts and subscripts stand off their line, in points.
inline constexpr double kSuperscriptRise = 4.5;
inline constexpr double kSubscriptRise = -2.5;
// A paragraph look changed (at a step of scale) has GTK lay out again all
// of the page from its first paragraph of that look to its last: a turn
// changes looks until about this many of the page's lines are to be laid
// out again, the rest on the turns after.
inline constexpr int kLookLinesATurn = 150000;

// The tags of one run, in the order they go on it; none is null.
struct RunTags {
  std::array<GtkTextTag*, 24> tags{};
  std::size_t count = 0;
  void add(GtkTextTag* tag) {
    if (tag && count < tags.size()) tags[count++] = tag;
  }
  GtkTextTag* const* begin() const { return tags.data(); }
  GtkTextTag* const* end() const { return tags.data() + count; }
};

// Where a paragraph look's tab stops lay as last laid out, with their
// leaders: pixels from the layout's start, and where the layout starts in
// its view.
struct LaidOutStops {
  std::vector<std::pair<int, TabLeader>> stops;
  int startPixels = 0;
};

class PageLooks {
 public:
  // `table`: the tag table of the page, which its cells' buffers share.
  // `warming` outlives this object.
  PageLooks(Glib::RefPtr<Gtk::TextTagTable> table, FontWarming& warming);
  ~PageLooks();
  PageLooks(const PageLooks&) = delete;
  PageLooks& operator=(const PageLooks&) = delete;

  const Glib::RefPtr<Gtk::TextTagTable>& table() const { return table_; }

  // The text column of the document shown and its default tab stops, in
  // points: tab stops at its margin or its middle stand at the page's.
  // `textWidth` 0: none given.
  void setColumn(double textWidth, double defaultTabStop);
  double textWidth() const { return textWidth_; }
  // The page view's whole width in pixels: the looks of the page's
  // paragraphs with tab stops are laid out again at it.
  void setPageWidth(int width);
  // Every look that depends on the scale set again at `scale`, but the
  // paragraph looks, which scaleSomeLooks sets a few a turn.
  void setScale(double scale);
  double scale() const { return scale_; }
  // Sets the next paragraph looks at the scale, within kLookLinesATurn of
  // a page of `pageLines` lines and kTurnMicroseconds; true once all are.
  bool scaleSomeLooks(int pageLines);

  // The tag of `name`, made at its first asking with its look, if it has
  // one of its own (the named tags of rich_text_view.h).
  GtkTextTag* tag(const std::string& name);
  // The tag of `name` when made; none otherwise. Makes nothing.
  GtkTextTag* madeTag(const std::string& name) const;
  // The tag of `name`, over every other tag made so far.
  GtkTextTag* topTag(const std::string& name);
  // The tags of a run of `style` in a paragraph of outline level
  // `outlineLevel` (-1: none) into `tags`, its font look noted for the
  // font warming; `link`: it shows as a link.
  void runTags(const RunStyle& style, int outlineLevel, bool link, int letters, RunTags& tags);
  // The family tag of a run of `style` (none: the view's family), its font
  // look, its letters drawn at `widthPercent` of their width, noted for the
  // font warming.
  GtkTextTag* noteFont(const RunStyle& style, double widthPercent);
  // What a colour's tag paints: a run's text, behind a run's text, its
  // underline, or behind its paragraph's lines (shading).
  enum class ColorUse { text, background, underline, paragraph };
  GtkTextTag* colorTag(const Color& color, ColorUse use);
  // A paragraph's look for its lines in a view whose margin is
  // `viewMargin` (`onPage`: the page's, else a cell's), its line height
  // from `basePoints`, its first run's size; none: the viewer's own.
  GtkTextTag* paragraphTag(const ParagraphStyle& style, double basePoints, int viewMargin, bool onPage);
  // The tag that gives a line whose paragraph look is `lineTag` `room` (a
  // share of its height, half above its letters and half below) for what
  // is drawn over or under them: emphasis marks, ruby.
  GtkTextTag* roomTag(GtkTextTag* lineTag, float room);
  // The stops of `style` laid out from its start indent at the scale shown,
  // with their leaders into `leaders`; none when it has none.
  PangoTabArray* tabArray(const ParagraphStyle& style, int startPixels, int endPixels, bool onPage,
                          std::vector<std::pair<int, TabLeader>>* leaders) const;
  // Whether any paragraph look has a tab leader, and the stops of the look
  // `lineTag` when it is one of those.
  bool hasLeaders() const { return !leaderLooks_.empty(); }
  const LaidOutStops* leadersOf(GtkTextTag* lineTag) const;

 private:
  struct ParagraphLook {
    ParagraphStyle style;
    double basePoints = 0;
    // A tag's margin replaces its view's own, in which the indents lie.
    int viewMargin = 0;
    bool onPage = false;  // a look of the page's text, not a cell's
    // The tab stops as last laid out.
    mutable LaidOutStops laidOut;
  };
  // Looks of a length in points, drawn at the scale shown.
  enum class Measure { rise, letterSpacing };

  GtkTextTag* sizeTag(double points);
  GtkTextTag* fontTag(const std::string& family);
  GtkTextTag* underlineTag(Underline kind);
  GtkTextTag* measureTag(Measure measure, double points);
  void setMeasure(Measure measure, GtkTextTag* tag, double points) const;
  GtkTextTag* widthTag(double percent);
  GtkTextTag* headingTag(int level);
  void applyParagraphLook(GtkTextTag* tag, const ParagraphLook& look) const;

  Glib::RefPtr<Gtk::TextTagTable> table_;
  FontWarming& warming_;
  double scale_ = 1;
  double textWidth_ = 0;        // the document's text column, points; 0: not given
  double defaultTabStop_ = 36;  // points between the document's default tab stops
  int pageWidth_ = 0;           // the page view's whole width in pixels; 0: not yet allocated
  std::map<std::string, GtkTextTag*> namedTags_;
  // Every tag whose look depends on the scale, with what it was made from.
  std::vector<std::pair<double, GtkTextTag*>> sizeTags_;
  // The colours made as tags, one list a ColorUse.
  std::vector<std::pair<Color, GtkTextTag*>> colorTags_[4];
  // Rises and letter spacings, in points, bounded like sizes.
  std::vector<std::pair<double, GtkTextTag*>> measureTags_[2];
  std::vector<std::pair<double, GtkTextTag*>> widthTags_;  // by width in percent
  // The families made as tags, in the order first named, and their classes.
  std::vector<GtkTextTag*> familyTags_;
  std::vector<FamilyClass> familyClasses_;
  struct ParagraphLookKey {
    std::tuple<int, bool, double, double, double, double, double, double, double, bool, bool, double, int, bool,
               std::string>
        fields;
    bool operator<(const ParagraphLookKey& other) const { return fields < other.fields; }
  };
  std::map<ParagraphLookKey, GtkTextTag*> paragraphTags_;
  std::vector<std::pair<GtkTextTag*, std::unique_ptr<ParagraphLook>>> paragraphLooks_;
  std::map<GtkTextTag*, const ParagraphLook*> leaderLooks_;  // paragraph looks with a tab leader
  std::size_t scaledLooks_ = 0;  // the paragraph looks set at the scale now, in order
};

}  // namespace orvik::richtext
