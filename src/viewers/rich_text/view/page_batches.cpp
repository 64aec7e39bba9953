// The document going into the page in batches: its sections and blocks in
// order, the page's paragraphs a few lines a batch, the fonts of the runs
// ahead noted before they go in, and a table's cell given its text, a big
// cell's a share a turn while its view lives. What is written, and how, is
// the insertion's (text_insertion.h).
// May include: the view's headers.
#include "viewers/rich_text/view/rich_text_view.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "viewers/rich_text/view/page_sink.h"
#include "viewers/rich_text/view/two_lines_in_one.h"

namespace orvik::richtext {

void RichTextView::start(std::shared_ptr<const Document> document, std::shared_ptr<const DecodedPictures> pictures) {
  document_ = std::move(document);
  decoded_ = std::move(pictures);
  sections_.clear();
  section_ = block_ = 0;
  if (!document_) return;
  const Document& d = *document_;
  looks_.setColumn(std::isfinite(d.textWidth) ? std::clamp(d.textWidth, 0.0, kMaxLengthPoints) : 0,
                   std::isfinite(d.defaultTabStop) ? std::clamp(d.defaultTabStop, 1.0, kMaxLengthPoints) : 36);
  overlay_.setPageBorders(d.pageBorders);
  if (d.pageBorders.any()) {
    // The page's margins hold its borders at the scale it opens at; at
    // another, a rule comes nearer the text rather than leave the page.
    const auto room = [&](const Border& border) {
      if (border.points <= 0) return 0;
      const double across = sane(border.points) * (border.line == LineStyle::doubled ? 3 : 1);
      return pixels(std::clamp(sane(border.space), 0.0, 31.0) + std::clamp(across, 0.0, 36.0), scale_) + 4;
    };
    view_.set_top_margin(std::max(view_.get_top_margin(), room(d.pageBorders.top)));
    view_.set_bottom_margin(std::max(view_.get_bottom_margin(), room(d.pageBorders.bottom)));
    view_.set_left_margin(std::max(view_.get_left_margin(), room(d.pageBorders.left)));
    view_.set_right_margin(std::max(view_.get_right_margin(), room(d.pageBorders.right)));
  }
  // Before any text goes in: a link to a place further down is as live as
  // one to a place above it.
  links_.setPlaces(d);
  if (!d.header.empty()) sections_.push_back({&d.header, TextRole::quiet});
  sections_.push_back({&d.body, TextRole::body});
  // Footnotes, then endnotes apart from them, each list under its rule.
  for (const auto* notes : {&d.notes, &d.endnotes}) {
    if (notes->empty()) continue;
    sections_.push_back({nullptr, TextRole::body});
    for (const auto& note : *notes) sections_.push_back({&note, TextRole::body});
  }
  if (!d.footer.empty()) sections_.push_back({&d.footer, TextRole::quiet});
  sink_ = std::make_unique<Sink>(view_, pageTarget());
  sink_->bordered = &overlay_.pageBordered();
  sink_->later = &pageParagraphs_;
  if (d.hasChanges) noteEnd_ = insertion_.appendChangesNote(*sink_);
}

void RichTextView::noteFontsAhead(std::size_t runs) {
  // From the next block on, in the order they go in: the sections' blocks,
  // a table's cells row by row.
  std::vector<std::span<const Block>> ahead;  // the next last
  for (std::size_t at = section_; at < sections_.size() && ahead.size() < runs; ++at) {
    if (!sections_[at].blocks) continue;
    std::span<const Block> blocks(*sections_[at].blocks);
    ahead.push_back(at == section_ ? blocks.subspan(std::min(block_, blocks.size())) : blocks);
  }
  std::reverse(ahead.begin(), ahead.end());
  // Runs as a batch counts them: a cell or an empty paragraph counts as
  // one. And blocks and rows looked at, however empty, that a document of
  // nothing but empty ones ends the walk as soon.
  std::size_t left = runs;
  std::size_t steps = 4 * runs;
  while (left > 0 && steps > 0 && !ahead.empty()) {
    std::span<const Block>& next = ahead.back();
    if (next.empty()) {
      ahead.pop_back();
      continue;
    }
    const Block& block = next.front();
    next = next.subspan(1);
    --steps;
    if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      if (paragraph->content.empty()) --left;
      for (auto item = paragraph->content.begin(); item != paragraph->content.end() && left > 0; ++item, --left) {
        if (const auto* run = std::get_if<Run>(&*item)) {
          // Only two lines in one take a width of their letters' count:
          // a run may be a megabyte long.
          const int letters = run->style.twoLinesInOne ? int(g_utf8_strlen(run->text.data(), gssize(run->text.size()))) : 0;
          looks_.noteFont(run->style, twoLinesWidthPercent(run->style, letters));
        }
      }
    } else if (const auto* table = std::get_if<Table>(&block.content)) {
      std::vector<std::span<const Block>> cells;
      for (auto row = table->rows.begin(); row != table->rows.end() && left > 0 && steps > 0; ++row, --steps) {
        for (auto cell = row->cells.begin(); cell != row->cells.end() && left > 0; ++cell, --left) {
          cells.emplace_back(cell->blocks);
        }
      }
      ahead.insert(ahead.end(), cells.rbegin(), cells.rend());
    }
  }
}

