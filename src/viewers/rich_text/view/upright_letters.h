// Letters that stand upright in a line running down the page, as East Asian
// word processors set them: in a table cell whose text runs downwards, Han,
// kana, Hangul and full-width forms stand one under the next while other
// letters (Latin, digits) and the brackets and dashes that lie along the
// line turn with it. The cell is drawn turned a quarter whole
// (table_cell_widgets.h) and GTK's text gives Pango no gravity: the runs of
// such letters carry a tag that draws them clear, the text staying as
// written for selection, copy and search, and the letters in view are drawn
// again at each frame turned back a quarter about the middle of the box GTK
// laid each out in.
// May include: GTK, the view's text_line_look.h.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <string_view>
#include <utility>
#include <vector>

namespace orvik::richtext {

// The tag the upright letters of a cell whose text runs downwards carry.
inline constexpr const char* kUprightTagName = "orvik-upright";

// Whether a line running down the page sets `c` upright.
bool standsUpright(gunichar c);

// The stretches of `text` (UTF-8) set upright, in characters from its
// start: its upright letters with the marks that go with them.
std::vector<std::pair<int, int>> uprightSpans(std::string_view text);

// `tag` given the look of upright letters in the line (clear, to be drawn
// again) and raised over the tags of `table`, so that no run colour made
// before it shows its letters turned; `tag` again.
GtkTextTag* uprightLook(GtkTextTag* tag, GtkTextTagTable* table);

// The upright letters of `view` on the display lines in view, drawn over
// its text turned back a quarter against the cell's turn, in their text's
// colour; selected ones are left turned, as GTK draws them selected.
void drawUprightLetters(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot);

}  // namespace orvik::richtext
