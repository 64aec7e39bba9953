// An RTF file's style sheet (\stylesheet): each style's number, name, the
// style it is based on and its looks as words, read entry by entry as the
// reader of destinations hands them on; then each style resolved along its
// chain once, the first time the text names it, into the words a paragraph
// or run replays. The reader says which words are looks (it knows them);
// the sheet keeps them, bounded: at most kMaxStyles styles of
// kMaxStyleWords words, a chain at most the read's limit long.
// May include: the model and the read wing's own headers (read/, read/rtf/).
// THREAD-SAFETY: one sheet per read, on the reading thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"
#include "viewers/rich_text/read/read_work.h"

namespace orvik::richtext::rtf {

// What a style sheet may hold: enough for any real document, small enough
// that a hostile one costs little.
inline constexpr std::size_t kMaxStyles = 1024;
inline constexpr std::size_t kMaxStyleWords = 96;

// No tab stop lies further out than a few pages' widths.
inline constexpr double kMaxTabPoints = 2000;

struct StyleWord {
  std::string word;
  std::optional<long> parameter;
};

struct Style {
  std::vector<StyleWord> words;
  long basedOn = -1;
  std::string name;
  int outlineLevel = -1;
  bool heading = false;      // named "heading 1" … "heading 9"
  bool headingLook = false;  // a heading that names no look of its own
  bool link = false;         // the character style named "Hyperlink"
};

// A style with the styles it is based on, as a paragraph or run takes it.
struct ResolvedStyle {
  std::vector<StyleWord> words;  // the chain's but its tab stops', the last of each property's
  // The tab stops the chain's tab words set, in order, and what they leave
  // for a stop still to come: however many words a chain gives, no more
  // stops than a paragraph holds.
  TabStops tabs;
  bool tabWords = false;
  TabAlignment tabAlignment = TabAlignment::left;
  TabLeader tabLeader = TabLeader::none;
  bool heading = false;  // it or a style it is based on is a heading
  // The character style word processors give links (named "Hyperlink"),
  // whose look a table of contents' entries do not show.
  bool link = false;
};

// Tab stops are words that add up: a style's stops are all its \tx, not
// only its last.
bool isTabWord(std::string_view word);

// A tab stop's words: its alignment and leader, kept in `alignment` and
// `leader` until its position (\tx) sets the stop in `tabs`.
void tabWord(TabStops& tabs, TabAlignment& alignment, TabLeader& leader, std::string_view word,
             std::optional<long> parameter);

class StyleSheet {
 public:
  // `chainLimit`: the most styles a chain of "based on" is followed through.
  explicit StyleSheet(std::size_t chainLimit) : chainLimit_(chainLimit) {}

  // ---- reading the sheet --------------------------------------------------

  // An entry begins (its group, or the sheet's own start): without \s it
  // is the normal style, 0.
  void beginEntry();
  // \s, \cs, \ds, \ts and \sbasedon of the entry. True when `word` is one.
  bool entryWord(std::string_view word, std::optional<long> parameter);
  // A look of the entry, a word the reader knows as one. Where a paragraph
  // stands (a table, a list) is no style's look.
  void addLook(std::string_view word, std::optional<long> parameter);
  bool nameFull() const { return entry_.name.size() >= kMaxNameBytes; }
  void appendName(std::string_view utf8) { entry_.name.append(utf8.substr(0, kMaxNameBytes)); }
  // The entry is kept under its number, unless it had none, was skipped (a
  // table style, say), is past the bound, or the sheet is settled.
  void endEntry(bool skipped = false);

  // ---- asking it ----------------------------------------------------------

  // The style `id` resolved: its chain's words with only the last of those
  // that set the same property, heading looks where a heading names none,
  // and its tab stops, worked out the first time a style is named and
  // counted in `work`. The first question settles the sheet: no later entry
  // can make a style resolved again. None for a style past the bound.
  const ResolvedStyle* resolved(long id, ReadWork& work);

 private:
  static constexpr std::size_t kMaxNameBytes = 256;  // of a style's name

  // The chain from `id` through the styles it is based on, at most the
  // bound long and cut where it closes on itself.
  std::vector<const Style*> chain(long id) const;
  ResolvedStyle resolve(long id) const;
  // Words that set the same property, by one name.
  static std::string_view propertyOf(std::string_view word);

  std::size_t chainLimit_;
  std::map<long, Style> styles_;
  std::map<long, ResolvedStyle> resolved_;
  bool settled_ = false;
  Style entry_;
  long entryId_ = -1;
  bool entryIsParagraph_ = true;
};

}  // namespace orvik::richtext::rtf
