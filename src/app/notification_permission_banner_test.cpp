// The notification-permission card in a real window under Xvfb.
#include "app/notification_permission_banner.h"

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include "platform/test_support/gtk_started.h"
#include "platform/test_support/main_loop.h"
#include "platform/windows/window_teardown.h"

namespace orvik {
namespace {

using orvik::testing::drainMainLoop;
using orvik::testing::runMainLoopUntil;

// The labels and buttons under `widget`, in order.
void collectTexts(Gtk::Widget& widget, std::vector<std::string>& texts) {
  // Recursion reaches button captions as well: GTK 4 keeps a text button's caption in a label
  // child, so "Open Settings" and "✕" are collected like plain labels.
  if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) texts.push_back(label->get_text());
  for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
    collectTexts(*child, texts);
  }
}

// Depth-first search that returns the first button whose whole label equals the text, or null when
// the subtree holds none.
Gtk::Button* findButton(Gtk::Widget& widget, const std::string& text) {
  if (auto* button = dynamic_cast<Gtk::Button*>(&widget); button && button->get_label() == Glib::ustring(text)) return button;
  for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
    if (Gtk::Button* found = findButton(*child, text)) return found;
  }
  return nullptr;
}

class NotificationBannerIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
    // Sets up gtkmm's wrapper types, which the dynamic_casts in the helpers above need; starting
    // GTK through its C interface alone does not do this.
    Gtk::init_gtkmm_internals();
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(800, 600);
    // Managed: the window owns the overlay once it is the child, so this pointer is valid only
    // while the window lives.
    overlay_ = Gtk::make_managed<Gtk::Overlay>();
    window_->set_child(*overlay_);
    window_->present();
    drainMainLoop();
  }
  void TearDown() override {
    // The banner goes before the window, because its card sits in that window's overlay.
    banner_.reset();
    platform::retireWindow(std::move(window_));
  }

  Gtk::Overlay* overlay_ = nullptr;
  std::unique_ptr<Gtk::Window> window_;
  int settingsOpened_ = 0;
  // The host callback reads the member when it is called, so the banner can be built before SetUp
  // creates the overlay.
  std::unique_ptr<NotificationPermissionBanner> banner_ = std::make_unique<NotificationPermissionBanner>(
      [this]() -> Gtk::Overlay* { return overlay_; }, [this] { ++settingsOpened_; });
};

TEST_F(NotificationBannerIntegration, OneCardAtTheTopRightThatGoesAway) {
  banner_->show();
  banner_->show();
  // A card can exist before it is laid out; the bounds below mean something only once it has a
  // width.
  ASSERT_TRUE(runMainLoopUntil([&] {
    return banner_->card() && banner_->card()->get_width() > 0;
  }));
  Gtk::Widget& card = *banner_->card();
  std::vector<std::string> texts;
  collectTexts(card, texts);
  EXPECT_EQ(texts, (std::vector<std::string>{"Notifications Disabled", "Enable in System Settings to receive messages.",
                                             "Open Settings", "✕"}));
  // A second show added no second card.
  int cards = 0;
  // The overlay was given no main child, so whatever it holds is a card.
  for (Gtk::Widget* child = overlay_->get_first_child(); child; child = child->get_next_sibling()) ++cards;
  EXPECT_EQ(cards, 1);

  graphene_rect_t bounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(card.gobj(), GTK_WIDGET(overlay_->gobj()), &bounds));
  EXPECT_EQ(static_cast<int>(bounds.size.width), NotificationPermissionBanner::kWidth);
  // In an overlay 800 wide the right edge falls at 800 - 60 = 740 and the left one at 450.
  EXPECT_EQ(static_cast<int>(bounds.origin.x + bounds.size.width),
            overlay_->get_width() - NotificationPermissionBanner::kRightMargin);
  EXPECT_EQ(static_cast<int>(bounds.origin.y), NotificationPermissionBanner::kTopMargin);

  banner_->dismiss();
  // The card counts as present while it fades, so null means the fade is over.
  ASSERT_TRUE(runMainLoopUntil([&] { return banner_->card() == nullptr; }));
  EXPECT_EQ(overlay_->get_first_child(), nullptr);
  EXPECT_EQ(settingsOpened_, 0);
}

TEST_F(NotificationBannerIntegration, OpenSettingsOpensThemAndDismisses) {
  banner_->show();
  ASSERT_TRUE(runMainLoopUntil([&] { return banner_->card() != nullptr; }));
  Gtk::Button* open = findButton(*banner_->card(), "Open Settings");
  ASSERT_NE(open, nullptr);
  // Emission runs the handlers before it returns, so the counter can be checked without running
  // the main loop.
  g_signal_emit_by_name(open->gobj(), "clicked");
  EXPECT_EQ(settingsOpened_, 1);
  ASSERT_TRUE(runMainLoopUntil([&] { return banner_->card() == nullptr; }));
  // Hidden cards are built anew.
  banner_->show();
  EXPECT_TRUE(runMainLoopUntil([&] { return banner_->card() != nullptr; }));
}

}  // namespace
}  // namespace orvik
