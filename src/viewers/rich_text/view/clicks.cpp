// PageLinks' clicks and pointing on the page and its cells: a link opened
// or followed to its place, its tooltip and pointer. May include:
// page_links.h and the view's headers below it.
#include "viewers/rich_text/view/page_links.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "viewers/rich_text/view/rich_text_links.h"

namespace orvik::richtext {

PageLinks::PageLinks(Gtk::TextView& page, LinkOpener openLink, std::function<bool()> settling)
    : page_(page), openLink_(std::move(openLink)), keeper_(page, std::move(settling)) {}

PageLinks::~PageLinks() { *handle_ = nullptr; }

void PageLinks::attachClicks(Gtk::TextView& view) {
  auto click = Gtk::GestureClick::create();
  click->set_button(GDK_BUTTON_PRIMARY);
  // The views outlive this object while a closed window lets go of them.
  click->signal_released().connect([handle = handle_, &view](int presses, double x, double y) {
    // A drag that selected text is no click on a link.
    if (*handle && presses == 1 && !view.get_buffer()->get_has_selection()) (*handle)->clickAt(view, x, y);
  });
  view.add_controller(click);
  auto motion = Gtk::EventControllerMotion::create();
  motion->set_name("orvik-link-hover");
  motion->signal_motion().connect([handle = handle_, &view](double x, double y) {
    if (!*handle) return;
    int bx = 0, by = 0;
    view.window_to_buffer_coords(Gtk::TextWindowType::WIDGET, int(x), int(y), bx, by);
    Gtk::TextIter iter;
    int trailing = 0;
    // The character under the pointer, not the nearest place between two.
    const std::string target =
        view.get_iter_at_position(iter, trailing, bx, by) ? (*handle)->linkAt(iter) : std::string();
    gtk_widget_set_cursor_from_name(GTK_WIDGET(view.gobj()), target.empty() ? "text" : "pointer");
    // A link's text may name another place than it goes to: the tooltip
    // says where a click goes.
    const std::string tooltip = target.empty() ? std::string() : linkTooltip(target);
    const char* current = gtk_widget_get_tooltip_text(GTK_WIDGET(view.gobj()));
    if (tooltip != (current ? current : "")) {
      gtk_widget_set_tooltip_text(GTK_WIDGET(view.gobj()), tooltip.empty() ? nullptr : tooltip.c_str());
      gtk_widget_trigger_tooltip_query(GTK_WIDGET(view.gobj()));
    }
  });
  view.add_controller(motion);
}

std::string PageLinks::linkAt(const Gtk::TextIter& iter) const {
  return linksOf(gtk_text_iter_get_buffer(iter.gobj())).at(iter.get_offset());
}

bool PageLinks::clickAt(Gtk::TextView& view, double x, double y) {
  int bx = 0, by = 0;
  view.window_to_buffer_coords(Gtk::TextWindowType::WIDGET, int(x), int(y), bx, by);
  Gtk::TextIter iter;
  int trailing = 0;
  // The character under the click: a one-letter link (a contents entry's
  // page number) is hit on either half.
  if (!view.get_iter_at_position(iter, trailing, bx, by)) return false;
  const std::string target = linkAt(iter);
  if (!target.empty() && target.front() == '#') return scrollToBookmark(target.substr(1));
  if (target.empty() || !opensLink(target)) return false;
  openLink_(target);
  return true;
}

}  // namespace orvik::richtext
