// RTF read from its control words into the viewer's document.
#include <glib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "viewers/rich_text_budget.h"
#include "viewers/rich_text_reader.h"

namespace orvik::richtext {
namespace {

// U+FFFD in UTF-8, put in for a byte that cannot be decoded and for half of a surrogate pair left
// alone.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::size_t kDecodeChunk = 64 * 1024;
// Beyond this a point size is no size a page could show.
constexpr double kMaxPoints = 1638;

// Six bytes is the most g_unichar_to_utf8 writes; it adds no terminator, so its return value is
// the length to append.
void appendCodePoint(std::string& out, gunichar c) {
  char buffer[6];
  out.append(buffer, std::size_t(g_unichar_to_utf8(c, buffer)));
}

// ---- RTF -------------------------------------------------------------------

// The character set iconv knows a Windows code page by; none for UTF-8.
std::optional<std::string> charsetFor(int codepage) {
  if (codepage == 65001) return std::nullopt;
  if (codepage == 10000) return "MACINTOSH";
  // Any other number gets a name, even one iconv lacks; decodeBytes falls back when the name is
  // refused.
  return "CP" + std::to_string(codepage);
}

// Bytes of the document's code page as UTF-8. A byte the code page has no
// character for becomes U+FFFD rather than failing the document.
std::string decodeBytes(std::string_view bytes, int codepage) {
  // Pure ASCII, and empty input with it, skips iconv altogether.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(bytes);
  }
  const auto charset = charsetFor(codepage);
  if (!charset) return makeValidUtf8(bytes);
  gsize written = 0;
  // g_convert is all or nothing: one byte it cannot map, or a charset it does not know, gives null
  // and leads to the slower loop below.
  if (gchar* whole = g_convert(bytes.data(), gssize(bytes.size()), "UTF-8", charset->c_str(), nullptr, &written,
                               nullptr)) {
    std::string out(whole, written);
    g_free(whole);
    return out;
  }
  // One byte at a time, through the code page when iconv knows it and
  // Windows' Western one otherwise.
  GIConv converter = g_iconv_open("UTF-8", charset->c_str());
  if (converter == reinterpret_cast<GIConv>(-1)) converter = g_iconv_open("UTF-8", "CP1252");
  std::string out;
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c);
      continue;
    }
    char in[1] = {c};
    char converted[8];
    gchar* inPointer = in;
    gsize inLeft = 1;
    gchar* outPointer = converted;
    gsize outLeft = sizeof converted;
    const bool done = converter != reinterpret_cast<GIConv>(-1) &&
                      g_iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) != gsize(-1) && inLeft == 0;
    // The shift state is reset after each byte, so that a failed or incomplete one cannot affect
    // the next.
    if (converter != reinterpret_cast<GIConv>(-1)) g_iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (done) {
      // outLeft counts the room still free, so the difference is the number of bytes written.
      out.append(converted, sizeof converted - outLeft);
    } else {
      out.append(kReplacement);
    }
  }
  if (converter != reinterpret_cast<GIConv>(-1)) g_iconv_close(converter);
  return makeValidUtf8(out);
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Groups whose text is not the document's.
bool isSkippedDestination(std::string_view word) {
  // Names must match exactly, case included. Only the field's instruction is listed, so its result
  // still reaches the document.
  static constexpr std::array<std::string_view, 31> kSkipped = {
      "fonttbl",  "colortbl", "stylesheet", "info",     "pict",       "header",    "headerl",   "headerr",
      "headerf",  "footer",   "footerl",    "footerr",  "footerf",    "footnote",  "fldinst",   "object",
      "listtable", "listoverridetable", "revtbl", "rsidtbl", "filetbl", "themedata", "colorschememapping",
      "datastore", "latentstyles", "pgdsctbl", "xmlnstbl", "generator", "nonshppict", "annotation", "atnid"};
  return std::find(kSkipped.begin(), kSkipped.end(), word) != kSkipped.end();
}

std::string_view namedCharacter(std::string_view word) {
  struct Named {
    std::string_view word;
    std::string_view text;
  };
  static constexpr std::array<Named, 9> kNamed = {{{"emdash", "\u2014"},
                                                   {"endash", "\u2013"},
                                                   {"bullet", "\u2022"},
                                                   {"lquote", "\u2018"},
                                                   {"rquote", "\u2019"},
                                                   {"ldblquote", "\u201C"},
                                                   {"rdblquote", "\u201D"},
                                                   {"emspace", "\u2003"},
                                                   {"enspace", "\u2002"}}};
  // An empty result means the word names no character, which apply tests for.
  for (const auto& named : kNamed) {
    if (named.word == word) return named.text;
  }
  return {};
}

