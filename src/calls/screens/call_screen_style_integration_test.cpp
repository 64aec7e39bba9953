// The call screens as drawn under Xvfb, measured: texts at their sizes in
// pixels, badges round at their size, the call-ended ring's gradient, the
// rim over a loaded avatar picture, and the share picker's texts and
// selection legible in both themes. Each case writes its picture to
// test-output/CallScreenStyleIntegration/ in the build tree.
#include <gtk/gtk.h>

#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calls/control/shared/call_strings.h"
#include "calls/screens/call_avatar_view.h"
#include "calls/screens/call_ended_overlay.h"
#include "calls/screens/call_image_loader.h"
#include "calls/screens/call_screen_css.h"
#include "calls/screens/gold_subscriber_badge.h"
#include "calls/screens/screen_recording_views.h"
#include "calls/screens/screen_share_picker_view.h"
#include "calls/screens/test_support/widget_tree.h"
#include "calls/screens/video_call_controls_gtk.h"
#include "calls/screens/video_call_view.h"
#include "calls/screens/video_call_view_model.h"
#include "calls/screens/video_pip_view.h"
#include "platform/settings/user_defaults.h"
#include "platform/test_support/local_web_server.h"
#include "platform/test_support/temp_dir.h"
#include "platform/windows/window_teardown.h"

namespace orvik {
namespace {

using testing::WidgetPicture;
using testing::drawnPicture;

constexpr const char* kSuite = "CallScreenStyleIntegration";

// Searches depth first, the widget itself before its children, and returns the first label whose
// whole text matches, or null. When two labels carry the same text, the earlier one in the tree is
// measured.
Gtk::Label* labelWithText(Gtk::Widget& root, const std::string& text) {
  if (auto* label = dynamic_cast<Gtk::Label*>(&root); label && std::string(label->get_text()) == text) return label;
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = labelWithText(*child, text)) return found;
  }
  return nullptr;
}

// Where `widget` lies inside `root`, in whole pixels.
graphene_rect_t boundsIn(Gtk::Widget& widget, Gtk::Widget& root) {
  graphene_rect_t bounds;
  EXPECT_TRUE(gtk_widget_compute_bounds(widget.gobj(), root.gobj(), &bounds));
  return bounds;
}

// How tall the text of `label` is drawn: the rows its glyphs darken.
int drawnInkHeight(Gtk::Widget& label) {
  const WidgetPicture picture = drawnPicture(label);
  EXPECT_TRUE(picture.valid());
  // Index 3 is the height of the ink's box, as index 2 is its width in the badge test.
  return picture.inkBox(40)[3];
}

// How tall the label's text is drawn in the label's own font (family,
// weight, style) at `pixels` pixels, by a label beside it on `bench`.
int referenceInkHeight(Gtk::Label& label, double pixels, Gtk::Box& bench) {
  // The font is read from the label's Pango context, after CSS has been applied, so the reference
  // differs from the label in size alone. It also repeats the label's text, because ink height
  // depends on the letters: a \"y\" reaches below the line and digits do not.
  const PangoFontDescription* font =
      pango_context_get_font_description(gtk_widget_get_pango_context(GTK_WIDGET(label.gobj())));
  const char* family = pango_font_description_get_family(font);
  auto* reference = Gtk::make_managed<Gtk::Label>(label.get_text());
  // Pango's weights use the same scale as CSS, 400 for normal and 700 for bold, so the number goes
  // into the rule as it is.
  setWidgetCss(*reference, std::string("label { font-family: \"") + (family ? family : "sans") +
                               "\"; font-weight: " + std::to_string(pango_font_description_get_weight(font)) +
                               "; font-style: " +
                               (pango_font_description_get_style(font) == PANGO_STYLE_NORMAL ? "normal" : "italic") +
                               "; font-size: " + cssPixels(pixels) + "; }");
  bench.append(*reference);
  // The new label must be styled and laid out before its picture is taken.
  testing::settle(*reference);
  const int height = drawnInkHeight(*reference);
  // Removed again so that references don't pile up on the bench; the label is managed, so it must
  // not be used after this.
  bench.remove(*reference);
  return height;
}

