/*
 * Reads RTF, DOCX and plain text into a Document of paragraphs made of styled runs.
 * readRichTextFile picks a reader by the path's extension and loads the bytes; the readers can
 * also be called on bytes directly. They share Builder, which collects the text, counts it against
 * Limits and keeps the first failure. RTF goes through a scanner with a stack of group states,
 * while DOCX has one zip entry unpacked and fed to GMarkup. Failures travel as a ReadStatus, with
 * an empty document beside it.
 */
#include "viewers/rich_text_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace orvik::richtext {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::size_t kDecodeChunk = 64 * 1024;
// Beyond this a point size is no size a page could show.
constexpr double kMaxPoints = 1638;

// Collects runs and paragraphs within the limits; after a limit is crossed
// it takes nothing more and says so.
class Builder {
 public:
  // Starts with one open paragraph, so append and finish can use paragraphs.back() without a
  // check. The limits are held by reference and must outlive the builder.
  explicit Builder(const Limits& limits) : limits_(limits) { document_.paragraphs.emplace_back(); }

  // Adds text to the open paragraph. False means a limit was crossed, now or earlier, and the
  // caller can stop; text that is empty once filtered counts as success and adds no run.
  bool append(std::string_view utf8, const RunStyle& style) {
    if (status_ != ReadStatus::ok) return false;
    std::string clean;
    clean.reserve(utf8.size());
    for (char c : utf8) {
      const auto byte = static_cast<unsigned char>(c);
      // Control characters would reach the text view as boxes, a NUL would
      // cut the text short there.
      if (byte < 0x20 && c != '\t' && c != '\n') continue;
      if (byte == 0x7f) continue;
      clean.push_back(c);
    }
    if (clean.empty()) return true;
    // Counted after filtering and before storing, so dropped control characters cost nothing and
    // the document stays within textBytes.
    textBytes_ += clean.size();
    if (textBytes_ > limits_.textBytes) return fail(ReadStatus::tooLarge);
    auto& runs = document_.paragraphs.back().runs;
    // Text in the same style joins the last run and costs no piece. The RTF reader flushes at each
    // brace, so a{b}c in one style still ends up as the single run abc.
    if (!runs.empty() && runs.back().style == style) {
      runs.back().text += clean;
      return true;
    }
    if (!count()) return false;
    runs.push_back({std::move(clean), style});
    return true;
  }

  // Closes the open paragraph by opening the next one. Two calls in a row leave an empty paragraph
  // between them, which is how blank lines are kept.
  bool paragraph() {
    if (status_ != ReadStatus::ok) return false;
    if (!count()) return false;
    document_.paragraphs.emplace_back();
    return true;
  }

  // The first failure stays and a later one doesn't replace it. Returns false so that callers can
  // pass the result straight on.
  bool fail(ReadStatus status) {
    if (status_ == ReadStatus::ok) status_ = status;
    return false;
  }
  ReadStatus status() const { return status_; }

  // Moves the document out, so this is the builder's last call. Input that added neither text nor
  // a paragraph end gives ok with no paragraphs, since the initial one is dropped too.
  ReadResult finish() {
    if (status_ != ReadStatus::ok) return {status_, {}};
    // The paragraph after the last end holds nothing unless text followed it.
    if (document_.paragraphs.back().runs.empty()) document_.paragraphs.pop_back();
    return {ReadStatus::ok, std::move(document_)};
  }

 private:
  // Runs and paragraph ends draw on the same count, so many tiny runs and many empty paragraphs
  // are bounded alike.
  bool count() {
    if (++pieces_ > limits_.pieces) return fail(ReadStatus::tooLarge);
    return true;
  }

  const Limits& limits_;
  Document document_;
  std::size_t textBytes_ = 0;
  std::size_t pieces_ = 0;
  ReadStatus status_ = ReadStatus::ok;
};

