// Copying from the view: what a copy of the page or of a cell takes, made
// into text off the main loop (rich_text_copy.h). May include: the view's
// headers, the platform's clipboard and dispatch.
#include "viewers/rich_text/view/rich_text_view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard_content.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/task_queue.h"
#include "platform/process_memory.h"
#include "viewers/rich_text/view/bounded_lines.h"
#include "viewers/rich_text/view/page_sink.h"
#include "viewers/rich_text/view/rich_text_tables.h"

namespace orvik::richtext {

void RichTextView::pageCopyThunk(GtkTextView*, gpointer self) { static_cast<RichTextView*>(self)->onPageCopy(); }

void RichTextView::cellCopyThunk(GtkTextView* view, gpointer self) {
  Gtk::TextIter from, to;
  if (!gtk_text_buffer_get_selection_bounds(gtk_text_view_get_buffer(view), from.gobj(), to.gobj())) return;
  platform::ClipboardContent::offer(gtk_widget_get_clipboard(GTK_WIDGET(view)),
                                    static_cast<RichTextView*>(self)->copiedText(from, to));
  g_signal_stop_emission_by_name(view, "copy-clipboard");
}

namespace {

void appendTableText(const Gtk::Grid& grid, std::string& out, int depth);

// The text view of a cell's box, at it or within its scrolled box.
Gtk::TextView* cellView(const Gtk::Widget& box) {
  auto* child = const_cast<Gtk::Widget&>(box).get_first_child();
  if (auto* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(child)) child = scrolled->get_child();
  return dynamic_cast<Gtk::TextView*>(child);
}

// A cell's text from `from` to `to`, a table at an anchor as its cells'
// text on lines of its own; pictures are left out.
void appendBufferText(const Gtk::TextIter& from, const Gtk::TextIter& to, std::string& out, int depth) {
  // The text at once, an anchor or picture a U+FFFC in it: a cell may hold
  // megabytes, too many to walk a character at a time.
  const std::string slice = from.get_slice(to);
  constexpr std::string_view kObject = "\uFFFC";
  int offset = from.get_offset();
  std::size_t done = 0;
  for (std::size_t at = slice.find(kObject); at != std::string::npos; at = slice.find(kObject, done)) {
    const std::string_view before(slice.data() + done, at - done);
    out += withoutLineCuts(before);
    offset += int(g_utf8_strlen(before.data(), gssize(before.size())));
    const Gtk::TextIter object = from.get_buffer()->get_iter_at_offset(offset);
    if (auto anchor = object.get_child_anchor(); anchor && depth < 16) {
      for (auto* widget : anchor->get_widgets()) {
        if (auto* grid = dynamic_cast<Gtk::Grid*>(widget)) appendTableText(*grid, out, depth + 1);
      }
    }
    ++offset;
    done = at + kObject.size();
  }
  out += withoutLineCuts(std::string_view(slice).substr(done));
}

void appendTableText(const Gtk::Grid& grid, std::string& out, int depth) {
  // A text box's paragraphs keep their lines; a cell's go on one line, as
  // its row is one.
  const bool textBox = std::string(const_cast<Gtk::Grid&>(grid).get_name()) == kTextBoxName;
  int columns = 0, rows = 0;
  for (auto* child = grid.get_first_child(); child; child = child->get_next_sibling()) {
    int column = 0, row = 0, width = 1, height = 1;
    gtk_grid_query_child(const_cast<GtkGrid*>(grid.gobj()), const_cast<GtkWidget*>(child->gobj()), &column, &row, &width, &height);
    columns = std::max(columns, column + width);
    rows = std::max(rows, row + height);
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  for (int row = 0; row < rows; ++row) {
    // The line break after the last row is the page's own.
    if (row > 0) out += '\n';
    const Gtk::Widget* last = nullptr;
    bool first = true;
    for (int column = 0; column < columns; ++column) {
      const Gtk::Widget* cell = const_cast<Gtk::Grid&>(grid).get_child_at(column, row);
      // A cell spanning columns is read once; one spanning rows, in its first.
      if (!cell || cell == last) continue;
      last = cell;
      int top = row;
      gtk_grid_query_child(const_cast<GtkGrid*>(grid.gobj()), const_cast<GtkWidget*>(cell->gobj()), nullptr, &top,
                           nullptr, nullptr);
      if (!first) out += '\t';
      first = false;
      if (top != row) continue;
      const auto* view = cellView(*cell);
      if (!view) continue;
      auto buffer = const_cast<Gtk::TextView*>(view)->get_buffer();
      std::string text;
      appendBufferText(buffer->begin(), buffer->end(), text, depth);
      for (auto& c : text) {
        if (c == '\n' && !textBox) c = ' ';
      }
      out += text;
    }
  }
}

// Where copies of the page are made into text, off the main loop: one
// thread for the process, left running as the program ends.
platform::SerialQueue& copyWorker() {
  static auto* worker = new platform::SerialQueue("com.orvik.documentCopy");
  return *worker;
}

}  // namespace

PageCopy RichTextView::pageCopy(const Gtk::TextIter& selectedFrom, const Gtk::TextIter& to) const {
  PageCopy copy;
  // The note above the page's text is the viewer's, not the document's.
  Gtk::TextIter from = selectedFrom;
  if (noteEnd_ > 0 && from.get_offset() < noteEnd_) {
    from = from.get_buffer()->get_iter_at_offset(noteEnd_);
    if (to <= from) return copy;
  }
  copy.slice = from.get_slice(to);
  const int start = from.get_offset(), end = to.get_offset();
  auto buffer = view_.get_buffer();
  for (const auto& table : pageTables_) {
    const int at = buffer->get_iter_at_child_anchor(table->anchor).get_offset();
    if (at >= start && at < end) copy.tables.push_back({at - start, table->start.table});
  }
  copy.document = document_ ? document_ : tablesDocument_;
  copy.pictures = decoded_;
  if (document_ && to.is_end()) restOfDocument(copy);
  return copy;
}

void RichTextView::restOfParagraph(const ParagraphJob& job, PageCopy& copy) const {
  if (!job.started) {
    copy.rest.push_back({nullptr, job.row ? nullptr : job.paragraph, job.row});
    return;
  }
  for (std::size_t i = job.next; i < job.content.size(); ++i) {
    const LinePiece& piece = job.content[i];
    if (!piece.item) {
      // A line break opens its next line with the paragraph's mark, as in the view.
      const std::string text = withoutLineCuts(piece.run.text);
      for (const char c : text) {
        copy.restOfParagraph += c;
        if (c == '\n') copy.restOfParagraph += job.mark;
      }
    } else if (const auto* picture = std::get_if<Picture>(piece.item)) {
      const auto* entry = decodedFor(*picture);
      if (!entry || !entry->texture) copy.restOfParagraph += "[Picture]";
    } else if (const auto* placeholder = std::get_if<Placeholder>(piece.item)) {
      copy.restOfParagraph += "[" + (placeholder->kind.empty() ? std::string("Object") : placeholder->kind) + "]";
    }
  }
}

bool RichTextView::restOfCell(const Glib::RefPtr<const Gtk::TextBuffer>& buffer, PageCopy& copy) const {
  for (const auto& weak : cellFills_) {
    const auto fill = weak.lock();
    if (!fill || fill->sink.buffer.get() != buffer.get()) continue;
    std::size_t block = fill->block;
    if (fill->job) {
      restOfParagraph(*fill->job, copy);
      ++block;
    }
    for (; block < fill->cell->blocks.size(); ++block) copy.rest.push_back({&fill->cell->blocks[block]});
    return true;
  }
  return false;
}

void RichTextView::restOfDocument(PageCopy& copy) const {
  for (const auto& job : pageParagraphs_) restOfParagraph(*job, copy);
  for (std::size_t section = section_; section < sections_.size(); ++section) {
    const auto* blocks = sections_[section].blocks;
    if (!blocks) {
      copy.rest.push_back({});
      continue;
    }
    for (std::size_t block = section == section_ ? block_ : 0; block < blocks->size(); ++block) {
      copy.rest.push_back({&(*blocks)[block]});
    }
  }
}

std::string RichTextView::copiedText(const Gtk::TextIter& from, const Gtk::TextIter& to) const {
  if (from.get_buffer() == view_.get_buffer()) return copiedPageText(pageCopy(from, to));
  // A cell's selection: its tables within are all made, but a big cell's
  // text may still be going in, the rest of it then taken from the cell.
  if (to.is_end()) {
    PageCopy copy;
    if (restOfCell(from.get_buffer(), copy)) {
      copy.slice = from.get_slice(to);
      copy.pictures = decoded_;
      // Keeps the document the rest points into.
      copy.document = document_ ? document_ : tablesDocument_;
      return copiedPageText(copy);
    }
  }
  std::string out;
  appendBufferText(from, to, out, 0);
  return out;
}

void RichTextView::onPageCopy() {
  Gtk::TextIter from, to;
  auto buffer = view_.get_buffer();
  if (!buffer->get_selection_bounds(from, to)) {
    // Copy with the keys while the page keeps the focus: the selection is
    // a cell's, whose text is what was meant.
    for (const auto* cell : allCells()) {
      auto* text = cellView(*cell->widget);
      if (!text || !text->get_buffer()->get_selection_bounds(from, to)) continue;
      platform::ClipboardContent::offer(view_.get_clipboard()->gobj(), copiedText(from, to));
      g_signal_stop_emission_by_name(view_.gobj(), "copy-clipboard");
      return;
    }
    return;
  }
  // GTK's own copy leaves the tables out: this one takes their text, made
  // from the document on a worker. The clipboard is ours at once; a paste
  // before the text is made waits for it.
  auto offered = platform::ClipboardContent::offer(view_.get_clipboard()->gobj());
  copyWorker().post([copy = pageCopy(from, to), offered]() mutable {
    std::string text = copiedPageText(copy);
    platform::mainQueue().post([offered, text = std::move(text)]() mutable { offered->finish(std::move(text)); });
    // What making the text took stays in this worker's arena of the
    // allocator, not in the system, until a trim gives it back.
    platform::returnFreedMemoryInBackground();
  });
  g_signal_stop_emission_by_name(view_.gobj(), "copy-clipboard");
}

}  // namespace orvik::richtext
