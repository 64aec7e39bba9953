// How the items of a word-processing file's lists are counted, as word
// processors count them. A list definition (a DOCX abstract numbering, an RTF
// list) keeps one counter a level for every list drawn from it, so lists of
// one definition count on together wherever their items stand: in the body,
// in table cells, between other paragraphs. A list that restarts a level (a
// start override) starts that level again at its own first item there, and
// then counts on with the others; later lists of the definition continue
// from it. A deeper level starts again after an item of a level above it,
// unless its definition names the levels after which it does (or none).
// Both readers count through it; each formats the numbers its own way.
// May include: the model and the read wing's own headers; never the view.
// THREAD-SAFETY: plain values, one an open story of a reader.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvik::richtext {

// How one level of one list counts.
struct CountedLevel {
  // The number of the level's first item, and of the first after the level
  // starts again (the list's own start where it gives one).
  int start = 1;
  // The list gives the level a start of its own: its first item at the
  // level starts the level again, whatever the definition's other lists
  // counted before.
  bool restarts = false;
  // After an item of which levels this one starts again: -1 any level above
  // it; 0 none; n > 0 a level above the n-th (0-based levels below n).
  int restartAfter = -1;
};

class ListCounters {
 public:
  // `levels`: the levels counted, deeper ones are not; `maxDefinitions`:
  // how many definitions are counted at most, so a file cannot make the
  // counters grow without bound.
  ListCounters(std::size_t levels, std::size_t maxDefinitions) : levels_(levels), maxDefinitions_(maxDefinitions) {}

  // Counts an item at `level` of list `list`, drawn from `definition`;
  // `rule(l)` says how level l counts in that list. Returns the numbers of
  // levels 0 to `level` as the item shows them (a level above with no item
  // yet shows its start), or nothing when `level` is not counted or the
  // bound of definitions is reached.
  std::optional<std::vector<int>> count(const std::string& definition, const std::string& list, int level,
                                        const std::function<CountedLevel(int)>& rule);

 private:
  std::size_t levels_;
  std::size_t maxDefinitions_;
  std::map<std::string, std::vector<std::optional<int>>> counters_;  // by definition, one a level
  std::set<std::pair<std::string, int>> restarted_;  // lists whose own start a level has taken
};

}  // namespace orvik::richtext
