/*
 * Turns symbol names into themed icons and builds the button base on top of them. A CallIcon first
 * makes sure that the icon resources are known to the display's theme, then sets its icon by name
 * and its tint by CSS. CallIconButton wraps one such icon and calls the subclass's restyle
 * whenever the pointer enters or leaves.
 */
#include "calls/screens/call_icon.h"

#include <algorithm>
#include <map>

#include <gtk/gtk.h>
#include <gtkmm/eventcontrollermotion.h>

#include "calls/screens/call_screen_css.h"
#include "platform/pictures/still_pictures.h"

extern "C" {
void orvik_call_icons_register_resource(void);
}

namespace orvik {
namespace {

// Doubles as the key of the marker that registerIcons leaves on the theme.
constexpr const char* kIconPath = "/com/orvik/desk/call-icons";

const std::map<std::string, std::string>& symbolTable() {
  static const std::map<std::string, std::string> table = {
      {"microphone.fill", "call_mic_fill"},      {"microphone.slash.fill", "call_mic_slash"},
      {"video.fill", "call_video_fill"},         {"video.slash.fill", "call_video_slash"},
      {"speaker.wave.3.fill", "call_speaker_on"}, {"speaker.slash.fill", "call_speaker_off"},
      {"phone.fill", "call_phone"},              {"phone.down.fill", "call_phone_down"},
  };
  return table;
}

}  // namespace

std::optional<std::string> CallIcon::resourceImageFor(const std::string& symbol) {
  const auto& table = symbolTable();
  const auto found = table.find(symbol);
  if (found == table.end()) return std::nullopt;
  return found->second;
}

std::string CallIcon::iconNameFor(const std::string& symbol) {
  // The "-symbolic" ending is what makes GTK recolour the icon with the CSS colour. A symbol
  // outside the table gets a derived name: "clock.fill" becomes "sym_clock_fill-symbolic".
  if (auto resource = resourceImageFor(symbol)) return *resource + "-symbolic";
  std::string name = "sym_" + symbol;
  std::replace(name.begin(), name.end(), '.', '_');
  return name + "-symbolic";
}

// Two separate guards: the resource is registered once per process, the search path once per icon
// theme.
void CallIcon::registerIcons() {
  static bool registered = false;
  if (!registered) {
    registered = true;
    orvik_call_icons_register_resource();
  }
  GdkDisplay* display = gdk_display_get_default();
  // Without a display there is no theme to extend. Nothing is marked, so a later call made with a
  // display still adds the path.
  if (!display) return;
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
  // The marker lives on the theme object itself, so creating many icons does not add the same path
  // again and again.
  if (g_object_get_data(G_OBJECT(theme), kIconPath)) return;
  g_object_set_data(G_OBJECT(theme), kIconPath, GINT_TO_POINTER(1));
  gtk_icon_theme_add_resource_path(theme, kIconPath);
}

CallIcon::CallIcon(const std::string& symbol, int size, const Rgba& colour) {
  registerIcons();
  set_pixel_size(size);
  setSymbol(symbol);
  setColour(colour);
  // Pointer events go to the widget behind the icon, such as the button that holds it.
  set_can_target(false);
}

void CallIcon::setSymbol(const std::string& symbol) {
  // symbol_ starts empty, so the first real symbol always gets through.
  if (symbol == symbol_) return;
  symbol_ = symbol;
  set_from_icon_name(iconNameFor(symbol));
}

void CallIcon::setColour(const Rgba& colour) { setWidgetCss(*this, "image { color: " + cssColor(colour) + "; }"); }

Gtk::Image* makeStillImage(const std::filesystem::path& file, int pixelSize) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_pixel_size(pixelSize);
  if (GdkTexture* texture = platform::stillPictureFromFile(file.c_str(), 2 * pixelSize)) {
    // Glib::wrap takes over the texture's reference here, so there is no unref to add.
    image->set(Glib::wrap(texture));
  }
  return image;
}

CallIconButton::CallIconButton(const std::string& name, const std::string& symbol, int iconSize) {
  set_name(name);
  set_has_frame(false);
  // A mouse click leaves the keyboard focus where it was.
  set_focus_on_click(false);
  icon_ = Gtk::make_managed<CallIcon>(symbol, iconSize, Rgba::white());
  set_child(*icon_);
  auto motion = Gtk::EventControllerMotion::create();
  // The flag changes before restyle runs, so a subclass can read isHovered() there. The
  // constructor itself must not call restyle: it is pure virtual, and the subclass does not exist
  // yet at this point.
  motion->signal_enter().connect([this](double, double) {
    hovered_ = true;
    restyle();
  });
  motion->signal_leave().connect([this] {
    hovered_ = false;
    restyle();
  });
  add_controller(motion);
}

}  // namespace orvik