// The pixel of the box {x, y, width, height} of `picture` that stands out
// most from `background`: the full colour of the text drawn there.
BarColour strongestInk(const WidgetPicture& picture, const graphene_rect_t& box, BarColour background) {
  // Starting from the background means that a box without ink returns the background itself, whose
  // contrast of 1 fails any legibility check. Antialiased edge pixels are mixtures with the
  // background, so the strongest pixel comes from the inside of a stroke.
  BarColour best = background;
  for (int y = static_cast<int>(box.origin.y); y < static_cast<int>(box.origin.y + box.size.height); ++y) {
    for (int x = static_cast<int>(box.origin.x); x < static_cast<int>(box.origin.x + box.size.width); ++x) {
      const BarColour c = picture.at(x, y);
      if (testing::contrastRatio(c, background) > testing::contrastRatio(best, background)) best = c;
    }
  }
  return best;
}

// Gives each test its own window, model, settings file and picture server. TearDown gives up the
// window before the members are destroyed, which matters because widgets in it are handed pointers
// such as &images.
class CallScreenStyleIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so without a display no case goes
    // on to draw.
    ASSERT_TRUE(testing::startGtk()) << "needs a display: run under xvfb-run";
    // The theme preference belongs to the whole process, not to the window, so it is set back
    // before and after each test; otherwise the picker test's last theme would carry over into the
    // next one.
    preferDark(false);
    owned = std::make_unique<Gtk::Window>();
    owned->set_default_size(900, 700);
  }
  void TearDown() override {
    platform::retireWindow(std::move(owned));
    preferDark(false);
  }

  // Setting a child drops the one before it. Tests that loop build managed widgets, so pointers
  // into an earlier round's tree must not be used once the next one is shown.
  void show(Gtk::Widget& child) {
    owned->set_child(child);
    owned->present();
    testing::settle(*owned);
  }
  static void preferDark(bool dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  }

  std::unique_ptr<Gtk::Window> owned;
  CallStrings strings{[](const std::string&) {}};
  VideoCallViewModel model{strings};
  testing::TempDir home;
  // The settings file lies in `home`, so `home` is declared first: it is created before the
  // settings and destroyed after them.
  platform::UserDefaults defaults{home / "defaults.json"};
  testing::LocalWebServer server;
  CallImageLoader images;
};

