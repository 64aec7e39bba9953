// A table's cells (TableCells): each made as a box, given its text view and
// its text, sized at the scale and the page's width shown, and hollowed
// again; what the tables, the page's (PageTables) and those within cells
// (makeTableRows), need to make their cells (CellMaker). A cell's width
// holds its widest word or number at any scale, its margins the ink of
// letters that reach past their lines.
//
// It knows no view: the page's text view (its pango context, margins and
// scrolling across), the looks (view_tags.h) and what puts a cell's text in
// (CellText, the page's paragraph insertion) are what it is given.
// May include: GTK, Pango, the model, page_tables.h, view_tags.h,
// document_pictures.h, and the headers of the tables' widgets and geometry.
// Never rich_text_view.h or page_sink.h.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"
#include "viewers/rich_text/view/document_pictures.h"
#include "viewers/rich_text/view/page_tables.h"

namespace orvik::richtext {

class DocumentTextView;
class PageLooks;

// Table cells made as views in this process, all documents together: for
// tests and benchmarks.
std::size_t cellViewsMade();

// What a cell's text view takes from the page it stands in: the page's
// handlers, and its text, put in as the page's is.
class CellText {
 public:
  // Gives a cell's new text view what the page's own has: clicks on its
  // links, pointing at them, and a copy of its text.
  virtual void cellViewMade(DocumentTextView& view) = 0;
  // Puts `cell`'s text into `view`, the cell of a table at `depth`; the
  // tables and pictures it makes go to `into`, the runs it took are added
  // to `cost`, and what is drawn over its text is drawn once all of it is
  // in. A big cell of text alone (kCellCharacters) takes its first screens
  // now and the rest a share a turn, while `view` lives.
  virtual void writeCell(DocumentTextView& view, const TableCell& cell, int depth, const CellTarget& into,
                         std::size_t& cost) = 0;
  // `picture` as decoded, when it shows.
  virtual const DecodedPictures::Entry* decodedFor(const Picture& picture) const = 0;

 protected:
  ~CellText() = default;
};

class TableCells final : public CellMaker {
 public:
  // `page`, `looks` and `text` outlive this object.
  TableCells(Gtk::TextView& page, const PageLooks& looks, CellText& text);
  TableCells(const TableCells&) = delete;
  TableCells& operator=(const TableCells&) = delete;

  double scale() const override;
  int cellPixels(double widthPoints, double share) const override;
  Gtk::Widget* makeCell(const TableCell& cell, double widthPoints, double share, int depth, std::size_t& cost,
                        const CellTarget& into) override;
  void fillHollowCell(SizedCell& cell, std::size_t& cost) override;
  void hollowCell(SizedCell& cell) override;

  // The page view's whole width in pixels: `cells` sized as a share of it
  // are sized again.
  void pageWidthChanged(int width, const std::vector<SizedCell*>& cells);
  // Sizes the next of `cells` not sized at the scale shown, within
  // kTurnMicroseconds; true once all are.
  bool sizeSome(const std::vector<SizedCell*>& cells) const;

 private:
  // Gives a cell its text view and text, adding to `cost` the runs it
  // took, the cells and pictures of its text into `into` (a hollow cell's:
  // into its own lists); `hollowCell` takes them away again, the cell keeping its size.
  void fillCell(SizedCell& cell, std::size_t& cost, const CellTarget& into);
  // A made cell's width, margins and narrowest text at the scale shown.
  void sizeCell(SizedCell& cell) const;
  // The width in pixels of the widest piece of `cell`'s text that may not
  // break (a word, a number with its digit groups, a line up to the word
  // after its last tab) at the scale shown; with `wholeLines`, of its
  // longest paragraph on one line.
  // Pieces wider than `limit` pixels (when above 0) are left out.
  int narrowestText(const TableCell& cell, bool wholeLines = false, int limit = 0) const;

  Gtk::TextView& page_;
  const PageLooks& looks_;
  CellText& text_;
  int pageWidth_ = 0;  // the page view's whole width in pixels; 0: not yet allocated
};

}  // namespace orvik::richtext
