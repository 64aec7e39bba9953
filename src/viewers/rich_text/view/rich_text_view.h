// A read document (rich_text_document.h) shown in one GtkTextView, as a word
// processor shows it on one flowing page: paragraph looks and run looks as
// tags, list labels before their text with a tab stop at the hanging indent,
// pictures as paintables, tables as grids of small text views at child
// anchors, page breaks and the notes' rule as thin full-width lines, the
// header once above the body and the footer once below it in a quieter
// colour, the notes between the body and the footer, and what cannot be
// drawn as a small boxed label of its kind ("[Chart]").
//
// Every length is worked out from the document as read times the text
// scale, so scale steps never compound: font sizes, indents, spacing, tab
// stops, pictures and table columns. The cells' buffers share the page's
// tag table, so one change of scale reaches every cell.
//
// Pictures are decoded on a worker (decodePictures) before the view is
// filled, each no larger than it shows at scale 1 on this screen, so a
// picture keeps its shown pixels, not the file's. What decoding costs on
// the way is bounded too (picture_decoding.h): each picture's size, scans
// and frames are read from its header first, a picture the decoder would
// hold too much of at once is refused before a pixel is decoded, and the
// document's pictures together may produce only kPictureWorkPixels. A
// picture drawn many times is decoded once. One that cannot be decoded, or
// is past a bound, shows as "[Picture]". The work stops, between pictures
// and between the chunks a picture is fed in, once its document is closed
// or replaced (PictureWork::cancelled).
//
// Links look like links; a click on one hands its target to `openLink`
// only when the scheme is http, https or mailto and the address may leave
// the program as SafeURLOpener says (opensLink): a file: or javascript:
// target, or an address with credentials or control characters, stays
// inert. A link to a place inside the document ("#name") scrolls the page
// to the paragraph of that bookmark (or to the table holding it), kept
// there while the page around it is laid out until the reader scrolls
// (bookmark_keeper.h); one to a place the document never defines is no
// link (rich_text_links.h): plain text without a link's look, tooltip or
// pointer. Hovering a link shows where a click goes as its tooltip
// (linkTooltip), since its text may name another place.
//
// A paragraph's shading is its lines' background across the text column,
// the spacing between them included, so that the shaded paragraphs of a
// frame stand as one block. The document's page borders stand round the
// page's text as a frame at their spaces from it, drawn over the page; no
// copy takes either.
//
// A text box (Table::textBox) is a table of one cell at its anchor, named
// "orvik-document-text-box"; a copy takes its paragraphs on lines of their
// own. A box laid beside its paragraph's text (Table::besideBox) is a table
// of the page of two borderless cells, the text's and the box's; a copy
// takes the text's lines, then the box's. A document that holds tracked changes opens with a quiet line saying
// so (kChangesNote) above its text, which no copy takes.
//
// Tables are widgets of their own: a copy of a selection across the page
// gathers the text of the tables within it, cell by cell in reading order
// (cells apart by tabs, rows by line breaks), made from the document on a
// worker, never from the cells (rich_text_copy.h); a selection inside a
// cell copies by itself. The clipboard serves the text without holding
// the main loop (platform/clipboard/clipboard_content.h). A table's cells are made only near the view
// (page_tables.cpp): the page's tables stand as empty lines of about
// their height until the view comes within a screen of them, the first
// kCellsAtOpening cells while the document goes in; once more than
// kMaxCellWidgets cells are made, the tables farthest from the view give
// theirs up again. A waiting table is no widget in the view: its anchor's
// line, made about as tall as the table, stands in for it, so that a change
// of scale lays out no waiting table's grid. After a change of scale every
// waiting line grows or shrinks with the scale at once; those within a
// screen of the view take their height as worked out at the new scale at
// once, and the others a few a turn, nearest first. A shown table draws only
// its cells within a screen of the view, across and down, the others as the
// view comes to them: a step of scale changes every made cell's look, and
// one long table may hold thousands of them. A long table (more than
// kTableCellsAllWithText cells) lays out by its own rules (LongTableGrid),
// and gives text only to its cells within a screen of the view, a few a
// turn, nearest first; the others are hollow, of the size their text had
// or about the size it would have, and those past two screens let their
// text go again: a step of scale lays out again only the text near the
// view. A table's cells are real text views, reachable by screen readers,
// while they have their text; copying takes every table's text either way.
//
// Tag names, for tests: "orvik-bold", "orvik-italic", "orvik-underline",
// "orvik-underline-double", "orvik-underline-error" (dotted and wavy),
// "orvik-underline-words" (a words-only line, drawn under the words),
// "orvik-underline-color-<rrggbb>", "orvik-strike", "orvik-double-strike",
// "orvik-rise-<points × 100>" (raised or lowered text),
// "orvik-letter-spacing-<points × 100>", "orvik-width-<percent × 100>" (letters
// scaled across, letter_widths.h),
// "orvik-capitals", "orvik-small-capitals", "orvik-superscript", "orvik-subscript", "orvik-size-<points
// × 100>", "orvik-scale" (runs of the viewer's own size), "orvik-heading-<n>"
// (runs of the viewer's own size in a heading of outline level n),
// "orvik-font-<family>", "orvik-color-<rrggbb>", "orvik-background-<rrggbb>",
// "orvik-shading-<rrggbb>" (a paragraph's shading, behind all its lines),
// "orvik-link", "orvik-paragraph-<n>" (one per paragraph look that is not the
// default), "orvik-quiet" (header and footer), "orvik-placeholder",
// "orvik-rule". Widget names: "orvik-document-table", "orvik-document-cell";
// the pointer's controller on the page and each cell: "orvik-link-hover".
// May include: the model and every header of the view but page_sink.h,
// whose types of the text going in (Sink, ParagraphJob, CellFill) it only
// names; the view's own files include page_sink.h. Parts of it are classes
// of their own that it owns and calls, none of which knows it: the looks
// as tags, a run's and a line's (PageLooks, view_tags.h, its paragraph
// looks in paragraph_looks.cpp); what is drawn over the text of the page
// and its cells (TextOverlay, text_overlay.h, its parts in
// borders_and_leaders.cpp, double_strikes.cpp, word_underlines.cpp), its
// tags looked up through the looks; the links and the places they go to
// (PageLinks, page_links.h, its parts in clicks.cpp and bookmarks.cpp); the
// writing of the document's text into the page and its cells
// (TextInsertion, text_insertion.h), reaching the view only through what
// it is to it (InsertionHost), while the view drives it: the page's
// sections a batch at a time (page_batches.cpp), the page's paragraphs
// queued over batches, a big cell's text over turns; the tables' cells
// (TableCells, table_cells.h), made, sized and hollowed, their text put in
// through the insertion (CellText); the page's tables (page_tables.h),
// reaching the view only through what it is to them (TableHost) and their
// cells through CellMaker.
// THREAD-SAFETY: GTK's thread, but decodePictures, which runs anywhere.
#pragma once

