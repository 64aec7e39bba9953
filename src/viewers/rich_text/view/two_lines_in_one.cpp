#include "viewers/rich_text/view/two_lines_in_one.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "viewers/rich_text/view/text_line_look.h"

namespace orvik::richtext {

namespace {

// By bracket kind, as CombineBrackets orders them.
constexpr std::array<const char*, 5> kTagNames = {"orvik-two-lines", "orvik-two-lines-round", "orvik-two-lines-square",
                                                  "orvik-two-lines-angle", "orvik-two-lines-curly"};
constexpr std::array<const char*, 5> kOpening = {"", "(", "[", "<", "{"};
constexpr std::array<const char*, 5> kClosing = {"", ")", "]", ">", "}"};
// Past this many pieces of runs in a view's frame (a screen of small text,
// each word set in two lines), the rest are left clear.
constexpr int kMostPieces = 2000;

bool before(const GtkTextIter& a, const GtkTextIter& b) { return gtk_text_iter_compare(&a, &b) < 0; }

// The share of its own width a run of `letters` characters takes in the
// line: its first half's letters at half their size, and one such letter's
// room for each bracket.
double widthShare(int letters, bool bracketed) {
  if (letters <= 0) return 1;
  return std::min(1.0, double((letters + 1) / 2 + (bracketed ? 2 : 0)) / letters) / 2;
}

class TwoLinesPainter {
 public:
  TwoLinesPainter(Gtk::TextView& view, GtkSnapshot* snapshot) : view_(view), snapshot_(snapshot) {
    view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, 0, 0, originX_, originY_);
  }

  // The pieces, a display line's each, of the runs tagged `tag` on the
  // display lines in view.
  void paint(GtkTextTag* tag, int brackets) {
    auto [at, to] = displayLinesInView(view_);
    if (!gtk_text_iter_has_tag(&at, tag) && !gtk_text_iter_forward_to_tag_toggle(&at, tag)) return;
    while (before(at, to) && pieces_ < kMostPieces) {
      // The whole run, its start perhaps above the view: its halves are
      // its letters', wherever its lines fall.
      GtkTextIter runStart = at, runEnd = at;
      if (!gtk_text_iter_starts_tag(&runStart, tag)) gtk_text_iter_backward_to_tag_toggle(&runStart, tag);
      gtk_text_iter_forward_to_tag_toggle(&runEnd, tag);
      const int letters = gtk_text_iter_get_offset(&runEnd) - gtk_text_iter_get_offset(&runStart);
      // From the first line in view, not the run's start: a run of a file's
      // whole text would have every frame walk its lines above the view.
      GtkTextIter piece = before(runStart, at) ? at : runStart;
      while (before(piece, runEnd) && pieces_ < kMostPieces) {
        GtkTextIter end = piece;
        if (!gtk_text_view_forward_display_line(view_.gobj(), &end) || before(runEnd, end)) end = runEnd;
        if (!before(piece, to)) break;
        if (!before(end, at)) {
          paintPiece(piece, end, tag, widthShare(letters, brackets != 0), brackets);
          ++pieces_;
        }
        piece = end;
      }
      at = runEnd;
      if (!before(at, to) || !gtk_text_iter_forward_to_tag_toggle(&at, tag)) break;
    }
  }

 private:
  void paintPiece(const GtkTextIter& from, const GtkTextIter& to, GtkTextTag* tag, double share, int brackets) {
    GtkTextIter last = to;
    gtk_text_iter_backward_char(&last);
    GdkRectangle first, end;
    gtk_text_view_get_iter_location(view_.gobj(), &from, &first);
    gtk_text_view_get_iter_location(view_.gobj(), &last, &end);
    const double left = originX_ + std::min(first.x, end.x);
    const double right = originX_ + std::max(first.x + first.width, end.x + end.width);
    const double top = originY_ + first.y, height = first.height;
    // The letters as the line lays them out, narrowed: drawn half as tall
    // and widened back to half their own width, they are the half-size
    // letters.
    const Glib::RefPtr<Pango::Layout> layout = textLayoutOf(view_, from, to);
    PangoLayout* letters = layout->gobj();
    const GdkRGBA ink = textInkAt(view_, from, tag);
    char* text = gtk_text_iter_get_text(&from, &to);
    const std::string whole = text;
    g_free(text);
    // Split at the middle character, the first half the longer.
    const long count = g_utf8_strlen(whole.c_str(), -1);
    const char* middle = g_utf8_offset_to_pointer(whole.c_str(), (count + 1) / 2);
    const std::string halves[2] = {whole.substr(0, std::size_t(middle - whole.c_str())),
                                   whole.substr(std::size_t(middle - whole.c_str()))};
    constexpr double kUnit = PANGO_SCALE;
    for (int half = 0; half < 2; ++half) {
      if (halves[half].empty()) continue;
      pango_layout_set_text(letters, halves[half].c_str(), -1);
      PangoRectangle logical;
      pango_layout_get_extents(letters, nullptr, &logical);
      const double across = 0.5 / share;
      const double width = logical.width / kUnit * across;
      const double x = (left + right) / 2 - width / 2 - logical.x / kUnit * across;
      const double y = top + height / 2 * half + (height / 2 - logical.height / kUnit / 2) / 2 - logical.y / kUnit / 2;
      draw(letters, x, y, across, 0.5, ink);
    }
    if (brackets != 0) paintBrackets(letters, left, right, top, height, brackets, ink);
  }