void appendCodePoint(std::string& out, gunichar c) {
  char buffer[6];
  // g_unichar_to_utf8 writes up to six bytes and no terminator, so its returned length decides how
  // much is appended.
  out.append(buffer, std::size_t(g_unichar_to_utf8(c, buffer)));
}

std::string makeValidUtf8(std::string_view bytes) {
  if (g_utf8_validate(bytes.data(), gssize(bytes.size()), nullptr)) return std::string(bytes);
  gchar* fixed = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

// ---- RTF -------------------------------------------------------------------

// The character set iconv knows a Windows code page by; none for UTF-8.
std::optional<std::string> charsetFor(int codepage) {
  if (codepage == 65001) return std::nullopt;
  if (codepage == 10000) return "MACINTOSH";
  return "CP" + std::to_string(codepage);
}

// Bytes of the document's code page as UTF-8. A byte the code page has no
// character for becomes U+FFFD rather than failing the document.
std::string decodeBytes(std::string_view bytes, int codepage) {
  // ASCII passes with no converter opened, so a document that names an unknown code page still
  // reads where its bytes are below 0x80.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(bytes);
  }
  const auto charset = charsetFor(codepage);
  if (!charset) return makeValidUtf8(bytes);
  gsize written = 0;
  // The whole stretch is tried first, which also decodes characters of two bytes. g_convert
  // returns null if a byte is invalid or the code page unknown, and the loop below then replaces
  // just the bytes it can't convert on their own.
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
    // Puts the converter back into its initial state, so that a byte that failed doesn't affect
    // the next one.
    if (converter != reinterpret_cast<GIConv>(-1)) g_iconv(converter, nullptr, nullptr, nullptr, nullptr);
    if (done) {
      // outLeft is what is still free of the 8 bytes: 0x93 in CP1252 becomes a character of three
      // bytes, leaves 5 and so appends 3.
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
  // apply marks a group as skipped when it meets one of these words. fldinst is listed and fldrslt
  // isn't, so a field shows its result and not its instruction.
  static constexpr std::array<std::string_view, 31> kSkipped = {
      "fonttbl",  "colortbl", "stylesheet", "info",     "pict",       "header",    "headerl",   "headerr",
      "headerf",  "footer",   "footerl",    "footerr",  "footerf",    "footnote",  "fldinst",   "object",
      "listtable", "listoverridetable", "revtbl", "rsidtbl", "filetbl", "themedata", "colorschememapping",
      "datastore", "latentstyles", "pgdsctbl", "xmlnstbl", "generator", "nonshppict", "annotation", "atnid"};
  return std::find(kSkipped.begin(), kSkipped.end(), word) != kSkipped.end();
}

// Empty for a word that names no character; apply tests for that and then ignores the word.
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
  for (const auto& named : kNamed) {
    if (named.word == word) return named.text;
  }
  return {};
}

bool isUnderline(std::string_view word) {
  static constexpr std::array<std::string_view, 10> kUnderlines = {"ul",     "uld",  "uldash", "uldashd", "uldb",
                                                                   "ulhair", "ulth", "ulw",    "ulwave",  "uldashdd"};
  return std::find(kUnderlines.begin(), kUnderlines.end(), word) != kUnderlines.end();
}

// Scans the bytes once from left to right. Plain bytes gather in pending_ and are decoded in
// stretches; a change of style, code page or paragraph must flush first, or the waiting bytes
// would be taken under the new setting. state_ belongs to the current group and stack_ holds the
// states of the groups around it.
class RtfReader {
 public:
  RtfReader(std::string_view in, const Limits& limits) : in_(in), out_(limits), limits_(limits) {}

