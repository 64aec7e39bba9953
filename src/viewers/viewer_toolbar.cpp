/*
 * Turns groups of button descriptions into linked rows of GTK buttons in a window's header bar.
 * setGroups rebuilds the rows from scratch and leaves rows_[i] as the widget of groups_[i]; hiding
 * a group and asking whether it shows both go from a button's id to its row through that shared
 * index. Enabling goes through buttons_, which leads from the id straight to the widget.
 */
#include "viewers/viewer_toolbar.h"

#include <utility>

namespace orvik {

ViewerToolbar::ViewerToolbar(Gtk::Window& window) : bar_(Gtk::make_managed<Gtk::HeaderBar>()) {
  // The window owns the managed bar from here on; bar_ only borrows it and is valid while the bar
  // stays the title bar.
  window.set_titlebar(*bar_);
}

const std::map<std::string, std::string>& ViewerToolbar::symbolIcons() {
  static const std::map<std::string, std::string> icons = {
      {"minus.magnifyingglass", "zoom-out-symbolic"},
      {"plus.magnifyingglass", "zoom-in-symbolic"},
      {"pip.enter", "view-restore-symbolic"},
      {"arrow.down.to.line", "document-save-symbolic"},
      {"arrowshape.turn.up.left", "mail-reply-sender-symbolic"},
      {"minus", "list-remove-symbolic"},
      {"plus", "list-add-symbolic"},
      {"textformat", "format-text-plaintext-symbolic"},
      {"gobackward.10", "media-seek-backward-symbolic"},
      {"goforward.10", "media-seek-forward-symbolic"},
      {"play.fill", "media-playback-start-symbolic"},
      {"pause.fill", "media-playback-pause-symbolic"},
      {"speaker.slash.fill", "audio-volume-muted-symbolic"},
      {"speaker.fill", "audio-volume-low-symbolic"},
      {"speaker.wave.1.fill", "audio-volume-medium-symbolic"},
      {"speaker.wave.2.fill", "audio-volume-high-symbolic"},
      {"pip.exit", "view-fullscreen-symbolic"},
      {"xmark", "window-close-symbolic"},
      {"arrow.up.left.and.arrow.down.right", "view-fullscreen-symbolic"},
  };
  return icons;
}

std::string ViewerToolbar::iconFor(const std::string& symbol) {
  const auto& icons = symbolIcons();
  const auto it = icons.find(symbol);
  // An unmapped symbol still gives a visible button, with the theme's missing-image icon.
  return it == icons.end() ? "image-missing-symbolic" : it->second;
}

void ViewerToolbar::setGroups(std::vector<std::vector<ViewerToolButton>> groups) {
  // The rows are managed, so taking them out of the bar lets them go with their buttons; rows_ and
  // buttons_ must be emptied before anything uses their pointers again.
  for (Gtk::Box* row : rows_) bar_->remove(*row);
  rows_.clear();
  buttons_.clear();
  groups_.clear();
  for (auto& group : groups) {
    // Empty groups are dropped before any row is made, so they take no index and groups_ and rows_
    // stay aligned.
    if (!group.empty()) groups_.push_back(std::move(group));
  }
  // pack_end puts each row before the previous one: the last group ends up
  // at the trailing edge, the first nearest the title.
  for (auto group = groups_.rbegin(); group != groups_.rend(); ++group) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    row->add_css_class("linked");
    for (const auto& button : *group) {
      auto* widget = Gtk::make_managed<Gtk::Button>();
      widget->set_icon_name(iconFor(button.symbol));
      widget->set_tooltip_text(button.label);
      widget->set_name("orvik-tool-" + button.id);
      gtk_accessible_update_property(GTK_ACCESSIBLE(widget->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                     button.label.c_str(), -1);
      widget->signal_clicked().connect(button.action);
      row->append(*widget);
      buttons_[button.id] = widget;
    }
    bar_->pack_end(*row);
    // Inserting at the front undoes the reversed walk: for groups A, B, C the list grows as C,
    // then B C, then A B C.
    rows_.insert(rows_.begin(), row);
  }
}

void ViewerToolbar::setButtonHidden(const std::string& id, bool hidden) {
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    for (const auto& button : groups_[i]) {
      if (button.id == id) {
        // The whole row changes, not the named button alone; an unknown id changes nothing.
        rows_[i]->set_visible(!hidden);
        return;
      }
    }
  }
}

void ViewerToolbar::setButtonEnabled(const std::string& id, bool enabled) {
  if (const auto it = buttons_.find(id); it != buttons_.end()) it->second->set_sensitive(enabled);
}

bool ViewerToolbar::isGroupShown(const std::string& id) const {
  for (std::size_t i = 0; i < groups_.size(); ++i) {
    for (const auto& button : groups_[i]) {
      if (button.id == id) return rows_[i]->get_visible();
    }
  }
  return false;
}

}  // namespace orvik
