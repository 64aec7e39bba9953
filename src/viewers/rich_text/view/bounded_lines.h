// A paragraph's content cut into lines of bounded length before it goes
// into a text buffer. GTK lays out and tags a buffer's line (the text
// between two paragraph breaks) as one piece: each tag applied walks the
// whole line, and Pango lays all of it out again for any change, letter by
// letter where a word is wider than its column. A file may make one
// paragraph of any length, any number of runs, or one word of thousands of
// letters; cut into lines of a bounded size, each costs a bounded share of
// a turn of the main loop.
//
// A cut is a PARAGRAPH SEPARATOR (kLineCut) at the end of the run before
// it: GTK's buffer starts a new line there and draws nothing for it, and a
// copy leaves it out, so what is copied is the paragraph whole. The file's
// own separators become line breaks, which is how GTK showed them anyway,
// so that every separator in a buffer is one of ours.
// May include: the model. Nothing of GTK or of the rest of the view.
// THREAD-SAFETY: plain functions of values, on any thread.
#pragma once

#include <glib.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext {

inline constexpr gunichar kLineCut = 0x2029;
inline constexpr const char* kLineCutText = "\u2029";
// A line holds about this many characters at most: past it, the line is
// cut after the next word.
inline constexpr std::size_t kLineCharacters = 1500;
// A line holds no more runs than this: past it, the line is cut before
// the next run that starts a word (or, with none soon, the next run).
inline constexpr std::size_t kLineRuns = 150;
// A word longer than this is cut: it would be laid out letter by letter,
// and Pango shapes again all of a line's rest for each line a word breaks
// across. A cell's column is narrow, so its words are cut shorter; a word
// of a cell past this is broken across its lines anyway.
inline constexpr std::size_t kWordCharacters = 150;
inline constexpr std::size_t kCellWordCharacters = 40;

// A piece of a paragraph's content: a run (joined, or cut), or a picture
// or placeholder of the content as read, in place (the decoded pictures are
// found by it).
struct LinePiece {
  Run run;
  const Inline* item = nullptr;
};

// Cuts `content` a share at a time: adjacent runs of the same look joined,
// then cut where a line would pass the bounds above. Pictures and
// placeholders count as a run of a few characters. A paragraph may hold
// megabytes: the share a turn cuts is bounded, never the whole of it.
// It holds on to `content`, which must outlive it and stay put. A copy
// goes on from where the original stands.
class LineCutter {
 public:
  LineCutter(const std::vector<Inline>& content, std::size_t wordCharacters = kWordCharacters);
  // Appends to `out` the pieces of about `characters` more of the content;
  // true once all of it is cut. A piece still open at the end of a share
  // comes with the next.
  bool cutSome(std::size_t characters, std::vector<LinePiece>& out);

 private:
  void startRun(std::vector<LinePiece>& out);
  void endRun(std::vector<LinePiece>& out);
  void emit(std::vector<LinePiece>& out, LinePiece piece);
  // A new line before what comes next.
  void cut(std::vector<LinePiece>& out);

  const std::vector<Inline>* content_;
  std::size_t wordCharacters_;
  std::size_t item_ = 0, offset_ = 0;  // where the cutting stands: an item, a byte of its text
  const RunStyle* style_ = nullptr;    // the look of the run being cut, none between runs
  std::string piece_;                  // its text since its last piece
  std::size_t characters_ = 0, word_ = 0, runs_ = 0;
  bool emitted_ = false;
};

// All of `content` cut at once.
std::vector<LinePiece> boundedLines(const std::vector<Inline>& content,
                                    std::size_t wordCharacters = kWordCharacters);

// A buffer's text as the file has it: the cuts left out.
std::string withoutLineCuts(std::string_view text);

}  // namespace orvik::richtext
