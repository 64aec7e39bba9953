// The header and footer of a document's pages on the flowing page
// (page_headers.h).
#include "viewers/rich_text/read/page_headers.h"

#include <glib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "viewers/rich_text/read/paragraph_writing.h"

namespace orvik::richtext {
namespace {

// A header of empty paragraphs (a cover with none) shows nothing.
bool blank(const std::vector<Block>& blocks) {
  return std::all_of(blocks.begin(), blocks.end(), [](const Block& block) {
    const auto* paragraph = std::get_if<Paragraph>(&block.content);
    return paragraph && paragraph->content.empty();
  });
}

// The page numbers of the page `page` of `pages` (each none where not
// known) in place of the results the file kept; a field's result in
// several runs becomes one.
void numberPage(std::vector<Block>& blocks, const std::optional<std::string>& page,
                const std::optional<std::string>& pages) {
  for (auto& block : blocks) {
    if (auto* table = std::get_if<Table>(&block.content)) {
      for (auto& row : table->rows) {
        for (auto& cell : row.cells) numberPage(cell.blocks, page, pages);
      }
      continue;
    }
    auto* paragraph = std::get_if<Paragraph>(&block.content);
    if (!paragraph) continue;
    PageField before = PageField::none;
    bool marked = false;
    for (auto& item : paragraph->content) {
      auto* run = std::get_if<Run>(&item);
      const PageField field = run ? run->style.pageField : PageField::none;
      if (field != PageField::none) {
        marked = true;
        const std::optional<std::string>& number = field == PageField::pageNumber ? page : pages;
        if (field == before) {
          if (number) run->text.clear();
        } else if (number) {
          run->text = *number;
        }
        run->style.pageField = PageField::none;
      }
      before = field;
    }
    if (!marked) continue;
    std::erase_if(paragraph->content, [](const Inline& item) {
      const auto* run = std::get_if<Run>(&item);
      return run && run->text.empty();
    });
    joinAlikeRuns(*paragraph);
  }
}

std::vector<Block> shown(PageStories& stories, std::optional<std::vector<Block>>& story,
                         const std::optional<std::string>& page, const std::optional<std::string>& pages) {
  std::optional<std::vector<Block>>* chosen = &story;
  // A first page's alone, where the file names no title page but has no
  // other either: shown rather than lost, as some writers leave it so.
  if (!stories.titlePage && (!*chosen || blank(**chosen)) && stories.first && !blank(*stories.first)) {
    chosen = &stories.first;
  }
  if (!*chosen || blank(**chosen)) return {};
  std::vector<Block> blocks = std::move(**chosen);
  numberPage(blocks, page, pages);
  return blocks;
}

// The pages counted, if the count is one a document can have.
std::optional<int> countOf(const DocumentPages& pages) {
  if (pages.count && *pages.count >= 1 && *pages.count <= kMaxPageCount) return pages.count;
  return std::nullopt;
}

std::optional<std::string> written(std::optional<int> number, NumberFormat format) {
  if (!number) return std::nullopt;
  return formatNumber(*number, format);
}

}  // namespace

std::vector<Block> firstPageHeader(PageStories headers, const DocumentPages& pages) {
  const std::optional<int> count = countOf(pages);
  const int first = std::clamp(pages.first.start.value_or(1), 0, kMaxPageCount);
  return shown(headers, headers.titlePage ? headers.first : headers.other, written(first, pages.first.format),
               written(count, NumberFormat::decimal));
}

std::vector<Block> lastPageFooter(PageStories footers, const DocumentPages& pages) {
  const std::optional<int> count = countOf(pages);
  std::optional<int> last;
  if (count && !pages.restartsAfterFirst)
    last = std::clamp(pages.first.start.value_or(1), 0, kMaxPageCount) + *count - 1;
  auto* story = &footers.other;
  // Word processors give a page the even pages' footer by its number where
  // it is known, else by where it lies.
  const std::optional<int> parity = last ? last : count;
  if (count && *count == 1 && footers.titlePage) {
    story = &footers.first;
  } else if (parity && *parity % 2 == 0 && footers.evenAndOdd) {
    story = &footers.even;
  }
  return shown(footers, *story, written(last, pages.last.format), written(count, NumberFormat::decimal));
}

PageField pageFieldOf(std::string_view instruction) {
  while (!instruction.empty() && (instruction.front() == ' ' || instruction.front() == '\t'))
    instruction.remove_prefix(1);
  const auto end = instruction.find_first_of(" \t\\");
  const std::string_view word = instruction.substr(0, end);
  if (word.size() == 4 && g_ascii_strncasecmp(word.data(), "PAGE", 4) == 0) return PageField::pageNumber;
  if (word.size() == 8 && g_ascii_strncasecmp(word.data(), "NUMPAGES", 8) == 0) return PageField::pageCount;
  return PageField::none;
}

}  // namespace orvik::richtext
