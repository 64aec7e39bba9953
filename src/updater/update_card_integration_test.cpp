// The update card and the relaunch prompt as GTK widgets, under Xvfb: what the
// service and the downloader publish reaches the widgets, and the buttons
// drive them.
#include <gtk/gtk.h>

#include <gtest/gtest.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include "platform/dispatch/virtual_queue.h"
#include "platform/page/recording_page_script_sink.h"
#include "platform/settings/user_defaults.h"
#include "platform/test_support/gtk_started.h"
#include "platform/test_support/missing_images.h"
#include "platform/test_support/temp_dir.h"
#include "platform/test_support/wait_for.h"
#include "platform/windows/window_teardown.h"
#include "updater/recording_update_alerts.h"
#include "updater/relaunch_prompt.h"
#include "updater/update_alerts_gtk.h"
#include "updater/update_card.h"
#include "updater/update_check_policy.h"
#include "updater/update_downloader.h"
#include "updater/update_service.h"

namespace orvik {
namespace {

// Keeps each callback instead of answering it, so the test decides when a check completes and with
// what feed.
class FakeFeedSource final : public UpdateFeedSource {
 public:
  void fetch(std::function<void(FetchedFeed)> done) override { pending.push_back(std::move(done)); }
  std::vector<std::function<void(FetchedFeed)>> pending;
};

// Runs the main loop until nothing is ready, without blocking. Timers that are not yet due are not
// waited for.
void iterate() {
  while (g_main_context_iteration(nullptr, false)) {
  }
}

// Puts a real service, downloader and card together over a fake feed, a virtual clock and a
// virtual queue. Work therefore moves only when a test drains queue_ and then lets GTK run with
// iterate().
class UpdateCardIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
    // Registers gtkmm's wrappers for the GTK types, which has to happen before C++ widgets are
    // made when no Gtk::Application does it.
    Gtk::init_gtkmm_internals();
    service_ = std::make_unique<UpdateService>(UpdateService::Dependencies{
        queue_, clock_, defaults_, feed_, alerts_, [this] { return std::weak_ptr<platform::PageScriptSink>(page_); },
        "500", "Orvik", "updates.test", [](const std::string&) {}});
    UpdateConnectionSettings settings;
    // The host of kNewer's download URL. The reserved .invalid domain does not resolve, so a
    // download can start and then fail without any server.
    settings.allowedHosts = {"updates.invalid"};
    downloader_ = std::make_unique<UpdateDownloader>(
        UpdateDownloader::Dependencies{queue_, alerts_, settings, folder_.path(), "help@orvik.test"});
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(800, 600);
    // The overlay owns the managed card, so card_ is only borrowed and is valid as long as the
    // window lives.
    card_ = Gtk::make_managed<UpdateCard>(*service_, *downloader_, [] { return true; });
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    overlay->set_child(*Gtk::make_managed<Gtk::Box>());
    overlay->add_overlay(*card_);
    window_->set_child(*overlay);
    window_->present();
    iterate();
  }
  void TearDown() override {
    // The window takes the card with it, and must go while the service and the downloader the card
    // refers to still exist.
    platform::retireWindow(std::move(window_));
    iterate();
  }
  // Plays one whole check. It relies on checkForUpdates() having called fetch() before it returns,
  // since pending.back() needs an entry. The queue is drained before GTK runs so that the widgets
  // show the result.
  void offer(const std::string& body) {
    service_->checkForUpdates(false);
    FetchedFeed fetched;
    fetched.body = body;
    feed_.pending.back()(fetched);
    queue_.runUntilIdle();
    iterate();
  }

  // The order matters: the service and the downloader come after all they are built from, and
  // members are destroyed in reverse.
  testing::TempDir dir_, folder_;
  platform::VirtualClock clock_;
  platform::VirtualQueue queue_{&clock_};
  platform::ScopedMainQueue main_{queue_};
  platform::UserDefaults defaults_{dir_ / "defaults.json"};
  FakeFeedSource feed_;
  RecordingUpdateAlerts alerts_;
  std::shared_ptr<platform::RecordingPageScriptSink> page_ = std::make_shared<platform::RecordingPageScriptSink>();
  std::unique_ptr<UpdateService> service_;
  std::unique_ptr<UpdateDownloader> downloader_;
  std::unique_ptr<Gtk::Window> window_;
  UpdateCard* card_ = nullptr;
};

