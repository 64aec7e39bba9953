/*
 * Walks once through a view of the RTF input, handing out one token per call and moving a single
 * read position forward. The first character decides the kind, and whatever starts with a
 * backslash goes to the control word path. Names and byte runs in tokens are views into the input,
 * not copies, so its buffer must outlive them. Braces are reported but not paired.
 */
#include "viewers/rich_text/read/rtf/rtf_tokenizer.h"

#include <algorithm>

namespace orvik::richtext::rtf {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

RtfTokenizer::Token only(RtfTokenizer::Kind kind, char character = 0) {
  RtfTokenizer::Token token;
  token.kind = kind;
  token.character = character;
  return token;
}

}  // namespace

RtfTokenizer::Token RtfTokenizer::next(std::size_t textRun) {
  while (pos_ < in_.size() && (in_[pos_] == '\r' || in_[pos_] == '\n')) ++pos_;
  if (pos_ >= in_.size()) return {};
  const char c = in_[pos_];
  if (c == '{' || c == '}') {
    ++pos_;
    return only(c == '{' ? Kind::groupStart : Kind::groupEnd);
  }
  if (c == '\\') return controlWord();
  if (textRun == 0) {
    ++pos_;
    return only(Kind::byte, c);
  }
  std::size_t end = pos_;
  // Takes at least one byte, since the character here is no brace, backslash or line end and
  // textRun is above 0.
  while (end < in_.size() && end - pos_ < textRun && in_[end] != '{' && in_[end] != '}' && in_[end] != '\\' &&
         in_[end] != '\r' && in_[end] != '\n') {
    ++end;
  }
  Token text = only(Kind::text);
  text.bytes = in_.substr(pos_, end - pos_);
  pos_ = end;
  return text;
}

RtfTokenizer::Token RtfTokenizer::controlWord() {
  ++pos_;  // the backslash
  if (pos_ >= in_.size()) return only(Kind::nothing);
  const char c = in_[pos_];
  if (!isLetter(c)) {
    ++pos_;
    if (c != '\'') return only(Kind::symbol, c);
    const int high = pos_ < in_.size() ? hexValue(in_[pos_]) : -1;
    const int low = pos_ + 1 < in_.size() ? hexValue(in_[pos_ + 1]) : -1;
    // Only the apostrophe is consumed here, so the characters after a broken escape are read again
    // as ordinary input.
    if (high < 0 || low < 0) return only(Kind::nothing);
    pos_ += 2;
    // For example "\'e9" gives 14 * 16 + 9 = 233.
    return only(Kind::byte, char(high * 16 + low));
  }
  const std::size_t start = pos_;
  while (pos_ < in_.size() && isLetter(in_[pos_])) ++pos_;
  Token word = only(Kind::word);
  // The position is already past all the letters, so those beyond the cut do not turn up as text.
  word.word = in_.substr(start, std::min(pos_ - start, kMaxWordLetters));
  // A minus belongs to the number only when a digit follows; otherwise it stays in the input as
  // text.
  const bool negative = pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && isDigit(in_[pos_ + 1]);
  if (negative) ++pos_;
  if (pos_ < in_.size() && isDigit(in_[pos_])) {
    long value = 0;
    while (pos_ < in_.size() && isDigit(in_[pos_])) {
      value = std::min(value * 10 + (in_[pos_] - '0'), 1L << 30);
      ++pos_;
    }
    word.parameter = negative ? -value : value;
  }
  // One space ends the word; a second one is text.
  if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
  if (word.word == "bin") {
    // A missing or negative count gives no bytes, and one past the end is cut to what is left.
    // "\bin3 a{b" yields "a{b", its brace opening no group.
    const std::size_t length = std::min(std::size_t(std::max(word.parameter.value_or(0), 0L)), in_.size() - pos_);
    word.kind = Kind::binary;
    word.bytes = in_.substr(pos_, length);
    pos_ += length;
  }
  return word;
}

bool RtfTokenizer::nextWordIs(std::string_view word) const {
  std::size_t at = pos_;
  while (at < in_.size() && (in_[at] == ' ' || in_[at] == '\r' || in_[at] == '\n')) ++at;
  if (at >= in_.size() || in_[at] != '\\' || in_.substr(at + 1, word.size()) != word) return false;
  const std::size_t after = at + 1 + word.size();
  return after >= in_.size() || !isLetter(in_[after]);
}

}  // namespace orvik::richtext::rtf
