/*
 * Finds the processes below a given one by scanning /proc once and walking the result downward.
 * processEntry parses a single stat line; descendantsOf files each entry under its parent's id,
 * then follows children from the ancestor, which is itself not in the result. A process that ends
 * during the scan is left out.
 */
#include "platform/test_support/descendants.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace orvik::testing {

std::optional<ProcessEntry> processEntry(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // "pid (name) state ppid …": the name may hold anything, spaces and ')'.
  const auto open = line.find('(');
  // Searching from the end finds the parenthesis that closes the name: "42 (a) b) S 7" gives the
  // name "a) b", state S and parent 7.
  const auto close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessEntry entry;
  entry.pid = pid;
  entry.name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  if (!(rest >> entry.state >> entry.parent)) return std::nullopt;
  return entry;
}

std::vector<ProcessEntry> descendantsOf(pid_t ancestor) {
  std::multimap<pid_t, ProcessEntry> childrenOf;
  std::error_code ec;
  for (const auto& file : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string id = file.path().filename().string();
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto entry = processEntry(static_cast<pid_t>(std::stol(id)))) childrenOf.emplace(entry->parent, *entry);
  }
  std::vector<ProcessEntry> found;
  std::vector<pid_t> parents{ancestor};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    const auto [first, last] = childrenOf.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      found.push_back(it->second);
      parents.push_back(it->second.pid);
    }
  }
  return found;
}

}  // namespace orvik::testing
