// The viewer tests' and benchmarks' way into a viewer window: its widgets are
// found by the names the viewers give them ("orvik-pdf-page-0").
#pragma once

#include <gtkmm/textview.h>
#include <gtkmm/widget.h>

#include <string>

namespace orvik::testing {

// The first widget at or below `root` named `name`; null when there is none
// (or no root).
inline Gtk::Widget* findNamed(Gtk::Widget* root, const std::string& name) {
  if (!root) return nullptr;
  if (std::string(root->get_name()) == name) return root;
  for (Gtk::Widget* child = root->get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = findNamed(child, name)) return found;
  }
  return nullptr;
}

// The view of a document table's cell (named "orvik-document-cell") at or
// below `root` whose text starts with `start`; null when there is none.
inline Gtk::TextView* cellStarting(Gtk::Widget& root, const std::string& start) {
  if (auto* cell = dynamic_cast<Gtk::TextView*>(&root); cell && root.get_name() == "orvik-document-cell") {
    auto buffer = cell->get_buffer();
    auto end = buffer->begin();
    end.forward_chars(int(start.size()));
    if (std::string(buffer->get_text(buffer->begin(), end)) == start) return cell;
  }
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = cellStarting(*child, start)) return found;
  }
  return nullptr;
}

// The event controller named `name` on `widget`; null when it has none.
// The widget holds it.
inline GtkEventController* controllerNamed(Gtk::Widget& widget, const char* name) {
  GListModel* controllers = gtk_widget_observe_controllers(widget.gobj());
  GtkEventController* found = nullptr;
  for (guint i = 0; i < g_list_model_get_n_items(controllers) && !found; ++i) {
    auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
    if (g_strcmp0(gtk_event_controller_get_name(controller), name) == 0) found = controller;
    g_object_unref(controller);
  }
  g_object_unref(controllers);
  return found;
}

}  // namespace orvik::testing
