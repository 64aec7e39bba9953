// The document's text written into a text buffer (TextInsertion), through a
// Sink (page_sink.h): a block; a paragraph a few lines at a time
// (ParagraphJob), each line with its look, its runs' looks as tags, the
// letters their fonts cannot draw together in one that can, a ruby's
// reading beside the text (ruby.h), its pictures
// as decoded and its placeholders; the rule of a page break or above the
// notes; the changes note; a table as lines of tab-separated text, or at
// its anchor, a cell's made at once and the page's handed to the page's
// tables (PageTables); a big cell's paragraphs a share at a time
// (CellFill).
//
// Where a paragraph goes is the sink's: one with a queue (Sink::later, the
// page's) leaves its paragraphs and a table's rows as text there, to go in
// as the page's batches come; any other takes them at once.
//
//   TextInsertion insertion(page, looks, links, tables, cells, host);
//   Sink sink(cellView, target);
//   for (const auto& block : cell.blocks) cost += insertion.appendBlock(sink, block, TextRole::body, 1);
//   sink.flush();
//
// It knows no RichTextView: the page's text view (a sink's view is the
// page's or a cell's), the looks as tags (view_tags.h), the links
// (page_links.h), the page's tables and what makes their cells
// (page_tables.h), and what it asks of the page it writes (InsertionHost)
// are what it is given; the bordered paragraphs a paragraph's borders are
// noted in are its sink's.
// May include: GTK, the model, document_pictures.h, and in its .cpp
// page_sink.h and the view's headers of looks, links, tables, pictures,
// lines and marks. Never rich_text_view.h.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "viewers/rich_text/model/rich_text_document.h"
#include "viewers/rich_text/view/document_pictures.h"

namespace orvik::richtext {

// What the text goes in through (page_sink.h).
struct Sink;
struct ParagraphJob;
struct CellFill;
enum class TextRole;

class CellMaker;
class PageLinks;
class PageLooks;
class PageTables;

// The line above the text of a document holding tracked changes.
inline constexpr const char* kChangesNote = "This document holds tracked changes; they are shown accepted.";
// The grid of a text box.
inline constexpr const char* kTextBoxName = "orvik-document-text-box";

// What the insertion asks of the page it writes: the scale shown, a
// picture as decoded, and word of a table of the page of fixed width.
class InsertionHost {
 public:
  virtual double scale() const = 0;
  // `picture` as decoded, when it shows.
  virtual const DecodedPictures::Entry* decodedFor(const Picture& picture) const = 0;
  // A table of the page `points` wide at scale 1, its indent included,
  // went in: the page may need to grow to hold it.
  virtual void fixedWidthTable(double points) = 0;

 protected:
  ~InsertionHost() = default;
};

class TextInsertion {
 public:
  // `page` (the page's text view), `looks`, `links`, `tables`, `cells` and
  // `host` outlive it.
  TextInsertion(Gtk::TextView& page, PageLooks& looks, PageLinks& links, PageTables& tables, CellMaker& cells,
                InsertionHost& host);
  TextInsertion(const TextInsertion&) = delete;
  TextInsertion& operator=(const TextInsertion&) = delete;

  // Adds `block` to `sink`, a block of the page (`depth` 0) or of a cell
  // of a table at `depth` - 1; returns its cost in runs.
  std::size_t appendBlock(Sink& sink, const Block& block, TextRole role, int depth);
  // A paragraph goes in a few lines at a time (bounded_lines.h): each call
  // appends about `budget` runs' worth of it, adding their cost to `cost`;
  // true once all of it is in.
  bool appendParagraphPart(Sink& sink, ParagraphJob& job, std::size_t budget, std::size_t& cost);
  // A big cell's paragraphs (kCellCharacters), about `budget` runs' worth
  // a call, flushed; true once all are in.
  bool fillCellPart(CellFill& fill, std::size_t budget);
  // A thin rule across the page, with a short gap on either side.
  void appendRule(Sink& sink);
  // The quiet line of kChangesNote; returns where the document's text
  // starts after it, past its line break.
  int appendChangesNote(Sink& sink);

 private:
  std::size_t appendParagraph(Sink& sink, const Paragraph& paragraph, TextRole role);
  GtkTextTag* lineLook(const Sink& sink, const ParagraphJob& job, bool first, bool last);
  void endLine(Sink& sink, ParagraphJob& job, bool last);
  // A table at the end of `sink`: all of it now when `depth` > 0 (within a
  // cell), else as a table of the page whose rows come later (PageTables).
  std::size_t appendTable(Sink& sink, const Table& table, int depth);
  std::size_t appendTableAsText(Sink& sink, const Table& table, TextRole role);
  // A run's looks (PageLooks::runTags) and its link's target, on the text
  // from `from` to `to`.
  void appendRunTags(Sink& sink, int from, int to, const RunStyle& style, int outlineLevel);
  // The letters and marks of `text` (at `from`) that its run's font cannot
  // draw together, in a font that can.
  void appendMarkFonts(Sink& sink, int from, const std::string& family, std::string_view text);

  Gtk::TextView& page_;
  PageLooks& looks_;
  PageLinks& links_;
  PageTables& tables_;
  CellMaker& cells_;
  InsertionHost& host_;
};

}  // namespace orvik::richtext
