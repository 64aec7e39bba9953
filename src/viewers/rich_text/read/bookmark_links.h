// Links within the document, to its bookmarks, as both readers make them.
// May include: the model and the read wing's own headers.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvik::richtext {

// Where a field that refers to a bookmark goes when clicked: "#name" for a
// "PAGEREF name \h" or "REF name \h" (a contents entry's page number, a
// cross-reference made a link); empty for any other field.
std::string bookmarkFieldTarget(std::string_view instruction);

}  // namespace orvik::richtext
