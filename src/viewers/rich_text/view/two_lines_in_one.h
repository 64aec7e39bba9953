// Two lines in one, as East Asian word processors set them: a run's text
// as two lines stacked in one line's height, each half the size, the first
// half of its letters over the second, between full-height brackets where
// asked. GTK lays a line out as one row of letters: the run goes in the line
// at its own size, so that the line keeps the height its halves stand in,
// narrowed to the width of its longer half at half size (and its
// brackets), its own letters drawn clear so that selection and copy keep
// the text as written; and its halves are drawn over the text at each
// frame, for the lines in view.
// May include: GTK, the model, the view's text_line_look.h.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

// The name of the tag a run of `style` carries for its two lines in one (a
// tag a kind of bracket), or null where it is none.
const char* twoLinesTagName(const RunStyle& style);

// `tag` given the look of two lines in one in the line (letters clear,
// unbroken) and raised
// over the tags of `table`, so that no run colour made after it shows its
// letters; `tag` again.
GtkTextTag* twoLinesLook(GtkTextTag* tag, GtkTextTagTable* table);

// The width in percent a run of `style` of `letters` characters is laid
// out at in the line: its own where it is no two lines in one; else as
// wide as its longer half (the first) at half size, and a letter's room
// for each bracket, up to a whole percent.
double twoLinesWidthPercent(const RunStyle& style, int letters);

// The halves of the runs of two lines in one in view in `view`, drawn over
// its text in their text's colour.
void drawTwoLinesInOne(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot);

}  // namespace orvik::richtext
