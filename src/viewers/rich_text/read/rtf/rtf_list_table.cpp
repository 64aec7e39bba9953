// An RTF file's lists and their overrides (rtf_list_table.h).
#include "viewers/rich_text/read/rtf/rtf_list_table.h"

#include <algorithm>

namespace orvik::richtext::rtf {

bool ListTable::listWord(std::string_view word, std::optional<long> parameter, bool inLevelText, std::size_t maxLevels) {
  if (word == "listlevel") {
    if (list_.levels.size() < maxLevels) list_.levels.emplace_back();
    return false;
  }
  // Taken before the check for levels below, since the number belongs to the list and not to a
  // level.
  if (word == "listid" && parameter) {
    listId_ = *parameter;
    return false;
  }
  // Words ahead of the first \listlevel have no level to change, and back() needs one.
  if (list_.levels.empty()) return false;
  ListLevel& level = list_.levels.back();
  if ((word == "levelnfc" || word == "levelnfcn") && parameter) {
    level.format = rtfNumberFormat(*parameter);
  } else if (word == "levelstartat" && parameter) {
    level.start = std::clamp(*parameter, 0L, 32767L);
  } else if ((word == "leveljc" || word == "leveljcn") && parameter) {
    level.atEnd = *parameter == 2;
  } else if (word == "levelnorestart") {
    level.noRestart = parameter.value_or(1) != 0;
  } else if (word == "levelfollow") {
    const long follow = parameter.value_or(0);
    level.gap = follow == 1 ? LabelGap::space : follow == 2 ? LabelGap::none : LabelGap::tab;
  } else if (word == "f" && parameter) {
    level.font = int(std::clamp(*parameter, 0L, 1L << 20));
  } else if ((word == "li" || word == "lin" || word == "fi") && parameter) {
    // Bounded as the paragraphs' own are.
    const double points = double(std::clamp(*parameter, -31680L * 10, 31680L * 10)) / 20.0;
    (word == "fi" ? level.firstLine : level.left) = points;
  } else if (word == "u" && parameter && inLevelText) {
    const long unit = *parameter < 0 ? *parameter + 65536 : *parameter;
    if (level.text.size() < kMaxLabelBytes) level.text.push_back(std::uint32_t(0x1000000 | (unit & 0xffff)));
    return true;
  }
  return false;
}

void ListTable::overrideWord(std::string_view word, std::optional<long> parameter) {
  if (word == "listid" && parameter) {
    override_.list = *parameter;
  } else if (word == "ls" && parameter) {
    overrideId_ = *parameter;
  } else if (word == "lfolevel") {
    // Counts from -1, so the first \lfolevel is level 0; it stops at 9, one past the last level
    // the words below accept.
    overrideLevel_ = std::min(overrideLevel_ + 1, 9);
    overrideStarts_ = false;
  } else if (word == "listoverridestartat" && overrideLevel_ >= 0 && overrideLevel_ < 9) {
    overrideStarts_ = true;
    // The level starts at 1 unless a \levelstartat after this word replaces it.
    override_.starts.emplace(overrideLevel_, 1);
  } else if (word == "levelstartat" && parameter && overrideStarts_ && overrideLevel_ >= 0 && overrideLevel_ < 9) {
    override_.starts[overrideLevel_] = std::clamp(*parameter, 0L, 32767L);
  }
}

bool ListTable::endList() {
  const bool kept = listId_ != 0 && lists_.size() < kMaxLists;
  // Number 0 means no \listid was read, and such a list is dropped.
  if (kept) lists_[listId_] = std::move(list_);
  beginList();
  return kept;
}

void ListTable::endOverride() {
  if (overrideId_ > 0 && overrides_.size() < kMaxLists) overrides_[overrideId_] = std::move(override_);
  overrideId_ = 0;
  override_ = {};
  // overrideStarts_ may stay set here: level -1 bars its use until the next \lfolevel clears it.
  overrideLevel_ = -1;
}

std::pair<const ListOverride*, const ListDefinition*> ListTable::drawnBy(long id) const {
  const auto found = overrides_.find(id);
  if (found == overrides_.end()) return {};
  const auto list = lists_.find(found->second.list);
  if (list == lists_.end() || list->second.levels.empty()) return {};
  // Both point into the table's own maps, so they must not outlive it.
  return {&found->second, &list->second};
}

}  // namespace orvik::richtext::rtf