#include <gtkmm.h>

#include <atomic>
#include <deque>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"
#include "viewers/rich_text/view/document_pictures.h"
#include "viewers/rich_text/view/document_text_view.h"
#include "viewers/rich_text/view/font_families.h"
#include "viewers/rich_text/view/font_warming.h"
#include "viewers/rich_text/view/page_links.h"
#include "viewers/rich_text/view/page_tables.h"
#include "viewers/rich_text/view/rich_text_copy.h"
#include "viewers/rich_text/view/rich_text_links.h"
#include "viewers/rich_text/view/table_cells.h"
#include "viewers/rich_text/view/text_insertion.h"
#include "viewers/rich_text/view/text_overlay.h"
#include "viewers/rich_text/view/view_tags.h"
#include "viewers/rich_text/view/view_values.h"

namespace orvik::richtext {

// A big cell's text goes in this much a turn (a piece of a line and a
// share of its bytes, as the page's paragraphs count it).
inline constexpr std::size_t kCellFillTurn = 100;

// Table cells drawn (their look made for the screen again) in this process,
// all documents together: for tests and benchmarks.
std::size_t cellsDrawn();

class RichTextView : private TableHost, private CellText, private InsertionHost {
 public:
  // Given the target of a clicked link that opensLink allows.
  using LinkOpener = std::function<void(const std::string& target)>;

