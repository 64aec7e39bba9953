#include "viewers/rich_text/read/docx/docx_tab_stops.h"

#include <bit>
#include <cstdint>

namespace orvik::richtext::docx {
namespace {

std::size_t mixed(std::size_t hash, std::uint64_t value) {
  return hash ^ (std::size_t(value) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2));
}

std::size_t hashOf(const TabStop& stop, std::size_t hash) {
  hash = mixed(hash, std::bit_cast<std::uint64_t>(stop.position));
  return mixed(hash, std::uint64_t(stop.alignment) << 8 | std::uint64_t(stop.leader));
}

std::size_t hashOf(const std::vector<TabStop>& stops) {
  std::size_t hash = stops.size();
  for (const TabStop& stop : stops) hash = hashOf(stop, hash);
  return hash;
}

}  // namespace

auto TabStopSets::resolve(const TabStops& base, const Edits& edits) -> TabStops {
  if (edits.empty()) return base;
  std::size_t key = hashOf(base.list());
  for (const auto& edit : edits) key = mixed(hashOf(edit.stop, key), edit.clear);
  // A few lists of one hash are looked through at most: a file whose lists
  // were made to share hashes works its stops out again rather than have
  // every paragraph compare itself with a thousand others.
  int looked = 0;
  for (auto [at, end] = byEdits_.equal_range(key); at != end && looked < kMostLooked; ++at, ++looked) {
    if (at->second.edits == edits && at->second.base == base) return at->second.stops;
  }
  // Edited in room for the most a paragraph keeps, then kept at their size.
  std::vector<TabStop> stops;
  stops.reserve(kMaxTabStops);
  stops.assign(base.begin(), base.end());
  for (const auto& edit : edits) {
    if (edit.clear) {
      clearTabStop(stops, edit.stop.position);
    } else {
      setTabStop(stops, edit.stop);
    }
  }
  TabStops shared;
  const std::size_t stopsKey = hashOf(stops);
  looked = 0;
  for (auto [at, end] = byStops_.equal_range(stopsKey); at != end && looked < kMostLooked; ++at, ++looked) {
    if (at->second.list() == stops) {
      shared = at->second;
      break;
    }
  }
  if (shared.empty() && !stops.empty()) {
    shared = TabStops(std::vector<TabStop>(stops.begin(), stops.end()));
    if (byStops_.size() >= kMaxKept) byStops_.clear();
    byStops_.emplace(stopsKey, shared);
  }
  if (byEdits_.size() >= kMaxKept) byEdits_.clear();
  byEdits_.emplace(key, Known{base, edits, shared});
  return shared;
}

}  // namespace orvik::richtext::docx
