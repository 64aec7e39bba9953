/*
 * Turns the namespace URI that XmlWalker::resolve finds in the innermost matching declaration into
 * one fixed prefix, so that the readers can compare names such as "w:p" whichever prefix the file
 * declared.
 */
#include "viewers/rich_text/read/docx/xml_walker.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace orvik::richtext::docx {

std::string_view knownPrefix(std::string_view uri) {
  // Two URIs of one vocabulary share a prefix, so both spellings reach the readers as the same
  // name. The size must equal the number of rows: a larger one would add empty pairs, and an empty
  // URI would then match and return an empty prefix.
  static const std::array<std::pair<std::string_view, std::string_view>, 28> known = {{
      {"http://schemas.openxmlformats.org/wordprocessingml/2006/main", "w"},
      {"http://purl.oclc.org/ooxml/wordprocessingml/main", "w"},
      {"http://schemas.openxmlformats.org/officeDocument/2006/relationships", "r"},
      {"http://purl.oclc.org/ooxml/officeDocument/relationships", "r"},
      {"http://schemas.openxmlformats.org/drawingml/2006/main", "a"},
      {"http://purl.oclc.org/ooxml/drawingml/main", "a"},
      {"http://schemas.openxmlformats.org/drawingml/2006/picture", "pic"},
      {"http://purl.oclc.org/ooxml/drawingml/picture", "pic"},
      {"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing", "wp"},
      {"http://purl.oclc.org/ooxml/drawingml/wordprocessingDrawing", "wp"},
      {"http://schemas.openxmlformats.org/drawingml/2006/chart", "c"},
      {"http://purl.oclc.org/ooxml/drawingml/chart", "c"},
      {"http://schemas.openxmlformats.org/officeDocument/2006/math", "m"},
      {"http://purl.oclc.org/ooxml/officeDocument/math", "m"},
      {"http://schemas.openxmlformats.org/markup-compatibility/2006", "mc"},
      {"http://schemas.microsoft.com/office/word/2010/wordprocessingShape", "wps"},
      {"urn:schemas-microsoft-com:vml", "v"},
      {"urn:schemas-microsoft-com:office:office", "o"},
      {"urn:schemas-microsoft-com:office:word", "w10"},
      {"http://schemas.openxmlformats.org/package/2006/relationships", "pr"},
      {"http://www.w3.org/XML/1998/namespace", "xml"},
      {"http://schemas.openxmlformats.org/officeDocument/2006/sharedTypes", "s"},
      {"http://schemas.microsoft.com/office/word/2010/wordml", "w14"},
      {"http://schemas.microsoft.com/office/word/2010/wordprocessingGroup", "wpg"},
      {"http://schemas.openxmlformats.org/drawingml/2006/diagram", "dgm"},
      {"http://schemas.microsoft.com/office/drawing/2008/diagram", "dsp"},
      {"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties", "ep"},
      {"http://purl.oclc.org/ooxml/officeDocument/extendedProperties", "ep"},
  }};
  // The comparison is exact, so a URI differing in case or by a trailing slash is not recognised.
  for (const auto& [known_uri, prefix] : known) {
    if (known_uri == uri) return prefix;
  }
  // Never empty, so a foreign namespace cannot pass for a known one: with xmlns:w="urn:x", "w:p"
  // resolves to "?:p".
  return "?";
}

}  // namespace orvik::richtext::docx
