// Links within the document, to its bookmarks, as both readers make them.
// May include: the model and the read wing's own headers.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

// Where a field that refers to a bookmark goes when clicked: "#name" for a
// "PAGEREF name \h" or "REF name \h" (a contents entry's page number, a
// cross-reference made a link); empty for any other field.
std::string bookmarkFieldTarget(std::string_view instruction);

// Whether a field's instruction makes a table of contents ("TOC \o ..."),
// whose result's entries link to their headings.
bool isContentsField(std::string_view instruction);

// A link to a place the document does not hold ("#name" where no paragraph
// of the read document keeps the bookmark "name": one the file never set,
// or set only in what the reader left out, such as an alternative it did
// not take) is the text it covers, as a click on it would go nowhere.
// Neighbouring runs that then look alike are joined, as a reader joins them.
// Walks as deep as the reader let tables nest.
void unlinkMissingBookmarks(Document& document);

}  // namespace orvik::richtext