  ReadResult read() {
    // The signature must stand at the very first byte: blanks or a byte order mark before it make
    // the input malformed.
    if (in_.substr(0, 5) != "{\\rtf") return {ReadStatus::malformed, {}};
    while (pos_ < in_.size() && out_.status() == ReadStatus::ok) {
      const char c = in_[pos_];
      if (c == '{') {
        ++pos_;
        flush();
        if (stack_.size() >= limits_.depth) return {ReadStatus::tooDeep, {}};
        stack_.push_back(state_);
        skipChars_ = 0;
      } else if (c == '}') {
        ++pos_;
        // Flushed before the state is restored, because the waiting bytes belong to the style of
        // the group that ends here.
        flush();
        // A closing brace past the outermost group ends the document.
        if (stack_.empty()) break;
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
    // Reached also when the input ends with groups still open; what was read up to there is kept.
    settleSurrogate();
    flush();
    return out_.finish();
  }

 private:
  struct State {
    RunStyle style;
    int ucSkip = 1;
    // Inner groups inherit this, so whatever is nested in a skipped group is dropped too. Nothing
    // but the brace that restores an outer state ends it.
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

  // Decodes under the code page and style in force now, which is why callers flush before they
  // change either. The result of append can be ignored: the loop in read checks the status.
  void flush() {
    if (pending_.empty()) return;
    out_.append(decodeBytes(pending_, codepage_), state_.style);
    pending_.clear();
  }

  // For text that is already UTF-8. The flush puts the waiting bytes ahead of it, which keeps the
  // order of the file.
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
    // pos_ has passed the whole word even where the view is cut at 32 letters; the words compared
    // here are all shorter than that.
    const std::string_view word = in_.substr(start, std::min<std::size_t>(pos_ - start, 32));
    std::optional<long> parameter;
    // A minus belongs to the word only when a digit follows it; otherwise it is left in place and
    // read as text.
    const bool negative = pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && isDigit(in_[pos_ + 1]);
    if (negative) ++pos_;
    if (pos_ < in_.size() && isDigit(in_[pos_])) {
      long value = 0;
      while (pos_ < in_.size() && isDigit(in_[pos_])) {
        // Held at 2^30 after each digit, so a long row of digits can't grow the value without end.
        value = std::min(value * 10 + (in_[pos_] - '0'), 1L << 30);
        ++pos_;
      }
      parameter = negative ? -value : value;
    }
    // One space after a control word is its delimiter and not text; a second space would be kept.
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    if (word == "bin") {
      // Raw bytes follow, whatever they look like.
      flush();
      const std::size_t length = std::size_t(std::max(parameter.value_or(0), 0L));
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
        // The skip lasts until the group's closing brace brings back the outer state.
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
      case '\r':
      case '\n':
        // A backslash before a line end acts as \par. Of a CR LF the backslash takes the CR and
        // read drops the LF, so one paragraph ends and not two.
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
    // A bare \b and \b1 switch the look on, \b0 switches it off.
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
      // The parameter counts half points: \fs28 is 14 points. A missing, zero or negative size
      // becomes 12 points, and \fs1 is raised from 0.5 to 1.
      const long halfPoints = parameter.value_or(24);
      setStyle([&](RunStyle& s) { s.points = std::clamp(halfPoints > 0 ? halfPoints / 2.0 : 12.0, 1.0, kMaxPoints); });
    } else if (word == "plain") {
      setStyle([](RunStyle& s) { s = {}; });
    } else if (word == "par" || word == "row" || word == "page" || word == "sect") {
      // Rows, pages and sections end a paragraph just as \par does. With cells as tabs, a row of
      // the cells A and B reads as A, tab, B, tab.
      settleSurrogate();
      flush();
      out_.paragraph();
    } else if (word == "line") {
      emit("\n");
    } else if (word == "tab" || word == "cell") {
      emit("\t");
    } else if (word == "uc") {
      state_.ucSkip = int(std::clamp(parameter.value_or(1), 0L, 16L));
    } else if (word == "u" && parameter) {
      unicode(*parameter);
    } else if (word == "ansicpg" && parameter) {
      // Bytes already waiting were written in the earlier code page. codepage_ is not part of
      // State, so the change outlasts the group it stands in.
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
      // Cleared before emit, which would otherwise settle it as a lone half and write U+FFFD as
      // well.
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

  std::string_view in_;
  std::size_t pos_ = 0;
  Builder out_;
  const Limits& limits_;
  State state_;
  std::vector<State> stack_;
  std::string pending_;  // bytes of the code page, not yet decoded
  int codepage_ = 1252;
  int skipChars_ = 0;  // the stand-ins after a \u character
  gunichar highSurrogate_ = 0;
};

// ---- DOCX ------------------------------------------------------------------

class DocumentXmlReader {
 public:
  // GMarkup calls start, end and text as it parses. elements_ is the path of open elements, by
  // which they tell a run's own content from the same names elsewhere.
  DocumentXmlReader(const Limits& limits) : out_(limits), limits_(limits) {}

  ReadResult read(std::string_view xml) {
    static const GMarkupParser parser = {
        [](GMarkupParseContext*, const gchar* name, const gchar** names, const gchar** values, gpointer data,
           GError** error) { static_cast<DocumentXmlReader*>(data)->start(name, names, values, error); },
        [](GMarkupParseContext*, const gchar* name, gpointer data, GError** error) {
          static_cast<DocumentXmlReader*>(data)->end(name, error);
        },
        [](GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError** error) {
          static_cast<DocumentXmlReader*>(data)->text({text, length}, error);
        },
        nullptr, nullptr};
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, GMarkupParseFlags(0), this, nullptr);
    GError* error = nullptr;
    const bool parsed = g_markup_parse_context_parse(context, xml.data(), gssize(xml.size()), &error) &&
                        g_markup_parse_context_end_parse(context, &error);
    g_clear_error(&error);
    g_markup_parse_context_free(context);
    // The builder's status goes first: a crossed limit stops the parser through an error, which
    // would otherwise be reported as malformed. XML that parses but has no w:body is malformed
    // too.
    if (out_.status() != ReadStatus::ok) return {out_.status(), {}};
    if (!parsed || !sawBody_) return {ReadStatus::malformed, {}};
    return out_.finish();
  }

 private:
  // An error set in a callback makes GMarkup abandon the parse; the real reason lies in the
  // builder's status.
  static void stop(GError** error) { g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "stop"); }

  // With 1 the innermost open element, with 2 the one around it, and empty when the path is too
  // short. start asks before it pushes, so there 1 means the element around the new one.
  std::string_view parent(std::size_t up = 1) const {
    return elements_.size() >= up ? std::string_view(elements_[elements_.size() - up]) : std::string_view();
  }

  // A run property of the run itself, not of the paragraph mark.
  bool inRunProperties() const { return parent() == "w:rPr" && parent(2) == "w:r"; }

  static std::optional<std::string_view> attribute(const gchar** names, const gchar** values, std::string_view name) {
    for (std::size_t i = 0; names[i]; ++i) {
      if (name == names[i]) return std::string_view(values[i]);
    }
    return std::nullopt;
  }

  static bool onOff(const gchar** names, const gchar** values) {
    const auto value = attribute(names, values, "w:val");
    // An element without w:val means on. The value "none" is how w:u says off; other kinds of
    // underline switch the flag on.
    return !value || !(*value == "0" || *value == "false" || *value == "off" || *value == "none");
  }

  void start(std::string_view name, const gchar** names, const gchar** values, GError** error) {
    if (elements_.size() >= limits_.depth) {
      out_.fail(ReadStatus::tooDeep);
      stop(error);
      return;
    }
    if (name == "w:body") sawBody_ = true;
    // The picture's or box's stand-in for older readers repeats its text.
    if (name == "mc:Fallback" && skipDepth_ == 0) skipDepth_ = elements_.size() + 1;
    const bool inRun = parent() == "w:r";
    if (skipDepth_ == 0) {
      if (name == "w:r") {
        // Each run begins with the default style, so nothing carries over from the run before it.
        style_ = {};
      } else if (inRunProperties()) {
        if (name == "w:b") {
          style_.bold = onOff(names, values);
        } else if (name == "w:i") {
          style_.italic = onOff(names, values);
        } else if (name == "w:u") {
          style_.underline = onOff(names, values);
        } else if (name == "w:sz") {
          const auto value = attribute(names, values, "w:val");
          gint64 halfPoints = 0;
          // Accepts 1 to 3276 half points, which is at most 1638 points. A value outside that or
          // not a number leaves the size as it was.
          if (value && g_ascii_string_to_signed(std::string(*value).c_str(), 10, 1, 3276, &halfPoints, nullptr)) {
            style_.points = double(halfPoints) / 2;
          }
        }
      } else if (inRun && name == "w:t") {
        inText_ = true;
      } else if (inRun && name == "w:tab") {
        // A run must be the parent: a w:tab among paragraph properties defines a tab stop and is
        // not text.
        add("\t", error);
      } else if (inRun && (name == "w:br" || name == "w:cr")) {
        add("\n", error);
      }
    }
    elements_.emplace_back(name);
  }

  void end(std::string_view name, GError** error) {
    if (!elements_.empty()) elements_.pop_back();
    // If the fallback opened below five elements, skipDepth_ is 6. Closing a child leaves 6 open
    // and keeps the skip; closing the fallback itself leaves 5 and ends it.
    if (skipDepth_ > elements_.size()) skipDepth_ = 0;
    if (name == "w:t") inText_ = false;
    if (name == "w:p" && skipDepth_ == 0 && !out_.paragraph()) stop(error);
  }

  void text(std::string_view text, GError** error) {
    // GMarkup also reports the white space between elements, which these checks keep out of the
    // document.
    if (inText_ && skipDepth_ == 0 && parent() == "w:t") add(text, error);
  }

  void add(std::string_view text, GError** error) {
    if (!out_.append(text, style_)) stop(error);
  }

  Builder out_;
  const Limits& limits_;
  std::vector<std::string> elements_;
  std::size_t skipDepth_ = 0;  // 1 + the depth of a skipped element; 0: none
  RunStyle style_;
  bool inText_ = false;
  bool sawBody_ = false;
};

// Lets the unique_ptr in readDocx free the reader on each of its early returns.
struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

// Worded as the rest of a sentence whose subject the caller supplies.
std::string_view describe(ReadStatus status) {
  switch (status) {
    case ReadStatus::ok:
      return "read";
    case ReadStatus::unreadable:
      return "could not be read";
    case ReadStatus::malformed:
      return "is not of its format";
    case ReadStatus::tooLarge:
      return "is too large";
    case ReadStatus::tooDeep:
      return "is nested too deeply";
  }
  return "?";
}

ReadResult readRtf(std::string_view bytes, const Limits& limits) {
  if (bytes.size() > limits.fileBytes) return {ReadStatus::tooLarge, {}};
  return RtfReader(bytes, limits).read();
}

ReadResult readDocumentXml(std::string_view xml, const Limits& limits) {
  if (xml.size() > limits.entryBytes) return {ReadStatus::tooLarge, {}};
  return DocumentXmlReader(limits).read(xml);
}

// Walks the zip to word/document.xml, unpacks that entry into memory and hands it to
// readDocumentXml. With a zipRatio of 100, a file of 2,000 bytes could unpack to 200,000 bytes, or
// to entryBytes if that is less.
ReadResult readDocx(std::string_view bytes, const Limits& limits) {
  if (bytes.size() > limits.fileBytes) return {ReadStatus::tooLarge, {}};
  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return {ReadStatus::malformed, {}};
  }
  // However well it packs, the body may not inflate past this.
  const std::size_t allowed = std::min(limits.entryBytes, limits.zipRatio * std::max<std::size_t>(bytes.size(), 1));
  archive_entry* entry = nullptr;
  for (std::size_t entries = 0;; ++entries) {
    // Bounds the walk past other entries, which the limit on unpacked bytes doesn't cover.
    if (entries >= limits.zipEntries) return {ReadStatus::tooLarge, {}};
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) return {ReadStatus::malformed, {}};
    // libarchive's results fall as they get worse, so a warning still lets the entry through while
    // a failure ends the read.
    if (next < ARCHIVE_WARN) return {ReadStatus::malformed, {}};
    const char* name = archive_entry_pathname(entry);
    if (!name || std::strcmp(name, "word/document.xml") != 0) continue;
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > la_int64_t(allowed)) {
      return {ReadStatus::tooLarge, {}};
    }
    // The stated size is the sender's word: the bound holds while inflating.
    std::string xml;
    std::array<char, 64 * 1024> chunk;
    for (;;) {
      const la_ssize_t got = archive_read_data(reader.get(), chunk.data(), chunk.size());
      if (got == 0) break;
      if (got < 0) return {ReadStatus::malformed, {}};
      if (xml.size() + std::size_t(got) > allowed) return {ReadStatus::tooLarge, {}};
      xml.append(chunk.data(), std::size_t(got));
    }
    return readDocumentXml(xml, limits);
  }
}

