// The fonts a page's looks take at the scale it shows at and those it may
// be shown at next, loaded before its first lines or a step of scale ask
// for them. A step to a scale not shown before has Pango find every font
// of the page anew (fontconfig's substitution and matching, a millisecond
// or two a look), all in the turn that lays the page out: a page of
// twenty-six looks held the main loop 30 ms for its fonts alone, and so
// did a page's first lines of as many. Loaded here a frame's share a turn,
// below the program's own work, they are in Pango's caches by the time the
// lines or the step come, which lay out text only.
//
//   FontWarming warming(view);
//   warming.note({points, familyTag, bold, italic});  // as runs go in
//   warming.warmAt({1.0, 1.1, 0.9});                  // now, the next steps
//   warming.whenLoadedAt(1.0, show);                  // on a turn of its own
//
// A look is what Pango's key for a font holds of it: the family (a tag's
// "family", or the view's own), the size in points (0: the view's own,
// scaled as the "orvik-scale" tag scales it), the weight and the style.
// At most kMostFontLooks looks are kept, so that the fonts loaded for three
// scales (two font sets each) stay within Pango's cache of 256 font sets
// and never push one another out: past them a page's further looks load
// as they are laid out.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <compare>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace orvik::richtext {

inline constexpr std::size_t kMostFontLooks = 32;

struct FontLook {
  double points = 0;             // 0: the view's own size
  GtkTextTag* family = nullptr;  // the tag whose "family" it takes; none: the view's
  bool bold = false;
  bool italic = false;
  double width = 100;  // percent of its letters' own width (letter_widths.h), as its tag rounds it
  auto operator<=>(const FontLook&) const = default;
};

struct FreeDescription {
  void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};
using FontDescription = std::unique_ptr<PangoFontDescription, FreeDescription>;

class FontWarming {
 public:
  explicit FontWarming(Gtk::Widget& view) : view_(view) {}
  ~FontWarming() { turn_.disconnect(); }
  FontWarming(const FontWarming&) = delete;
  FontWarming& operator=(const FontWarming&) = delete;

  void note(const FontLook& look);
  // The scales whose fonts are loaded from now on, in place of the last,
  // the first first.
  void warmAt(std::vector<double> scales);
  // Calls `then` once, on a turn of its own, when the fonts of every look
  // noted by then are loaded at `scale` (one of those asked), in place of
  // any call still waiting.
  void whenLoadedAt(double scale, std::function<void()> then);

  // What Pango is asked for when text of `look` is laid out at `scale` in
  // the view: the view's font, the look's fields set over it.
  FontDescription describe(const FontLook& look, double scale) const;
  // Whether the fonts of every look noted are loaded at every scale asked.
  bool warm() const { return !turn_.connected(); }
  bool loadedAt(double scale) const;
  // What was loaded for `scale`, one of those asked now.
  std::vector<PangoFontDescription*> loaded(double scale) const;

 private:
  void schedule();
  bool warmSome();
  bool loaded(const FontLook& look, double scale) const;

  Gtk::Widget& view_;
  std::set<FontLook> looks_;
  std::vector<double> scales_;
  // Each look and scale loaded, with the description it was loaded by.
  std::vector<std::pair<std::pair<FontLook, double>, FontDescription>> done_;
  std::pair<double, std::function<void()>> waiting_;
  sigc::connection turn_;
};

}  // namespace orvik::richtext
