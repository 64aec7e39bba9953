// RTF split into its tokens: groups, control words with their parameters,
// control symbols, hex-escaped bytes, the raw bytes after "\binN", and
// text. It knows nothing of destinations or looks: the reader over it
// (rtf_reader.h) says how much text a token may carry, as only it knows
// whether the text is shown.
// May include: the standard library only.
// THREAD-SAFETY: one tokenizer per read, on the reading thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvik::richtext::rtf {

bool isLetter(char c);
bool isDigit(char c);
int hexValue(char c);

// A control word's name is cut here: no word RTF defines is longer.
inline constexpr std::size_t kMaxWordLetters = 32;

class RtfTokenizer {
 public:
  enum class Kind {
    end,         // no more input
    groupStart,  // "{"
    groupEnd,    // "}"
    word,        // "\word" or "\word-12", a space after it taken with it
    symbol,      // a backslash and a character that is no letter ("\~", "\*", "\{", a line end)
    byte,        // a byte of text: "\'hh", or one character when text comes a byte at a time
    text,        // plain text up to the next brace, backslash or line end
    binary,      // the raw bytes after "\binN", however they look
    nothing,     // a "\'" without two hex digits, or a backslash that ends the file
  };

  struct Token {
    Kind kind = Kind::end;
    std::string_view word;          // word: its letters, at most kMaxWordLetters
    std::optional<long> parameter;  // word: its number, within ±2^30
    char character = 0;             // symbol, byte
    std::string_view bytes;         // text, binary
  };

  explicit RtfTokenizer(std::string_view in) : in_(in) {}

  bool startsDocument() const { return in_.substr(0, 5) == "{\\rtf"; }

  // The next token. Line ends between tokens are skipped: writers wrap RTF
  // lines where they like. Plain text comes in runs of at most `textRun`
  // bytes, or a byte a token when `textRun` is 0.
  Token next(std::size_t textRun);

  // Whether the next token, past spaces and line ends, is the control word
  // `\word` itself (not a longer word that starts with it).
  bool nextWordIs(std::string_view word) const;

 private:
  Token controlWord();

  std::string_view in_;
  std::size_t pos_ = 0;
};

}  // namespace orvik::richtext::rtf
