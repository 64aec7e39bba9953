// The place a followed link goes to (a bookmark's paragraph), kept a few
// pixels below the page view's top edge while the page around it is laid
// out: tables near it made from their stand-ins, lines above it measured
// at their real heights, a change of scale going through. Each move of
// theirs moves the line; the keeper puts it back after every frame, until
// the reader takes the view.
//
//   BookmarkKeeper keeper(view, [&] { return tables.building(); });
//   keeper.follow(iter);  // scrolls now, and after each frame
//
// Only the reader's own input ends it: a wheel or touchpad scroll, a press
// (on the scroll bar, the page or a touch screen) or a key, as the view's
// scrolled window hears them before anything under it. The view moves by
// itself too, and those moves are never the reader's: GTK's text view
// keeps the line at its top edge where it was as lines above it change
// height (at a new value, or at a new place in that line when the line
// itself changed), holds the view at the page's end when the page grows
// shorter under it, and flushes scrolls asked of it before its lines were
// laid out. Else it ends once the line kept its place for kSteadyFrames
// frames with the page idle (`busy` false), or after kMostFrames frames.
//
// A check runs once a frame, after the frame's layout and the work it left
// (cells laid out, lines measured), at low priority: a page still being
// laid out is never taken for a settled one because no frame came between
// two looks at it. While the view is not shown no frame comes, and the
// keeper waits.
//
// The controllers are named, for tests: "orvik-bookmark-wheel" (scroll),
// "orvik-bookmark-press" (click), "orvik-bookmark-keys" (key).
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <limits>

namespace orvik::richtext {

// Pixels between the view's top edge and the followed line.
inline constexpr int kBookmarkMargin = 12;
// Frames the line must keep its place for, with the page idle, before the
// keeper lets go; and frames it follows the line at most.
inline constexpr int kSteadyFrames = 4;
inline constexpr int kMostFrames = 600;

// When following ends, from what each check after a frame saw: plain values.
class FollowCount {
 public:
  // One check: where the line's top lay, whether the view had to be moved
  // to it, whether the page around it may still move. False once it ends.
  bool afterFrame(int lineY, bool moved, bool busy);

 private:
  int frames_ = 0;
  int steady_ = 0;
  int lastY_ = std::numeric_limits<int>::min();
};

class BookmarkKeeper {
 public:
  // `busy`: whether the page around the line may still move.
  BookmarkKeeper(Gtk::TextView& view, std::function<bool()> busy);
  ~BookmarkKeeper();
  BookmarkKeeper(const BookmarkKeeper&) = delete;
  BookmarkKeeper& operator=(const BookmarkKeeper&) = delete;

  // Scrolls the line of `at` to the view's top now and keeps it there, in
  // place of any line followed before.
  void follow(const Gtk::TextIter& at);
  // Whether it still keeps a line in view, for tests.
  bool following() const { return following_; }

 private:
  // Puts the line back; false once following ends.
  bool keepLine();
  void awaitFrame();
  bool onFrame(const Glib::RefPtr<Gdk::FrameClock>& clock);
  bool onTurn();
  void stop();
  // The reader's input reaches the view's scrolled window (the view itself
  // when it has none) before the view: its controllers go there.
  void watchReader();
  void unwatchReader();
  void onReaderInput();

  Gtk::TextView& view_;
  std::function<bool()> busy_;
  Glib::RefPtr<Gtk::TextMark> mark_;
  FollowCount count_;
  bool following_ = false;
  guint tick_ = 0;         // the frame it waits for; 0: none
  sigc::connection turn_;  // the check after that frame
  Glib::RefPtr<Gtk::EventControllerScroll> wheel_;
  Glib::RefPtr<Gtk::GestureClick> press_;
  Glib::RefPtr<Gtk::EventControllerKey> keys_;
};

}  // namespace orvik::richtext
