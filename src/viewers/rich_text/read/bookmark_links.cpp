/*
 * Turns field instructions into "#name" link targets, and once a document is read, drops the links
 * whose bookmark it lacks. The dropping takes two passes over the header, body, footer and both
 * note lists: one gathers the bookmark names, the next clears the links not among them. The
 * gathering must end first, because a link may point forward or into another story. The set holds
 * views into the document's own strings, so those must stay put until the second pass is done.
 */
#include "viewers/rich_text/read/bookmark_links.h"

#include <glib.h>
#include <algorithm>
#include <unordered_set>
#include <variant>
#include <vector>

#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/read/paragraph_writing.h"

namespace orvik::richtext {

std::string bookmarkFieldTarget(std::string_view instruction) {
  std::vector<std::string_view> words;
  // At most eight words are split off, so a switch after the eighth is not seen.
  while (words.size() < 8) {
    while (!instruction.empty() && (instruction.front() == ' ' || instruction.front() == '\t')) instruction.remove_prefix(1);
    if (instruction.empty()) break;
    std::size_t end = 0;
    // A quoted word runs through its closing quote, spaces included; with no closing quote it
    // takes the rest.
    if (instruction.front() == '"') {
      end = instruction.find('"', 1);
      end = end == std::string_view::npos ? instruction.size() : end + 1;
    } else {
      while (end < instruction.size() && instruction[end] != ' ' && instruction[end] != '\t') ++end;
    }
    std::string_view word = instruction.substr(0, end);
    instruction.remove_prefix(end);
    // Drops the quotes: "a b" with both becomes a b, while an unclosed "ab loses only the first. A
    // lone quote mark is kept as it is.
    if (word.size() >= 2 && word.front() == '"') word = word.substr(1, word.size() - (word.back() == '"' ? 2 : 1));
    words.push_back(word);
  }
  if (words.size() < 2) return {};
  // The copy gives the comparison the terminating null that a view does not promise.
  const std::string kind(words[0]);
  if (g_ascii_strcasecmp(kind.c_str(), "PAGEREF") != 0 && g_ascii_strcasecmp(kind.c_str(), "REF") != 0) return {};
  // Only a field that asks to be a link (\h) is one.
  if (std::find(words.begin() + 2, words.end(), "\\h") == words.end()) return {};
  const std::string name = bookmarkName(words[1]);
  // An empty name gives no link at all rather than a bare "#".
  return name.empty() ? std::string() : "#" + name;
}

bool isContentsField(std::string_view instruction) {
  while (!instruction.empty() && (instruction.front() == ' ' || instruction.front() == '\t')) instruction.remove_prefix(1);
  // The length is tested first so that neither the comparison nor instruction[3] reads past the
  // end. The fourth character must end the word: "TOC\o" passes, "TOCS" does not.
  return instruction.size() >= 3 && g_ascii_strncasecmp(instruction.data(), "TOC", 3) == 0 &&
         (instruction.size() == 3 || instruction[3] == ' ' || instruction[3] == '\\' || instruction[3] == '\t');
}

namespace {

using Names = std::unordered_set<std::string_view>;

void addNames(const std::vector<Block>& blocks, Names& names) {
  for (const Block& block : blocks) {
    if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      names.insert(paragraph->bookmarks.begin(), paragraph->bookmarks.end());
    } else if (const auto* table = std::get_if<Table>(&block.content)) {
      for (const auto& row : table->rows) {
        for (const auto& cell : row.cells) addNames(cell.blocks, names);
      }
    }
  }
}

bool isMissing(const LinkTarget& link, const Names& names) {
  const std::string& target = link.str();
  // Only targets starting with '#' can be missing; links that lead elsewhere are left alone.
  return !target.empty() && target.front() == '#' && !names.contains(std::string_view(target).substr(1));
}

void unlink(std::vector<Block>& blocks, const Names& names) {
  for (Block& block : blocks) {
    if (auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      bool changed = false;
      for (auto& item : paragraph->content) {
        auto* run = std::get_if<Run>(&item);
        if (!run || !isMissing(run->style.link, names)) continue;
        run->style.link.clear();
        run->style.plainLink = false;
        changed = true;
      }
      if (!changed) continue;
      // Joined after the loop, since merging runs would disturb the content it walks, and only
      // where a link was cleared.
      joinAlikeRuns(*paragraph);
    } else if (auto* table = std::get_if<Table>(&block.content)) {
      for (auto& row : table->rows) {
        for (auto& cell : row.cells) unlink(cell.blocks, names);
      }
    }
  }
}

}  // namespace

void unlinkMissingBookmarks(Document& document) {
  Names names;
  addNames(document.header, names);
  addNames(document.body, names);
  addNames(document.footer, names);
  for (const auto* notes : {&document.notes, &document.endnotes}) {
    for (const auto& note : *notes) addNames(note, names);
  }
  unlink(document.header, names);
  unlink(document.body, names);
  unlink(document.footer, names);
  for (auto* notes : {&document.notes, &document.endnotes}) {
    for (auto& note : *notes) unlink(note, names);
  }
}

}  // namespace orvik::richtext
