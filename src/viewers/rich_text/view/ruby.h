// Ruby: a small reading set over an East Asian word, its base. GTK lays a
// line out as one row of letters, so the base goes in the line as it is,
// and its reading is kept beside the text rather than in it (no selection,
// copy or search of the text takes it); the base's line is given room above
// its letters, and each reading whose base is in view is drawn over the
// middle of its base at each frame. A reading with no base before it in
// its line goes in the text after all, small and raised, its tag kept out
// of copies.
// May include: GTK, the view's text_line_look.h.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <string>
#include <string_view>
#include <vector>

namespace orvik::richtext {

// The tag a reading set in the text carries.
inline constexpr const char* kRubyReadingTag = "orvik-ruby";
// The share of its line's height a line holding a ruby adds, half above its
// letters, where the readings stand, and half below.
inline constexpr float kRubyRoom = 0.6f;

// A reading, and the offsets in its buffer of its base's first letter and
// past its last.
struct RubyReading {
  int from = 0, to = 0;
  std::string text;
};

// Notes `text` as the reading of the base from `from` to `to` in `buffer`,
// after the bases noted before it; more of the same reading where the base
// is the latest noted (a long line's cut). A reading is a few letters: past
// 256 bytes the rest is left out.
void noteRubyReading(GtkTextBuffer* buffer, int from, int to, std::string_view text);

// The readings of `buffer`'s bases in view in `view`, drawn over them.
void drawRubies(Gtk::TextView& view, const Glib::RefPtr<Gtk::Snapshot>& snapshot);

}  // namespace orvik::richtext
