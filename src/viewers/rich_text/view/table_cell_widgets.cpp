// The widgets of a table: the page table's grid and a cell's box. May
// include: its header, view_values.h, borders_and_leaders.h.
#include "viewers/rich_text/view/table_cell_widgets.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>


namespace orvik::richtext {

namespace {

std::size_t cellDrawsCount = 0;

}  // namespace

void countCellDrawn() { ++cellDrawsCount; }

void ensureCellCss() {
  static Glib::RefPtr<Gtk::CssProvider> css;
  if (css) return;
  css = Gtk::CssProvider::create();
  // A cell's text lies on the cell's shading, not on the page's white.
  css->load_from_data(
      "textview.orvik-document-cell, textview.orvik-document-cell text { background-color: transparent; }");
  Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

std::size_t cellsDrawn() { return cellDrawsCount; }

}  // namespace orvik::richtext
