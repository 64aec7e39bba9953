#include "viewers/rich_text/view/letter_widths.h"

#include <fontconfig/fontconfig.h>
#include <glib.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {
namespace {

// An axis tag no font defines (an upper-case tag is a font's private one,
// and no font of ours is variable along this): fonts ignore it, the
// substitute reads it.
constexpr char kWidthAxis[] = "OWDT";
constexpr char kMarker[] = "orvik-letter-widths";

void widenLetters(FcPattern* pattern, gpointer) {
  FcChar8* variations = nullptr;
  if (FcPatternGetString(pattern, FC_FONT_VARIATIONS, 0, &variations) != FcResultMatch || !variations) return;
  const char* at = std::strstr(reinterpret_cast<const char*>(variations), kWidthAxis);
  if (!at || at[sizeof kWidthAxis - 1] != '=') return;
  const double percent = g_ascii_strtod(at + sizeof kWidthAxis, nullptr);
  if (!std::isfinite(percent) || percent == 100) return;
  FcMatrix matrix;
  FcMatrixInit(&matrix);
  // A matrix the pattern holds already (a configuration's) is kept, the
  // width applied after it.
  FcMatrix* held = nullptr;
  if (FcPatternGetMatrix(pattern, FC_MATRIX, 0, &held) == FcResultMatch && held) matrix = *held;
  FcMatrix widths;
  FcMatrixInit(&widths);
  widths.xx = std::clamp(percent, kMinWidthPercent, kMaxWidthPercent) / 100;
  FcMatrixMultiply(&matrix, &widths, &matrix);
  FcPatternDel(pattern, FC_MATRIX);
  FcPatternAddMatrix(pattern, FC_MATRIX, &matrix);
}

}  // namespace

std::string letterWidthVariation(double percent) {
  char value[G_ASCII_DTOSTR_BUF_SIZE];
  const double bounded = std::isfinite(percent) ? std::clamp(percent, kMinWidthPercent, kMaxWidthPercent) : 100;
  return std::string(kWidthAxis) + "=" + g_ascii_formatd(value, sizeof value, "%.2f", bounded);
}

void allowLetterWidths(PangoFontMap* map) {
  if (!map || !PANGO_IS_FC_FONT_MAP(map) || g_object_get_data(G_OBJECT(map), kMarker)) return;
  g_object_set_data(G_OBJECT(map), kMarker, GINT_TO_POINTER(1));
  pango_fc_font_map_set_default_substitute(PANGO_FC_FONT_MAP(map), widenLetters, nullptr, nullptr);
}

}  // namespace orvik::richtext
