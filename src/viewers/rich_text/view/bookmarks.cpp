// PageLinks' places inside the document links go to: known before the text
// goes in, noted as their paragraphs go in, scrolled to and kept in view
// (bookmark_keeper.h). May include: page_links.h and the view's headers
// below it.
#include "viewers/rich_text/view/page_links.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "viewers/rich_text/view/rich_text_links.h"

namespace orvik::richtext {

void PageLinks::setPlaces(const Document& document) { bookmarkNames_ = bookmarkNames(document); }

bool PageLinks::isLive(const std::string& target) const { return goesSomewhere(target, bookmarkNames_); }

void PageLinks::noteBookmarks(const Block& block, int offset, int depth) {
  if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
    for (const auto& name : paragraph->bookmarks) bookmarks_.emplace(name, offset);
  } else if (const auto* table = std::get_if<Table>(&block.content); table && depth < kMaxBookmarkNesting) {
    for (const auto& row : table->rows) {
      for (const auto& cell : row.cells) {
        for (const auto& inner : cell.blocks) noteBookmarks(inner, offset, depth + 1);
      }
    }
  }
}

bool PageLinks::scrollToBookmark(const std::string& name) {
  const auto found = bookmarks_.find(name);
  if (found == bookmarks_.end()) return false;
  // Its paragraph at the top of the view, as far as the page scrolls, a
  // few pixels below the edge; there again as the lines and tables around
  // it are laid out where they really are.
  keeper_.follow(page_.get_buffer()->get_iter_at_offset(found->second));
  return true;
}

}  // namespace orvik::richtext
