// GoldSubscriberBadge: the gold mark of a paying subscriber. It shows the
// service's badge image once that has loaded, and until then, or when it
// cannot be loaded, a gold circle with a white crown at 0.48 of its size.
//
//   auto* badge = Gtk::make_managed<GoldSubscriberBadge>(34, subscriberBadgeImageURL(service), &images);
//
// Owner: its parent widget. THREAD-SAFETY: main thread only.
#pragma once

#include <string>

#include <gtkmm/overlay.h>
#include <gtkmm/picture.h>

#include "calls/screens/call_image_loader.h"

namespace orvik {

class GoldSubscriberBadge : public Gtk::Overlay {
 public:
  // `images`: where the badge image loads from; none: the crown stays.
  GoldSubscriberBadge(int size, const std::string& imageURL, CallImageLoader* images);
  // Lays the badge over `overlay`'s picture at its own size, its bottom-right
  // corner `right` and `down` pixels beyond the picture's. (Negative margins
  // would stretch it into an oval instead of moving it.)
  void attachToCorner(Gtk::Overlay& overlay, int right, int down);
  int size() const { return size_; }
  // Whether the badge image is shown (else the crown circle).
  bool showsImage() const { return picture_.get_visible(); }

 private:
  int size_;
  Gtk::Picture picture_;
  CallImageLoader::Handle loading_;
};

}  // namespace orvik
