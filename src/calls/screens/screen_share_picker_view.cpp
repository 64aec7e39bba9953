/*
 * Builds the picker's widgets and turns clicks and keys into calls on the picker model. The
 * overlay's constructor lays out the panel, fills the grid with cards that show spinners, then
 * asks the thumbnailer, if there is one, for pictures. A change of tab and the arrival of the
 * pictures both go through rebuildGrid(), which makes the cards anew, while a click on a card runs
 * only refresh(), which restyles the cards already there. Selection, tab and whether Share is
 * allowed are read back from the model each time, so the widgets keep no choice of their own.
 */
#include "calls/screens/screen_share_picker_view.h"

#include <gdk/gdk.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/picture.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>

#include "calls/screens/call_colors.h"
#include "calls/screens/call_screen_css.h"
#include "calls/screens/overlay_clicks.h"

namespace orvik {

namespace {

// The panel is the window background of the call screen's theme, whichever
// theme GTK itself has loaded, so its texts take the picker's own ink rather
// than the theme's.
Rgba panelColour(bool dark) { return dark ? Rgba::of255(36, 33, 44) : Rgba::of255(246, 245, 244); }
Rgba inkColour(bool dark) { return dark ? Rgba::white() : Rgba::of255(30, 30, 30); }
constexpr Rgba kShareColour = Rgba::of255(28, 113, 216);
constexpr Rgba kShareHoverColour = Rgba::of255(26, 95, 180);

}  // namespace

ScreenShareOptionCard::ScreenShareOptionCard(const std::string& title, bool selected, bool isDarkMode)
    : frame_(Gtk::Orientation::VERTICAL) {
  set_name("screen-share-card");
  set_has_frame(false);
  // A click leaves the keyboard focus where it was; a focused button would take Return as a press
  // of itself before the overlay's key handler saw it.
  set_focus_on_click(false);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
  frame_.set_size_request(150, 100);
  auto* spinner = Gtk::make_managed<Gtk::Spinner>();
  spinner->set_spinning(true);
  spinner->set_vexpand(true);
  spinner->set_halign(Gtk::Align::CENTER);
  frame_.append(*spinner);
  column->append(frame_);
  title_.set_text(title);
  title_.set_single_line_mode(true);
  // Long titles lose their middle, so both the beginning and the end of a window's title stay
  // readable.
  title_.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
  title_.set_max_width_chars(20);
  setWidgetCss(title_, "label { font-size: 11px; color: " + cssColor(inkColour(isDarkMode)) + "; }");
  column->append(title_);
  set_child(*column);
  setWidgetCss(*this, "button { padding: 0; background: none; border: none; box-shadow: none; }");
  setSelected(selected);
}

// Called at construction and from refresh(), so it sets both states in full: the widget name and
// the frame's whole rule, never just the difference.
void ScreenShareOptionCard::setSelected(bool selected) {
  set_name(selected ? "screen-share-card-selected" : "screen-share-card");
  const std::string border =
      selected ? "3px solid " + cssColor(kSelectionColour) : "1px solid " + cssColor(Rgba::grey(0.5, 0.3));
  setWidgetCss(frame_, "box { border-radius: 8px; background-color: " + cssColor(Rgba::black(0.15)) +
                           "; border: " + border + "; }");
}

// Swaps the spinner for the picture. Null or empty pixels change nothing, so a source without a
// picture keeps its spinner and hasThumbnail() stays false.
void ScreenShareOptionCard::setThumbnail(const ScreenShareThumbnail* thumbnail) {
  if (!thumbnail || thumbnail->bgra.empty()) return;
  while (auto* child = frame_.get_first_child()) frame_.remove(*child);
  // g_bytes_new copies the pixels, so the texture does not depend on the caller's thumbnail. The
  // texture and the picture take references of their own, which is why both local ones are dropped
  // below.
  GBytes* bytes = g_bytes_new(thumbnail->bgra.data(), thumbnail->bgra.size());
  // The last argument is the bytes in a row, with no padding between rows: a picture 1920 wide has
  // rows of 7680 bytes. The buffer must hold that many for each of the `height` rows.
  GdkTexture* texture = gdk_memory_texture_new(thumbnail->width, thumbnail->height, GDK_MEMORY_B8G8R8A8, bytes,
                                               static_cast<gsize>(thumbnail->width) * 4);
  g_bytes_unref(bytes);
  auto* picture = Gtk::make_managed<Gtk::Picture>();
  gtk_picture_set_paintable(picture->gobj(), GDK_PAINTABLE(texture));
  g_object_unref(texture);
  // Without this the picture would ask for its full pixel size, and a capture of a whole screen
  // would stretch its card to match.
  picture->set_can_shrink(true);
  picture->set_keep_aspect_ratio(true);
  picture->set_vexpand(true);
  picture->set_margin_start(4);
  picture->set_margin_end(4);
  picture->set_margin_top(4);
  picture->set_margin_bottom(4);
  // The frame's 100 less the margins of 4 above and below.
  picture->set_size_request(-1, 92);
  frame_.append(*picture);
  hasThumbnail_ = true;
}

// `thumbnailer` may be null, and then the cards keep their spinners. `content` is moved into the
// model, so later code reads it back through picker_.content().
ScreenSharePickerOverlay::ScreenSharePickerOverlay(ShareableContent content, bool isDarkMode,
                                                   platform::UserDefaults& defaults,
                                                   ScreenShareThumbnailer* thumbnailer,
                                                   std::function<void(const ShareTarget&)> onShare,
                                                   std::function<void()> onCancel)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      picker_(std::move(content), defaults),
      onShare_(std::move(onShare)),
      onCancel_(std::move(onCancel)),
      isDarkMode_(isDarkMode) {
  set_name("screen-share-picker");
  set_hexpand(true);
  set_vexpand(true);
  setWidgetCss(*this, "box#screen-share-picker { background-color: " + cssColor(Rgba::black(0.6)) + "; }");
  takeOverlayClicks(*this, [this](double x, double y) {
    double px = 0, py = 0;
    // The click comes in the overlay's coordinates and contains() wants the panel's, hence the
    // translation. A click inside the panel is left alone; one outside it, or one that cannot be
    // translated, counts as the backdrop.
    if (translate_coordinates(panel_, x, y, px, py) && panel_.contains(px, py)) return;
    clickBackdrop();
  });
  auto keys = Gtk::EventControllerKey::create();
  keys->signal_key_pressed().connect(
      [this](guint key, guint, Gdk::ModifierType) {
        // Both Enter keys count, and they are consumed even while Share is disabled;
        // activateDefault() decides whether anything happens.
        if (key != GDK_KEY_Return && key != GDK_KEY_KP_Enter) return false;
        activateDefault();
        return true;
      },
      false);
  add_controller(keys);

  panel_.set_name("screen-share-panel");
  panel_.set_size_request(540, -1);
  panel_.set_halign(Gtk::Align::CENTER);
  panel_.set_valign(Gtk::Align::CENTER);
  panel_.set_hexpand(true);
  panel_.set_vexpand(true);
  // The window background of the theme the call screen is in.
  setWidgetCss(panel_, "box { border-radius: 16px; background-color: " +
                           cssColor(panelColour(isDarkMode)) + "; color: " + cssColor(inkColour(isDarkMode)) +
                           "; border: 1px solid " + cssColor(Rgba::white(isDarkMode ? 0.12 : 0.08)) +
                           "; box-shadow: 0 12px 30px " + cssColor(Rgba::black(0.5)) + "; }");

  auto* title = Gtk::make_managed<Gtk::Label>(ScreenSharePickerModel::kTitle);
  title->set_margin_top(18);
  title->set_margin_bottom(14);
  setWidgetCss(*title, "label { font-size: 15px; font-weight: 600; }");
  panel_.append(*title);

  auto* tabs = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
  tabs->add_css_class("linked");
  tabs->set_halign(Gtk::Align::CENTER);
  tabs->set_size_request(240, -1);
  tabs->set_homogeneous(true);
  tabs->set_margin_bottom(16);
  windowTab_.set_label(ScreenSharePickerModel::kWindowTab);
  screenTab_.set_label(ScreenSharePickerModel::kScreenTab);
  // Grouped buttons act as a pair of radio buttons: turning one on turns the other off.
  screenTab_.set_group(windowTab_);
  tabs->append(windowTab_);
  tabs->append(screenTab_);
  panel_.append(*tabs);
  auto onTab = [this](ScreenSharePickerModel::Tab tab, Gtk::ToggleButton& button) {
    // One switch toggles both buttons. Going from Window to Entire Screen, the window button
    // reports that it went off and is ignored as inactive, and the screen button reports that it
    // came on and changes the tab. updatingTabs_ drops the signals that rebuildGrid() causes
    // itself.
    if (updatingTabs_ || !button.get_active() || picker_.tab() == tab) return;
    picker_.setTab(tab);
    rebuildGrid();
  };
  windowTab_.signal_toggled().connect([this, onTab] { onTab(ScreenSharePickerModel::Tab::window, windowTab_); });
  screenTab_.signal_toggled().connect([this, onTab] { onTab(ScreenSharePickerModel::Tab::screen, screenTab_); });

  // The model holds the selection and the cards draw it, so the grid must not keep a second one.
  grid_.set_selection_mode(Gtk::SelectionMode::NONE);
  grid_.set_homogeneous(true);
  // Equal minimum and maximum fix the grid at three columns: seven sources make rows of 3, 3 and
  // 1.
  grid_.set_min_children_per_line(3);
  grid_.set_max_children_per_line(3);
  grid_.set_column_spacing(14);
  grid_.set_row_spacing(14);
  grid_.set_valign(Gtk::Align::START);
  grid_.set_margin_start(20);
  grid_.set_margin_end(20);
  grid_.set_margin_top(20);
  grid_.set_margin_bottom(20);
  scroller_.set_child(grid_);
  scroller_.set_size_request(-1, 260);
  scroller_.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
  panel_.append(scroller_);
  panel_.append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));

  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
  row->set_margin_start(16);
  row->set_margin_end(16);
  row->set_margin_top(16);
  row->set_margin_bottom(16);
  auto* space = Gtk::make_managed<Gtk::Box>();
  // The empty box takes up the spare width and pushes Cancel and Share to the right end.
  space->set_hexpand(true);
  row->append(*space);
  cancel_.set_label(ScreenSharePickerModel::kCancel);
  cancel_.set_name("screen-share-cancel");
  cancel_.signal_clicked().connect([this] {
    if (onCancel_) onCancel_();
  });
  share_.set_label(ScreenSharePickerModel::kShare);
  share_.set_name("screen-share-share");
  share_.add_css_class("suggested-action");
  // A deeper blue than the theme's, so that its white label reads at 4.5:1.
  setWidgetCss(share_, "button { background-image: none; background-color: " + cssColor(kShareColour) +
                           "; color: white; } button:hover { background-color: " + cssColor(kShareHoverColour) +
                           "; } button:disabled { background-color: " + cssColor(kShareColour.withAlpha(0.5)) +
                           "; color: " + cssColor(Rgba::white(0.7)) + "; }");
  share_.signal_clicked().connect([this] { pressShare(); });
  row->append(cancel_);
  row->append(share_);
  panel_.append(*row);
  entry_.set_halign(Gtk::Align::CENTER);
  entry_.set_valign(Gtk::Align::CENTER);
  entry_.set_hexpand(true);
  entry_.set_vexpand(true);
  entry_.append(panel_);
  append(entry_);

  rebuildGrid();
  if (thumbnailer) {
    // The pictures can arrive after the overlay is destroyed, so `alive` has to be tested before
    // any member is touched.
    thumbnailer->capture(picker_.content(), [this, alive = lifetime_.weak(this)](ScreenShareThumbnails pictures) {
      if (!alive) return;
      thumbnails_ = std::move(pictures);
      thumbnailsApplied_ = true;
      // The model is told before the rebuild, because rebuildGrid() reads its titles and selection
      // and refresh() asks it about Share.
      picker_.thumbnailsArrived();
      rebuildGrid();
    });
  }
}

