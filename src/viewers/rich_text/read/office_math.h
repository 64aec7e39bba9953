// A formula in Office Math, as DOCX writes it ("m:oMath") and RTF wraps it
// (\mmath), as one line of readable text:
// fractions as (a)/(b), roots as √(x), ∛(x) or with their degree, scripts
// as Unicode super- and subscripts where every character has one (else
// ^(…) and _(…)), n-ary operators with their limits, delimiters, functions,
// accents and bars, a matrix row by row.
//
// The story reader hands on every element and text inside the formula as it
// walks the part (the RTF reader likewise, each math control word as the
// element it names: "\mf" as "m:f", a property's text as its "m:val");
// the formula is kept as a small tree and written out when it ends. The
// file chooses the nesting: the tree keeps at most kMaxMathNodes elements
// no deeper than kMaxMathDepth (deeper elements are left out, their text
// with them), every element and byte of text is charged to the read's
// budget, and the text written stops at kMaxMathBytes.
// May include: the model and the read wing's own headers; never the view.
// THREAD-SAFETY: one reader per formula, on the reading thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "viewers/rich_text/read/element_attributes.h"
#include "viewers/rich_text/read/read_budget.h"

namespace orvik::richtext {

inline constexpr std::size_t kMaxMathDepth = 32;
inline constexpr std::size_t kMaxMathNodes = 4096;
inline constexpr std::size_t kMaxMathBytes = 16 * 1024;

class MathReader {
 public:
  explicit MathReader(Budget& budget);
  ~MathReader();
  MathReader(const MathReader&) = delete;
  MathReader& operator=(const MathReader&) = delete;

  // An element inside the formula opens or closes, its name as the story
  // reader resolves it ("m:f", "m:t", "w:rPr"). False once the budget is
  // spent.
  [[nodiscard]] bool start(std::string_view name, const Attributes& attributes);
  void end();
  [[nodiscard]] bool text(std::string_view text);
  // Whether the formula's own element has closed: the reader is done.
  bool finished() const { return open_.empty(); }

  // The formula as linear text, valid UTF-8.
  std::string linear() const;

  struct Node;

 private:
  Budget& budget_;
  std::unique_ptr<Node> root_;
  std::vector<Node*> open_;   // the open elements kept, innermost last
  std::size_t dropped_ = 0;   // open elements deeper than kept, or past the count
  std::size_t nodes_ = 0;
};

// Text as Unicode superscript or subscript characters, when every character
// has one; empty otherwise (and for empty text).
std::string superscriptOf(std::string_view utf8);
std::string subscriptOf(std::string_view utf8);

}  // namespace orvik::richtext
