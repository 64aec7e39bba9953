#include "viewers/rich_text/read/docx/docx_numbering.h"

#include <glib.h>

#include <string>
#include <string_view>

#include "viewers/rich_text/read/docx/docx_looks.h"
#include "viewers/rich_text/read/symbol_fonts.h"

namespace orvik::richtext::docx {

std::string bulletText(const std::string& text, std::string_view font) {
  if (text.empty()) return "\u2022";
  const gunichar first = g_utf8_get_char_validated(text.c_str(), gssize(text.size()));
  const bool privateUse = first >= 0xF000 && first <= 0xF0FF;
  if (privateUse || (isSymbolFont(font) && first <= 0xFF)) {
    std::string shown = symbolFontCharacter(first, isSymbolFont(font) ? font : std::string_view("Wingdings"));
    return shown.empty() ? "\u2022" : shown;
  }
  return text;
}

std::string symbolText(gunichar c, std::string_view font) {
  if (isSymbolFont(font) || (c >= 0xF000 && c <= 0xF0FF)) {
    // Picture fonts: their pictures as the characters they look like, any
    // other as a plain bullet rather than a letter it is not.
    std::string shown = symbolFontCharacter(c, isSymbolFont(font) ? font : std::string_view("Wingdings"));
    if (!shown.empty()) return shown;
    if (c >= 0xF000 && c <= 0xF0FF) c -= 0xF000;
    if (font.find("ingdings") != std::string_view::npos || font.find("ebdings") != std::string_view::npos || c >= 0x80) {
      return "\u2022";
    }
  }
  if (!g_unichar_validate(c) || c < 0x20) return {};
  std::string text;
  appendUtf8(text, c);
  return text;
}

}  // namespace orvik::richtext::docx