// Has no checksum entry, which the download test below relies on.
constexpr const char* kNewer =
    R"({"version":"9.1","buildVersion":"910","downloadUrl":"https://updates.invalid/a.tar","releaseNotes":"n"})";

TEST_F(UpdateCardIntegration, AppearsForANewerBuildAndLaterPutsItOffForADay) {
  EXPECT_FALSE(card_->get_reveal_child());
  offer(kNewer);
  EXPECT_TRUE(card_->get_reveal_child());
  EXPECT_EQ(card_->subtitleLabel().get_text(), "v9.1 (910) is available");
  EXPECT_TRUE(card_->updateButton().get_visible());
  EXPECT_EQ(card_->get_halign(), Gtk::Align::END) << "nobody signed in: the lower-right corner";

  // Signing in moves the card from the corner to the strip; the anchor of 300.0 then becomes its
  // bottom margin.
  service_->setUserLoggedIn(true);
  service_->setBannerAnchorBottom(300.0);
  iterate();
  EXPECT_EQ(card_->get_halign(), Gtk::Align::START);
  EXPECT_EQ(card_->get_margin_bottom(), 300);

  // Emitting the GTK signal also tests that the button is connected, which calling pressLater()
  // would not.
  g_signal_emit_by_name(card_->closeButton().gobj(), "clicked");
  iterate();
  EXPECT_FALSE(card_->get_reveal_child());
  EXPECT_FALSE(service_->showUpdateDialog());
  ASSERT_TRUE(defaults_.optionalDouble(kLaterDismissedKey));
  // The test never advances clock_, so no time has passed since the press and the one-day window
  // is open.
  EXPECT_TRUE(service_->isWithinLaterWindow());
}

TEST_F(UpdateCardIntegration, UpdateStartsTheDownloadWithoutAChecksumAndShowsItsFailure) {
  offer(kNewer);
  g_signal_emit_by_name(card_->updateButton().gobj(), "clicked");
  iterate();
  // The state changes with the click itself, before any data arrives, hence 0% in the subtitle.
  EXPECT_TRUE(downloader_->state().isDownloading);
  EXPECT_EQ(card_->subtitleLabel().get_text(), "Downloading 0%");
  EXPECT_FALSE(card_->updateButton().get_visible());
  EXPECT_FALSE(card_->closeButton().get_visible());
  // The transfer runs in real time, outside the virtual queue, so the test polls for up to 60
  // seconds and drains both loops in each round.
  ASSERT_TRUE(testing::waitFor([&] { return !downloader_->state().isDownloading; },
                               [&] {
                                 queue_.runUntilIdle();
                                 iterate();
                               },
                               60.0));
  queue_.runUntilIdle();
  iterate();
  EXPECT_EQ(card_->subtitleLabel().get_text(), "DMG download failed.");
  EXPECT_TRUE(card_->subtitleLabel().has_css_class("error"));
  // After a failure the card falls back to the update action, so the user can try again or dismiss
  // it.
  EXPECT_TRUE(card_->updateButton().get_visible());
  EXPECT_TRUE(card_->closeButton().get_visible());
}

TEST_F(UpdateCardIntegration, AlertsComeOneAfterAnother) {
  GtkUpdateAlerts alerts([this] { return window_.get(); });
  int acknowledged = 0;
  // Both alerts are queued before GTK runs: the first opens at once, the second must wait for its
  // response.
  alerts.showCritical("⚠️ first", "reason", [&] { ++acknowledged; });
  alerts.showInformational("You're up to date!", "Orvik 9.1 is the latest version.");
  iterate();
  ASSERT_TRUE(alerts.current());
  EXPECT_EQ(alerts.current()->property_text().get_value(), "⚠️ first");
  // Stands for a press of OK. The handler opens the second alert, and iterate() then runs the idle
  // callback that frees the first.
  alerts.current()->response(Gtk::ResponseType::OK);
  iterate();
  EXPECT_EQ(acknowledged, 1);
  ASSERT_TRUE(alerts.current());
  EXPECT_EQ(alerts.current()->property_text().get_value(), "You're up to date!");
  alerts.current()->response(Gtk::ResponseType::OK);
  iterate();
  EXPECT_FALSE(alerts.current());
}

