// Letters outlined, embossed or engraved, as word processors draw them:
// hollow (their outline in the text's colour, their inside the page's),
// raised off the page (a light edge up and left, a shadow down and right)
// or pressed into it (the reverse). Pango draws no outline or shadow of
// text; the runs carry a tag of the effect, of no look of its own, and the
// letters in view are drawn again over the text at each frame, a display
// line's piece of a run laid out at once.
// May include: GTK, the model.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <array>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

// The names of the tags a run of `style` carries for its letters' effects:
// hollow, and raised or pressed in (raised where it is both); null where
// it has none of them.
std::array<const char*, 2> textEffectTagNames(const RunStyle& style);

// The letters of the runs tagged with an effect in view in `view`, drawn
// again over its text; selected text is left as GTK draws it, its
// selection's colours shown.
void drawTextEffects(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot);

}  // namespace orvik::richtext
