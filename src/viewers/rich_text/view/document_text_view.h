// The text view of the document's page and of its table cells.
// May include: GTK. Nothing else of the view.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <functional>

namespace orvik::richtext {

// The text view of a page and of its cells. It draws what GTK's text does
// not, over the text: the leaders (dots, hyphens, a line) of tab stops that
// have them. It tells its owner when its width changes, for the tab stops
// that end at the page's margin.
class DocumentTextView : public Gtk::TextView {
 public:
  DocumentTextView() = default;
  explicit DocumentTextView(const Glib::RefPtr<Gtk::TextBuffer>& buffer) : Gtk::TextView(buffer) {}
  // Called on the main loop's next turn after the width changed, not within
  // the allocation.
  std::function<void(DocumentTextView&)> onWidthChanged;
  std::function<void(DocumentTextView&, const Glib::RefPtr<Gtk::Snapshot>&)> drawOver;
  // The narrowest its text may be laid out, margins aside, in pixels: a
  // cell's widest word or number, which it never breaks.
  void setNarrowest(int pixels);

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                     int& naturalBaseline) const override;
  void size_allocate_vfunc(int width, int height, int baseline) override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  int narrowest_ = 0;
  int width_ = -1;
  sigc::connection widthChanged_;
};

}  // namespace orvik::richtext
