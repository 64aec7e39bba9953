// A paragraph's numbering as older writers give it, in a \pn group of the
// paragraph's own rather than in the list tables: a bullet (\pnlvlblt) or
// a number (\pnlvlbody) in a format, from a start, with text before and
// after it (\pntxtb, \pntxta), its label hanging at \pnindent; and the
// count that runs across the paragraphs of one such list.
// May include: the model and the read wing's own headers (read/, read/rtf/).
// THREAD-SAFETY: plain values, used by one reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "viewers/rich_text/read/list_numbers.h"

namespace orvik::richtext::rtf {

struct ParagraphNumbering {
  // A bullet, a number, or (\pnlvlcont) a paragraph within the list that
  // shows no label and keeps its count.
  enum class Kind { none, bullet, number, within };
  Kind kind = Kind::none;
  NumberFormat format = NumberFormat::decimal;
  int start = 1;
  double indent = 0;  // points from the text's start to where the text begins
  std::string before, after;  // a bullet's character is its text before

  // Reads one word of a \pn group; false when it is none of its words.
  bool read(std::string_view word, std::optional<long> parameter);

  bool operator==(const ParagraphNumbering&) const = default;
};

// The labels of one story's paragraphs, counted as word processors count
// them: a number counts on from the paragraph before it where that one is
// of the same list (the same look, or a paragraph within it), and starts
// at its list's start otherwise; any other paragraph ends the list.
class ParagraphNumberCounter {
 public:
  // The label of the next paragraph, numbered as `numbering` says; empty
  // where it shows none. Each paragraph is counted once, whether or not it
  // shows the label worked out here.
  std::string next(const ParagraphNumbering& numbering);

 private:
  std::optional<ParagraphNumbering> list_;  // the list counting, if any
  int last_ = 0;
};

}  // namespace orvik::richtext::rtf