ReadResult readPlainText(std::string_view bytes, const Limits& limits) {
  if (bytes.size() > limits.fileBytes) return {ReadStatus::tooLarge, {}};
  Builder out(limits);
  // Owns the bytes that rest and line point into, so it has to live as long as the loop.
  const std::string text = makeValidUtf8(bytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!out.append(line, {})) break;
    // A last line without a newline stays in the open paragraph. After a final newline the open
    // paragraph is empty and finish drops it, so both forms give the same paragraphs.
    if (end == std::string_view::npos) break;
    if (!out.paragraph()) break;
    rest.remove_prefix(end + 1);
  }
  return out.finish();
}

// Expects lower case without the dot; readRichTextFile lowers the extension before it asks.
bool readsExtension(std::string_view extension) {
  return extension == "rtf" || extension == "docx" || extension == "txt";
}

ReadResult readRichTextFile(const std::string& path, const Limits& limits) {
  std::string extension;
  // A slash after the last dot means the dot belongs to a directory: notes.d/letter has no
  // extension and is refused below.
  if (const auto dot = path.rfind('.'); dot != std::string::npos && path.find('/', dot) == std::string::npos) {
    extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(g_ascii_tolower(char(c))); });
  }
  if (!readsExtension(extension)) return {ReadStatus::malformed, {}};
  // Not a pipe or device that would never end: only a regular file, read
  // through the descriptor that was checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // O_NONBLOCK keeps the open of a pipe without a writer from waiting; the check of the file's
  // kind then turns the pipe away.
  if (fd < 0) return {ReadStatus::unreadable, {}};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return {ReadStatus::unreadable, {}};
  }
  if (std::size_t(info.st_size) > limits.fileBytes) {
    ::close(fd);
    return {ReadStatus::tooLarge, {}};
  }
  std::string bytes;
  std::array<char, 64 * 1024> chunk;
  for (;;) {
    // A read may bring less than a full chunk, so got says how many bytes to take, and 0 marks the
    // end.
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got == 0) break;
    if (got < 0) {
      ::close(fd);
      return {ReadStatus::unreadable, {}};
    }
    // A file that grows while it is read stays within the bound all the same.
    if (bytes.size() + std::size_t(got) > limits.fileBytes) {
      ::close(fd);
      return {ReadStatus::tooLarge, {}};
    }
    bytes.append(chunk.data(), std::size_t(got));
  }
  ::close(fd);
  if (extension == "rtf") return readRtf(bytes, limits);
  if (extension == "docx") return readDocx(bytes, limits);
  // readsExtension let three extensions through, so what is left here is txt.
  return readPlainText(bytes, limits);
}

}  // namespace orvik::richtext
