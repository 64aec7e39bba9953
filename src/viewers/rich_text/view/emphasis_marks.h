// Emphasis marks: the dot, sesame, ring or under-dot East Asian writing sets
// at each letter of a stressed run. Pango has no such mark; the runs carry
// a tag of the mark's kind, of no look of its own, and their paragraph's
// lines one of a taller line height (its own, plus room for the marks); the
// marks are drawn over the text for the letters in view at each frame. May include: GTK, the model.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

// The name of the tag a run of `mark` carries; null for none.
const char* emphasisTagName(EmphasisMark mark);

// The share of its line's height a line holding marks adds: the room
// shared above and below the letters, where the marks stand.
inline constexpr float kEmphasisRoom = 0.5f;

// The marks of the runs tagged `tag` (of `mark`) in view in `view`.
void drawEmphasisMarks(Gtk::TextView& view, GtkTextTag* tag, EmphasisMark mark,
                       const Glib::RefPtr<Gtk::Snapshot>& snapshot);

}  // namespace orvik::richtext
