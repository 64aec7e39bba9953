// Older paragraph numbering (rtf_paragraph_numbering.h).
#include "viewers/rich_text/read/rtf/rtf_paragraph_numbering.h"

#include <algorithm>
#include <array>
#include <utility>

namespace orvik::richtext::rtf {

// Matches a word of a \pn group against the fixed kind, value and format words and keeps its
// setting, while ParagraphNumberCounter turns the finished settings into label text. The counter
// remembers the last list's settings and number, so next has to be called once per paragraph and
// in document order, or the numbers drift.
bool ParagraphNumbering::read(std::string_view word, std::optional<long> parameter) {
  static constexpr std::array<std::pair<std::string_view, NumberFormat>, 8> kFormats = {{
      {"pndec", NumberFormat::decimal},
      {"pnucrm", NumberFormat::upperRoman},
      {"pnlcrm", NumberFormat::lowerRoman},
      {"pnucltr", NumberFormat::upperLetter},
      {"pnlcltr", NumberFormat::lowerLetter},
      {"pnord", NumberFormat::ordinal},
      {"pncard", NumberFormat::cardinalText},
      {"pnordt", NumberFormat::ordinalText},
  }};
  if (word == "pnlvlblt") {
    kind = Kind::bullet;
  } else if (word == "pnlvlbody") {
    kind = Kind::number;
  } else if (word == "pnlvlcont") {
    kind = Kind::within;
  } else if (word == "pnstart") {
    start = int(std::clamp(parameter.value_or(1), 0L, 32767L));
  } else if (word == "pnindent") {
    // Twips, within a page's width.
    indent = double(std::clamp(parameter.value_or(0), 0L, 31680L)) / 20.0;
  } else if (const auto* format = std::find_if(kFormats.begin(), kFormats.end(),
                                               [&](const auto& entry) { return entry.first == word; });
             format != kFormats.end()) {
    this->format = format->second;
  } else {
    return false;
  }
  return true;
}

std::string ParagraphNumberCounter::next(const ParagraphNumbering& numbering) {
  using Kind = ParagraphNumbering::Kind;
  switch (numbering.kind) {
    case Kind::none:
      list_.reset();
      return {};
    case Kind::within:
      return {};
    case Kind::bullet:
      // A bullet stored here differs in kind from a number, so a number after it starts over.
      list_ = numbering;
      return numbering.before + numbering.after;
    case Kind::number:
      break;
  }
  // Equal settings count on, anything else starts over: with a start of 3, two equal paragraphs
  // give 3 and 4, and after one within the list the next gives 5. The cap keeps the addition
  // inside int.
  last_ = list_ && *list_ == numbering ? std::min(last_, 1 << 30) + 1 : numbering.start;
  list_ = numbering;
  return numbering.before + formatNumber(last_, numbering.format) + numbering.after;
}

}  // namespace orvik::richtext::rtf
