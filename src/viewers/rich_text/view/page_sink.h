// What the document's text goes into a buffer through, shared by the
// insertion (text_insertion.h), the view driving it and a copy of what is
// not in yet: the Sink that gathers text and tags for one insertion, a
// paragraph going in a few lines at a time (ParagraphJob), a big cell
// filling over several turns (CellFill), and the tables anchored in a
// cell's buffer (AnchoredTable).
// May include: GTK, the model, bounded_lines.h, page_tables.h (where what
// goes in makes its cells and pictures), text_overlay.h (bordered
// paragraphs). Never rich_text_view.h or text_insertion.h.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gtkmm.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"
#include "viewers/rich_text/view/bounded_lines.h"
#include "viewers/rich_text/view/page_tables.h"
#include "viewers/rich_text/view/text_overlay.h"

namespace orvik::richtext {

// The look a block's text takes: the body's, or the header's and footer's
// quieter one.
enum class TextRole { body, quiet };

// A paragraph going in a few lines at a time, or a table's row as a line
// of text.
struct ParagraphJob {
  const TableRow* row = nullptr;  // a table's row as text, flattened into `owned` as it starts
  Paragraph owned;
  const Paragraph* paragraph = nullptr;
  TextRole role = TextRole::body;
  std::optional<LineCutter> cutter;  // cuts the paragraph's content into bounded lines
  std::vector<LinePiece> content;    // its latest share so cut
  std::size_t next = 0;              // the item of `content` that goes in next
  bool allCut = false;               // the last share is in `content`
  bool started = false;
  int start = 0;      // the paragraph's first offset
  int lineStart = 0;  // where the line going in starts
  int lines = 0;      // lines ended so far
  float room = 0;  // the share of its height the line going in adds for marks or readings over its letters
  int rubyBaseFrom = 0, rubyBaseTo = -1;  // the latest ruby's base that went in, for its reading
  ParagraphStyle style;
  RunStyle firstStyle;
  std::string_view mark;
};

// Text waiting to go into a buffer, with its tags by offset: one insertion
// for many runs costs far less than one each. Offsets are the buffer's,
// counting what waits; everything goes in at the end.
struct Sink {
  Gtk::TextView* view;
  Glib::RefPtr<Gtk::TextBuffer> buffer;
  std::string text;
  int offset = 0;  // the buffer's end, once what waits is in
  struct Span {
    int from, to;
    GtkTextTag* tag;
  };
  std::vector<Span> spans;
  bool first = true;                  // no line before the first paragraph
  std::vector<GtkTextTag*> lineTags;  // the look of the line the next line break ends
  BorderedParagraphs ownBordered;                  // a cell's
  BorderedParagraphs* bordered = &ownBordered;  // where its view's bordered paragraphs go

  // Where the cells and pictures of what goes in go.
  CellTarget into;
  // A cell's whose text runs downwards: its East Asian letters stand
  // upright in it (upright_letters.h).
  bool upright = false;
  // Where its paragraphs wait to go in a few lines a batch (the page's);
  // none: they go in at once.
  std::deque<std::unique_ptr<ParagraphJob>>* later = nullptr;

  Sink(Gtk::TextView& v, CellTarget target)
      : view(&v), buffer(v.get_buffer()), offset(buffer->get_char_count()), into(target) {}
  Sink(const Sink&) = delete;  // `bordered` may point into it
  Sink& operator=(const Sink&) = delete;

  void add(std::string_view piece) {
    text.append(piece);
    const auto added = g_utf8_strlen(piece.data(), gssize(piece.size()));
    offset += int(added);
  }
  void tag(int from, int to, GtkTextTag* t) {
    if (t && to > from) spans.push_back({from, to, t});
  }
  // A line break ending the line before, with that line's look.
  void newLine() {
    if (!first) {
      add("\n");
      for (auto* t : lineTags) tag(offset - 1, offset, t);
    }
    first = false;
    lineTags.clear();
  }
  void flush() {
    if (!text.empty()) {
      gtk_text_buffer_insert(buffer->gobj(), end().gobj(), text.data(), int(text.size()));
      text.clear();
    }
    for (const auto& span : spans) {
      GtkTextIter from, to;
      gtk_text_buffer_get_iter_at_offset(buffer->gobj(), &from, span.from);
      gtk_text_buffer_get_iter_at_offset(buffer->gobj(), &to, span.to);
      gtk_text_buffer_apply_tag(buffer->gobj(), span.tag, &from, &to);
    }
    spans.clear();
  }
  Gtk::TextIter end() { return buffer->end(); }
};

// A big cell's paragraphs going in over several turns, into its own sink.
struct CellFill {
  CellFill(Gtk::TextView& view, const TableCell& c, CellTarget into) : sink(view, into), cell(&c) {
    sink.upright = c.flow == TextFlow::downwards;
  }
  Sink sink;
  const TableCell* cell;
  std::size_t block = 0;  // the paragraph going in
  std::unique_ptr<ParagraphJob> job;
};

// The tables within a cell's text, at their anchors' offsets in its buffer
// and at their depth, in the order they went in: a copy from within the
// cell takes their text from the document by them. Held by the buffer.
struct AnchoredTable {
  int offset;
  const Table* table;
  int depth;
};
std::vector<AnchoredTable>& anchoredTables(GtkTextBuffer* buffer);

}  // namespace orvik::richtext
