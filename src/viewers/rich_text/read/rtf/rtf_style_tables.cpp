// The RTF style table, and a style's looks resolved along its chain once a
// style; the fonts, colours and lists have tables of their own
// (rtf_font_table.h, rtf_color_table.h, rtf_list_table.h).
#include "viewers/rich_text/read/rtf/rtf_reader.h"

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/read/bookmark_links.h"
#include "viewers/rich_text/read/complex_script.h"
#include "viewers/rich_text/read/paragraph_writing.h"
#include "viewers/rich_text/read/text_boxes.h"

namespace orvik::richtext::rtf {

auto RtfReader::applyStyle(long id) -> const ResolvedStyle* {
  const ResolvedStyle* style = resolvedStyle(id);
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
      for (const TabStop& stop : style->tabs) setTabStop(paragraph.style.tabs, stop);
    }
    paragraph.tabAlignment = style->tabAlignment;
    paragraph.tabLeader = style->tabLeader;
  }
  return style;
}

auto RtfReader::resolvedStyle(long id) -> const ResolvedStyle* {
  stylesFrozen_ = true;
  auto found = resolvedStyles_.find(id);
  if (found == resolvedStyles_.end()) {
    if (resolvedStyles_.size() >= kMaxStyles) return nullptr;
    ++budget_.work().styleResolutions;
    found = resolvedStyles_.emplace(id, resolveStyle(id)).first;
  }
  return &found->second;
}

auto RtfReader::styleChain(long id) const -> std::vector<const Style*> {
  std::vector<const Style*> chain;
  std::set<long> seen;
  for (long at = id; at >= 0 && chain.size() < limits_.styleChain && seen.insert(at).second;) {
    const auto it = styles_.find(at);
    if (it == styles_.end()) break;
    chain.push_back(&it->second);
    at = it->second.basedOn;
  }
  return chain;
}

auto RtfReader::resolveStyle(long id) -> ResolvedStyle {
  const std::vector<const Style*> chain = styleChain(id);
  ResolvedStyle resolved;
  // A heading, or based on one.
  resolved.heading = std::any_of(chain.begin(), chain.end(), [](const Style* style) { return style->heading; });
  // The chain's words from its root, in place; only those kept are copied.
  std::vector<const StyleWord*> words;
  std::vector<StyleWord> added;  // a heading's level and look, where the chain gives them
  added.reserve(3 * chain.size());
  // A heading's look may come from the style it is based on: then it
  // has one of its own.
  bool looked = false;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Style& style = **it;
    for (const StyleWord& word : style.words) words.push_back(&word);
    if (style.outlineLevel >= 0) words.push_back(&added.emplace_back(StyleWord{"outlinelevel", style.outlineLevel}));
    const bool ownLook = std::any_of(style.words.begin(), style.words.end(),
                                     [](const StyleWord& w) { return w.word == "fs" || w.word == "b"; });
    if (style.headingLook && !looked) {
      words.push_back(&added.emplace_back(StyleWord{"b", 1}));
      words.push_back(
          &added.emplace_back(StyleWord{"fs", long(2 * std::max(11, 18 - 2 * (style.outlineLevel + 1)))}));
    }
    looked = looked || ownLook;
  }
  std::set<std::string_view> kept;
  for (auto it = words.rbegin(); it != words.rend(); ++it) {
    if (!isTabWord((*it)->word) && kept.insert(propertyOf((*it)->word)).second) resolved.words.push_back(**it);
  }
  std::reverse(resolved.words.begin(), resolved.words.end());
  // Tab stops add up: the chain's tab words, all of them in order, give
  // the stops once here rather than at every paragraph of the style.
  ParagraphState tabs;
  for (const StyleWord* word : words) {
    if (!isTabWord(word->word)) continue;
    resolved.tabWords = true;
    tabWord(tabs, word->word, word->parameter);
  }
  resolved.tabs = std::move(tabs.style.tabs);
  resolved.tabAlignment = tabs.tabAlignment;
  resolved.tabLeader = tabs.tabLeader;
  return resolved;
}

auto RtfReader::propertyOf(std::string_view word) -> std::string_view {
  if (isUnderline(word) || word == "ulnone") return "ul";
  if (word == "super" || word == "sub" || word == "nosupersub" || word == "up" || word == "dn") return "position";
  if (word == "strike" || word == "striked") return "strike";
  if (word == "cb" || word == "highlight" || word == "chcbpat") return "background";
  if (word == "ql" || word == "qc" || word == "qr" || word == "qj" || word == "qd") return "alignment";
  if (word == "rtlpar" || word == "ltrpar") return "direction";
  if (word == "rtlch" || word == "ltrch") return "runDirection";
  if (word == "loch" || word == "hich" || word == "dbch") return "characters";
  return word;
}

auto RtfReader::styleWord(std::string_view word, std::optional<long> parameter) -> void {
  if ((word == "s" || word == "cs" || word == "ds" || word == "ts") && parameter) {
    styleId_ = *parameter;
    styleIsParagraph_ = word == "s";
    if (word == "ds" || word == "ts") styleId_ = -1;
    return;
  }
  if (word == "sbasedon" && parameter) {
    style_.basedOn = *parameter;
    return;
  }
  if (word == "u" && parameter) {
    unicode(*parameter);
    return;
  }
  if (word == "pard" || word == "plain") return;
  State scratch;
  if (formatting(scratch, word, parameter) && style_.words.size() < kMaxStyleWords &&
      word != "intbl" && word != "itap" && word != "ls" && word != "ilvl") {
    style_.words.push_back({std::string(word), parameter});
  }
}

auto RtfReader::storeStyle() -> void {
  // A style sheet after the text has named a style changes nothing: each
  // style is resolved once.
  if (styleId_ >= 0 && styles_.size() < kMaxStyles && !stylesFrozen_) {
    // "heading 1" … "heading 9", whatever the case and however it is spelled out.
    std::string name = trimmedLabel(style_.name);
    for (auto& c : name) c = g_ascii_tolower(c);
    for (const auto& word : style_.words) {
      if (word.word == "outlinelevel" && word.parameter && *word.parameter >= 0 && *word.parameter < 9) {
        style_.outlineLevel = int(*word.parameter);
      }
    }
    if (name.size() == 9 && name.compare(0, 8, "heading ") == 0 && name[8] >= '1' && name[8] <= '9' &&
        styleIsParagraph_) {
      if (style_.outlineLevel < 0) style_.outlineLevel = name[8] - '1';
      style_.heading = true;
      style_.headingLook = std::none_of(style_.words.begin(), style_.words.end(),
                                        [](const StyleWord& w) { return w.word == "fs" || w.word == "b"; });
    }
    styles_[styleId_] = std::move(style_);
  }
  style_ = {};
  styleId_ = -1;
}

}  // namespace orvik::richtext::rtf
