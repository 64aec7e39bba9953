#include "viewers/rich_text/view/rich_text_links.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

namespace orvik::richtext {
namespace {

void addNames(const std::vector<Block>& blocks, int depth, std::unordered_set<std::string>& names) {
  for (const Block& block : blocks) {
    if (const auto* paragraph = std::get_if<Paragraph>(&block.content)) {
      names.insert(paragraph->bookmarks.begin(), paragraph->bookmarks.end());
    } else if (const auto* table = std::get_if<Table>(&block.content); table && depth < kMaxBookmarkNesting) {
      for (const auto& row : table->rows) {
        for (const auto& cell : row.cells) addNames(cell.blocks, depth + 1, names);
      }
    }
  }
}

}  // namespace

std::unordered_set<std::string> bookmarkNames(const Document& document) {
  std::unordered_set<std::string> names;
  addNames(document.header, 0, names);
  addNames(document.body, 0, names);
  for (const auto* notes : {&document.notes, &document.endnotes}) {
    for (const auto& note : *notes) addNames(note, 0, names);
  }
  addNames(document.footer, 0, names);
  return names;
}

bool goesSomewhere(const std::string& target, const std::unordered_set<std::string>& names) {
  if (target.empty()) return false;
  if (target.front() != '#') return true;
  return names.contains(target.substr(1));
}

std::string wrappedTooltip(const std::string& text) {
  const char* const end = text.data() + text.size();
  const glong characters = g_utf8_strlen(text.data(), gssize(text.size()));
  // Characters are about half as wide as a line is tall: lines of 2√n
  // characters make a block about twice as wide as tall.
  const glong width = std::clamp<glong>(glong(std::ceil(2 * std::sqrt(double(characters)))), 80, 240);
  if (characters <= width) return text;
  std::string out;
  out.reserve(text.size() + std::size_t(characters / width) + 1);
  glong column = 0;
  for (const char* p = text.data(); p < end;) {
    const char* next = g_utf8_find_next_char(p, end);
    if (!next) next = end;
    if (column == width) {
      out += '\n';
      column = 0;
    }
    out.append(p, std::size_t(next - p));
    ++column;
    p = next;
  }
  return out;
}

void LinkSpans::add(int from, int to, const LinkTarget& target) {
  if (to <= from || target.empty()) return;
  if (!spans_.empty() && spans_.back().to == from && spans_.back().target.str() == target.str()) {
    spans_.back().to = to;
    return;
  }
  // Text only ever goes in at the end; a span over others still lands in
  // its place, cutting what it covers out of them.
  std::vector<Span> after;
  while (!spans_.empty() && spans_.back().to > from) {
    Span last = std::move(spans_.back());
    spans_.pop_back();
    if (last.to > to) after.push_back({std::max(last.from, to), last.to, last.target});
    if (last.from < from) spans_.push_back({last.from, from, std::move(last.target)});
  }
  spans_.push_back({from, to, target});
  spans_.insert(spans_.end(), std::make_move_iterator(after.rbegin()), std::make_move_iterator(after.rend()));
}

const std::string& LinkSpans::at(int offset) const {
  static const std::string none;
  auto after =
      std::upper_bound(spans_.begin(), spans_.end(), offset, [](int o, const Span& span) { return o < span.from; });
  if (after == spans_.begin()) return none;
  const Span& span = *std::prev(after);
  return offset < span.to ? span.target.str() : none;
}

}  // namespace orvik::richtext
