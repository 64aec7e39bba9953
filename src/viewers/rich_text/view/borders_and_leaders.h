// A border's rule as the view draws it, for paragraphs' borders and cells'.
// May include: the model, GTK.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

// A border's line from (x, y), `length` pixels along and `thickness`
// across, in its style: two lines with a gap between for a double one.
void drawRule(const Glib::RefPtr<Gtk::Snapshot>& snapshot, const Border& border, float x, float y, float length,
              float thickness, bool across);

}  // namespace orvik::richtext
