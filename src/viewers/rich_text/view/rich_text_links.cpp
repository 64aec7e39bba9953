#include "viewers/rich_text/view/rich_text_links.h"

#include <glib-object.h>
#include <glib.h>

#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

#include "core/file_security.h"
#include "viewers/rich_text/model/plain_text.h"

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

bool opensLink(std::string_view target) {
  const auto colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : target.substr(0, colon)) scheme.push_back(char(std::tolower(static_cast<unsigned char>(c))));
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return false;
  return SafeURLOpener::openableURL(target).has_value();
}

std::string linkTooltip(std::string_view target) {
  constexpr std::size_t kMaxCharacters = 300;
  std::string shown;
  std::size_t whole = 0;  // bytes at the start that are never cut
  if (opensLink(target)) {
    // Where it goes as the browser or the mail program reaches it, and all
    // of that: a web address's host, a mail's addressees. A cut inside it
    // would show a place the link does not go to.
    shown = *SafeURLOpener::openableURL(target);
    whole = SafeURLOpener::destinationLength(shown);
  } else {
    // What does not open still says what it is, its control, format and
    // separator characters shown rather than breaking or reordering it.
    const std::string valid = richtext::makeValidUtf8(target);
    for (const char* p = valid.c_str(); *p; p = g_utf8_next_char(p)) {
      const gunichar c = g_utf8_get_char(p);
      const GUnicodeType type = g_unichar_type(c);
      if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || type == G_UNICODE_FORMAT ||
          type == G_UNICODE_LINE_SEPARATOR || type == G_UNICODE_PARAGRAPH_SEPARATOR) {
        shown += "\uFFFD";
      } else {
        shown.append(p, std::size_t(g_utf8_next_char(p) - p));
      }
    }
  }
  const auto limit = std::max<glong>(glong(kMaxCharacters), g_utf8_strlen(shown.c_str(), gssize(whole)));
  if (g_utf8_strlen(shown.c_str(), gssize(shown.size())) > limit) {
    shown.resize(std::size_t(g_utf8_offset_to_pointer(shown.c_str(), limit) - shown.c_str()));
    shown += "\u2026";
  }
  // A whole address longer than a line: all of it, in lines.
  return limit > glong(kMaxCharacters) ? wrappedTooltip(shown) : shown;
}

// A buffer's links, held by the buffer: a cell's go with its view.
LinkSpans& linksOf(GtkTextBuffer* buffer) {
  static const GQuark key = g_quark_from_static_string("orvik-link-spans");
  auto* links = static_cast<LinkSpans*>(g_object_get_qdata(G_OBJECT(buffer), key));
  if (!links) {
    links = new LinkSpans;
    g_object_set_qdata_full(G_OBJECT(buffer), key, links, [](gpointer data) { delete static_cast<LinkSpans*>(data); });
  }
  return *links;
}

}  // namespace orvik::richtext
