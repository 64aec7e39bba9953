// The alternatives the DOCX reader takes (docx_compatibility.h).
#include "viewers/rich_text/read/docx/docx_compatibility.h"

#include <algorithm>
#include <array>

namespace orvik::richtext::docx {

// Tells whether an alternative can be taken: each prefix in the space-separated `required` must
// stand for a namespace in kRead. Prefixes are resolved through `namespaceOf` first, because a
// file may bind any prefix to a namespace. The array's size is written out, so it has to change
// with the list; a larger one would leave empty entries that match an empty URI.
bool readsChoice(std::string_view required, const std::function<std::string_view(std::string_view)>& namespaceOf) {
  // What the story reader reads: text, drawings and their pictures, shapes
  // and their groups, charts, formulas, and the older shapes' markup.
  static const std::array<std::string_view, 20> kRead = {
      "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
      "http://purl.oclc.org/ooxml/wordprocessingml/main",
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
      "http://schemas.openxmlformats.org/drawingml/2006/main",
      "http://purl.oclc.org/ooxml/drawingml/main",
      "http://schemas.openxmlformats.org/drawingml/2006/picture",
      "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
      "http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing",
      "http://schemas.openxmlformats.org/drawingml/2006/chart",
      "http://purl.oclc.org/ooxml/drawingml/chart",
      "http://schemas.openxmlformats.org/officeDocument/2006/math",
      "http://purl.oclc.org/ooxml/officeDocument/math",
      "http://schemas.microsoft.com/office/word/2010/wordprocessingShape",
      "http://schemas.microsoft.com/office/word/2010/wordprocessingGroup",
      "http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas",
      "http://schemas.microsoft.com/office/word/2010/wordprocessingDrawing",
      "http://schemas.microsoft.com/office/word/2010/wordml",
      "http://schemas.microsoft.com/office/drawing/2010/main",
      "urn:schemas-microsoft-com:vml",
      "urn:schemas-microsoft-com:office:office",
  };
  bool any = false;
  std::size_t at = 0;
  while (at < required.size()) {
    // The last prefix has no space after it, so its end is the text's size. For "wps wpg" the ends
    // are 3 and 7, and `at` goes to 4, then to 8, which ends the loop.
    const std::size_t end = std::min(required.find(' ', at), required.size());
    const std::string_view prefix = required.substr(at, end - at);
    at = end + 1;
    // Spaces in a row or at the start give empty pieces, which don't count as a requirement.
    if (prefix.empty()) continue;
    any = true;
    const std::string_view uri = namespaceOf(prefix);
    bool read = false;
    for (const auto& known : kRead) read = read || known == uri;
    // One namespace outside the list is enough to refuse, whatever the other prefixes are.
    if (!read) return false;
  }
  // False when `required` is empty or only spaces: a choice that names no requirement is not
  // taken.
  return any;
}

}  // namespace orvik::richtext::docx
