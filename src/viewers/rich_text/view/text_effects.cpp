#include "viewers/rich_text/view/text_effects.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "viewers/rich_text/view/text_line_look.h"

namespace orvik::richtext {

namespace {

enum class Effect { outline, emboss, engrave };

constexpr const char* kOutlineTag = "orvik-outline";
constexpr const char* kEmbossTag = "orvik-emboss";
constexpr const char* kEngraveTag = "orvik-engrave";

// The page is white whatever the theme: a hollow letter's inside where no
// tag gives its text a background of its own.
constexpr GdkRGBA kPage{1, 1, 1, 1};
// An outline's width and a raised letter's offset as shares of its
// letters' height: a pixel at reading sizes, more on a heading's.
constexpr double kOutlineShare = 1.0 / 40;
constexpr double kReliefShare = 1.0 / 16;
// How far a raised letter's light edge goes to white, and its shadow to
// black.
constexpr float kLight = 0.6f;
constexpr float kDark = 0.5f;
// Past this many pieces of runs of one effect in a view's frame (a screen
// of small text, each word in a look of its own), the rest are left as
// plain letters.
constexpr int kMostPieces = 3000;

bool before(const GtkTextIter& a, const GtkTextIter& b) { return gtk_text_iter_compare(&a, &b) < 0; }

GdkRGBA toward(const GdkRGBA& ink, float share, float end) {
  const auto mix = [&](float channel) { return channel + (end - channel) * share; };
  return GdkRGBA{mix(ink.red), mix(ink.green), mix(ink.blue), ink.alpha};
}

class EffectPainter {
 public:
  EffectPainter(Gtk::TextView& view, GtkSnapshot* snapshot) : view_(view), snapshot_(snapshot) {
    view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, 0, 0, originX_, originY_);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view.gobj());
    selected_ = gtk_text_buffer_get_selection_bounds(buffer, &selectionStart_, &selectionEnd_);
  }

  // The pieces of the runs tagged `tag` on the display lines in view.
  void paint(GtkTextTag* tag, Effect effect) {
    auto [at, to] = displayLinesInView(view_);
    if (!gtk_text_iter_has_tag(&at, tag) && !gtk_text_iter_forward_to_tag_toggle(&at, tag)) return;
    int pieces = 0;
    while (before(at, to) && pieces < kMostPieces) {
      GtkTextIter runEnd = at;
      gtk_text_iter_forward_to_tag_toggle(&runEnd, tag);
      if (before(to, runEnd)) runEnd = to;
      while (before(at, runEnd) && pieces < kMostPieces) {
        if (laidOutApart(gtk_text_iter_get_char(&at))) {
          gtk_text_iter_forward_char(&at);
          continue;
        }
        const GtkTextIter end = pieceEnd(at, runEnd);
        if (!isSelected(at)) {
          paintPiece(at, end, effect);
          ++pieces;
        }
        at = end;
      }
      if (!before(at, to) || !gtk_text_iter_forward_to_tag_toggle(&at, tag)) break;
    }
  }

 private:
  // Where the piece from `at` ends: at the next start or end of any tag (a
  // look of its own), of its display line or of the selection, or at a
  // character laid out apart, whichever comes first before `limit`.
  GtkTextIter pieceEnd(const GtkTextIter& at, const GtkTextIter& limit) const {
    GtkTextIter end = stretchEnd(view_, at, limit);
    if (selected_) {
      for (const GtkTextIter* edge : {&selectionStart_, &selectionEnd_}) {
        if (before(at, *edge) && before(*edge, end)) end = *edge;
      }
    }
    return end;
  }

  bool isSelected(const GtkTextIter& at) const {
    return selected_ && !before(at, selectionStart_) && before(at, selectionEnd_);
  }

  void paintPiece(const GtkTextIter& from, const GtkTextIter& to, Effect effect) {
    const auto look = textLineLookAt(view_, from);
    if (!look) return;
    GdkRectangle box;
    gtk_text_view_get_iter_location(view_.gobj(), &from, &box);
    const Glib::RefPtr<Pango::Layout> layout = textLayoutOf(view_, from, to);
    PangoLayout* letters = layout->gobj();
    constexpr double kUnit = PANGO_SCALE;
    const double x = originX_ + stretchOrigin(box, letters);
    const double y = originY_ + baselineOf(box, *look) - pango_layout_get_baseline(letters) / kUnit;
    const double height = look->ascent + look->descent;
    const auto draw = [&](double dx, double dy, const GdkRGBA& ink) {
      gtk_snapshot_save(snapshot_);
      const graphene_point_t place = GRAPHENE_POINT_INIT(float(x + dx), float(y + dy));
      gtk_snapshot_translate(snapshot_, &place);
      gtk_snapshot_append_layout(snapshot_, letters, &ink);
      gtk_snapshot_restore(snapshot_);
    };
    if (effect == Effect::outline) {
      // The letters in the text's colour a width away every way, then in
      // the background's where they are: what is left is their outline.
      const double width = std::max(1.0, std::round(kOutlineShare * height));
      for (const double dx : {-width, 0.0, width}) {
        for (const double dy : {-width, 0.0, width}) {
          if (dx != 0 || dy != 0) draw(dx, dy, look->ink);
        }
      }
      draw(0, 0, look->background.value_or(kPage));
      return;
    }
    // Lit from the top left: a raised letter's edge there is light and it
    // casts its shadow down and right; a letter pressed in the reverse.
    const double offset = std::max(1.0, std::round(kReliefShare * height));
    const GdkRGBA light = toward(look->ink, kLight, 1), dark = toward(look->ink, kDark, 0);
    const bool raised = effect == Effect::emboss;
    draw(-offset, -offset, raised ? light : dark);
    draw(offset, offset, raised ? dark : light);
    draw(0, 0, look->ink);
  }

  Gtk::TextView& view_;
  GtkSnapshot* snapshot_;
  int originX_ = 0, originY_ = 0;
  bool selected_ = false;
  GtkTextIter selectionStart_{}, selectionEnd_{};
};

}  // namespace

std::array<const char*, 2> textEffectTagNames(const RunStyle& style) {
  return {style.outline ? kOutlineTag : nullptr,
          style.emboss ? kEmbossTag : style.engrave ? kEngraveTag : nullptr};
}

void drawTextEffects(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  GtkTextTagTable* tags = gtk_text_buffer_get_tag_table(gtk_text_view_get_buffer(view.gobj()));
  EffectPainter painter(view, snapshot->gobj());
  // A letter both raised and hollow: its relief first, then its outline.
  for (const auto& [name, effect] :
       {std::pair{kEmbossTag, Effect::emboss}, std::pair{kEngraveTag, Effect::engrave},
        std::pair{kOutlineTag, Effect::outline}}) {
    if (GtkTextTag* tag = gtk_text_tag_table_lookup(tags, name)) painter.paint(tag, effect);
  }
}

}  // namespace orvik::richtext
