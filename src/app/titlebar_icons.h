// The title strip's buttons drawn with the program's own icons: pictures
// rendered at build time, still symbolic (drawn in their button's colour).
// The icon theme's symbolic icons are SVGs, and drawing the first one at start
// brings in the SVG renderer: several MiB for the whole run, and its time in
// the window's first frame.
#pragma once

#include <gtkmm/image.h>
#include <gtkmm/windowcontrols.h>

#include <optional>
#include <string>

namespace orvik {

// Shows the program's own icon for the theme icon `iconName` (such as
// "open-menu-symbolic") in `image`, drawn for the image's display scale from
// now on; the theme's icon for a name the program has none for.
void showOwnIcon(Gtk::Image& image, const char* iconName);

// Draws GTK's window controls with the program's own icons, also the buttons
// GTK makes anew when the window's state or the button layout changes.
void drawWithOwnIcons(Gtk::WindowControls& controls);

// Which of the program's icons `image` shows, and the display scale its
// picture was made for; none for a theme icon or another picture.
struct OwnIconShown {
  std::string name;
  int scale = 1;
};
std::optional<OwnIconShown> ownIconShown(Gtk::Image& image);

}  // namespace orvik
