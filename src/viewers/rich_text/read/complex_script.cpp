// Complex-script pieces of a run's text (complex_script.h).
#include "viewers/rich_text/read/complex_script.h"

#include <glib.h>

#include "viewers/rich_text/read/paragraph_writing.h"

namespace orvik::richtext {
namespace {

// 1: complex script, 0: another script, -1: neither (spaces, digits,
// punctuation), which goes with the piece around it.
int kindOf(gunichar c) {
  switch (g_unichar_get_script(c)) {
    case G_UNICODE_SCRIPT_COMMON:
    case G_UNICODE_SCRIPT_INHERITED:
    case G_UNICODE_SCRIPT_UNKNOWN:
      return -1;
    case G_UNICODE_SCRIPT_ARABIC:
    case G_UNICODE_SCRIPT_HEBREW:
    case G_UNICODE_SCRIPT_SYRIAC:
    case G_UNICODE_SCRIPT_THAANA:
    case G_UNICODE_SCRIPT_NKO:
    case G_UNICODE_SCRIPT_DEVANAGARI:
    case G_UNICODE_SCRIPT_BENGALI:
    case G_UNICODE_SCRIPT_GURMUKHI:
    case G_UNICODE_SCRIPT_GUJARATI:
    case G_UNICODE_SCRIPT_ORIYA:
    case G_UNICODE_SCRIPT_TAMIL:
    case G_UNICODE_SCRIPT_TELUGU:
    case G_UNICODE_SCRIPT_KANNADA:
    case G_UNICODE_SCRIPT_MALAYALAM:
    case G_UNICODE_SCRIPT_SINHALA:
    case G_UNICODE_SCRIPT_THAI:
    case G_UNICODE_SCRIPT_LAO:
    case G_UNICODE_SCRIPT_KHMER:
      return 1;
    default:
      return 0;
  }
}

// As scriptPieces; `before` is the kind of the text just before, which
// spaces and digits at the start go with, -1 none.
std::vector<std::pair<std::string_view, bool>> piecesAfter(std::string_view text, bool rightToLeft, int before) {
  if (rightToLeft || text.empty()) return {{text, rightToLeft}};
  std::vector<std::pair<std::string_view, bool>> pieces;
  std::size_t start = 0;
  int current = before;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* at = begin; at < end;) {
    const gunichar c = g_utf8_get_char_validated(at, end - at);
    const char* next = c == gunichar(-1) || c == gunichar(-2) ? at + 1 : g_utf8_next_char(at);
    const int kind = c == gunichar(-1) || c == gunichar(-2) ? -1 : kindOf(c);
    if (kind >= 0 && current >= 0 && kind != current) {
      const std::size_t here = std::size_t(at - begin);
      pieces.emplace_back(text.substr(start, here - start), current == 1);
      start = here;
    }
    if (kind >= 0) current = kind;
    at = next > end ? end : next;
  }
  pieces.emplace_back(text.substr(start), current == 1);
  return pieces;
}

}  // namespace

std::vector<std::pair<std::string_view, bool>> scriptPieces(std::string_view text, bool rightToLeft) {
  return piecesAfter(text, rightToLeft, -1);
}

bool appendByScript(Paragraph& paragraph, std::string_view text, bool rightToLeft, const RunStyle& latin,
                    const RunStyle& complex, Budget& budget) {
  if (complex == latin) return appendText(paragraph, text, latin, budget);
  // Text may come in parts (a character written as a code, a word set
  // apart by the file): spaces and digits at a part's start go with the
  // piece before them all the same.
  const auto* last = paragraph.content.empty() ? nullptr : std::get_if<Run>(&paragraph.content.back());
  const int before = !last ? -1 : last->style == complex ? 1 : last->style == latin ? 0 : -1;
  for (const auto& [piece, isComplex] : piecesAfter(text, rightToLeft, before)) {
    if (!appendText(paragraph, piece, isComplex ? complex : latin, budget)) return false;
  }
  return true;
}

}  // namespace orvik::richtext
