#include "viewers/rich_text/view/ruby.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "viewers/rich_text/view/text_line_look.h"

namespace orvik::richtext {

namespace {

// Past this many readings in a view's frame, the rest are left undrawn:
// their bases still are.
constexpr int kMostReadings = 2000;
constexpr std::size_t kMostReadingBytes = 256;
constexpr double kUnit = PANGO_SCALE;

GQuark readingsKey() {
  static const GQuark key = g_quark_from_static_string("orvik-ruby-readings");
  return key;
}

// The buffer's readings, none noted: null.
const std::vector<RubyReading>* readingsOf(GtkTextBuffer* buffer) {
  return static_cast<const std::vector<RubyReading>*>(g_object_get_qdata(G_OBJECT(buffer), readingsKey()));
}

bool before(const GtkTextIter& a, const GtkTextIter& b) { return gtk_text_iter_compare(&a, &b) < 0; }

class RubyPainter {
 public:
  RubyPainter(Gtk::TextView& view, GtkSnapshot* snapshot) : view_(view), snapshot_(snapshot) {
    view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, 0, 0, originX_, originY_);
  }

  void paint(const RubyReading& reading) {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view_.gobj());
    GtkTextIter first, last, end;
    gtk_text_buffer_get_iter_at_offset(buffer, &first, reading.from);
    gtk_text_buffer_get_iter_at_offset(buffer, &end, reading.to);
    last = end;
    if (!before(first, end) || !gtk_text_iter_backward_char(&last)) return;
    // The base's letters on the display line of its last one: a base a
    // line's end broke has its reading over its part that the reading
    // follows in the file.
    GtkTextIter lineStart = last;
    gtk_text_view_backward_display_line_start(view_.gobj(), &lineStart);
    if (before(first, lineStart)) first = lineStart;
    const std::optional<TextLineLook> look = textLineLookAt(view_, first);
    if (!look) return;
    GdkRectangle start, stop;
    gtk_text_view_get_iter_location(view_.gobj(), &first, &start);
    gtk_text_view_get_iter_location(view_.gobj(), &last, &stop);
    const double left = std::min(start.x, stop.x), right = std::max(start.x + start.width, stop.x + stop.width);
    const double baseline = baselineOf(start, *look);
    // Over the base's ink as the line lays its letters out: letters stand
    // higher or lower in their boxes from one font to another.
    const Glib::RefPtr<Pango::Layout> letters = textLayoutOf(view_, first, end);
    PangoLayout* layout = letters->gobj();
    PangoRectangle ink, logical;
    pango_layout_get_extents(layout, &ink, nullptr);
    const double inkTop =
        ink.height > 0 ? baseline - (pango_layout_get_baseline(layout) - ink.y) / kUnit : baseline - look->ascent;
    // The reading in its base's font at half its size.
    PangoFontDescription* font = pango_font_description_copy(pango_layout_get_font_description(layout));
    if (!font) return;
    const int size = pango_font_description_get_size(font) / 2;
    if (pango_font_description_get_size_is_absolute(font)) {
      pango_font_description_set_absolute_size(font, size);
    } else {
      pango_font_description_set_size(font, size);
    }
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, reading.text.data(), int(reading.text.size()));
    pango_layout_get_extents(layout, &ink, &logical);
    if (ink.height <= 0) return;
    const double gap = std::max(1.0, logical.height / kUnit / 10);
    const double x = (left + right) / 2 - (logical.x + logical.width / 2.0) / kUnit;
    const double y = inkTop - gap - (ink.y + ink.height) / kUnit;
    gtk_snapshot_save(snapshot_);
    const graphene_point_t place = GRAPHENE_POINT_INIT(float(originX_ + x), float(originY_ + y));
    gtk_snapshot_translate(snapshot_, &place);
    gtk_snapshot_append_layout(snapshot_, layout, &look->ink);
    gtk_snapshot_restore(snapshot_);
  }

 private:
  Gtk::TextView& view_;
  GtkSnapshot* snapshot_;
  int originX_ = 0, originY_ = 0;
};

}  // namespace

void noteRubyReading(GtkTextBuffer* buffer, int from, int to, std::string_view text) {
  auto* readings = static_cast<std::vector<RubyReading>*>(g_object_get_qdata(G_OBJECT(buffer), readingsKey()));
  if (!readings) {
    readings = new std::vector<RubyReading>;
    g_object_set_qdata_full(G_OBJECT(buffer), readingsKey(), readings,
                            [](gpointer data) { delete static_cast<std::vector<RubyReading>*>(data); });
  }
  if (readings->empty() || readings->back().from != from || readings->back().to != to) {
    readings->push_back({from, to, {}});
  }
  std::string& reading = readings->back().text;
  if (reading.size() >= kMostReadingBytes) return;
  std::string_view more = text.substr(0, kMostReadingBytes - reading.size());
  // Whole characters only, where the bound cut one.
  const char* valid = nullptr;
  g_utf8_validate(more.data(), gssize(more.size()), &valid);
  reading.append(more.data(), std::size_t(valid - more.data()));
}

void drawRubies(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  const std::vector<RubyReading>* readings = readingsOf(gtk_text_view_get_buffer(view.gobj()));
  if (!readings || readings->empty()) return;
  auto [at, to] = displayLinesInView(view);
  const int first = gtk_text_iter_get_offset(&at), last = gtk_text_iter_get_offset(&to);
  // Noted in the order of their bases.
  auto reading = std::partition_point(readings->begin(), readings->end(),
                                      [&](const RubyReading& r) { return r.to <= first; });
  RubyPainter painter(view, snapshot->gobj());
  for (int drawn = 0; reading != readings->end() && reading->from < last && drawn < kMostReadings; ++reading, ++drawn) {
    painter.paint(*reading);
  }
}

}  // namespace orvik::richtext
