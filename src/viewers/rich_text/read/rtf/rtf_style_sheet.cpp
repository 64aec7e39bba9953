/*
 * Collects style entries and flattens each style, together with those it is based on, into one
 * list of words and one set of tab stops. An entry gathers in entry_ from beginEntry until
 * endEntry files it in styles_ under its number. The first call to resolved shuts that store, so
 * the sheet has to be read in full before a style is asked for; results are then cached in
 * resolved_.
 */
#include "viewers/rich_text/read/rtf/rtf_style_sheet.h"

#include <glib.h>

#include <algorithm>
#include <set>
#include <utility>

#include "viewers/rich_text/read/rtf/rtf_words.h"

namespace orvik::richtext::rtf {

bool isTabWord(std::string_view word) {
  return word == "tx" || word == "tb" || word == "tqr" || word == "tqc" || word == "tqdec" || word == "tldot" ||
         word == "tlmdot" || word == "tlhyph" || word == "tlul" || word == "tlth" || word == "tleq";
}

// Callers check isTabWord first: a word that is neither an alignment nor a position falls through
// to the leader branch and would set an underline leader. \tqr \tldot \tx1440 asks for a
// right-aligned, dotted stop at 72 points.
void tabWord(TabStops& tabs, TabAlignment& alignment, TabLeader& leader, std::string_view word,
             std::optional<long> parameter) {
  if (word == "tqr" || word == "tqc" || word == "tqdec") {
    alignment = word == "tqr" ? TabAlignment::right : word == "tqc" ? TabAlignment::center : TabAlignment::decimal;
  } else if (word == "tx" || word == "tb") {
    // A bar tab draws a line and stops no text: only its look ends here.
    if (word == "tx" && parameter) {
      const double twips = double(std::clamp(*parameter, -31680L * 10, 31680L * 10)) / 20.0;
      // A stop left of zero lands on 0 and a far one on kMaxTabPoints: \tx50000 is 2500 points and
      // becomes 2000.
      setTabStop(tabs, {std::clamp(twips, 0.0, kMaxTabPoints), alignment, leader});
    }
    alignment = TabAlignment::left;
    leader = TabLeader::none;
  } else {
    leader = word == "tldot" || word == "tlmdot" ? TabLeader::dot
             : word == "tlhyph"                  ? TabLeader::hyphen
                                                 : TabLeader::underline;
  }
}

auto StyleSheet::beginEntry() -> void {
  entry_ = {};
  entryId_ = 0;
  entryIsParagraph_ = true;
}

auto StyleSheet::entryWord(std::string_view word, std::optional<long> parameter) -> bool {
  if ((word == "s" || word == "cs" || word == "ds" || word == "ts") && parameter) {
    // The -1 makes endEntry drop section and table styles, so their numbers can't overwrite a
    // paragraph or character style.
    entryId_ = word == "ds" || word == "ts" ? -1 : *parameter;
    entryIsParagraph_ = word == "s";
    return true;
  }
  if (word == "sbasedon" && parameter) {
    entry_.basedOn = *parameter;
    return true;
  }
  return false;
}

auto StyleSheet::addLook(std::string_view word, std::optional<long> parameter) -> void {
  if (entry_.words.size() < kMaxStyleWords && word != "intbl" && word != "itap" && word != "ls" && word != "ilvl") {
    entry_.words.push_back({std::string(word), parameter});
  }
}

auto StyleSheet::endEntry(bool skipped) -> void {
  // A style sheet after the text has named a style changes nothing: each
  // style is resolved once.
  if (!skipped && entryId_ >= 0 && styles_.size() < kMaxStyles && !settled_) {
    // "heading 1" … "heading 9", whatever the case and however it is spelled out.
    std::string name = trimmedLabel(entry_.name);
    // ASCII folding doesn't depend on the locale, so the name compares the same everywhere.
    for (auto& c : name) c = g_ascii_tolower(c);
    for (const auto& word : entry_.words) {
      if (word.word == "outlinelevel" && word.parameter && *word.parameter >= 0 && *word.parameter < 9) {
        entry_.outlineLevel = int(*word.parameter);
      }
    }
    // The exact length keeps "heading 10" out.
    if (name.size() == 9 && name.compare(0, 8, "heading ") == 0 && name[8] >= '1' && name[8] <= '9' &&
        entryIsParagraph_) {
      // A level from \outlinelevel wins over the name's; without one, "heading 2" gives level 1,
      // as levels count from zero.
      if (entry_.outlineLevel < 0) entry_.outlineLevel = name[8] - '1';
      entry_.heading = true;
      entry_.headingLook = std::none_of(entry_.words.begin(), entry_.words.end(),
                                        [](const StyleWord& w) { return w.word == "fs" || w.word == "b"; });
    }
    entry_.link = !entryIsParagraph_ && name == "hyperlink";
    styles_[entryId_] = std::move(entry_);
  }
  entry_ = {};
  // Until another entry gives a number, a further endEntry stores nothing.
  entryId_ = -1;
}

auto StyleSheet::resolved(long id, ReadWork& work) -> const ResolvedStyle* {
  settled_ = true;
  auto found = resolved_.find(id);
  if (found == resolved_.end()) {
    // Unknown numbers take a place in the cache too, as empty styles, so this bounds what a text
    // naming endless numbers can cost. Styles already cached are still returned when it is full.
    if (resolved_.size() >= kMaxStyles) return nullptr;
    ++work.styleResolutions;
    // Map nodes don't move on insertion, so pointers returned earlier stay valid.
    found = resolved_.emplace(id, resolve(id)).first;
  }
  return &found->second;
}

auto StyleSheet::chain(long id) const -> std::vector<const Style*> {
  std::vector<const Style*> chain;
  std::set<long> seen;
  // The style itself comes first, its root last. If 4 is based on 5 and 5 on 4, the second visit
  // to 4 fails the insert and the chain is 4, 5.
  for (long at = id; at >= 0 && chain.size() < chainLimit_ && seen.insert(at).second;) {
    const auto it = styles_.find(at);
    if (it == styles_.end()) break;
    chain.push_back(&it->second);
    at = it->second.basedOn;
  }
  return chain;
}

auto StyleSheet::resolve(long id) const -> ResolvedStyle {
  const std::vector<const Style*> styles = chain(id);
  ResolvedStyle resolved;
  // A heading, or based on one.
  resolved.heading = std::any_of(styles.begin(), styles.end(), [](const Style* style) { return style->heading; });
  // Unlike heading, this is not inherited: only the style asked for counts.
  resolved.link = !styles.empty() && styles.front()->link;
  // The chain's words from its root, in place; only those kept are copied.
  std::vector<const StyleWord*> words;
  std::vector<StyleWord> added;  // a heading's level and look, where the chain gives them
  // At most three words are added per style. The reserve must cover them all, since words holds
  // pointers into added that a reallocation would leave dangling.
  added.reserve(3 * styles.size());
  // A heading's look may come from the style it is based on: then it
  // has one of its own.
  bool looked = false;
  for (auto it = styles.rbegin(); it != styles.rend(); ++it) {
    const Style& style = **it;
    for (const StyleWord& word : style.words) words.push_back(&word);
    if (style.outlineLevel >= 0) words.push_back(&added.emplace_back(StyleWord{"outlinelevel", style.outlineLevel}));
    const bool ownLook = std::any_of(style.words.begin(), style.words.end(),
                                     [](const StyleWord& w) { return w.word == "fs" || w.word == "b"; });
    // Only a \fs or \b written in a style sets looked, so a heading based on another bare heading
    // still adds its own size, which wins as the later word. Level 1 gives 18 - 4 = 14 points,
    // \fs28; from level 3 on the floor of 11 points gives \fs22.
    if (style.headingLook && !looked) {
      words.push_back(&added.emplace_back(StyleWord{"b", 1}));
      words.push_back(
          &added.emplace_back(StyleWord{"fs", long(2 * std::max(11, 18 - 2 * (style.outlineLevel + 1)))}));
    }
    looked = looked || ownLook;
  }
  std::set<std::string_view> kept;
  // Walking from the nearest style back to the root, the first word met for a property wins; the
  // reverse below restores root-first order. \fs24 \b, then \fs20 \qc on top, leaves \b \fs20 \qc.
  for (auto it = words.rbegin(); it != words.rend(); ++it) {
    if (!isTabWord((*it)->word) && kept.insert(propertyOf((*it)->word)).second) resolved.words.push_back(**it);
  }
  std::reverse(resolved.words.begin(), resolved.words.end());
  // Tab stops add up: the chain's tab words, all of them in order, give
  // the stops once here rather than at every paragraph of the style.
  for (const StyleWord* word : words) {
    if (!isTabWord(word->word)) continue;
    resolved.tabWords = true;
    tabWord(resolved.tabs, resolved.tabAlignment, resolved.tabLeader, word->word, word->parameter);
  }
  return resolved;
}

// Parameters play no part, so a nearer \b0 replaces a \b. A word not listed is a property of its
// own.
auto StyleSheet::propertyOf(std::string_view word) -> std::string_view {
  if (isUnderline(word) || word == "ulnone") return "ul";
  if (word == "super" || word == "sub" || word == "nosupersub") return "position";
  if (word == "up" || word == "dn") return "raise";
  if (word == "expnd" || word == "expndtw") return "spacing";
  if (word == "cb" || word == "highlight" || word == "chcbpat") return "background";
  if (word == "ql" || word == "qc" || word == "qr" || word == "qj" || word == "qd") return "alignment";
  if (word == "rtlpar" || word == "ltrpar") return "direction";
  if (word == "rtlch" || word == "ltrch") return "runDirection";
  if (word == "loch" || word == "hich" || word == "dbch") return "characters";
  return word;
}

}  // namespace orvik::richtext::rtf
