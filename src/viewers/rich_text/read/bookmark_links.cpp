#include "viewers/rich_text/read/bookmark_links.h"

#include <glib.h>
#include <algorithm>
#include <vector>

#include "viewers/rich_text/model/plain_text.h"

namespace orvik::richtext {

std::string bookmarkFieldTarget(std::string_view instruction) {
  std::vector<std::string_view> words;
  while (words.size() < 8) {
    while (!instruction.empty() && (instruction.front() == ' ' || instruction.front() == '\t')) instruction.remove_prefix(1);
    if (instruction.empty()) break;
    std::size_t end = 0;
    if (instruction.front() == '"') {
      end = instruction.find('"', 1);
      end = end == std::string_view::npos ? instruction.size() : end + 1;
    } else {
      while (end < instruction.size() && instruction[end] != ' ' && instruction[end] != '\t') ++end;
    }
    std::string_view word = instruction.substr(0, end);
    instruction.remove_prefix(end);
    if (word.size() >= 2 && word.front() == '"') word = word.substr(1, word.size() - (word.back() == '"' ? 2 : 1));
    words.push_back(word);
  }
  if (words.size() < 2) return {};
  const std::string kind(words[0]);
  if (g_ascii_strcasecmp(kind.c_str(), "PAGEREF") != 0 && g_ascii_strcasecmp(kind.c_str(), "REF") != 0) return {};
  // Only a field that asks to be a link (\h) is one.
  if (std::find(words.begin() + 2, words.end(), "\\h") == words.end()) return {};
  const std::string name = bookmarkName(words[1]);
  return name.empty() ? std::string() : "#" + name;
}

}  // namespace orvik::richtext
