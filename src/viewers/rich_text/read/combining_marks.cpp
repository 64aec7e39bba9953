#include "viewers/rich_text/read/combining_marks.h"

#include <glib.h>

namespace orvik::richtext {
namespace {

bool isMark(gunichar c) {
  // Besides the marks, the joiners that hold a sequence together.
  return g_unichar_ismark(c) || c == 0x200D || c == 0x034F;
}

// No letter takes more marks than this (Unicode's stream-safe text allows
// 30 in a row); a longer row is left as written, so that a file of marks
// alone, added a few at a time, costs no more than its length.
constexpr int kMaxMarks = 32;

}  // namespace

std::size_t leadingMarks(std::string_view utf8) {
  std::size_t at = 0;
  while (at < utf8.size()) {
    const gunichar c = g_utf8_get_char_validated(utf8.data() + at, gssize(utf8.size() - at));
    if (c == gunichar(-1) || c == gunichar(-2) || !g_unichar_ismark(c)) break;
    at = std::size_t(g_utf8_next_char(utf8.data() + at) - utf8.data());
  }
  return at;
}

void composeMarks(std::string& text, std::size_t from) {
  if (from >= text.size()) return;
  // Back to the start of the character holding `from`, then to the letter
  // its marks belong to (a row too long for any letter is left as it is).
  while (from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
  std::size_t letter = from;
  for (int steps = 0; steps <= kMaxMarks && letter > 0 && isMark(g_utf8_get_char(text.c_str() + letter)); ++steps) {
    letter = std::size_t(g_utf8_prev_char(text.c_str() + letter) - text.c_str());
  }
  if (!isMark(g_utf8_get_char(text.c_str() + letter))) from = letter;
  // Only the text from there on changes: the rest is never copied, so
  // adding to a long run a piece at a time costs the pieces' length.
  std::string tail;
  bool changed = false;
  std::size_t copied = from;  // bytes of `text` already in `tail`
  std::size_t at = from;
  while (at < text.size()) {
    // A letter, then any marks after it.
    const std::size_t start = at;
    at = std::size_t(g_utf8_next_char(text.c_str() + at) - text.c_str());
    int marks = 0;
    while (at < text.size() && isMark(g_utf8_get_char(text.c_str() + at))) {
      ++marks;
      at = std::size_t(g_utf8_next_char(text.c_str() + at) - text.c_str());
    }
    if (marks == 0 || marks > kMaxMarks) continue;
    gchar* composed = g_utf8_normalize(text.c_str() + start, gssize(at - start), G_NORMALIZE_DEFAULT_COMPOSE);
    if (!composed) continue;
    const std::string_view result(composed);
    if (result != std::string_view(text).substr(start, at - start)) {
      tail.append(text, copied, start - copied);
      tail += result;
      copied = at;
      changed = true;
    }
    g_free(composed);
  }
  if (!changed) return;
  tail.append(text, copied, std::string::npos);
  text.resize(from);
  text += tail;
}

}  // namespace orvik::richtext
