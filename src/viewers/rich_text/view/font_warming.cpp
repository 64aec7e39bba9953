#include "viewers/rich_text/view/font_warming.h"

#include <algorithm>
#include <utility>

#include "viewers/rich_text/view/font_families.h"
#include "viewers/rich_text/view/letter_widths.h"
#include "viewers/rich_text/view/view_values.h"

namespace orvik::richtext {

// Every family a document is drawn in, at its runs' size, and the view's
// own family are loaded ahead of a step of scale: a step finds none of them
// on the main loop.
static_assert(kMostFamilies + 1 <= kMostFontLooks);
namespace {

// Loads the font set of `description`, and of the font it picks for a
// letter as that font describes itself (GTK asks for that too).
void load(PangoContext* context, const PangoFontDescription* description) {
  PangoLanguage* language = pango_context_get_language(context);
  PangoFontset* set = pango_context_load_fontset(context, description, language);
  if (!set) return;
  if (PangoFont* font = pango_fontset_get_font(set, 'a')) {
    FontDescription own(pango_font_describe(font));
    if (PangoFontset* ownSet = pango_context_load_fontset(context, own.get(), language)) {
      if (PangoFont* ownFont = pango_fontset_get_font(ownSet, 'a')) g_object_unref(ownFont);
      g_object_unref(ownSet);
    }
    g_object_unref(font);
  }
  g_object_unref(set);
}

}  // namespace

void FontWarming::note(const FontLook& look) {
  if (looks_.size() >= kMostFontLooks || !looks_.insert(look).second) return;
  if (!scales_.empty()) schedule();
}

void FontWarming::warmAt(std::vector<double> scales) {
  scales_ = std::move(scales);
  std::erase_if(done_, [&](const auto& entry) {
    return std::find(scales_.begin(), scales_.end(), entry.first.second) == scales_.end();
  });
  schedule();
}

FontDescription FontWarming::describe(const FontLook& look, double scale) const {
  PangoContext* context = gtk_widget_get_pango_context(const_cast<GtkWidget*>(view_.gobj()));
  FontDescription description(pango_font_description_copy(pango_context_get_font_description(context)));
  if (look.family) {
    gchar* family = nullptr;
    g_object_get(look.family, "family", &family, nullptr);
    if (family) pango_font_description_set_family(description.get(), family);
    g_free(family);
  }
  // As GTK sets a tag's "size-points": the scaled points in Pango's units,
  // cut to a whole.
  const double points = look.points > 0 ? look.points * scale
                                        : pango_font_description_get_size(description.get()) * scale / PANGO_SCALE;
  pango_font_description_set_size(description.get(), int(points * PANGO_SCALE));
  pango_font_description_set_weight(description.get(), look.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(description.get(), look.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  if (look.width != 100) pango_font_description_set_variations(description.get(), letterWidthVariation(look.width).c_str());
  return description;
}

void FontWarming::whenLoadedAt(double scale, std::function<void()> then) {
  waiting_ = {scale, std::move(then)};
  schedule();
}

bool FontWarming::loaded(const FontLook& look, double scale) const {
  const auto key = std::make_pair(look, scale);
  return std::any_of(done_.begin(), done_.end(), [&](const auto& entry) { return entry.first == key; });
}

bool FontWarming::loadedAt(double scale) const {
  return std::all_of(looks_.begin(), looks_.end(), [&](const FontLook& look) { return loaded(look, scale); });
}

std::vector<PangoFontDescription*> FontWarming::loaded(double scale) const {
  std::vector<PangoFontDescription*> out;
  for (const auto& [key, description] : done_) {
    if (key.second == scale) out.push_back(description.get());
  }
  return out;
}

void FontWarming::schedule() {
  if (turn_.connected() || scales_.empty()) return;
  turn_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &FontWarming::warmSome), Glib::PRIORITY_LOW);
}

bool FontWarming::warmSome() {
  // What waits for the fonts (a window's first frame) comes on a turn of
  // its own, not after a frame's share of loading. It may let this go: the
  // turn ends with it.
  if (waiting_.second && loadedAt(waiting_.first)) {
    std::exchange(waiting_.second, nullptr)();
    return true;
  }
  PangoContext* context = gtk_widget_get_pango_context(view_.gobj());
  const gint64 ends = g_get_monotonic_time() + kTurnMicroseconds;
  for (const double scale : scales_) {
    for (const FontLook& look : looks_) {
      if (loaded(look, scale)) continue;
      if (g_get_monotonic_time() >= ends) return true;
      FontDescription description = describe(look, scale);
      load(context, description.get());
      done_.emplace_back(std::make_pair(look, scale), std::move(description));
    }
  }
  return waiting_.second && loadedAt(waiting_.first);
}

}  // namespace orvik::richtext
