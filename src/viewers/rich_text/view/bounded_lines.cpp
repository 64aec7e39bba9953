#include "viewers/rich_text/view/bounded_lines.h"

#include <algorithm>
#include <string>
#include <utility>

namespace orvik::richtext {
namespace {

// Whether a line may break after `c` without cutting a word: after a
// space, an ideograph, or a letter of a script written without spaces
// (whose words Pango finds by itself).
bool breaksAfter(gunichar c) {
  switch (g_unichar_break_type(c)) {
    case G_UNICODE_BREAK_SPACE:
    case G_UNICODE_BREAK_ZERO_WIDTH_SPACE:
    case G_UNICODE_BREAK_AFTER:
    case G_UNICODE_BREAK_HYPHEN:
    case G_UNICODE_BREAK_IDEOGRAPHIC:
    case G_UNICODE_BREAK_COMPLEX_CONTEXT:
    case G_UNICODE_BREAK_CONDITIONAL_JAPANESE_STARTER:
    case G_UNICODE_BREAK_HANGUL_LV_SYLLABLE:
    case G_UNICODE_BREAK_HANGUL_LVT_SYLLABLE:
    case G_UNICODE_BREAK_MANDATORY:
    case G_UNICODE_BREAK_LINE_FEED:
    case G_UNICODE_BREAK_CARRIAGE_RETURN:
      return true;
    default:
      return false;
  }
}

class Cutter {
 public:
  explicit Cutter(std::size_t wordCharacters) : wordCharacters_(wordCharacters) {}
  std::vector<LinePiece> out;

  void item(const Inline& item) {
    if (const auto* run = std::get_if<Run>(&item)) {
      this->run(*run);
      return;
    }
    if (runs_ >= kLineRuns) cut();
    out.push_back({{}, &item});
    ++runs_;
    characters_ += 4;
    word_ = 0;
  }

 private:
  void run(const Run& run) {
    // Many runs: cut where a word starts, unless none does for a while.
    const bool startsWord = word_ == 0 || (!run.text.empty() && breaksAfter(g_utf8_get_char(run.text.c_str())));
    if (runs_ >= kLineRuns + (startsWord ? 0 : kLineRuns / 4)) cut();
    ++runs_;
    std::string piece;
    for (const char* p = run.text.c_str(); *p; p = g_utf8_next_char(p)) {
      const gunichar c = g_utf8_get_char(p);
      if (c == '\n' || c == kLineCut) {
        piece += '\n';
        characters_ = word_ = 0;
        continue;
      }
      piece.append(p, std::size_t(g_utf8_next_char(p) - p));
      ++characters_;
      const bool cutsHere = breaksAfter(c) ? (word_ = 0, characters_ >= kLineCharacters) : ++word_ >= wordCharacters_;
      if (!cutsHere) continue;
      out.push_back({Run{std::move(piece) + kLineCutText, run.style}});
      piece.clear();
      characters_ = word_ = 0;
      runs_ = 1;
    }
    if (!piece.empty()) out.push_back({Run{std::move(piece), run.style}});
  }

  // A new line before what comes next.
  void cut() {
    if (out.empty()) return;
    if (!out.back().item) {
      out.back().run.text += kLineCutText;
    } else {
      out.push_back({Run{kLineCutText, {}}});
    }
    characters_ = word_ = runs_ = 0;
  }

  std::size_t wordCharacters_;
  std::size_t characters_ = 0, word_ = 0, runs_ = 0;
};

}  // namespace

std::vector<LinePiece> boundedLines(const std::vector<Inline>& content, std::size_t wordCharacters) {
  Cutter cutter(std::max<std::size_t>(1, wordCharacters));
  // Runs of one look go on as one.
  Run joined;
  bool joining = false;
  for (const auto& item : content) {
    const auto* run = std::get_if<Run>(&item);
    if (run && joining && joined.style == run->style) {
      joined.text += run->text;
      continue;
    }
    if (joining) cutter.item(Inline{std::move(joined)});
    joining = run != nullptr;
    if (run) {
      joined = *run;
    } else {
      cutter.item(item);
    }
  }
  if (joining) cutter.item(Inline{std::move(joined)});
  return std::move(cutter.out);
}

std::string withoutLineCuts(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t at = text.find(kLineCutText); at != std::string_view::npos; at = text.find(kLineCutText, done)) {
    out.append(text.substr(done, at - done));
    done = at + std::string_view(kLineCutText).size();
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace orvik::richtext