  // The brackets at the run's ends, as tall as its line: in the run's
  // letters' font at their own width, stretched down to the line's height.
  void paintBrackets(PangoLayout* letters, double left, double right, double top, double height, int brackets,
                     const GdkRGBA& ink) {
    PangoFontDescription* font = pango_font_description_copy(pango_layout_get_font_description(letters));
    if (!font) return;
    pango_font_description_unset_fields(font, PANGO_FONT_MASK_VARIATIONS);
    PangoLayout* bracket = pango_layout_new(pango_layout_get_context(letters));
    pango_layout_set_font_description(bracket, font);
    pango_font_description_free(font);
    constexpr double kUnit = PANGO_SCALE;
    for (const bool opening : {true, false}) {
      pango_layout_set_text(bracket, opening ? kOpening[std::size_t(brackets)] : kClosing[std::size_t(brackets)], -1);
      PangoRectangle inked, logical;
      pango_layout_get_extents(bracket, &inked, &logical);
      if (inked.height <= 0) continue;
      // Its ink from the line's top to its bottom, a tenth of it clear.
      const double stretch = height * 0.9 / (inked.height / kUnit);
      const double x = opening ? left - logical.x / kUnit : right - (logical.x + logical.width) / kUnit;
      const double y = top + height * 0.05 - inked.y / kUnit * stretch;
      draw(bracket, x, y, 1, stretch, ink);
    }
    g_object_unref(bracket);
  }

  void draw(PangoLayout* layout, double x, double y, double across, double down, const GdkRGBA& ink) {
    gtk_snapshot_save(snapshot_);
    const graphene_point_t place = GRAPHENE_POINT_INIT(float(x), float(y));
    gtk_snapshot_translate(snapshot_, &place);
    gtk_snapshot_scale(snapshot_, float(across), float(down));
    gtk_snapshot_append_layout(snapshot_, layout, &ink);
    gtk_snapshot_restore(snapshot_);
  }

  Gtk::TextView& view_;
  GtkSnapshot* snapshot_;
  int originX_ = 0, originY_ = 0;
  int pieces_ = 0;
};

}  // namespace

const char* twoLinesTagName(const RunStyle& style) {
  if (!style.twoLinesInOne) return nullptr;
  const auto kind = std::size_t(style.twoLinesBrackets);
  return kind < kTagNames.size() ? kTagNames[kind] : kTagNames[0];
}

GtkTextTag* twoLinesLook(GtkTextTag* tag, GtkTextTagTable* table) {
  gboolean made = FALSE;
  g_object_get(tag, "allow-breaks-set", &made, nullptr);
  if (!made) g_object_set(tag, "allow-breaks", FALSE, nullptr);
  return clearLettersLook(tag, table);
}

double twoLinesWidthPercent(const RunStyle& style, int letters) {
  if (!style.twoLinesInOne) return style.widthPercent;
  const double share = widthShare(letters, style.twoLinesBrackets != CombineBrackets::none);
  // To a whole percent, up so that the halves fit: each width is a font of
  // its own, found anew at every step of scale, and the pieces of a long
  // run, each of its own length, would each take one.
  return std::clamp(std::ceil(style.widthPercent * share), kMinWidthPercent, kMaxWidthPercent);
}

void drawTwoLinesInOne(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  GtkTextTagTable* tags = gtk_text_buffer_get_tag_table(gtk_text_view_get_buffer(view.gobj()));
  TwoLinesPainter painter(view, snapshot->gobj());
  for (std::size_t kind = 0; kind < kTagNames.size(); ++kind) {
    if (GtkTextTag* tag = gtk_text_tag_table_lookup(tags, kTagNames[kind])) painter.paint(tag, int(kind));
  }
}

}  // namespace orvik::richtext