  RichTextView(Gtk::TextView& view, LinkOpener openLink, double scale);
  ~RichTextView();
  RichTextView(const RichTextView&) = delete;
  RichTextView& operator=(const RichTextView&) = delete;

  // What goes into the view, a batch at a time through appendBatch.
  void start(std::shared_ptr<const Document> document, std::shared_ptr<const DecodedPictures> pictures);
  // Appends about `budget` runs' worth (a table cell counts as its runs and
  // one more); true once the whole document is in.
  bool appendBatch(std::size_t budget);
  // Notes the font looks of the next `runs` runs before they go in, that
  // their fonts can be loaded before the view lays them out (warmFontsAt).
  void noteFontsAhead(std::size_t runs);
  // Once the whole document is in and the cells of the tables near the
  // view are made.
  bool finished() const { return !document_ && !pageTables_.building(); }

  double scale() const override { return scale_; }
  void setScale(double scale);
  // Loads the fonts of the page's looks at `scales` ahead of a frame at one
  // of them, a frame's share a turn at low priority (font_warming.h).
  void warmFontsAt(std::vector<double> scales) { fontWarming_.warmAt(std::move(scales)); }
  // Calls `then` on a turn of its own once the fonts of the looks noted so
  // far (those in, and noteFontsAhead's) are loaded at `scale`, one of
  // those warmFontsAt asked for.
  void whenFontsLoaded(double scale, std::function<void()> then) { fontWarming_.whenLoadedAt(scale, std::move(then)); }
  const FontWarming& fontWarming() const { return fontWarming_; }

  // A click at (x, y) in `view`'s widget coordinates (the page's view or a
  // cell's): opens the link there when it may be opened, or scrolls the
  // page to the place inside the document it goes to. True when it did.
  bool clickAt(Gtk::TextView& view, double x, double y) { return links_.clickAt(view, x, y); }
  // The link's target at `iter`, empty when none.
  std::string linkAt(const Gtk::TextIter& iter) const { return links_.linkAt(iter); }

  Gtk::TextView& view() { return view_; }
  // The text a copy of the page's text from `from` to `to` takes: the
  // tables within it as their cells' text.
  std::string copiedText(const Gtk::TextIter& from, const Gtk::TextIter& to) const;
  // The paintables of pictures shown: the page's in document order, then
  // those of the tables whose cells are made, for tests.
  std::vector<Glib::RefPtr<Gdk::Paintable>> pictures() const;
  // Cells made as widgets now, nested tables' included, for tests.
  std::size_t cellWidgets() const { return pageTables_.liveCells(); }
  // The grids of the page's tables in order, for tests: only those whose
  // cells are made (or being made) are in the view. A long table's is no
  // Gtk::Grid: tableCellAt and tableCellPlace reach the cells of either.
  std::vector<Gtk::Widget*> tableGrids() const { return pageTables_.grids(); }
  // Whether the place a followed link goes to is still kept in view
  // (BookmarkKeeper), for tests.
  bool followingBookmark() const { return links_.following(); }
  // Whether the page around a followed line may still move it (and a test
  // must wait before it measures): tables near the view being made, a
  // change of scale or of the page's width being laid out.
  bool pageSettling() const;

