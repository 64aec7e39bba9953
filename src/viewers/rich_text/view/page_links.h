// The page's links and the places inside the document they go to
// (PageLinks): a click on a link in the page or a cell opens its target
// when it may leave the program (opensLink), or scrolls the page to the
// place it names, kept there while the page around it is laid out
// (bookmark_keeper.h); pointing at one shows where it goes. The places are
// noted as their paragraphs go in; the document's names of places, known
// before, say which links are live at all (rich_text_links.h).
//
//   PageLinks links(page, openLink, settling);
//   links.setPlaces(document);                 // before its text goes in
//   links.noteBookmarks(block, offset);        // as the page's blocks go in
//   links.attachClicks(cellView);              // the page's and each cell's
//
// It knows no RichTextView: the page's text view, where links open, and
// whether the page is still settling are what it is given.
// May include: GTK, the model, rich_text_links.h, bookmark_keeper.h. Never
// rich_text_view.h or page_sink.h.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>

#include "viewers/rich_text/model/rich_text_document.h"
#include "viewers/rich_text/view/bookmark_keeper.h"

namespace orvik::richtext {

class PageLinks {
 public:
  // Given the target of a clicked link that opensLink allows.
  using LinkOpener = std::function<void(const std::string& target)>;

  // `page` outlives it; `settling` says whether the page around a followed
  // place may still move it (BookmarkKeeper's `busy`).
  PageLinks(Gtk::TextView& page, LinkOpener openLink, std::function<bool()> settling);
  ~PageLinks();
  PageLinks(const PageLinks&) = delete;
  PageLinks& operator=(const PageLinks&) = delete;

  // Every place `document` defines, before its text goes in: a link to a
  // place further down is as live as one to a place above it.
  void setPlaces(const Document& document);
  // Whether a link to `target` goes anywhere: no link to a place the
  // document lacks (goesSomewhere).
  bool isLive(const std::string& target) const;
  // Notes where the bookmarks within `block` lie on the page: at `offset`,
  // the paragraph's or the table's holding them. The first of a name wins.
  void noteBookmarks(const Block& block, int offset, int depth = 0);

  // Clicks and pointing on `view`, the page's or a cell's. The views may
  // outlive this object: their handlers then do nothing.
  void attachClicks(Gtk::TextView& view);
  // A click at (x, y) in `view`'s widget coordinates: opens the link there
  // when it may be opened, or scrolls the page to the place inside the
  // document it goes to. True when it did.
  bool clickAt(Gtk::TextView& view, double x, double y);
  // The link's target at `iter`, empty when none.
  std::string linkAt(const Gtk::TextIter& iter) const;
  // Whether the place a followed link goes to is still kept in view.
  bool following() const { return keeper_.following(); }

 private:
  bool scrollToBookmark(const std::string& name);

  Gtk::TextView& page_;
  LinkOpener openLink_;
  // The page's places links go to, by name: the offset of the paragraph,
  // or of the table holding it.
  std::map<std::string, int> bookmarks_;
  // Every place the document defines, known before its text goes in.
  std::unordered_set<std::string> bookmarkNames_;
  // Keeps a followed link's place in view while the page around it is laid out.
  BookmarkKeeper keeper_;
  // What the views' handlers reach this object by: none once it is gone.
  std::shared_ptr<PageLinks*> handle_ = std::make_shared<PageLinks*>(this);
};

}  // namespace orvik::richtext
