// PageLooks' paragraph looks as tags, their tab arrays, and setting them at
// a scale a few a turn or at the page's width. May include: view_tags.h and
// the view's headers below it.
#include "viewers/rich_text/view/view_tags.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "viewers/rich_text/view/rich_text_copy.h"
#include "viewers/rich_text/view/view_values.h"

namespace orvik::richtext {

namespace {

// GTK lays out again every line from a tag's first to its last for each of
// its values set, whether or not the value changed; a paragraph look may
// cover most of the page (kLookTagsOfAKind). So a look sets only what
// differs from what the tag holds. `setName`: the property saying the value
// is set at all, which a first setting turns on; none for a property that
// is always the tag's.
void setChanged(GtkTextTag* t, const char* name, const char* setName, int value) {
  int now = 0;
  gboolean set = TRUE;
  g_object_get(t, name, &now, nullptr);
  if (setName) g_object_get(t, setName, &set, nullptr);
  if (now != value || !set) g_object_set(t, name, value, nullptr);
}

bool sameTabs(PangoTabArray* a, PangoTabArray* b) {
  const int size = pango_tab_array_get_size(a);
  if (size != pango_tab_array_get_size(b) ||
      pango_tab_array_get_positions_in_pixels(a) != pango_tab_array_get_positions_in_pixels(b)) {
    return false;
  }
  for (int i = 0; i < size; ++i) {
    PangoTabAlign alignA, alignB;
    int atA = 0, atB = 0;
    pango_tab_array_get_tab(a, i, &alignA, &atA);
    pango_tab_array_get_tab(b, i, &alignB, &atB);
    if (alignA != alignB || atA != atB ||
        pango_tab_array_get_decimal_point(a, i) != pango_tab_array_get_decimal_point(b, i)) {
      return false;
    }
  }
  return true;
}

}  // namespace

GtkTextTag* PageLooks::paragraphTag(const ParagraphStyle& style, double basePoints, int viewMargin, bool onPage) {
  const bool listed = !style.listLabel.empty();
  if (style.alignment == Alignment::left && !style.rightToLeft && style.leftIndent == 0 && style.rightIndent == 0 &&
      style.firstLineIndent == 0 && style.spaceBefore == 0 && style.spaceAfter == 0 && style.lineMultiple == 0 &&
      style.linePoints == 0 && !listed && style.tabs.empty()) {
    return nullptr;
  }
  const double base = style.linePoints > 0 ? basePoints : 0;
  std::string tabs;
  for (const auto& stop : style.tabs) {
    tabs += std::to_string(stop.position) + char('a' + int(stop.alignment)) + char('a' + int(stop.leader));
  }
  const ParagraphLookKey key{{int(style.alignment), style.rightToLeft, style.leftIndent, style.rightIndent,
                              style.firstLineIndent, style.spaceBefore, style.spaceAfter, style.lineMultiple,
                              style.linePoints, style.lineExact, listed, base, viewMargin, onPage,
                              tabs + (listed && style.labelAtEnd ? "r" + std::to_string(int(style.labelGap)) : "")}};
  if (auto found = paragraphTags_.find(key); found != paragraphTags_.end()) return found->second;
  if (paragraphTags_.size() >= kLookTagsOfAKind) {
    // The nearest look made of the same kind (alignment, direction, list,
    // tabs, view), by its indents, spacing and line height; none: the
    // viewer's own.
    const auto& [alignment, rightToLeft, left, right, first, before, after, multiple, points, exact, list, lineBase,
                 margin, page, rest] = key.fields;
    GtkTextTag* nearest = nullptr;
    double distance = 0;
    for (const auto& [made, t] : paragraphTags_) {
      const auto& f = made.fields;
      if (std::tie(alignment, rightToLeft, exact, list, margin, page, rest) !=
          std::tie(std::get<0>(f), std::get<1>(f), std::get<9>(f), std::get<10>(f), std::get<12>(f), std::get<13>(f),
                   std::get<14>(f))) {
        continue;
      }
      const double d = std::abs(left - std::get<2>(f)) + std::abs(right - std::get<3>(f)) +
                       std::abs(first - std::get<4>(f)) + std::abs(before - std::get<5>(f)) +
                       std::abs(after - std::get<6>(f)) + 12 * std::abs(multiple - std::get<7>(f)) +
                       std::abs(points - std::get<8>(f)) + std::abs(lineBase - std::get<11>(f));
      if (!nearest || d < distance) nearest = t, distance = d;
    }
    return nearest;
  }
  GtkTextTag* made = tag("orvik-paragraph-" + std::to_string(paragraphTags_.size()));
  auto look = std::make_unique<ParagraphLook>(ParagraphLook{style, base, viewMargin, onPage, {}});
  look->style.listLabel = listed ? "•" : "";
  applyParagraphLook(made, *look);
  const bool leaders = std::any_of(style.tabs.begin(), style.tabs.end(),
                                   [](const TabStop& stop) { return stop.leader != TabLeader::none; });
  if (leaders) leaderLooks_.emplace(made, look.get());
  paragraphTags_.emplace(key, made);
  paragraphLooks_.emplace_back(made, std::move(look));
  return made;
}

void PageLooks::applyParagraphLook(GtkTextTag* t, const ParagraphLook& look) const {
  const ParagraphStyle& style = look.style;
  GtkJustification justification = GTK_JUSTIFY_LEFT;
  switch (style.alignment) {
    case Alignment::left:
      break;
    case Alignment::center:
      justification = GTK_JUSTIFY_CENTER;
      break;
    case Alignment::right:
      justification = GTK_JUSTIFY_RIGHT;
      break;
    case Alignment::justify:
      justification = GTK_JUSTIFY_FILL;
      break;
  }
  // GTK's left and right are the paragraph's start and end in its
  // direction, as the file's are: a right-to-left paragraph mirrors both.
  setChanged(t, "justification", "justification-set", justification);
  if (style.rightToLeft) setChanged(t, "direction", nullptr, GTK_TEXT_DIR_RTL);
  // A hanging first line starts left of the others: GTK hangs it by
  // indenting the others, from a margin that far further left.
  const double first = style.firstLineIndent;
  const double start = layoutStart(style);
  const int startPixels = look.viewMargin + std::max(0, pixels(start, scale_)),
            endPixels = look.viewMargin + std::max(0, pixels(style.rightIndent, scale_));
  // A label at its end starts its line at the column's edge; the later
  // lines hang from there to the indent.
  const int indent = labelAtEnd(style) ? -std::max(0, pixels(style.leftIndent, scale_)) : pixels(first, scale_);
  setChanged(t, style.rightToLeft ? "right-margin" : "left-margin",
             style.rightToLeft ? "right-margin-set" : "left-margin-set", startPixels);
  setChanged(t, style.rightToLeft ? "left-margin" : "right-margin",
             style.rightToLeft ? "left-margin-set" : "right-margin-set", endPixels);
  setChanged(t, "indent", "indent-set", indent);
  setChanged(t, "pixels-above-lines", "pixels-above-lines-set", std::max(0, pixels(style.spaceBefore, scale_)));
  setChanged(t, "pixels-below-lines", "pixels-below-lines-set", std::max(0, pixels(style.spaceAfter, scale_)));
  double lineHeight = 0;
  if (style.lineMultiple > 0 && !style.lineExact) {
    lineHeight = style.lineMultiple;
  } else if (style.linePoints > 0) {
    // A line's height in points as a multiple of the font's own line,
    // about 1.17 times its size; a minimum only ever adds.
    const double single = (look.basePoints > 0 ? look.basePoints : 12) * 1.17;
    lineHeight = style.linePoints / single;
    if (!style.lineExact && lineHeight < 1) lineHeight = 0;
  }
  if (std::isfinite(lineHeight) && lineHeight > 0) {
    const float height = float(std::clamp(lineHeight, 0.5, 4.0));
    float now = 0;
    g_object_get(t, "line-height", &now, nullptr);
    if (now != height) g_object_set(t, "line-height", height, nullptr);
  }
  look.laidOut.startPixels = startPixels;
  look.laidOut.stops.clear();
  PangoTabArray* tabs = tabArray(style, startPixels, endPixels, look.onPage, &look.laidOut.stops);
  if (!tabs) {
    gboolean set = FALSE;
    g_object_get(t, "tabs-set", &set, nullptr);
    if (set) g_object_set(t, "tabs-set", FALSE, nullptr);
    return;
  }
  PangoTabArray* now = nullptr;
  g_object_get(t, "tabs", &now, nullptr);
  if (!now || !sameTabs(now, tabs)) g_object_set(t, "tabs", tabs, nullptr);
  if (now) pango_tab_array_free(now);
  pango_tab_array_free(tabs);
}

PangoTabArray* PageLooks::tabArray(const ParagraphStyle& style, int startPixels, int endPixels, bool onPage,
                                      std::vector<std::pair<int, TabLeader>>* leaders) const {
  const double first = style.firstLineIndent;
  const double start = layoutStart(style);
  // A hanging first line's tab goes to where the later lines start, before
  // any stop past it: word processors take the indent for a tab stop.
  const bool hanging = style.listLabel.empty() && first < 0;
  if (style.listLabel.empty() && style.tabs.empty() && !hanging) return nullptr;
  // Stops in pixels from the layout's start, which lies at the paragraph's
  // start indent; the file's are from the text column's edge.
  std::vector<std::pair<int, PangoTabAlign>> stops;
  const auto keep = [&](int position, PangoTabAlign align, TabLeader leader) {
    stops.emplace_back(position, align);
    if (leaders) leaders->emplace_back(position, leader);
  };
  // What the label's first stop aligns on where no tab follows the label
  // (Pango aligns all up to the next tab): the joiner after it, whose
  // middle, as it has no width, is its start.
  gunichar labelEndsBefore = 0;
  if (labelAtEnd(style)) {
    // A tab to the number position (the first line's start), where the
    // label ends, then the label's tab to the text at the indent, or past
    // the number position as for a label at its start.
    const double numberAt = std::max(0.0, style.leftIndent + first);
    const int ends = std::max(1, pixels(numberAt, scale_));
    if (style.labelGap != LabelGap::tab) labelEndsBefore = kLabelJoiner;
    keep(ends, labelEndsBefore ? PANGO_TAB_DECIMAL : PANGO_TAB_RIGHT, TabLeader::none);
    keep(std::max(ends + 1, pixels(first < 0 ? style.leftIndent : numberAt + 18, scale_)), PANGO_TAB_LEFT,
         TabLeader::none);
  } else if (!style.listLabel.empty()) {
    // The label, a tab, then the text at the hanging indent.
    const double stop = first < 0 ? -first : first + 18;
    keep(std::max(1, pixels(stop, scale_)), PANGO_TAB_LEFT, TabLeader::none);
  }
  // The layout's width on the page, once the page is laid out: a stop at
  // the file's right margin ends at the page's, and none lies past it.
  // (GTK keeps a pixel at the end of each line for the cursor.)
  const int layoutWidth = onPage && pageWidth_ > 0 ? pageWidth_ - 1 - startPixels - endPixels : 0;
  std::vector<TabStop> asRead = style.tabs;
  if (hanging) {
    // From the text column's edge, as the file's stops are.
    const TabStop indent{start - first};
    const auto past =
        std::find_if(asRead.begin(), asRead.end(), [&](const TabStop& tab) { return tab.position >= indent.position; });
    asRead.insert(past, indent);
  }
  for (const auto& tab : asRead) {
    int position = pixels(tab.position - start, scale_);
    // The shown page is as wide as the window makes it, not as the file's:
    // a stop at the file's margin ends at the page's, and a centred one in
    // the file's middle (a header's centre part) in the page's middle.
    if (layoutWidth > 0 && textWidth_ > 0 && tab.position >= textWidth_ - 1) position = layoutWidth;
    if (layoutWidth > 0 && textWidth_ > 0 && tab.alignment == TabAlignment::center &&
        std::abs(tab.position - textWidth_ / 2) < 1) {
      position = pageWidth_ / 2 - startPixels;
    }
    if (layoutWidth > 0) position = std::min(position, layoutWidth);
    // Pango wants them in order; one the label's stop or an earlier one
    // passes is none.
    if (position <= 0 || (!stops.empty() && position <= stops.back().first)) continue;
    const PangoTabAlign align = tab.alignment == TabAlignment::right    ? PANGO_TAB_RIGHT
                                : tab.alignment == TabAlignment::center  ? PANGO_TAB_CENTER
                                : tab.alignment == TabAlignment::decimal ? PANGO_TAB_DECIMAL
                                                                         : PANGO_TAB_LEFT;
    keep(position, align, tab.leader);
  }
  // Past the last of them, a tab stops at the document's default stops, as
  // word processors place them: a term longer than its hanging indent puts
  // its meaning at the next half inch, not at Pango's repeat of the last
  // stop's distance. A few are enough for any line a page holds.
  constexpr int kDefaultStops = 16;
  const int last = stops.empty() ? 0 : stops.back().first;
  const double lastStop = (start + double(last) / (kPixelsPerPoint * scale_)) / defaultTabStop_;
  const int firstDefault = std::isfinite(lastStop) ? int(std::clamp(std::floor(lastStop), 0.0, 1e6)) + 1 : 1;
  // Counted by stops tried, not only by those kept: at outlandish indents
  // every position rounds to the same bounded pixel.
  for (int k = firstDefault, tried = 0; tried < 2 * kDefaultStops; ++k, ++tried) {
    const int position = pixels(k * defaultTabStop_ - start, scale_);
    if (layoutWidth > 0 && position > layoutWidth) break;
    if (position <= 0 || (!stops.empty() && position <= stops.back().first)) continue;
    keep(position, PANGO_TAB_LEFT, TabLeader::none);
  }
  if (stops.empty()) return nullptr;
  PangoTabArray* tabs = pango_tab_array_new(int(stops.size()), TRUE);
  for (std::size_t i = 0; i < stops.size(); ++i) pango_tab_array_set_tab(tabs, int(i), stops[i].second, stops[i].first);
  if (labelEndsBefore) pango_tab_array_set_decimal_point(tabs, 0, labelEndsBefore);
  return tabs;
}

bool PageLooks::scaleSomeLooks(int pageLines) {
  const int lines = std::max(1, pageLines);
  // What a look costs GTK depends on how much of the page it covers and
  // how much of that GTK had laid out: the clock ends the turn too.
  const gint64 ends = g_get_monotonic_time() + kTurnMicroseconds;
  for (int spent = 0; scaledLooks_ < paragraphLooks_.size() && spent < kLookLinesATurn; spent += lines) {
    const auto& [t, look] = paragraphLooks_[scaledLooks_++];
    applyParagraphLook(t, *look);
    if (g_get_monotonic_time() >= ends) break;
  }
  return scaledLooks_ >= paragraphLooks_.size();
}

void PageLooks::setPageWidth(int width) {
  pageWidth_ = width;
  for (const auto& [t, look] : paragraphLooks_) {
    if (look->onPage && !look->style.tabs.empty()) applyParagraphLook(t, *look);
  }
}

const LaidOutStops* PageLooks::leadersOf(GtkTextTag* lineTag) const {
  const auto found = leaderLooks_.find(lineTag);
  return found == leaderLooks_.end() ? nullptr : &found->second->laidOut;
}

}  // namespace orvik::richtext
