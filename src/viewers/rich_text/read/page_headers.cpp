// The headers and footers of a document's pages on the flowing page
// (page_headers.h).
#include "viewers/rich_text/read/page_headers.h"

#include <algorithm>
#include <utility>

namespace orvik::richtext {
namespace {

// A header of empty paragraphs (a cover with none) shows nothing.
bool blank(const std::vector<Block>& blocks) {
  return std::all_of(blocks.begin(), blocks.end(), [](const Block& block) {
    const auto* paragraph = std::get_if<Paragraph>(&block.content);
    return paragraph && paragraph->content.empty();
  });
}

}  // namespace

std::vector<Block> shownOnPage(PageStories stories) {
  // Which page's each is, in the order the pages come: the first page's
  // (its own where it has a title page, else the other pages'), the second
  // page's (the even pages' where they have their own), then the rest's.
  std::vector<std::optional<std::vector<Block>>*> pages;
  pages.push_back(stories.titlePage ? &stories.first : &stories.other);
  if (stories.evenAndOdd) pages.push_back(&stories.even);
  if (stories.titlePage || stories.evenAndOdd) pages.push_back(&stories.other);
  std::vector<std::vector<Block>*> kept;
  for (auto* page : pages) {
    if (!*page || blank(**page)) continue;
    if (std::any_of(kept.begin(), kept.end(), [&](const auto* before) { return *before == **page; })) continue;
    kept.push_back(&**page);
  }
  // A first page's alone, where the file names no title page but has no
  // other either: shown rather than lost, as some writers leave it so.
  if (kept.empty() && stories.first && !blank(*stories.first)) kept.push_back(&*stories.first);
  std::vector<Block> shown;
  for (auto* page : kept) {
    for (auto& block : *page) shown.push_back(std::move(block));
  }
  return shown;
}

}  // namespace orvik::richtext