// Compares each text's ink with two references in the same font, one at the expected size in
// pixels and one at that number in points. At 96 dpi a point is 96/72 of a pixel, so 13 pt would
// be drawn like 17.33 px, and a size given in the wrong unit shows up as text a third too tall.
TEST_F(CallScreenStyleIntegration, TextsAreDrawnAtTheirSizesInPixels) {
  // Only the picture-in-picture row is handed the model; the other rows get their content
  // directly.
  model.set(&VideoCallFields::calleeName, std::string("Anna Lee"));
  model.set(&VideoCallFields::timerText, std::string("00:07"));
  ShareableContent content;
  content.windows.push_back({1, "Notes", std::nullopt, 0, 400, 300, true});
  struct Case {
    const char* screen;
    std::function<Gtk::Widget*()> build;
    std::vector<std::pair<std::string, double>> texts;  // text and its size in pixels
  };
  // The builders run inside the loop, so each widget is made just before it is shown. A new row
  // needs a builder that returns an unparented widget, because the loop appends it to a fresh
  // bench.
  const std::vector<Case> cases = {
      {"call-ended",
       [] {
         auto* card = Gtk::make_managed<CallEndedOverlay>("", "", nullptr);
         card->setContent({"", "Anna Lee", false, true});
         return card;
       },
       {{"Anna Lee", 22}, {CallEndedOverlay::kCallEnded, 13.5}, {CallEndedOverlay::kThanks, 13}}},
      {"callee-chip",
       [this] {
         auto* chip = Gtk::make_managed<VideoCalleeChip>(strings, "", "", nullptr);
         // The chip shows this number in groups of three digits from the left: 15551234567 becomes
         // 155 512 345 67.
         chip->setContent({"Anna Lee", "15551234567", "", false, true});
         return chip;
       },
       {{"Anna Lee", 13}, {"OrvikID: 155 512 345 67", 10}}},
      {"timer-pill",
       [this] {
         auto* pill = Gtk::make_managed<VideoTimerPill>(strings);
         pill->setContent("00:07", true);
         return pill;
       },
       {{"00:07", 13}}},
      {"picture-in-picture",
       [this] {
         auto* pip = Gtk::make_managed<VideoPiPView>(
             model, VideoPiPView::Actions{}, [](const CameraSessionHandle&) { return VideoSourceHandle{}; }, "", nullptr);
         pip->set_size_request(264, 149);
         return pip;
       },
       {{"Anna Lee", 13}, {"00:07", 10}}},
      {"permission-card",
       [] { return ScreenRecordingCardView::primer([] {}, [] {}); },
       {{ScreenRecordingCardView::kPrimerTitle, 18},
        {ScreenRecordingCardView::kSubtitle, 12},
        {"Not now", 14},
        {"Continue", 14}}},
      {"share-picker",
       [&] {
         return Gtk::make_managed<ScreenSharePickerOverlay>(content, true, defaults, nullptr,
                                                            [](const ShareTarget&) {}, [] {});
       },
       {{ScreenSharePickerModel::kTitle, 15}, {"", 11}}},
  };
  for (const auto& c : cases) {
    // The bench holds the screen's widget and, in turn, the reference labels, so both are drawn in
    // the same window under the same settings.
    auto* bench = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    Gtk::Widget* root = c.build();
    bench->append(*root);
    show(*bench);
    testing::saveScreenshot(*owned, kSuite, std::string("sizes-") + c.screen);
    // Copied, not bound by reference, since the text may be replaced below. An empty text is
    // allowed in the share-picker row alone: the cast below relies on it.
    for (auto [text, pixels] : c.texts) {
      // The picker's card shows the window's title as the picker words it.
      if (text.empty()) text = static_cast<ScreenSharePickerOverlay*>(root)->cards().at(0)->title();
      Gtk::Label* label = labelWithText(*root, text);
      ASSERT_NE(label, nullptr) << c.screen << ": " << text;
      const int drawn = drawnInkHeight(*label);
      const int inPixels = referenceInkHeight(*label, pixels, *bench);
      const int inPoints = referenceInkHeight(*label, pixels * 96 / 72, *bench);
      // Checks the test itself before the result. With references of 10 and 12 rows, the tolerance
      // of 1 accepts 9 to 11 and still refuses 12; if they were closer, text in points could pass
      // as text in pixels.
      ASSERT_GE(inPoints - inPixels, 2) << c.screen << ": \"" << text << "\" tells the two units apart";
      EXPECT_NEAR(drawn, inPixels, 1) << c.screen << ": \"" << text << "\" should be drawn at " << pixels
                                      << " px (" << inPixels << " px of ink), not " << pixels
                                      << " pt (" << inPoints << ")";
    }
  }
}

TEST_F(CallScreenStyleIntegration, BadgesAreRoundAtTheirSizeAtTheAvatarsCorner) {
  struct Case {
    const char* where;
    std::function<Gtk::Widget*()> build;
    int size;
    int avatar;
    int right;
    int down;
  };
  const std::vector<Case> cases = {
      {"call-ended card",
       [] {
         auto* card = Gtk::make_managed<CallEndedOverlay>("", "", nullptr);
         // The third value marks a subscriber, as in the ring test below, and the badge is what
         // this test looks for.
         card->setContent({"", "Anna Lee", true, true});
         return card;
       },
       30, 106, 2, 6},
      {"callee chip",
       [this] {
         auto* chip = Gtk::make_managed<VideoCalleeChip>(strings, "", "", nullptr);
         chip->setContent({"Anna Lee", "15551234567", "", true, true});
         return chip;
       },
       15, 36, 2, 2},
  };
  for (const auto& c : cases) {
    Gtk::Widget* root = c.build();
    show(*root);
    // The picture is named by the badge's size, so another row must not reuse this scheme
    // unchanged: any size but 30 would overwrite the chip's picture.
    testing::saveScreenshot(*owned, kSuite, std::string("badge-") + (c.size == 30 ? "call-ended" : "chip"));
    Gtk::Widget* badge = testing::findByName(*root, "gold-subscriber-badge");
    Gtk::Widget* avatar = testing::findByName(*root, "call-avatar");
    ASSERT_TRUE(badge && avatar) << c.where;
    const WidgetPicture picture = drawnPicture(*badge);
    ASSERT_TRUE(picture.valid()) << c.where;
    // Measures what is painted, apart from the widget's size checked below: a badge could have the
    // right allocation and still be drawn smaller or stretched within it.
    const auto ink = picture.inkBox(128);
    EXPECT_EQ(ink[2], ink[3]) << c.where << ": drawn " << ink[2] << " × " << ink[3];
    // One pixel of slack, because the curve covers its outermost pixels only in part.
    EXPECT_NEAR(ink[2], c.size, 1) << c.where;
    EXPECT_EQ(badge->get_width(), c.size) << c.where;
    EXPECT_EQ(badge->get_height(), c.size) << c.where;
    // Its bottom-right corner sits `right` and `down` beyond the avatar's.
    const graphene_rect_t b = boundsIn(*badge, *root), a = boundsIn(*avatar, *root);
    EXPECT_EQ(a.size.width, c.avatar) << c.where;
    // On the card, with the avatar's left edge at 0, the avatar ends at 106 and the badge at 108,
    // so the 30 px badge begins at 78.
    EXPECT_NEAR(b.origin.x + b.size.width, a.origin.x + a.size.width + c.right, 0.5) << c.where;
    EXPECT_NEAR(b.origin.y + b.size.height, a.origin.y + a.size.height + c.down, 0.5) << c.where;
  }
}

