#include "viewers/rich_text/view/bounded_lines.h"

#include <algorithm>
#include <limits>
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

}  // namespace

LineCutter::LineCutter(const std::vector<Inline>& content, std::size_t wordCharacters)
    : content_(&content), wordCharacters_(std::max<std::size_t>(1, wordCharacters)) {}

bool LineCutter::cutSome(std::size_t characters, std::vector<LinePiece>& out) {
  std::size_t spent = 0;
  while (item_ < content_->size()) {
    if (spent >= characters) return false;
    const Inline& item = (*content_)[item_];
    const auto* run = std::get_if<Run>(&item);
    if (!run) {
      endRun(out);
      if (runs_ >= kLineRuns) cut(out);
      emit(out, {{}, &item});
      ++runs_;
      characters_ += 4;
      word_ = 0;
      ++item_;
      ++spent;
      continue;
    }
    // Runs of one look go on as one.
    if (!style_ || !(*style_ == run->style)) {
      endRun(out);
      startRun(out);
    }
    const std::string& text = run->text;
    while (offset_ < text.size() && text[offset_] != '\0' && spent < characters) {
      const char* p = text.c_str() + offset_;
      const auto length = std::min(std::size_t(g_utf8_next_char(p) - p), text.size() - offset_);
      offset_ += length;
      ++spent;
      const gunichar c = g_utf8_get_char(p);
      if (c == '\n' || c == kLineCut) {
        piece_ += '\n';
        characters_ = word_ = 0;
        continue;
      }
      piece_.append(p, length);
      ++characters_;
      const bool cutsHere = breaksAfter(c) ? (word_ = 0, characters_ >= kLineCharacters) : ++word_ >= wordCharacters_;
      if (!cutsHere) continue;
      emit(out, {Run{std::move(piece_) + kLineCutText, *style_}});
      piece_.clear();
      characters_ = word_ = 0;
      runs_ = 1;
    }
    if (offset_ < text.size() && text[offset_] != '\0') return false;
    offset_ = 0;
    ++item_;
  }
  endRun(out);
  return true;
}

void LineCutter::startRun(std::vector<LinePiece>& out) {
  // The joined run's first letter: of the first of its runs with any.
  const RunStyle& style = std::get<Run>((*content_)[item_]).style;
  gunichar first = 0;
  for (std::size_t at = item_; at < content_->size() && !first; ++at) {
    const auto* run = std::get_if<Run>(&(*content_)[at]);
    if (!run || !(run->style == style)) break;
    if (!run->text.empty()) first = g_utf8_get_char(run->text.c_str());
  }
  // Many runs: cut where a word starts, unless none does for a while.
  const bool startsWord = word_ == 0 || (first != 0 && breaksAfter(first));
  if (runs_ >= kLineRuns + (startsWord ? 0 : kLineRuns / 4)) cut(out);
  ++runs_;
  style_ = &style;
}

void LineCutter::endRun(std::vector<LinePiece>& out) {
  if (style_ && !piece_.empty()) emit(out, {Run{std::move(piece_), *style_}});
  piece_.clear();
  style_ = nullptr;
}

void LineCutter::emit(std::vector<LinePiece>& out, LinePiece piece) {
  out.push_back(std::move(piece));
  emitted_ = true;
}

void LineCutter::cut(std::vector<LinePiece>& out) {
  if (!emitted_) return;
  // At the end of the piece before, if it is still at hand; the caller
  // may have taken it since.
  if (!out.empty() && !out.back().item) {
    out.back().run.text += kLineCutText;
  } else {
    out.push_back({Run{kLineCutText, {}}});
  }
  characters_ = word_ = runs_ = 0;
}

std::vector<LinePiece> boundedLines(const std::vector<Inline>& content, std::size_t wordCharacters) {
  std::vector<LinePiece> out;
  LineCutter cutter(content, wordCharacters);
  cutter.cutSome(std::numeric_limits<std::size_t>::max(), out);
  return out;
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