 private:
  // Sets the next paragraph looks at the scale (PageLooks::scaleSomeLooks);
  // true once all are.
  bool scaleSomeLooks();
  // Sizes the next made cells at the scale (TableCells::sizeSome); true
  // once all are.
  bool sizeSomeCells();
  // What a copy of the page from `from` to `to` is made from.
  PageCopy pageCopy(const Gtk::TextIter& from, const Gtk::TextIter& to) const;
  // The buffer's text between the two, a ruby's reading as joiners the copy leaves out.
  std::string copySlice(const Gtk::TextIter& from, const Gtk::TextIter& to) const;
  // What of the document is not in the view yet, for a copy to its end.
  void restOfDocument(PageCopy& copy) const;
  // What of a paragraph going in is not in yet: its paragraph when it has
  // not started, else the rest of its text into the copy's.
  void restOfParagraph(const ParagraphJob& job, PageCopy& copy) const;
  // What of a big cell still filling into `buffer` is not in yet; false
  // when no cell fills into it.
  bool restOfCell(const Glib::RefPtr<const Gtk::TextBuffer>& buffer, PageCopy& copy) const;
  // What the page's tables reach the view by (TableHost).
  Gtk::TextView& pageView() override { return view_; }
  int pageWidth() const override { return pageWidth_; }
  void tableBuilt() override { scheduleFit(); }
  // What a table's cells reach the view by (CellText).
  void cellViewMade(DocumentTextView& view) override;
  void writeCell(DocumentTextView& view, const TableCell& cell, int depth, const CellTarget& into,
                 std::size_t& cost) override;
  // `picture` as decoded, when it shows (CellText, InsertionHost).
  const DecodedPictures::Entry* decodedFor(const Picture& picture) const override;
  // What the insertion reaches the view by (InsertionHost): the page grows
  // to hold its widest table of fixed width.
  void fixedWidthTable(double points) override;
  // The page's layout width, once known, for tab stops at its margin.
  void pageWidthChanged();
  // `cellBorders`: a cell's bordered paragraphs, which go with its view.
  void hookDocumentView(Gtk::TextView& view, BorderedParagraphs cellBorders = {});
  void onPageCopy();
  // The page view is at least as wide as its widest table of fixed width
  // at the scale shown: a scroll bar then reaches the table's far side.
  void fitWidestTable();
  void scheduleFit();
  static void pageCopyThunk(GtkTextView* view, gpointer self);
  static void cellCopyThunk(GtkTextView* view, gpointer self);

  Gtk::TextView& view_;
  double scale_;
  std::shared_ptr<const Document> document_;  // until all of it is in the view
  std::shared_ptr<const DecodedPictures> decoded_;
  // Once all of it is in, what the page's tables are made from, while it
  // has any.
  std::shared_ptr<const Document> tablesDocument_;
  // Where the next block comes from: header, body, notes, footer in order.
  struct Section {
    const std::vector<Block>* blocks;  // none: the rule above the notes
    TextRole role;
  };
  std::vector<Section> sections_;
  std::size_t section_ = 0, block_ = 0;
  std::unique_ptr<Sink> sink_;
  // The page's paragraphs on their way in, the first going in now.
  std::deque<std::unique_ptr<ParagraphJob>> pageParagraphs_;

  double widestTable_ = 0;  // points, indent included, of the page's tables of fixed width
  int pageWidth_ = 0;     // the page view's whole width in pixels; 0: not yet allocated
  int madeWidest_ = 0;    // pixels, indent included, of the page's widest made table
  // The page's links and the places they go to, kept in view while the
  // page settles.
  PageLinks links_;
  int noteEnd_ = 0;  // where the document's text starts after the changes note; 0: none
  std::vector<Glib::RefPtr<Gdk::Paintable>> pictures_;
  // What the page's own text makes goes to the page.
  CellTarget pageTarget() { return {nullptr, &pictures_, false}; }
  // The big cells still filling, for a copy from within one to take all
  // of it; each goes with its cell's view.
  std::vector<std::weak_ptr<CellFill>> cellFills_;
  sigc::connection fitTurn_, lookTurn_, cellTurn_;
  // What the views' event handlers reach this object by: none once it is gone.
  std::shared_ptr<RichTextView*> handle_ = std::make_shared<RichTextView*>(this);
  FontWarming fontWarming_{view_};
  // The looks as tags, in the page's tag table, their fonts noted to
  // fontWarming_.
  PageLooks looks_{view_.get_buffer()->get_tag_table(), fontWarming_};
  // What is drawn over the text of the page and its cells.
  TextOverlay overlay_{looks_};
  // The cells of every table, their text put in by the page's insertion.
  TableCells cells_{view_, looks_, *this};
  // What writes the document's text into the page and its cells.
  TextInsertion insertion_{view_, looks_, links_, pageTables_, cells_, *this};
  // The page's tables, last: they go first, taking their grids out of the
  // view while all of it is still here.
  PageTables pageTables_{*this, cells_};
};

}  // namespace orvik::richtext
