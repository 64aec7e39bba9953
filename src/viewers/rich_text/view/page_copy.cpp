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

#include "platform/clipboard/clipboard_content.h"
#include "platform/dispatch/serial_queue.h"
#include "platform/dispatch/task_queue.h"
#include "platform/process/process_memory.h"
#include "viewers/rich_text/view/bounded_lines.h"
#include "viewers/rich_text/view/page_sink.h"
#include "viewers/rich_text/view/ruby.h"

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

// The text view of a cell's box, at it or within its scrolled box.
Gtk::TextView* cellView(const Gtk::Widget& box) {
  auto* child = const_cast<Gtk::Widget&>(box).get_first_child();
  if (auto* scrolled = dynamic_cast<Gtk::ScrolledWindow*>(child)) child = scrolled->get_child();
  return dynamic_cast<Gtk::TextView*>(child);
}

// Where copies of the page are made into text, off the main loop: one
// thread for the process, left running as the program ends.
platform::SerialQueue& copyWorker() {
  static auto* worker = new platform::SerialQueue("com.orvik.documentCopy");
  return *worker;
}

}  // namespace

std::string RichTextView::copySlice(const Gtk::TextIter& from, const Gtk::TextIter& to) const {
  // A ruby's reading stands over its base but is no text of the page's:
  // each of its letters becomes a joiner the copy leaves out, so that the
  // tables' places in the slice stay where they are.
  GtkTextTag* ruby = looks_.madeTag(kRubyReadingTag);
  if (!ruby) return from.get_slice(to);
  std::string slice;
  GtkTextIter at = *from.gobj();
  while (gtk_text_iter_compare(&at, to.gobj()) < 0) {
    GtkTextIter next = at;
    if (!gtk_text_iter_forward_to_tag_toggle(&next, ruby) || gtk_text_iter_compare(&next, to.gobj()) > 0) {
      next = *to.gobj();
    }
    char* piece = gtk_text_iter_get_slice(&at, &next);
    if (gtk_text_iter_has_tag(&at, ruby)) {
      for (glong i = g_utf8_strlen(piece, -1); i > 0; --i) slice += "\u2060";
    } else {
      slice += piece;
    }
    g_free(piece);
    at = next;
  }
  return slice;
}

PageCopy RichTextView::pageCopy(const Gtk::TextIter& selectedFrom, const Gtk::TextIter& to) const {
  PageCopy copy;
  // The note above the page's text is the viewer's, not the document's.
  Gtk::TextIter from = selectedFrom;
  if (noteEnd_ > 0 && from.get_offset() < noteEnd_) {
    from = from.get_buffer()->get_iter_at_offset(noteEnd_);
    if (to <= from) return copy;
  }
  copy.slice = copySlice(from, to);
  const int start = from.get_offset(), end = to.get_offset();
  auto buffer = view_.get_buffer();
  for (const auto& table : pageTables_.tables()) {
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
  // What is cut and not yet in, then what is not yet cut.
  std::vector<LinePiece> rest(job.content.begin() + std::ptrdiff_t(std::min(job.next, job.content.size())),
                              job.content.end());
  if (!job.allCut && job.cutter) {
    LineCutter cutter = *job.cutter;
    cutter.cutSome(std::numeric_limits<std::size_t>::max(), rest);
  }
  for (const LinePiece& piece : rest) {
    if (!piece.item) {
      if (piece.run.style.rubyReading) continue;  // shown over its base, never copied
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
  // A cell's selection, made from the document as the page's is: the
  // cell's text between the tables within it, each of those from the
  // document, never from its widgets. A big cell's text may still be going
  // in, the rest of it then taken from the cell.
  PageCopy copy;
  copy.slice = copySlice(from, to);
  const int start = from.get_offset(), end = to.get_offset();
  for (const auto& anchored : anchoredTables(from.get_buffer()->gobj())) {
    if (anchored.offset >= start && anchored.offset < end) {
      copy.tables.push_back({anchored.offset - start, anchored.table, anchored.depth});
    }
  }
  copy.pictures = decoded_;
  // Keeps the document the tables and the rest point into.
  copy.document = document_ ? document_ : tablesDocument_;
  if (to.is_end()) restOfCell(from.get_buffer(), copy);
  return copiedPageText(copy);
}

void RichTextView::onPageCopy() {
  Gtk::TextIter from, to;
  auto buffer = view_.get_buffer();
  if (!buffer->get_selection_bounds(from, to)) {
    // Copy with the keys while the page keeps the focus: the selection is
    // a cell's, whose text is what was meant.
    for (const auto* cell : pageTables_.allCells()) {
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
