// The looks RTF control words give runs and paragraphs, tab stops among
// them, and the looks of the styles the text names, replayed.
#include "viewers/rich_text/read/rtf/rtf_reader.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/read/bookmark_links.h"
#include "viewers/rich_text/read/complex_script.h"
#include "viewers/rich_text/read/paragraph_writing.h"
#include "viewers/rich_text/read/text_boxes.h"
#include "viewers/rich_text/read/rtf/rtf_words.h"

namespace orvik::richtext::rtf {

auto RtfReader::formatting(State& state, std::string_view word, std::optional<long> parameter) -> bool {
  const bool on = parameter.value_or(1) != 0;
  const long value = parameter.value_or(0);
  auto twips = [&] { return double(std::clamp(value, -31680L * 10, 31680L * 10)) / 20.0; };
  auto color = [&](long index) { return colors_.at(index); };
  auto change = [&](auto&& apply) {
    if (&state == &state_) flush();
    apply(state.style);
  };
  ParagraphState& paragraph = state.paragraph;
  if (ComplexLook complex = state.complex; complex.read(word, parameter, kMaxPoints)) {
    if (&state == &state_ && !(complex == state.complex)) flush();
    state.complex = complex;
    return true;
  }
  if (word == "b") {
    change([&](RunStyle& s) { s.bold = on; });
  } else if (word == "i") {
    change([&](RunStyle& s) { s.italic = on; });
  } else if (isUnderline(word)) {
    change([&](RunStyle& s) { s.underline = on ? underlineKind(word) : Underline::none; });
  } else if (word == "ulnone") {
    change([](RunStyle& s) { s.underline = Underline::none; });
  } else if (word == "ulc") {
    change([&](RunStyle& s) { s.underlineColor = color(value); });
  } else if (word == "strike") {
    change([&](RunStyle& s) { s.strike = on; });
  } else if (word == "striked") {
    change([&](RunStyle& s) { s.doubleStrike = on; });
  } else if (word == "caps") {
    change([&](RunStyle& s) { s.capitals = on; });
  } else if (word == "scaps") {
    change([&](RunStyle& s) { s.smallCapitals = on; });
  } else if (word == "super") {
    change([&](RunStyle& s) { s.position = on ? VerticalPosition::superscript : VerticalPosition::baseline; });
  } else if (word == "sub") {
    change([&](RunStyle& s) { s.position = on ? VerticalPosition::subscript : VerticalPosition::baseline; });
  } else if (word == "nosupersub") {
    change([](RunStyle& s) { s.position = VerticalPosition::baseline; });
  } else if (word == "up" || word == "dn") {
    // Half-points, six when the word gives none.
    const double points = std::clamp(double(parameter.value_or(6)) / 2, -kMaxRaisePoints, kMaxRaisePoints);
    change([&](RunStyle& s) { s.raise = word == "up" ? points : -points; });
  } else if (word == "expnd" || word == "expndtw") {
    // Quarter-points, or twips.
    const double points = double(value) / (word == "expnd" ? 4 : 20);
    change([&](RunStyle& s) { s.letterSpacing = std::clamp(points, -kMaxLetterSpacingPoints, kMaxLetterSpacingPoints); });
  } else if (word == "charscalex") {
    const double percent = double(parameter.value_or(100));
    change([&](RunStyle& s) { s.widthPercent = std::clamp(percent, kMinWidthPercent, kMaxWidthPercent); });
  } else if (word == "fs") {
    const long halfPoints = parameter.value_or(24);
    change([&](RunStyle& s) { s.points = std::clamp(halfPoints > 0 ? halfPoints / 2.0 : 12.0, 1.0, kMaxPoints); });
  } else if (word == "f" && parameter) {
    if (&state == &state_) flush();
    state.font = int(std::clamp(*parameter, 0L, 1L << 20));
  } else if (word == "cf") {
    change([&](RunStyle& s) { s.color = color(value); });
  } else if (word == "cb" || word == "highlight" || word == "chcbpat") {
    change([&](RunStyle& s) { s.background = value > 0 ? color(value) : std::nullopt; });
  } else if (word == "cbpat" || word == "cfpat") {
    // Colour 0 is "auto": the page's white under, black over.
    (word == "cbpat" ? paragraph.shadingFill : paragraph.shadingPattern) =
        value > 0 ? color(value) : std::nullopt;
  } else if (word == "shading") {
    paragraph.shadingShare = std::clamp(value, 0L, 10000L);
  } else if (word == "v") {
    if (&state == &state_) flush();
    state.hidden = on;
  } else if (word == "plain") {
    change([](RunStyle& s) { s = {}; });
    state.linkStyled = false;
    state.font = -1;
    state.complex = {};
    state.hidden = false;
    state.deleted = false;
  } else if (word == "pard") {
    if (&state == &state_) flush();
    paragraph = {};
  } else if (word == "pagebb") {
    paragraph.pageBreakBefore = parameter.value_or(1) != 0;
  } else if (word == "ql" || word == "qc" || word == "qr" || word == "qj" || word == "qd") {
    paragraph.style.alignment = word == "ql"   ? Alignment::left
                                : word == "qc" ? Alignment::center
                                : word == "qr" ? Alignment::right
                                               : Alignment::justify;
    paragraph.aligned = true;
  } else if (word == "rtlpar") {
    paragraph.style.rightToLeft = true;
  } else if (word == "ltrpar") {
    paragraph.style.rightToLeft = false;
  } else if (word == "li") {
    paragraph.left = twips();
    paragraph.indentGiven = true;
  } else if (word == "ri") {
    paragraph.right = twips();
  } else if (word == "lin") {
    paragraph.start = twips();
    paragraph.indentGiven = true;
  } else if (word == "rin") {
    paragraph.end = twips();
  } else if (word == "fi") {
    paragraph.style.firstLineIndent = twips();
    paragraph.firstLineGiven = true;
  } else if (word == "sb") {
    paragraph.style.spaceBefore = std::max(0.0, twips());
  } else if (word == "sa") {
    paragraph.style.spaceAfter = std::max(0.0, twips());
  } else if (word == "contextualspace") {
    paragraph.contextualSpacing = on;
  } else if (word == "sl") {
    paragraph.lineSpacing = std::clamp(value, -31680L, 31680L);
  } else if (word == "slmult") {
    paragraph.lineMultiple = on;
  } else if (word == "outlinelevel") {
    paragraph.style.outlineLevel = value >= 0 && value < 9 ? int(value) : -1;
  } else if (word == "dropcapli") {
    paragraph.dropCapLines = int(std::clamp(value, 0L, long(kMaxDropCapLines)));
  } else if (word == "dropcapt") {
    paragraph.dropCap = value == 1 || value == 2;  // in the text, or in the margin
  } else if (word == "intbl") {
    paragraph.inTable = true;
  } else if (word == "itap") {
    paragraph.tableLevel = std::clamp(value, 0L, 1000L);
  } else if (word == "ls") {
    paragraph.list = std::clamp(value, 0L, 1L << 20);
  } else if (word == "ilvl") {
    paragraph.listLevel = std::clamp(value, 0L, 8L);
  } else if (isFrameWord(word)) {
    // Its width is its box's; every setting tells one frame from the next.
    Frame& frame = paragraph.frame ? *paragraph.frame : paragraph.frame.emplace();
    if (word == "absw") frame.widthPoints = std::max(0.0, twips());
    frame.note(word);
    if (parameter) frame.note(std::to_string(*parameter));
  } else if (isTabWord(word)) {
    tabWord(paragraph.style.tabs, paragraph.tabAlignment, paragraph.tabLeader, word, parameter);
  } else {
    return false;
  }
  return true;
}

auto RtfReader::applyStyle(long id) -> const ResolvedStyle* {
  const ResolvedStyle* style = styles_.resolved(id, budget_.work());
  if (!style) return nullptr;
  for (const auto& word : style->words) {
    if (styleReplays_ >= kMaxStyleReplays) return style;
    ++styleReplays_;
    (void)formatting(state_, word.word, word.parameter);
  }
  if (style->tabWords && styleReplays_ < kMaxStyleReplays) {
    styleReplays_ += style->tabs.size();
    ParagraphState& paragraph = state_.paragraph;
    if (paragraph.style.tabs.empty()) {
      paragraph.style.tabs = style->tabs;
    } else {
      std::vector<TabStop>& tabs = paragraph.style.tabs.edit();
      for (const TabStop& stop : style->tabs) setTabStop(tabs, stop);
    }
    paragraph.tabAlignment = style->tabAlignment;
    paragraph.tabLeader = style->tabLeader;
  }
  return style;
}

auto RtfReader::styleWord(std::string_view word, std::optional<long> parameter) -> void {
  if (styles_.entryWord(word, parameter)) return;
  if (word == "u" && parameter) {
    unicode(*parameter);
    return;
  }
  if (word == "pard" || word == "plain") return;
  State scratch;
  if (formatting(scratch, word, parameter)) styles_.addLook(word, parameter);
}

}  // namespace orvik::richtext::rtf