bool isUnderline(std::string_view word) {
  // The styles of underline all collapse into one flag.
  static constexpr std::array<std::string_view, 10> kUnderlines = {"ul",     "uld",  "uldash", "uldashd", "uldb",
                                                                   "ulhair", "ulth", "ulw",    "ulwave",  "uldashdd"};
  return std::find(kUnderlines.begin(), kUnderlines.end(), word) != kUnderlines.end();
}

class RtfReader {
 public:
  RtfReader(std::string_view in, const Limits& limits) : in_(in), out_(limits), limits_(limits) {}

  ReadResult read() {
    if (in_.substr(0, 5) != "{\\rtf") return {ReadStatus::malformed, {}};
    while (pos_ < in_.size() && out_.status() == ReadStatus::ok) {
      const char c = in_[pos_];
      if (c == '{') {
        ++pos_;
        flush();
        // Checked before the push, so the stack never holds more than limits_.depth states however
        // deeply the input nests.
        if (stack_.size() >= limits_.depth) return {ReadStatus::tooDeep, {}};
        // The inner group starts with a copy of the outer state, so a group nested in a skipped
        // one is skipped too.
        stack_.push_back(state_);
        skipChars_ = 0;
      } else if (c == '}') {
        ++pos_;
        flush();
        // A closing brace past the outermost group ends the document.
        if (stack_.empty()) break;
        // The flush above has to come first: pending text belongs to the style of the group now
        // closing.
        state_ = stack_.back();
        stack_.pop_back();
        skipChars_ = 0;
        if (stack_.empty()) break;
      } else if (c == '\\') {
        controlWord();
      } else if (c == '\r' || c == '\n') {
        ++pos_;
      } else {
        ++pos_;
        literal(c);
      }
    }
    settleSurrogate();
    flush();
    return out_.finish();
  }

 private:
  struct State {
    RunStyle style;
    int ucSkip = 1;
    bool skip = false;
  };

  void literal(char c) {
    if (skipChars_ > 0) {
      --skipChars_;
      return;
    }
    if (state_.skip) return;
    settleSurrogate();
    pending_.push_back(c);
    // A long stretch without control words is decoded as it goes, so that
    // the text bound is met before the whole stretch is held twice; cut only
    // after a plain ASCII byte, never inside a character of two bytes.
    if (pending_.size() >= kDecodeChunk && static_cast<unsigned char>(c) < 0x80) flush();
  }

  // Half of a pair whose other half never came.
  void settleSurrogate() {
    if (!highSurrogate_) return;
    highSurrogate_ = 0;
    flush();
    out_.append(kReplacement, state_.style);
  }

  // Uses the code page and style in force now, so anything that changes either must flush first,
  // or earlier text would take on the new setting.
  void flush() {
    if (pending_.empty()) return;
    out_.append(decodeBytes(pending_, codepage_), state_.style);
    pending_.clear();
  }

  void emit(std::string_view utf8) {
    if (state_.skip) return;
    settleSurrogate();
    flush();
    out_.append(utf8, state_.style);
  }

  void controlWord() {
    ++pos_;  // the backslash
    if (pos_ >= in_.size()) return;
    const char c = in_[pos_];
    if (!isLetter(c)) {
      ++pos_;
      controlSymbol(c);
      return;
    }
    const std::size_t start = pos_;
    while (pos_ < in_.size() && isLetter(in_[pos_])) ++pos_;
    // The cut only bounds the comparison, as pos_ has already passed the whole word. Every name
    // tested is shorter than 32 letters, so a cut word matches none.
    const std::string_view word = in_.substr(start, std::min<std::size_t>(pos_ - start, 32));
    std::optional<long> parameter;
    // A hyphen is a sign only when a digit follows; otherwise it stays in the input as text.
    const bool negative = pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && isDigit(in_[pos_ + 1]);
    if (negative) ++pos_;
    if (pos_ < in_.size() && isDigit(in_[pos_])) {
      long value = 0;
      // Digits are consumed even after the value reaches its cap, so a long number leaves none
      // behind as text.
      while (pos_ < in_.size() && isDigit(in_[pos_])) {
        value = std::min(value * 10 + (in_[pos_] - '0'), 1L << 30);
        ++pos_;
      }
      parameter = negative ? -value : value;
    }
    // One space belongs to the control word as its delimiter; a second one is text.
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    if (word == "bin") {
      // Raw bytes follow, whatever they look like.
      flush();
      const std::size_t length = std::size_t(std::max(parameter.value_or(0), 0L));
      // A length past the end stops at the end; a missing or negative one counts as zero.
      pos_ += std::min(length, in_.size() - pos_);
      return;
    }
    if (skipChars_ > 0) {
      --skipChars_;
      return;
    }
    if (state_.skip) return;
    apply(word, parameter);
  }

