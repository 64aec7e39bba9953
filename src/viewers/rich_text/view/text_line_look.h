// Where Pango puts the lines it draws through and under text, at a place in
// a text view: the font GTK makes there from the text's tags, and its
// metrics. The view draws over the text the lines Pango cannot (a double
// strike's second line, a line under words but not the spaces between),
// and the letters again where it draws them otherwise (hollow, raised).
// May include: GTK.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <utility>

namespace orvik::richtext {

struct TextLineLook {
  double ascent = 0, descent = 0;  // of the font, in pixels
  double strikePosition = 0;       // of the strike's top above the baseline
  double strikeThickness = 1;
  double underlinePosition = 0;  // of the underline's top above the baseline (below: negative)
  double underlineThickness = 1;
  double rise = 0;  // the text's own, up
  GdkRGBA ink{0, 0, 0, 1};
  GdkRGBA underlineInk{0, 0, 0, 1};  // a tag's underline colour, else the text's
  std::optional<GdkRGBA> background;  // a tag's behind the text: the run's own, else its paragraph's
};

// The look of the text at `at` as GTK makes it from its tags: the view's
// font, each tag's font fields over it in order of priority, their scales
// multiplied, the rise and colours of the last that sets them. None when no
// font can be had.
std::optional<TextLineLook> textLineLookAt(Gtk::TextView& view, const GtkTextIter& at);

// The colour of the text at `at` as its tags give it, but `unseen`: the
// tag that draws letters clear where they are drawn again over the text.
GdkRGBA textInkAt(Gtk::TextView& view, const GtkTextIter& at, GtkTextTag* unseen);

// `tag` given letters all but clear, for letters the view draws again over
// the text, and raised over the tags of `table`, so that no run colour made
// before it shows them; `tag` again.
GtkTextTag* clearLettersLook(GtkTextTag* tag, GtkTextTagTable* table);

// The text from `from` to `to` laid out again as GTK lays it out, in the
// look of the tags at `from` (the font of textLineLookAt, its letter
// spacing and capitals). For a stretch no tag starts or ends within, on one
// display line, without tabs or objects: placed with its baseline on the
// text's and its logical start at `from`'s location's, its letters fall
// where the view's do.
Glib::RefPtr<Pango::Layout> textLayoutOf(Gtk::TextView& view, const GtkTextIter& from, const GtkTextIter& to);

// Where across the buffer the layout of a stretch (textLayoutOf) whose first
// letter is at `first` (gtk_text_view_get_iter_location's) is placed for
// its letters to fall on the view's: its logical start at the left edge of
// a letter written left to right, at the right edge of one written right
// to left (whose location is given from there, its width negative).
double stretchOrigin(const GdkRectangle& first, PangoLayout* stretch);

// Whether `c` is laid out apart from the text around it: a tab goes to a
// stop a layout of a stretch knows nothing of, a break ends a line, and an
// object's place holds no letter.
bool laidOutApart(gunichar c);

// Where the stretch from `at` that textLayoutOf lays out as the view does
// ends: at the next start or end of any tag, of its display line, or at a
// character laid out apart, whichever comes first before `limit`.
GtkTextIter stretchEnd(Gtk::TextView& view, const GtkTextIter& at, const GtkTextIter& limit);

// Whether the line at `at` is justified: GTK spreads its words to its
// width, where a stretch laid out alone keeps them close.
bool justifiedAt(const GtkTextIter& at);

// The display lines in view: from the first one's start to the start of
// the one after the last (or the buffer's end). Not their paragraphs' lines
// whole: a line of GTK's may hold a screen of display lines and more.
std::pair<GtkTextIter, GtkTextIter> displayLinesInView(Gtk::TextView& view);

// The baseline, in the buffer's coordinates, of text of `look` whose
// character is at `location` (gtk_text_view_get_iter_location): its line's
// box holds the letters' ascent and descent with any spacing of the line
// shared above and below.
inline double baselineOf(const GdkRectangle& location, const TextLineLook& look) {
  return location.y + location.height / 2.0 + (look.ascent - look.descent) / 2 - look.rise;
}

}  // namespace orvik::richtext
