// The looks an RTF run gives its complex-script text (complex_script.h):
// the associated size, weight, slant and font (\afs, \ab, \ai, \af), which
// word processors take for Arabic, Hebrew and the other complex scripts
// and for all of a right-to-left run (\rtlch), where the Latin ones (\fs,
// \b, \i, \f) are for the rest. \loch, \hich and \dbch say which characters
// come next; after \hich or \dbch, \af names the font of the high or
// double-byte characters, which writers give with \f as well, not the
// complex script's.
// May include: the model and the read wing's own headers (read/rtf and
// read/); never the view.
// THREAD-SAFETY: plain values, used by one reader.
#pragma once

#include <algorithm>
#include <optional>
#include <string_view>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext::rtf {

struct ComplexLook {
  std::optional<double> points;
  std::optional<bool> bold, italic;
  int font = -1;  // -1: the run's own
  bool rightToLeft = false;  // \rtlch: the run is right to left, all of it complex script
  bool otherCharacters = false;  // \hich or \dbch is in force

  // Reads `word` if it is one of these; false when it is none. Sizes are
  // held within `maxPoints`.
  bool read(std::string_view word, std::optional<long> parameter, double maxPoints) {
    const bool on = parameter.value_or(1) != 0;
    if (word == "afs") {
      const long halfPoints = parameter.value_or(24);
      points = std::clamp(halfPoints > 0 ? double(halfPoints) / 2.0 : 12.0, 1.0, maxPoints);
    } else if (word == "ab") {
      bold = on;
    } else if (word == "ai") {
      italic = on;
    } else if (word == "af") {
      if (parameter && !otherCharacters) font = int(std::clamp(*parameter, 0L, 1L << 20));
    } else if (word == "rtlch" || word == "ltrch") {
      rightToLeft = word == "rtlch";
    } else if (word == "loch" || word == "hich" || word == "dbch") {
      otherCharacters = word != "loch";
    } else {
      return false;
    }
    return true;
  }

  // The look of complex-script text in a run of look `latin`; `fontName`
  // is that of `font`, where it names one.
  RunStyle styled(RunStyle latin, std::string_view fontName) const {
    if (points) latin.points = *points;
    if (bold) latin.bold = *bold;
    if (italic) latin.italic = *italic;
    if (font >= 0 && !fontName.empty()) latin.font = std::string(fontName);
    return latin;
  }

  bool operator==(const ComplexLook&) const = default;
};

}  // namespace orvik::richtext::rtf