TEST_F(CallScreenStyleIntegration, TheCallEndedRingRunsFromAccentToVioletAndIsGoldForASubscriber) {
  struct Case {
    bool subscribed;
    BarColour topLeft;
    BarColour bottomRight;
  };
  const BarColour accent{153, 122, 255}, violet{92, 71, 230}, gold{201, 168, 76};
  // With gold at both ends the blend below gives gold at every point, so one set of checks serves
  // both cases.
  for (const Case& c : {Case{false, accent, violet}, Case{true, gold, gold}}) {
    auto* card = Gtk::make_managed<CallEndedOverlay>("", "", nullptr);
    card->setContent({"", "Anna Lee", c.subscribed, true});
    show(*card);
    testing::saveScreenshot(*owned, kSuite, c.subscribed ? "ended-ring-subscriber" : "ended-ring");
    Gtk::Widget* ring = testing::findByName(*card, "call-ended-ring");
    ASSERT_NE(ring, nullptr);
    // Fatal, because the sampling points below are worked out for a ring of exactly 118 px.
    ASSERT_EQ(ring->get_width(), 118);
    const WidgetPicture picture = drawnPicture(*ring);
    ASSERT_TRUE(picture.valid());
    // The middle of the 2.5 px stroke where the diagonal crosses it; the
    // gradient runs along that diagonal from corner to corner.
    const double centre = 59, radius = (118 - 2.5) / 2, along = radius / std::sqrt(2.0);
    // Looks at the nine pixels around the point, since the computed point falls between pixels and
    // its own may be only partly covered. The colour is unpremultiplied, so that partial cover
    // doesn't darken it.
    auto ringAt = [&](double x, double y) {
      // The most opaque pixel next to the point: the one the stroke covers.
      BarColour best{0, 0, 0};
      // Below any real alpha, so the first pixel always replaces the placeholder colour, even when
      // it is fully transparent.
      int alpha = -1;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if (picture.alphaAt(x + dx, y + dy) > alpha) {
            alpha = picture.alphaAt(x + dx, y + dy);
            best = picture.unpremultipliedAt(x + dx, y + dy);
          }
        }
      }
      EXPECT_GE(alpha, 240) << "an opaque stroke at " << x << ", " << y;
      return best;
    };
    // Linear interpolation for each channel, as in the gradient. The cast drops fractions, an
    // error of less than one level against a tolerance of 24.
    auto blend = [](BarColour a, BarColour b, double t) {
      return BarColour{static_cast<int>(a.r + (b.r - a.r) * t), static_cast<int>(a.g + (b.g - a.g) * t),
                       static_cast<int>(a.b + (b.b - a.b) * t)};
    };
    // The radius is 57.75, so `along` is about 40.84 and the crossing lies at 18.16 on both axes:
    // t is about 0.154. The expected colour there is therefore not pure accent but about 143, 114,
    // 251. The other crossing mirrors it at 1 - t, about 0.846.
    const double t = (centre - along) / 118;  // how far along the gradient the top-left crossing is
    const BarColour topLeft = ringAt(centre - along, centre - along);
    const BarColour bottomRight = ringAt(centre + along, centre + along);
    EXPECT_LE(testing::colourDistance(topLeft, blend(c.topLeft, c.bottomRight, t)), 24)
        << topLeft.r << "," << topLeft.g << "," << topLeft.b;
    EXPECT_LE(testing::colourDistance(bottomRight, blend(c.topLeft, c.bottomRight, 1 - t)), 24)
        << bottomRight.r << "," << bottomRight.g << "," << bottomRight.b;
    // Checks the ends against each other as well, which the comparisons above, each with its own
    // tolerance, don't settle.
    if (c.subscribed) {
      EXPECT_LE(testing::colourDistance(topLeft, bottomRight), 6) << "a solid gold ring";
    } else {
      EXPECT_GE(testing::colourDistance(topLeft, bottomRight), 60) << "the two ends differ";
    }
  }
}

