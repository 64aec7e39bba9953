// The page's and cells' text view. May include: its header alone.
#include "viewers/rich_text/view/document_text_view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>


namespace orvik::richtext {

void DocumentTextView::setNarrowest(int pixels) {
  if (pixels == narrowest_) return;
  narrowest_ = pixels;
  queue_resize();
}

void DocumentTextView::measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                                     int& minimumBaseline, int& naturalBaseline) const {
  Gtk::TextView::measure_vfunc(orientation, forSize, minimum, natural, minimumBaseline, naturalBaseline);
  if (orientation == Gtk::Orientation::VERTICAL) {
    // GTK adds the height of each widget anchored in the text (a table in a
    // cell) to the text's, whose anchor's line already stands as tall as it:
    // a cell holding a table asked for the table's height twice. As tall as
    // its lines are, then.
    bool anchored = false;
    for (auto* child = get_first_child(); child && !anchored; child = child->get_next_sibling()) {
      anchored = child->should_layout() && !GTK_IS_NATIVE(const_cast<GtkWidget*>(child->gobj()));
    }
    if (!anchored) return;
    auto& self = const_cast<DocumentTextView&>(*this);
    int y = 0, height = 0;
    self.get_line_yrange(self.get_buffer()->end(), y, height);
    const int lines = std::max(0, y + height) + get_top_margin() + get_bottom_margin();
    minimum = std::min(minimum, lines);
    natural = std::max(minimum, std::min(natural, lines));
    return;
  }
  if (narrowest_ <= 0) return;
  // GTK keeps a pixel at each line's end for the cursor.
  minimum = std::max(minimum, narrowest_ + get_left_margin() + get_right_margin() + 1);
  natural = std::max(natural, minimum);
}

void DocumentTextView::size_allocate_vfunc(int width, int height, int baseline) {
  Gtk::TextView::size_allocate_vfunc(width, height, baseline);
  if (width == width_ || !onWidthChanged) return;
  width_ = width;
  // Changing looks within an allocation would lay out again inside it.
  widthChanged_.disconnect();
  widthChanged_ = Glib::signal_idle().connect(
      [this] {
        if (onWidthChanged) onWidthChanged(*this);
        return false;
      },
      Glib::PRIORITY_HIGH_IDLE);
}

void DocumentTextView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
  Gtk::TextView::snapshot_vfunc(snapshot);
  if (drawOver) drawOver(*this, snapshot);
}

}  // namespace orvik::richtext
