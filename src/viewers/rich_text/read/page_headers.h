// The header and footer of a document's pages as the flowing page shows
// them. A printed document may give its first page a header of its own (a
// cover's "CONFIDENTIAL DRAFT"), and its even pages theirs; the page here
// has no pages, so it shows the header its first page has above the text
// and the footer its last page has below it, each with its page numbers
// as on that page: a footer's "Page 3 of 3" where the file says it has
// three pages.
//
// The first page's is the title page's own where the section has one (an
// empty one shows nothing), else the other pages'. The last page's is the
// first page's where that is the only page and has its own, the even
// pages' where they have their own and the last page is even, else the
// other pages'. Where the file does not say how many pages it has, the
// last page is taken as odd and its numbers are left as the file kept
// them; so is its page number where a later section numbers anew. A first page's header or footer shows all the same
// where the file names no title page and has no other. May include: the model and the read wing's own headers; never
// the view. THREAD-SAFETY: plain values and functions.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"
#include "viewers/rich_text/read/list_numbers.h"

namespace orvik::richtext {

struct PageStories {
  // Each as read; none: the file gives none of that kind.
  std::optional<std::vector<Block>> first, even, other;
  bool titlePage = false;   // the first page has its own
  bool evenAndOdd = false;  // even pages have their own
};

// A document has at most this many pages; a count past it is none.
inline constexpr int kMaxPageCount = 100000;

// How a section numbers its pages: from `start` where it starts its
// numbers anew, in `format` (a cover's front matter in roman numerals).
struct PageNumbering {
  std::optional<int> start;
  NumberFormat format = NumberFormat::decimal;
};

// What the file says of its pages: how many its writer counted, if it did,
// and how its first and last sections number them. The last page's number
// is known only where no section after the first starts its numbers anew.
struct DocumentPages {
  std::optional<int> count;
  PageNumbering first, last;
  bool restartsAfterFirst = false;
};

// The header shown above the text: the first page's, its numbers as there.
std::vector<Block> firstPageHeader(PageStories headers, const DocumentPages& pages);

// The footer shown below the text: the last page's, its numbers as there.
std::vector<Block> lastPageFooter(PageStories footers, const DocumentPages& pages);

// The page number a field's instruction ("PAGE", " NUMPAGES \* Arabic")
// asks for; none for any other field.
PageField pageFieldOf(std::string_view instruction);

}  // namespace orvik::richtext
