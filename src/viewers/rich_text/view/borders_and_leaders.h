// A border's rule as the view draws it, for paragraphs' borders, cells' and
// the page's.
// May include: the model, GTK.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <limits>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

// A border's line from (x, y), `length` pixels along and `thickness`
// across, in its style: two lines with a gap between for a double one.
// Only its part from `shownFrom` to `shownTo` pixels along it is drawn
// (what lies in view of a rule round a long page), its dots and dashes
// where they fall on the whole line.
void drawRule(const Glib::RefPtr<Gtk::Snapshot>& snapshot, const Border& border, float x, float y, float length,
              float thickness, bool across, float shownFrom = 0,
              float shownTo = std::numeric_limits<float>::infinity());

}  // namespace orvik::richtext