ScreenSharePickerOverlay::~ScreenSharePickerOverlay() = default;

// Makes the tabs, the cards and the Share button match the model. It must run after each change of
// tab or pictures, since cards take their title and picture only here.
void ScreenSharePickerOverlay::rebuildGrid() {
  // set_active() emits `toggled` at once, and without the flag onTab could act on a change that
  // came from the model.
  updatingTabs_ = true;
  windowTab_.set_active(picker_.tab() == ScreenSharePickerModel::Tab::window);
  screenTab_.set_active(picker_.tab() == ScreenSharePickerModel::Tab::screen);
  updatingTabs_ = false;
  while (auto* child = grid_.get_first_child()) grid_.remove(*child);
  // The grid owned the cards and has just let them go, so these plain pointers must not be used
  // again.
  cards_.clear();
  const auto titles = picker_.cardTitles();
  const auto selection = picker_.selection();
  // Pictures are looked up by card index, which relies on cardTitles() following the order of the
  // content's own lists.
  const auto& pictures =
      picker_.tab() == ScreenSharePickerModel::Tab::window ? thumbnails_.windows : thumbnails_.displays;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    auto* card = Gtk::make_managed<ScreenShareOptionCard>(titles[i], selection == i, isDarkMode_);
    if (const auto it = pictures.find(i); it != pictures.end()) card->setThumbnail(&it->second);
    // Restyling rather than rebuilding keeps the clicked card alive while its own signal is
    // running, and leaves the scroll position alone.
    card->signal_clicked().connect([this, i] {
      picker_.select(i);
      refresh();
    });
    grid_.append(*card);
    cards_.push_back(card);
  }
  // New cards start from the top, also when a rebuild comes from arriving pictures.
  scroller_.get_vadjustment()->set_value(0);
  refresh();
}

void ScreenSharePickerOverlay::refresh() {
  const auto selection = picker_.selection();
  for (std::size_t i = 0; i < cards_.size(); ++i) cards_[i]->setSelected(selection == i);
  share_.set_sensitive(picker_.canShare());
}

// The model may return no target, and then onShare_ is not called.
void ScreenSharePickerOverlay::pressShare() {
  if (auto target = picker_.share()) {
    if (onShare_) onShare_(*target);
  }
}

// A key press does not pass through the button, so its disabled state would not stop it;
// canShare() is asked here instead.
void ScreenSharePickerOverlay::activateDefault() {
  if (picker_.canShare()) pressShare();
}

void ScreenSharePickerOverlay::clickBackdrop() {
  if (onCancel_) onCancel_();
}

}  // namespace orvik
