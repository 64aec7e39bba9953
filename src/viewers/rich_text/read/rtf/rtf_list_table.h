// An RTF file's lists (\listtable) and the overrides paragraphs name them
// by (\listoverridetable), read word by word as the reader of destinations
// hands them on: each list's levels with their formats, starts and texts,
// each override's list and the levels it starts again; at most kMaxLists
// of each, level texts of kMaxLabelBytes.
// May include: the model and the read wing's own headers (read/, read/rtf/).
// THREAD-SAFETY: one table per read, on the reading thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"
#include "viewers/rich_text/read/list_numbers.h"

namespace orvik::richtext::rtf {

inline constexpr std::size_t kMaxLists = 1024;
inline constexpr std::size_t kMaxLabelBytes = 64;

struct ListLevel {
  NumberFormat format = NumberFormat::decimal;
  long start = 1;
  bool noRestart = false;  // \levelnorestart: never starts again under a level above
  LabelGap gap = LabelGap::tab;  // \levelfollow: what stands between label and text
  // The level's text: values below 9 stand for that level's number, the
  // others are characters (bytes of the level's font below 256).
  std::vector<std::uint32_t> text;
  int font = -1;
  bool atEnd = false;  // \leveljc2: its labels end at the number position
  // The level's indents (\li, \fi), in points: a paragraph of the list
  // that gives none of its own stands where they say.
  std::optional<double> left, firstLine;
};

struct ListDefinition {
  std::vector<ListLevel> levels;
};

// A list override (\ls): the list it draws on, and the levels it starts
// again, with their starts.
struct ListOverride {
  long list = 0;
  std::map<int, long> starts;
};

class ListTable {
 public:
  // \list: a list begins.
  void beginList() {
    list_ = {};
    listId_ = 0;
  }
  // A list's words, at most `maxLevels` levels. A \u in a level's text
  // (`inLevelText`) is kept as its character: true then, the caller
  // skipping the stand-ins after it.
  bool listWord(std::string_view word, std::optional<long> parameter, bool inLevelText, std::size_t maxLevels);
  // A byte of the last level's text.
  void levelTextByte(unsigned char c) {
    if (!list_.levels.empty() && list_.levels.back().text.size() < kMaxLabelBytes) {
      list_.levels.back().text.push_back(c);
    }
  }
  // The list's group ends; true when it was kept under its \listid.
  bool endList();

  // An override's words: each \lfolevel is the next level, and one that
  // says \listoverridestartat starts that level again at its \levelstartat.
  void overrideWord(std::string_view word, std::optional<long> parameter);
  void endOverride();

  // The override numbered `id` and the list it draws on; nulls when either
  // is missing or the list has no levels.
  std::pair<const ListOverride*, const ListDefinition*> drawnBy(long id) const;

 private:
  std::map<long, ListDefinition> lists_;
  ListDefinition list_;
  long listId_ = 0;
  std::map<long, ListOverride> overrides_;
  ListOverride override_;
  long overrideId_ = 0;
  int overrideLevel_ = -1;  // of the \lfolevel being read
  bool overrideStarts_ = false;
};

}  // namespace orvik::richtext::rtf