TEST_F(CallScreenStyleIntegration, ALoadedPictureGetsAWhiteRimAtOneFifthOpacity) {
  const BarColour blue{0x30, 0x80, 0xc0};
  // The same blue as above with full alpha. The picture is one flat colour at the avatar's own
  // size, so any pixel inside the rim should show it unchanged.
  server.route("/face.png", {200, "image/png", testing::solidPng(110, 0x3080c0ff)});
  auto* avatar = Gtk::make_managed<CallAvatarView>(110, "", &images);
  avatar->setPictureRim(Rgba::white(0.2), 1.5);
  show(*avatar);
  Gtk::Widget* rim = testing::findByName(*avatar, "call-avatar-rim");
  ASSERT_NE(rim, nullptr);
  // With no picture address the avatar shows initials, which gives the state without a rim before
  // the same widget loads its picture.
  avatar->setParty("", "bob", false);
  testing::settle(*owned);
  EXPECT_FALSE(testing::isShown(*rim)) << "no rim over the initials";
  avatar->setParty(server.url("/face.png"), "bob", false);
  // The picture arrives through the main loop, so the loop has to run until it is there. Fatal on
  // a timeout, since the pixels below would then be those of the initials.
  ASSERT_TRUE(testing::iterateUntil([&] { return avatar->showsPicture(); }));
  testing::settle(*owned);
  testing::saveScreenshot(*owned, kSuite, "avatar-rim");
  EXPECT_TRUE(testing::isShown(*rim));
  const WidgetPicture picture = drawnPicture(*avatar);
  ASSERT_TRUE(picture.valid());
  // The rim is 1.5 px wide inside the edge: its first whole pixel at the top.
  const BarColour edge = picture.unpremultipliedAt(55, 0), inside = picture.at(55, 20);
  // The opacity below is worked out from this blue, so it means something only if the picture is
  // drawn unchanged.
  EXPECT_LE(testing::colourDistance(inside, blue), 6);
  // White over the picture at 0.2: a fifth of the way from blue to white.
  const double opacity = (edge.b - blue.b) / (255.0 - blue.b);
  // A fifth of the way from 192 to 255 is 204.6; drawn as 205 it gives 13/63, about 0.206. One
  // level of blue is already 0.016, so the tolerance amounts to nearly four levels.
  EXPECT_NEAR(opacity, 0.2, 0.06) << edge.r << "," << edge.g << "," << edge.b;
  // Red must give the same opacity, which shows that the rim is white and not tinted: from 48 it
  // rises to about 89, and 41/207 is about 0.198.
  EXPECT_NEAR((edge.r - blue.r) / (255.0 - blue.r), opacity, 0.06);
}

