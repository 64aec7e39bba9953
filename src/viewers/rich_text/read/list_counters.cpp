/*
 * Numbers one list item per call from counters kept between calls, so items must come in document
 * order. A call moves the item's own level, clears deeper counters, then reads off levels 0 to its
 * own.
 */
#include "viewers/rich_text/read/list_counters.h"

#include <algorithm>

namespace orvik::richtext {

std::optional<std::vector<int>> ListCounters::count(const std::string& definition, const std::string& list, int level,
                                                    const std::function<CountedLevel(int)>& rule) {
  if (level < 0 || std::size_t(level) >= levels_) return std::nullopt;
  auto found = counters_.find(definition);
  if (found == counters_.end()) {
    if (counters_.size() >= maxDefinitions_) return std::nullopt;
    found = counters_.emplace(definition, std::vector<std::optional<int>>(levels_)).first;
  }
  auto& counters = found->second;
  const CountedLevel own = rule(level);
  auto& counter = counters[std::size_t(level)];
  // A list's own start is taken once, at its first item of the level: its
  // later items, and other lists' items, count on from there.
  if (own.restarts && restarted_.size() < maxDefinitions_ * levels_ && restarted_.emplace(list, level).second) {
    counter = own.start;
  } else {
    // An unset counter takes the start itself; the cap at 1 << 30 keeps the addition from
    // overflowing.
    counter = counter ? std::min(*counter + 1, 1 << 30) : own.start;
  }
  for (std::size_t deeper = std::size_t(level) + 1; deeper < counters.size(); ++deeper) {
    if (!counters[deeper]) continue;
    const int after = rule(int(deeper)).restartAfter;
    // With restartAfter 2, an item at level 0 or 1 clears this counter and one at level 2 leaves
    // it.
    if (after < 0 || level < after) counters[deeper].reset();
  }
  std::vector<int> shown(std::size_t(level) + 1);
  for (std::size_t l = 0; l < shown.size(); ++l) shown[l] = counters[l] ? *counters[l] : rule(int(l)).start;
  return shown;
}

}  // namespace orvik::richtext
