#include "viewers/rich_text/view/upright_letters.h"

#include <optional>

#include "viewers/rich_text/view/text_line_look.h"

namespace orvik::richtext {

namespace {

// Past this many letters in a view's frame (a tall cell of small text),
// the rest are left clear.
constexpr int kMostLetters = 6000;

bool before(const GtkTextIter& a, const GtkTextIter& b) { return gtk_text_iter_compare(&a, &b) < 0; }

// Marks that go with the letter before them: accents, the kana's voicing
// marks, and the selectors of a letter's variant.
bool goesWithLetter(gunichar c) {
  return g_unichar_ismark(c) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

}  // namespace

bool standsUpright(gunichar c) {
  // Brackets, quotation marks and dashes lie along the line, whichever way
  // it runs; so do the kana's long vowel mark and the wave dashes.
  switch (g_unichar_type(c)) {
    case G_UNICODE_OPEN_PUNCTUATION:
    case G_UNICODE_CLOSE_PUNCTUATION:
    case G_UNICODE_INITIAL_PUNCTUATION:
    case G_UNICODE_FINAL_PUNCTUATION:
    case G_UNICODE_DASH_PUNCTUATION:
    case G_UNICODE_CONNECT_PUNCTUATION:
      return false;
    default:
      break;
  }
  if (c == 0x30FC || c == 0x301C || c == 0x3030 || c == 0xFF5E || c == 0xFF1A || c == 0xFF1B) return false;
  switch (g_unichar_get_script(c)) {
    case G_UNICODE_SCRIPT_HAN:
    case G_UNICODE_SCRIPT_HIRAGANA:
    case G_UNICODE_SCRIPT_KATAKANA:
    case G_UNICODE_SCRIPT_HANGUL:
    case G_UNICODE_SCRIPT_BOPOMOFO:
    case G_UNICODE_SCRIPT_YI:
      // Half-width katakana and Hangul turn with the line, as the Latin
      // letters they stand among do.
      return !(c >= 0xFF61 && c <= 0xFFDC);
    default:
      break;
  }
  // The ideographic space and punctuation, the kanbun and stroke signs,
  // enclosed and squared letters, vertical and small forms, the full-width
  // forms of ASCII and their signs.
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3190 && c <= 0x31EF) || (c >= 0x3200 && c <= 0x33FF) ||
         (c >= 0xFE10 && c <= 0xFE1F) || (c >= 0xFE30 && c <= 0xFE6F) || (c >= 0xFF01 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F200 && c <= 0x1F2FF);
}

std::vector<std::pair<int, int>> uprightSpans(std::string_view text) {
  std::vector<std::pair<int, int>> spans;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  bool upright = false;  // the letter before stands upright
  for (int offset = 0; at < end; ++offset) {
    const gunichar c = g_utf8_get_char_validated(at, end - at);
    if (c == gunichar(-1) || c == gunichar(-2)) break;
    at = g_utf8_next_char(at);
    upright = (upright && goesWithLetter(c)) || standsUpright(c);
    if (!upright) continue;
    if (!spans.empty() && spans.back().second == offset) {
      spans.back().second = offset + 1;
    } else {
      spans.emplace_back(offset, offset + 1);
    }
  }
  return spans;
}

GtkTextTag* uprightLook(GtkTextTag* tag, GtkTextTagTable* table) { return clearLettersLook(tag, table); }

void drawUprightLetters(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  GtkTextTagTable* tags = gtk_text_buffer_get_tag_table(gtk_text_view_get_buffer(view.gobj()));
  GtkTextTag* tag = gtk_text_tag_table_lookup(tags, kUprightTagName);
  if (!tag) return;
  auto [at, to] = displayLinesInView(view);
  if (!gtk_text_iter_has_tag(&at, tag) && !gtk_text_iter_forward_to_tag_toggle(&at, tag)) return;
  int originX = 0, originY = 0;
  view.buffer_to_window_coords(Gtk::TextWindowType::WIDGET, 0, 0, originX, originY);
  // Selected letters are left as GTK draws them, turned in the selection's
  // colour, which no tag's clear look hides: drawn upright over them too,
  // each would show twice, crossed.
  GtkTextIter selectionStart, selectionEnd;
  const bool selected =
      gtk_text_buffer_get_selection_bounds(gtk_text_view_get_buffer(view.gobj()), &selectionStart, &selectionEnd);
  GtkSnapshot* drawn = snapshot->gobj();
  constexpr double kUnit = PANGO_SCALE;
  int letters = 0;
  // The look is the same up to the next toggle of any tag: worked out
  // again only past it.
  std::optional<TextLineLook> look;
  GdkRGBA ink{0, 0, 0, 1};
  GtkTextIter lookEnd = at;
  while (before(at, to) && gtk_text_iter_has_tag(&at, tag)) {
    GtkTextIter end = at;
    gtk_text_iter_forward_to_tag_toggle(&end, tag);
    if (before(to, end)) end = to;
    GtkTextIter next = at;
    for (GtkTextIter letter = at; before(letter, end) && letters < kMostLetters; letter = next) {
      // A letter with the marks that go with it.
      next = letter;
      if (!gtk_text_iter_forward_cursor_position(&next) || before(end, next)) next = end;
      if (!before(letter, lookEnd)) {
        look = textLineLookAt(view, letter);
        ink = textInkAt(view, letter, tag);
        lookEnd = letter;
        gtk_text_iter_forward_to_tag_toggle(&lookEnd, nullptr);
      }
      if (selected && !before(letter, selectionStart) && before(letter, selectionEnd)) continue;
      GdkRectangle box;
      gtk_text_view_get_iter_location(view.gobj(), &letter, &box);
      if (!look || box.width <= 0 || box.height <= 0) continue;
      // Laid out where GTK lays it: its logical start at its box's, its
      // baseline on the line's.
      const Glib::RefPtr<Pango::Layout> layout = textLayoutOf(view, letter, next);
      PangoRectangle logical;
      pango_layout_get_extents(layout->gobj(), nullptr, &logical);
      const double x = originX + box.x - logical.x / kUnit;
      const double y = originY + baselineOf(box, *look) - pango_layout_get_baseline(layout->gobj()) / kUnit;
      const graphene_rect_t place =
          GRAPHENE_RECT_INIT(float(originX + box.x), float(originY + box.y), float(box.width), float(box.height));
      graphene_point_t middle;
      graphene_rect_get_center(&place, &middle);
      const graphene_point_t back = GRAPHENE_POINT_INIT(-middle.x, -middle.y);
      const graphene_point_t start = GRAPHENE_POINT_INIT(float(x), float(y));
      // The cell turns its text a quarter clockwise: the letter a quarter
      // the other way, about its box's middle, stands upright; never past
      // its box, over its neighbours.
      gtk_snapshot_push_clip(drawn, &place);
      gtk_snapshot_save(drawn);
      gtk_snapshot_translate(drawn, &middle);
      gtk_snapshot_rotate(drawn, -90);
      gtk_snapshot_translate(drawn, &back);
      gtk_snapshot_translate(drawn, &start);
      gtk_snapshot_append_layout(drawn, layout->gobj(), &ink);
      gtk_snapshot_restore(drawn);
      gtk_snapshot_pop(drawn);
      ++letters;
    }
    at = end;
    if (letters >= kMostLetters || !before(at, to) || !gtk_text_iter_forward_to_tag_toggle(&at, tag)) break;
  }
}

}  // namespace orvik::richtext