TEST_F(CallScreenStyleIntegration, TheSharePickersTextsAndSelectionReadInBothThemes) {
  ShareableContent content;
  content.windows.push_back({1, "Notes one", std::nullopt, 0, 400, 300, true});
  content.windows.push_back({2, "Sheet two", std::nullopt, 0, 400, 300, true});
  // The picker draws in the call screen's theme; GTK's own may be either.
  for (const auto& [dark, gtkDark] : {std::pair{true, true}, {true, false}, {false, false}, {false, true}}) {
    // Set before the picker is built, so that it is made and drawn under this GTK theme.
    preferDark(gtkDark);
    auto* picker = Gtk::make_managed<ScreenSharePickerOverlay>(content, dark, defaults, nullptr,
                                                               [](const ShareTarget&) {}, [] {});
    show(*picker);
    ASSERT_EQ(picker->cards().size(), 2u);
    // The second card is chosen and the first left alone, to be the unselected one in the frame
    // comparison below.
    testing::click(picker->cards()[1]);
    testing::settle(*owned);
    // The word Share is measured below as it looks on an enabled button; themes usually draw a
    // disabled one fainter.
    ASSERT_TRUE(picker->shareButton().get_sensitive());
    // Only mixed themes get a suffix, so the four rounds write four pictures: a dark picker under
    // light GTK is saved as share-picker-dark-in-gtk-light.
    const std::string gtkTheme = gtkDark == dark ? "" : gtkDark ? "-in-gtk-dark" : "-in-gtk-light";
    testing::saveScreenshot(*owned, kSuite, std::string("share-picker-") + (dark ? "dark" : "light") + gtkTheme);
    Gtk::Box& panel = picker->panel();
    // One picture of the panel serves all the samples below, so every box is taken relative to the
    // panel and not to the window.
    const WidgetPicture picture = drawnPicture(panel);
    ASSERT_TRUE(picture.valid());
    const std::string theme = std::string(dark ? "dark" : "light") + " picker, GTK " + (gtkDark ? "dark: " : "light: ");
    for (const std::string& text : {std::string(ScreenSharePickerModel::kTitle), std::string("Window"),
                                   std::string("Entire Screen"), picker->cards()[0]->title(),
                                   picker->cards()[1]->title(), std::string("Cancel"), std::string("Share")}) {
      Gtk::Label* label = labelWithText(panel, text);
      ASSERT_NE(label, nullptr) << theme << text;
      const graphene_rect_t box = boundsIn(*label, panel);
      // Sampled just inside the label's corner, where no letter is expected. Each text is thus
      // judged against what really lies behind it, such as the fill of a button, and not against
      // the panel's colour.
      const BarColour background = picture.at(box.origin.x + 1, box.origin.y + 1);
      const BarColour ink = strongestInk(picture, box, background);
      // 4.5 to 1 is the least contrast WCAG AA asks for in text of normal size.
      EXPECT_GE(testing::contrastRatio(ink, background), 4.5)
          << theme << "\"" << text << "\" " << ink.r << "," << ink.g << "," << ink.b << " on " << background.r
          << "," << background.g << "," << background.b;
    }
    // The selected card's frame stands out from the panel and from the
    // other card's.
    auto frameEdge = [&](ScreenShareOptionCard* card) {
      // Depends on how a card is built: its frame must stay the first child of the button's
      // content, or another widget's edge is sampled.
      Gtk::Widget* frame = card->get_child()->get_first_child();
      const graphene_rect_t box = boundsIn(*frame, panel);
      return picture.at(box.origin.x + 1, box.origin.y + box.size.height / 2);
    };
    // A point near the panel's left edge at half its height; it has to stay clear of the cards for
    // this to be the panel's own colour.
    const BarColour panelColour = picture.at(4, picture.height() / 2);
    const BarColour selected = frameEdge(picker->cards()[1]), other = frameEdge(picker->cards()[0]);
    EXPECT_GE(testing::contrastRatio(selected, panelColour), 3.0)
        << theme << selected.r << "," << selected.g << "," << selected.b;
    // Contrast with the panel alone would also hold if both frames were drawn alike, so the
    // selected one must differ from its neighbour too.
    EXPECT_GE(testing::colourDistance(selected, other), 150)
        << theme << "selected " << selected.r << "," << selected.g << "," << selected.b << ", other " << other.r
        << "," << other.g << "," << other.b;
  }
}

// A connected call's chip, pill and call bar keep their tint alone where
// the window draws with GTK's cairo renderer (as here): the blur behind them
// is left to a GPU.
TEST_F(CallScreenStyleIntegration, OnSoftwareRenderingTheCallControlsAreTintedNotBlurred) {
  model.set(&VideoCallFields::calleeName, std::string("Anna Lee"));
  model.set(&VideoCallFields::timerText, std::string("00:07"));
  // Set before the view is built, so that its first layout is already that of a connected call.
  model.set(&VideoCallFields::isConnected, true);
  auto* view = Gtk::make_managed<VideoCallView>(model, strings, VideoCallActions{}, VideoCallViewOptions{});
  show(*view);
  // Drawn once before the count, so that zero panes is the result for a view that was really
  // rendered.
  ASSERT_TRUE(testing::drawnPicture(*view).valid());
  EXPECT_EQ(view->frostedPaneCount(), 0);
}

}  // namespace
}  // namespace orvik