  void controlSymbol(char c) {
    if (c == '\'') {
      const int high = pos_ < in_.size() ? hexValue(in_[pos_]) : -1;
      const int low = pos_ + 1 < in_.size() ? hexValue(in_[pos_ + 1]) : -1;
      if (high < 0 || low < 0) return;
      pos_ += 2;
      literal(char(high * 16 + low));
      return;
    }
    if (skipChars_ > 0) {
      --skipChars_;
      return;
    }
    switch (c) {
      case '*':
        // What follows is a destination a reader may not know: skipped.
        flush();
        // Lasts until the group's closing brace restores the outer state.
        state_.skip = true;
        return;
      case '\\':
      case '{':
      case '}':
        literal(c);
        return;
      case '~':
        emit("\u00A0");
        return;
      case '_':
        emit("\u2011");
        return;
      // A backslash before a line break acts as \par.
      case '\r':
      case '\n':
        if (!state_.skip) {
          settleSurrogate();
          flush();
          out_.paragraph();
        }
        return;
      default:
        return;  // "\-" optional hyphens and the index and formula marks
    }
  }

  void apply(std::string_view word, std::optional<long> parameter) {
    // A toggle without a number switches on: \b and \b1 set bold, \b0 clears it.
    const bool on = parameter.value_or(1) != 0;
    if (isSkippedDestination(word)) {
      flush();
      state_.skip = true;
    } else if (word == "b") {
      setStyle([&](RunStyle& s) { s.bold = on; });
    } else if (word == "i") {
      setStyle([&](RunStyle& s) { s.italic = on; });
    } else if (isUnderline(word)) {
      setStyle([&](RunStyle& s) { s.underline = on; });
    } else if (word == "ulnone") {
      setStyle([](RunStyle& s) { s.underline = false; });
    } else if (word == "fs") {
      // The number is in half points: \fs21 gives 10.5. Zero or less falls back to 12, and \fs1 is
      // raised from 0.5 to 1.
      const long halfPoints = parameter.value_or(24);
      setStyle([&](RunStyle& s) { s.points = std::clamp(halfPoints > 0 ? halfPoints / 2.0 : 12.0, 1.0, kMaxPoints); });
    } else if (word == "plain") {
      setStyle([](RunStyle& s) { s = {}; });
    } else if (word == "par" || word == "row" || word == "page" || word == "sect") {
      // Waiting text goes out before the break, so that it lands in the paragraph being ended.
      settleSurrogate();
      flush();
      out_.paragraph();
    } else if (word == "line") {
      emit("\n");
    } else if (word == "tab" || word == "cell") {
      // With \row ending a paragraph, a table comes out as one line per row, each cell followed by
      // a tab.
      emit("\t");
    } else if (word == "uc") {
      // Kept in state_, so the count returns to the outer group's value at the closing brace.
      state_.ucSkip = int(std::clamp(parameter.value_or(1), 0L, 16L));
    } else if (word == "u" && parameter) {
      unicode(*parameter);
    } else if (word == "ansicpg" && parameter) {
      // Bytes gathered so far were written under the old code page and must be decoded with it.
      flush();
      codepage_ = int(*parameter);
    } else if (word == "mac") {
      flush();
      codepage_ = 10000;
    } else if (word == "pc") {
      flush();
      codepage_ = 437;
    } else if (word == "pca") {
      flush();
      codepage_ = 850;
    } else if (const std::string_view named = namedCharacter(word); !named.empty()) {
      emit(named);
    }
  }

  template <typename Change>
  void setStyle(Change change) {
    flush();
    change(state_.style);
  }

  void unicode(long value) {
    // Signed 16-bit in the file: negative values are the upper half.
    const auto unit = gunichar((value < 0 ? value + 65536 : value) & 0xffff);
    skipChars_ = state_.ucSkip;
    std::string text;
    if (unit >= 0xDC00 && unit <= 0xDFFF && highSurrogate_) {
      appendCodePoint(text, 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00));
      // Cleared before emit, whose settleSurrogate would otherwise add a U+FFFD ahead of the
      // joined character.
      highSurrogate_ = 0;
      emit(text);
      return;
    }
    settleSurrogate();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      highSurrogate_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      emit(kReplacement);
    } else if (unit != 0) {
      appendCodePoint(text, unit);
      emit(text);
    }
  }

  // A view, like the reference limits_: the caller's bytes and limits must outlive the reader.
  std::string_view in_;
  std::size_t pos_ = 0;
  ParagraphWriter out_;
  const Limits& limits_;
  State state_;
  std::vector<State> stack_;
  std::string pending_;  // bytes of the code page, not yet decoded
  int codepage_ = 1252;
  int skipChars_ = 0;  // the stand-ins after a \u character
  // Zero means no half is waiting. While one is, pending_ holds only text from before it.
  gunichar highSurrogate_ = 0;
};

}  // namespace

ReadResult readRtf(std::string_view bytes, const Limits& limits) {
  // Refused before any parsing, with an empty document.
  if (bytes.size() > limits.fileBytes) return {ReadStatus::tooLarge, {}};
  return RtfReader(bytes, limits).read();
}

}  // namespace orvik::richtext