bool RichTextView::appendBatch(std::size_t budget) {
  if (!document_) return true;
  std::size_t spent = 0;
  while (spent < budget) {
    // A paragraph (or a table's rows as text) of the page goes in over as
    // many batches as its lines take.
    if (!pageParagraphs_.empty()) {
      if (insertion_.appendParagraphPart(*sink_, *pageParagraphs_.front(), budget - spent, spent)) {
        pageParagraphs_.pop_front();
      }
      continue;
    }
    if (section_ >= sections_.size()) break;
    const Section& section = sections_[section_];
    if (!section.blocks) {
      insertion_.appendRule(*sink_);
      ++spent;
      ++section_;
      continue;
    }
    if (block_ >= section.blocks->size()) {
      ++section_;
      block_ = 0;
      continue;
    }
    spent += insertion_.appendBlock(*sink_, (*section.blocks)[block_++], section.role, 0);
  }
  if (section_ >= sections_.size() && pageParagraphs_.empty()) {
    sink_->flush();
    sink_.reset();
    // The tables whose cells wait are made from the document as read, its
    // pictures as decoded.
    if (!pageTables_.empty()) {
      tablesDocument_ = std::move(document_);
    } else {
      decoded_.reset();
    }
    document_.reset();
    return true;
  }
  sink_->flush();
  return false;
}

void RichTextView::writeCell(DocumentTextView& text, const TableCell& cell, int depth, const CellTarget& into,
                             std::size_t& cost) {
  Sink sink(text, into);
  sink.upright = cell.flow == TextFlow::downwards;
  if (scrollsInItsBox(cell) && onlyText(cell)) {
    // The first screens of it now, the rest a bounded share a turn; gone
    // with its view, should the view go first.
    // A big cell holds text alone: nothing of it goes anywhere but the
    // page's.
    auto fill = std::make_shared<CellFill>(text, cell, pageTarget());
    if (!insertion_.fillCellPart(*fill, kCellFillTurn)) {
      std::erase_if(cellFills_, [](const auto& weak) { return weak.expired(); });
      cellFills_.push_back(fill);
      Glib::signal_idle().connect(sigc::track_obj(
          [handle = handle_, fill, view = &text] {
            if (!*handle) return false;
            if (!(*handle)->insertion_.fillCellPart(*fill, kCellFillTurn)) return true;
            (*handle)->hookDocumentView(*view, std::move(fill->sink.ownBordered));
            return false;
          },
          text));
    }
    cost += kCellFillTurn;
    sink.ownBordered = fill->sink.ownBordered;
  } else {
    for (const auto& block : cell.blocks) cost += insertion_.appendBlock(sink, block, TextRole::body, depth + 1);
  }
  sink.flush();
  hookDocumentView(text, std::move(sink.ownBordered));
}

}  // namespace orvik::richtext
