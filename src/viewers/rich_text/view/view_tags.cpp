// PageLooks: the run looks as tags (named ones, sizes, families, colours,
// rises, spacings, widths, headings), a run's tags, and setting them at a
// scale. Its paragraph looks are in paragraph_looks.cpp. May include:
// view_tags.h and the view's headers below it.
#include "viewers/rich_text/view/view_tags.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "viewers/rich_text/view/emphasis_marks.h"
#include "viewers/rich_text/view/font_families.h"
#include "viewers/rich_text/view/font_warming.h"
#include "viewers/rich_text/view/letter_widths.h"
#include "viewers/rich_text/view/ruby.h"
#include "viewers/rich_text/view/text_effects.h"
#include "viewers/rich_text/view/two_lines_in_one.h"
#include "viewers/rich_text/view/view_values.h"

namespace orvik::richtext {

namespace {

// Underlines drawn as Pango's error line (underlineTag).
bool drawnDotted(Underline kind) {
  return kind == Underline::dotted || kind == Underline::wave || kind == Underline::doubleWave;
}

// The width in percent letters of `percent` are drawn at: to a hundredth of
// a percent, as no eye tells finer steps apart; their own (100) where the
// file gives none that is finite.
double shownWidth(double percent) {
  if (!std::isfinite(percent)) return 100;
  return std::round(std::clamp(percent, kMinWidthPercent, kMaxWidthPercent) * 100) / 100;
}

}  // namespace

PageLooks::PageLooks(Glib::RefPtr<Gtk::TextTagTable> table, FontWarming& warming)
    : table_(std::move(table)), warming_(warming) {}

PageLooks::~PageLooks() = default;

void PageLooks::setColumn(double textWidth, double defaultTabStop) {
  textWidth_ = textWidth;
  defaultTabStop_ = defaultTabStop;
}

void PageLooks::setScale(double scale) {
  scale_ = scale;
  // From the looks as read, never from those shown: steps do not compound.
  g_object_set(tag("orvik-scale"), "scale", scale, nullptr);
  for (const auto& [points, t] : sizeTags_) g_object_set(t, "size-points", points * scale, nullptr);
  for (const Measure measure : {Measure::rise, Measure::letterSpacing}) {
    for (const auto& [points, t] : measureTags_[std::size_t(measure)]) setMeasure(measure, t, points);
  }
  scaledLooks_ = 0;
  if (GtkTextTag* up = madeTag("orvik-superscript")) {
    g_object_set(up, "rise", int(pixels(kSuperscriptRise, scale) * PANGO_SCALE), nullptr);
  }
  if (GtkTextTag* down = madeTag("orvik-subscript")) {
    g_object_set(down, "rise", int(pixels(kSubscriptRise, scale) * PANGO_SCALE), nullptr);
  }
}

GtkTextTag* PageLooks::madeTag(const std::string& name) const {
  const auto found = namedTags_.find(name);
  return found == namedTags_.end() ? nullptr : found->second;
}

GtkTextTag* PageLooks::topTag(const std::string& name) {
  GtkTextTag* t = tag(name);
  gtk_text_tag_set_priority(t, gtk_text_tag_table_get_size(table_->gobj()) - 1);
  return t;
}

GtkTextTag* PageLooks::tag(const std::string& name) {
  if (auto found = namedTags_.find(name); found != namedTags_.end()) return found->second;
  GtkTextTag* made = gtk_text_tag_new(name.c_str());
  gtk_text_tag_table_add(table_->gobj(), made);
  g_object_unref(made);  // the table holds it
  namedTags_.emplace(name, made);
  // Every run carries the viewer's size or one of its own: a word broken at
  // a narrow cell's edge breaks there without a hyphen, as word processors
  // break it.
  if (name == "orvik-scale" || name.rfind("orvik-size-", 0) == 0) g_object_set(made, "insert-hyphens", FALSE, nullptr);
  if (name == "orvik-bold") {
    g_object_set(made, "weight", 700, nullptr);
  } else if (name == "orvik-italic") {
    g_object_set(made, "style", PANGO_STYLE_ITALIC, nullptr);
  } else if (name == "orvik-underline") {
    g_object_set(made, "underline", PANGO_UNDERLINE_SINGLE, nullptr);
  } else if (name == "orvik-underline-double") {
    g_object_set(made, "underline", PANGO_UNDERLINE_DOUBLE, nullptr);
  } else if (name == "orvik-underline-error") {
    // Pango's error line, which GTK draws as a row of dots.
    g_object_set(made, "underline", PANGO_UNDERLINE_ERROR, nullptr);
  } else if (name == "orvik-strike" || name == "orvik-double-strike") {
    // The second line of a double strike is drawn over the text
    // (drawDoubleStrikes).
    g_object_set(made, "strikethrough", TRUE, nullptr);
  } else if (name == kRubyReadingTag) {
    // A reading with no base before it in its line, which the view cannot
    // set over one: small, and up at the line's top.
    g_object_set(made, "scale", 0.5, "rise", int(pixels(kSuperscriptRise, scale_) * PANGO_SCALE), nullptr);
  } else if (name == "orvik-script-size") {
    g_object_set(made, "scale", 0.66, nullptr);
  } else if (name == "orvik-capitals") {
    g_object_set(made, "text-transform", PANGO_TEXT_TRANSFORM_UPPERCASE, nullptr);
  } else if (name == "orvik-small-capitals") {
    g_object_set(made, "variant", PANGO_VARIANT_SMALL_CAPS, nullptr);

  } else if (name == "orvik-superscript" || name == "orvik-subscript") {
    g_object_set(made, "scale", 0.66, nullptr);
    const bool up = name == "orvik-superscript";
    g_object_set(made, "rise", int(pixels(up ? kSuperscriptRise : kSubscriptRise, scale_) * PANGO_SCALE), nullptr);
  } else if (name == "orvik-link") {
    // On the page's white whatever the theme: the light theme's link colour.
    g_object_set(made, "foreground", "#1a5fb4", "underline", PANGO_UNDERLINE_SINGLE, nullptr);
  } else if (name == "orvik-quiet") {
    g_object_set(made, "foreground", "#707070", nullptr);
  } else if (name == "orvik-placeholder") {
    g_object_set(made, "foreground", "#505050", "background", "#e6e6e6", "scale", 0.85, nullptr);
  } else if (name == "orvik-rule") {
    // An empty line one point high whose paragraph background draws the
    // rule across the page.
    g_object_set(made, "paragraph-background", "#b4b4b4", "size-points", 1.0, "pixels-above-lines", 0,
                 "pixels-below-lines", 0, nullptr);
  } else if (name == "orvik-table-start") {
    g_object_set(made, "justification", GTK_JUSTIFY_LEFT, nullptr);
  } else if (name == "orvik-unbroken") {
    g_object_set(made, "allow-breaks", FALSE, nullptr);
  } else if (name == "orvik-gap") {
    g_object_set(made, "size-points", 6.0, nullptr);
  }
  return made;
}

GtkTextTag* PageLooks::sizeTag(double points) {
  std::pair<double, GtkTextTag*> nearest{std::numeric_limits<double>::infinity(), nullptr};
  for (const auto& [size, t] : sizeTags_) {
    if (size == points) return t;
    if (std::abs(size - points) < nearest.first) nearest = {std::abs(size - points), t};
  }
  if (sizeTags_.size() >= kLookTagsOfAKind) return nearest.second;
  GtkTextTag* made = tag("orvik-size-" + std::to_string(std::lround(points * 100)));
  g_object_set(made, "size-points", points * scale_, nullptr);
  sizeTags_.emplace_back(points, made);
  return made;
}

GtkTextTag* PageLooks::measureTag(Measure measure, double points) {
  auto& made = measureTags_[std::size_t(measure)];
  std::pair<double, GtkTextTag*> nearest{std::numeric_limits<double>::infinity(), nullptr};
  for (const auto& [value, t] : made) {
    if (value == points) return t;
    if (std::abs(value - points) < nearest.first) nearest = {std::abs(value - points), t};
  }
  if (made.size() >= kLookTagsOfAKind) return nearest.second;
  const char* prefix = measure == Measure::rise ? "orvik-rise-" : "orvik-letter-spacing-";
  GtkTextTag* t = tag(prefix + std::to_string(std::lround(points * 100)));
  made.emplace_back(points, t);
  setMeasure(measure, t, points);
  return t;
}

void PageLooks::setMeasure(Measure measure, GtkTextTag* t, double points) const {
  // In Pango's units of a pixel, finer than whole pixels: a tenth of a
  // point between letters adds up along a line.
  const int units = int(std::lround(sane(points) * kPixelsPerPoint * scale_ * PANGO_SCALE));
  g_object_set(t, measure == Measure::rise ? "rise" : "letter-spacing", units, nullptr);
}

GtkTextTag* PageLooks::widthTag(double percent) {
  // Drawn scaled across, as word processors draw them (letter_widths.h),
  // not as a family's condensed or expanded faces, which are other letters
  // where a family has them at all.
  const double share = shownWidth(percent);
  if (share == 100) return nullptr;
  auto& made = widthTags_;
  std::pair<double, GtkTextTag*> nearest{std::numeric_limits<double>::infinity(), nullptr};
  for (const auto& [value, t] : made) {
    if (value == share) return t;
    if (std::abs(value - share) < nearest.first) nearest = {std::abs(value - share), t};
  }
  if (made.size() >= kLookTagsOfAKind) return nearest.second;
  allowLetterWidths(pango_cairo_font_map_get_default());
  GtkTextTag* t = tag("orvik-width-" + std::to_string(std::lround(share * 100)));
  PangoFontDescription* widths = pango_font_description_new();
  pango_font_description_set_variations(widths, letterWidthVariation(share).c_str());
  g_object_set(t, "font-desc", widths, nullptr);
  pango_font_description_free(widths);
  made.emplace_back(share, t);
  return t;
}

GtkTextTag* PageLooks::fontTag(const std::string& family) {
  const std::string name = "orvik-font-" + family;
  if (auto found = namedTags_.find(name); found != namedTags_.end()) return found->second;
  // Past kMostFamilies, the nearest kept: the fonts of every family are
  // found again at each step of scale.
  const FamilyClass wanted = familyClass(family);
  if (familyTags_.size() >= kMostFamilies) {
    const auto nearest = nearestFamily(wanted, familyClasses_);
    return nearest ? familyTags_[*nearest] : nullptr;
  }
  GtkTextTag* t = tag(name);
  g_object_set(t, "family", fallbackFamilies(family).c_str(), nullptr);
  familyTags_.push_back(t);
  familyClasses_.push_back(wanted);
  return t;
}

GtkTextTag* PageLooks::noteFont(const RunStyle& style, double widthPercent) {
  GtkTextTag* family = style.font.empty() ? nullptr : fontTag(style.font);
  warming_.note({std::max(style.points, 0.0), family, style.bold, style.italic, shownWidth(widthPercent)});
  return family;
}

GtkTextTag* PageLooks::colorTag(const Color& color, ColorUse use) {
  static constexpr const char* kPrefixes[] = {"orvik-color-", "orvik-background-", "orvik-underline-color-",
                                              "orvik-shading-"};
  static constexpr const char* kProperties[] = {"foreground-rgba", "background-rgba", "underline-rgba",
                                                "paragraph-background-rgba"};
  const std::size_t kind = std::size_t(use);
  const std::string name = kPrefixes[kind] + hex(color);
  auto& made = colorTags_[kind];
  if (!namedTags_.count(name) && made.size() >= kLookTagsOfAKind) {
    // The nearest colour made.
    const auto distance = [&](const Color& other) {
      const auto step = [](int a, int b) { return (a - b) * (a - b); };
      return step(color.red, other.red) + step(color.green, other.green) + step(color.blue, other.blue);
    };
    return std::min_element(made.begin(), made.end(),
                            [&](const auto& a, const auto& b) { return distance(a.first) < distance(b.first); })
        ->second;
  }
  const bool making = !namedTags_.count(name);
  GtkTextTag* t = tag(name);
  if (making) {
    const Gdk::RGBA value = rgba(color);
    g_object_set(t, kProperties[kind], value.gobj(), nullptr);
    made.emplace_back(color, t);
  }
  return t;
}

GtkTextTag* PageLooks::headingTag(int level) {
  const int index = std::clamp(level, 0, int(std::size(kHeadingScales)) - 1);
  const std::string name = "orvik-heading-" + std::to_string(index);
  const bool made = !namedTags_.count(name);
  GtkTextTag* t = tag(name);
  if (made) g_object_set(t, "weight", 700, "scale", kHeadingScales[index], nullptr);
  return t;
}

void PageLooks::runTags(const RunStyle& style, int outlineLevel, bool link, int letters, RunTags& tags) {
  if (style.bold) tags.add(tag("orvik-bold"));
  if (style.italic) tags.add(tag("orvik-italic"));
  // A words-only line is drawn under the run's words (drawWordUnderlines):
  // one range a run, however many words it holds.
  tags.add(style.underline == Underline::words ? tag("orvik-underline-words") : underlineTag(style.underline));
  if (style.underline != Underline::none && style.underlineColor) {
    tags.add(colorTag(*style.underlineColor, ColorUse::underline));
  } else if (drawnDotted(style.underline)) {
    // GTK draws Pango's error line in its spelling mistakes' red unless
    // told a colour: the text's own, as other lines take.
    tags.add(colorTag(style.color.value_or(Color{}), ColorUse::underline));
  }
  if (style.doubleStrike) {
    tags.add(tag("orvik-double-strike"));
  } else if (style.strike) {
    tags.add(tag("orvik-strike"));
  }
  if (style.capitals) tags.add(tag("orvik-capitals"));
  if (style.smallCapitals && !style.capitals) tags.add(tag("orvik-small-capitals"));
  if (style.points > 0) {
    tags.add(sizeTag(style.points));
  } else {
    tags.add(tag("orvik-scale"));
    // A heading whose file gives no size: the usual heading look.
    if (outlineLevel >= 0) tags.add(headingTag(outlineLevel));
  }
  const double width = twoLinesWidthPercent(style, letters);
  tags.add(noteFont(style, width));
  if (style.background) tags.add(colorTag(*style.background, ColorUse::background));
  // A raised or lowered superscript's rise is both together: a tag's rise
  // replaces, not adds to, another's.
  const bool scripted = style.position != VerticalPosition::baseline;
  if (scripted && style.raise == 0) {
    tags.add(tag(style.position == VerticalPosition::superscript ? "orvik-superscript" : "orvik-subscript"));
  } else if (style.raise != 0 || scripted) {
    if (scripted) tags.add(tag("orvik-script-size"));
    const double scriptRise = !scripted                                          ? 0
                              : style.position == VerticalPosition::superscript ? kSuperscriptRise
                                                                                : kSubscriptRise;
    tags.add(measureTag(Measure::rise, scriptRise + style.raise));
  }
  if (style.rubyReading) tags.add(tag(kRubyReadingTag));
  if (const char* mark = emphasisTagName(style.emphasis)) tags.add(tag(mark));
  for (const char* effect : textEffectTagNames(style)) {
    if (effect) tags.add(tag(effect));
  }
  if (style.letterSpacing != 0) tags.add(measureTag(Measure::letterSpacing, style.letterSpacing));
  if (width != 100) tags.add(widthTag(width));
  if (link && !style.plainLink) {
    tags.add(tag("orvik-link"));
  } else if (style.color) {
    tags.add(colorTag(*style.color, ColorUse::text));
  }
  // Last: over the colour just made.
  if (const char* two = twoLinesTagName(style)) tags.add(twoLinesLook(tag(two), table_->gobj()));
}

GtkTextTag* PageLooks::roomTag(GtkTextTag* lineTag, float room) {
  gboolean set = FALSE;
  float paragraph = 1;
  if (lineTag) g_object_get(lineTag, "line-height-set", &set, "line-height", &paragraph, nullptr);
  const float height = std::max(set ? paragraph : 1.0f, 1.0f) + room;
  GtkTextTag* t = tag("orvik-line-room-" + std::to_string(std::lround(height * 100)));
  g_object_set(t, "line-height", height, nullptr);
  // Over the paragraph's own line height, whichever tag was made first.
  if (lineTag && gtk_text_tag_get_priority(t) < gtk_text_tag_get_priority(lineTag)) {
    gtk_text_tag_set_priority(t, gtk_text_tag_table_get_size(table_->gobj()) - 1);
  }
  return t;
}

GtkTextTag* PageLooks::underlineTag(Underline kind) {
  // Pango has single and double lines of the font's own thickness, and its
  // error line, which GTK draws as a row of dots: a dotted line is that, a
  // wavy one too (the nearest GTK draws to a wave, and apart from a plain
  // line), a thick or dashed line single.
  if (kind == Underline::none) return nullptr;
  if (kind == Underline::doubled) return tag("orvik-underline-double");
  return tag(drawnDotted(kind) ? "orvik-underline-error" : "orvik-underline");
}

}  // namespace orvik::richtext