// The manual update's question: "Open" first and the default, "Cancel"
// second; closing the dialog any other way counts as Cancel.
TEST_F(UpdateCardIntegration, AQuestionOffersItsTwoButtonsAndAnswersOnce) {
  GtkUpdateAlerts alerts([this] { return window_.get(); });
  std::vector<bool> answers;
  // Two equal questions, so that one can be accepted and the other closed, each giving one answer.
  alerts.showQuestion("Manual Update Required", "text", "Open", "Cancel", [&](bool open) { answers.push_back(open); });
  alerts.showQuestion("Manual Update Required", "text", "Open", "Cancel", [&](bool open) { answers.push_back(open); });
  iterate();
  ASSERT_TRUE(alerts.current());
  std::vector<std::string> labels;
  for (auto response : {Gtk::ResponseType::ACCEPT, Gtk::ResponseType::CANCEL}) {
    auto* button = dynamic_cast<Gtk::Button*>(alerts.current()->get_widget_for_response(response));
    ASSERT_TRUE(button);
    labels.push_back(button->get_label());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Open", "Cancel"}));
  alerts.current()->response(Gtk::ResponseType::ACCEPT);
  iterate();
  ASSERT_TRUE(alerts.current());
  // The response GTK gives when a dialog's window is closed; it is not ACCEPT, so the answer is
  // false.
  alerts.current()->response(Gtk::ResponseType::DELETE_EVENT);
  iterate();
  EXPECT_FALSE(alerts.current());
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}

TEST_F(UpdateCardIntegration, TheRelaunchPromptOnlyEndsThroughQuitAndASecondReplacesTheFirst) {
  int quits = 0;
  RelaunchPrompt prompt;
  prompt.show(window_.get(), true, [&] { ++quits; });
  iterate();
  Gtk::Window* first = prompt.current();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->get_modal());
  first->close();  // refused
  iterate();
  EXPECT_EQ(prompt.current(), first);
  EXPECT_TRUE(first->get_visible());

  // This callback adds 10 where the first adds 1, so a total of 10 proves that only the second
  // ran, and once; 11 would mean both did.
  prompt.show(window_.get(), false, [&] { quits += 10; });
  iterate();
  ASSERT_NE(prompt.current(), nullptr);
  g_signal_emit_by_name(prompt.quitButton()->gobj(), "clicked");
  iterate();
  EXPECT_EQ(quits, 10);
  EXPECT_EQ(prompt.current(), nullptr);
}

TEST_F(UpdateCardIntegration, TheRelaunchPromptOnScreenGoesWithItsOwner) {
  // Counts GTK's own list of windows, which would still hold the prompt's window if it outlived
  // its owner.
  auto toplevels = [] { return Gtk::Window::list_toplevels().size(); };
  const auto before = toplevels();
  {
    RelaunchPrompt prompt;
    prompt.show(window_.get(), true, [] {});
    iterate();
    ASSERT_TRUE(prompt.current());
    EXPECT_EQ(toplevels(), before + 1);
  }
  // Lets any destruction left to the main loop finish before the windows are counted again.
  iterate();
  EXPECT_EQ(toplevels(), before);
}

// Every picture of the card and of the relaunch prompt as shown, in each of
// the prompt's looks: the "Update" and "Quit" buttons once showed GTK's
// missing-image icon, their icon's name read as a file's.
TEST_F(UpdateCardIntegration, EveryPictureOfTheCardAndThePromptLoads) {
  // Comparing with an empty list, not testing for emptiness, makes a failure print the pictures
  // concerned.
  const std::vector<std::string> none;
  offer(kNewer);
  ASSERT_TRUE(card_->get_reveal_child());
  EXPECT_EQ(testing::imagesThatDidNotLoad(*window_), none) << "the card offering the update";
  // A new prompt for each look, destroyed at the end of its round.
  for (const bool dark : {true, false}) {
    RelaunchPrompt prompt;
    prompt.show(window_.get(), dark, [] {});
    iterate();
    ASSERT_TRUE(prompt.current());
    EXPECT_EQ(testing::imagesThatDidNotLoad(*prompt.current()), none) << "the relaunch prompt, dark=" << dark;
  }
}

}  // namespace
}  // namespace orvik
