#include "viewers/rich_text/view/mark_fonts.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace orvik::richtext {
namespace {

// No letter takes more marks than this, as when they are composed.
constexpr int kMaxMarks = 32;
constexpr std::size_t kMaxSpans = 4096;

struct FontsetUnref {
  void operator()(PangoFontset* set) const { g_object_unref(set); }
};
struct FontUnref {
  void operator()(PangoFont* font) const { g_object_unref(font); }
};
struct DescriptionFree {
  void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};

}  // namespace

std::vector<MarkFont> markFonts(PangoContext* context, const std::string& family, std::string_view text) {
  std::vector<MarkFont> found;
  // Every mark lies at U+0300 or above: text without such a byte has none.
  const bool high = std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xCC; });
  if (!context || !high || !g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return found;
  std::unique_ptr<PangoFontset, FontsetUnref> fonts;  // loaded at the first mark only
  int offset = 0;
  const char* end = text.data() + text.size();
  for (const char* at = text.data(); at < end;) {
    const gunichar letter = g_utf8_get_char(at);
    const int from = offset;
    std::vector<gunichar> marks;
    for (at = g_utf8_next_char(at), ++offset; at < end && g_unichar_ismark(g_utf8_get_char(at));
         at = g_utf8_next_char(at), ++offset) {
      marks.push_back(g_utf8_get_char(at));
    }
    if (marks.empty() || marks.size() > std::size_t(kMaxMarks) || g_unichar_ismark(letter)) continue;
    if (!fonts) {
      std::unique_ptr<PangoFontDescription, DescriptionFree> description(
          pango_font_description_copy(pango_context_get_font_description(context)));
      if (!family.empty()) pango_font_description_set_family(description.get(), family.c_str());
      fonts.reset(pango_context_load_fontset(context, description.get(), pango_context_get_language(context)));
      if (!fonts) return found;
    }
    // The font Pango takes for the letter, and whether it has every mark.
    std::unique_ptr<PangoFont, FontUnref> letterFont(pango_fontset_get_font(fonts.get(), letter));
    auto drawsAll = [&](PangoFont* font) {
      if (!font || !pango_font_has_char(font, letter)) return false;
      for (gunichar mark : marks) {
        if (!pango_font_has_char(font, mark)) return false;
      }
      return true;
    };
    if (drawsAll(letterFont.get())) continue;
    // The font Pango takes for the first mark, if it has the letter too.
    std::unique_ptr<PangoFont, FontUnref> markFont(pango_fontset_get_font(fonts.get(), marks.front()));
    if (!drawsAll(markFont.get())) continue;
    std::unique_ptr<PangoFontDescription, DescriptionFree> described(pango_font_describe(markFont.get()));
    const char* name = described ? pango_font_description_get_family(described.get()) : nullptr;
    if (!name || !*name) continue;
    // Neighbours drawn in one family are one span, and a run holds a
    // bounded number of them, however many letters a file marks.
    if (!found.empty() && found.back().to == from && found.back().family == name) {
      found.back().to = offset;
    } else if (found.size() < kMaxSpans) {
      found.push_back({from, offset, name});
    } else {
      break;
    }
  }
  return found;
}

}  // namespace orvik::richtext
