// RTF read from its control words into the viewer's document: the font,
// colour, style and list tables first, then paragraphs with their looks,
// tables, pictures, notes, the default header and footer, and links.
#include <glib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "viewers/rich_text/read/complex_script.h"
#include "viewers/rich_text/read/office_math.h"
#include "viewers/rich_text/read/list_counters.h"
#include "viewers/rich_text/read/list_labels.h"
#include "viewers/rich_text/read/list_numbers.h"
#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/read/paragraph_writing.h"
#include "viewers/rich_text/read/text_boxes.h"
#include "viewers/rich_text/read/bookmark_links.h"
#include "viewers/rich_text/read/read_budget.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/page_headers.h"
#include "viewers/rich_text/read/rtf/rtf_complex_look.h"
#include "viewers/rich_text/read/rtf/rtf_picture_reader.h"
#include "viewers/rich_text/read/rtf/rtf_sections.h"
#include "viewers/rich_text/read/rtf/rtf_table_reader.h"

namespace orvik::richtext {
namespace {

using namespace rtf;  // NOLINT: the RTF reader's tables and pictures

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// Text is decoded in pieces of this many bytes at most, so that the text
// bound is met before a long stretch is held whole.
constexpr std::size_t kDecodeChunk = 64 * 1024;
// Beyond this a point size is no size a page could show.
constexpr double kMaxPoints = 1638;
// What the tables a file declares may hold: enough for any real document,
// small enough that a hostile one costs little.
constexpr std::size_t kMaxFonts = 4096;
constexpr std::size_t kMaxColors = 4096;
constexpr std::size_t kMaxStyles = 1024;
constexpr std::size_t kMaxStyleWords = 96;
constexpr std::size_t kMaxStyleReplays = std::size_t(4) << 20;
constexpr std::size_t kMaxLists = 1024;
constexpr std::size_t kMaxNameBytes = 256;
constexpr std::size_t kMaxLabelBytes = 64;
// A drawing property's name: the longest any writer uses is far shorter.
constexpr std::size_t kMaxShapeNameBytes = 64;
constexpr std::size_t kMaxGeometryTextBytes = 4096;
// No tab stop lies further out than a few pages' widths.
constexpr double kMaxTabPoints = 2000;
// A drawing's extent, in twips: no page is wider than a few metres.
constexpr long kMaxShapeTwips = 20L * 72 * 200;
constexpr std::size_t kMaxInstructionBytes = 4096;
constexpr std::size_t kMaxCellDefinitions = 1000;
// A formula's property ("{\mchr \u8721?}"): a character or a word.
constexpr std::size_t kMaxMathValueBytes = 64;

void appendCodePoint(std::string& out, gunichar c) {
  char buffer[6];
  out.append(buffer, std::size_t(g_unichar_to_utf8(c, buffer)));
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The Windows code page of a font's character set; 0: the document's own.
int codepageForCharset(long charset) {
  switch (charset) {
    case 77: return 10000;
    case 128: return 932;
    case 129: return 949;
    case 130: return 1361;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 0;
  }
}

// Symbol fonts draw their own pictures at code points of the Latin
// alphabet; the list bullets and a few signs are what documents use them for.
gunichar symbolCharacter(bool wingdings, unsigned char byte) {
  if (wingdings) {
    switch (byte) {
      case 0x6C: return 0x25CF;  // ●
      case 0x6E: return 0x25A0;  // ■
      case 0x71: return 0x2751;  // ❑
      case 0x76: return 0x2756;  // ❖
      case 0xA7: return 0x25AA;  // ▪
      case 0xA8: return 0x25FB;  // ◻
      case 0xD8: return 0x27A2;  // ➢
      case 0xFC: return 0x2713;  // ✓
      default: return 0x2022;
    }
  }
  static constexpr std::string_view kGreekUpper = "ΑΒΧΔΕΦΓΗΙϑΚΛΜΝΟΠΘΡΣΤΥςΩΞΨΖ";
  static constexpr std::string_view kGreekLower = "αβχδεφγηιϕκλμνοπθρστυϖωξψζ";
  if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) {
    const std::string_view table = byte <= 'Z' ? kGreekUpper : kGreekLower;
    const char* p = table.data();
    for (int i = byte <= 'Z' ? byte - 'A' : byte - 'a'; i > 0; --i) p = g_utf8_next_char(p);
    return g_utf8_get_char(p);
  }
  switch (byte) {
    case 0xB7: return 0x2022;  // •
    case 0xA8: return 0x2663;
    case 0xA9: return 0x2666;
    case 0xAA: return 0x2665;
    case 0xAB: return 0x2660;
    case 0xAE: return 0x2192;
    case 0xB0: return 0x00B0;
    case 0xB1: return 0x00B1;
    case 0xB4: return 0x00D7;
    case 0xB8: return 0x00F7;
    case 0xD3: return 0x00A9;
    case 0xD2: return 0x00AE;
    case 0xE0: return 0x25CA;
    default: return byte < 0x80 ? gunichar(byte) : 0x2022;
  }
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
  for (const auto& named : kNamed) {
    if (named.word == word) return named.text;
  }
  return {};
}

bool isUnderline(std::string_view word) {
  static constexpr std::array<std::string_view, 18> kUnderlines = {
      "ul",     "uld",    "uldash",   "uldashd", "uldashdd", "uldb",    "ulhair",    "ulth",    "ulw",
      "ulwave", "ulthd", "ulthdash", "ulldash", "ululdbwave", "ulhwave", "ulthldash", "ulthdashd", "ulthdashdd"};
  return std::find(kUnderlines.begin(), kUnderlines.end(), word) != kUnderlines.end();
}

// Groups whose text is not the document's and that nothing here reads.
bool isSkippedDestination(std::string_view word) {
  static const std::unordered_set<std::string_view> kSkipped = {
      "info",     "revtbl",    "rsidtbl",    "filetbl", "themedata", "colorschememapping",
      "datastore", "latentstyles", "pgdsctbl", "xmlnstbl", "generator", "nonshppict", "annotation",
      "atnid",    "ftnsep",   "ftnsepc",   "ftncn",      "aftnsep", "aftnsepc",  "aftncn",
      "shprslt",  "pn",       "template",  "mmathPr",   "nonesttables", "mmathPict"};
  return kSkipped.count(word) > 0;
}

// Groups whose words say where their text goes, read here.
bool isReadDestination(std::string_view word) {
  static const std::unordered_set<std::string_view> kDestinations = {
      "fonttbl", "colortbl", "stylesheet", "listtable", "listoverridetable", "listoverride", "list", "leveltext",
      "levelnumbers", "listname", "nesttableprops", "shppict", "pict", "shp", "shpinst", "shptxt", "sn", "sv",
      "do", "dptxbxtext", "bkmkstart", "object", "mmath", "mmathPara", "moMath", "moMathPara", "formfield",
      "footnote", "header", "headerr", "headerf", "headerl", "footer", "footerr", "footerl", "footerf", "field", "fldinst",
      "fldrslt", "listtext", "pntext"};
  return kDestinations.count(word) > 0;
}

std::string trimmedLabel(std::string label) {
  while (!label.empty() && (label.back() == '\t' || label.back() == ' ')) label.pop_back();
  std::size_t start = 0;
  while (start < label.size() && (label[start] == '\t' || label[start] == ' ')) ++start;
  return label.substr(start);
}

// Decoders of code pages into UTF-8, each opened once for the whole read
// however often the text changes code page. A code page of one byte a
// character is read through a table of its upper half, made once; others
// (Asian code pages) through iconv, which pairs lead and trail bytes. UTF-8
// (65001) is checked rather than converted: only valid UTF-8 comes out.
class Converters {
 public:
  Converters() = default;
  Converters(const Converters&) = delete;
  Converters& operator=(const Converters&) = delete;
  ~Converters() {
    for (auto& [charset, codec] : byCharset_) {
      if (codec->converter != kNone) g_iconv_close(codec->converter);
    }
  }

  // Decodes `bytes` of `codepage` and leaves in it what is the start of a
  // character cut at its end, unless `final`. A byte the code page has no
  // character for becomes U+FFFD rather than failing the document.
  std::string decode(std::string& bytes, int codepage, bool final) {
    if (isAscii(bytes)) return std::exchange(bytes, {});
    if (codepage == 65001) return decodeUtf8(bytes, final);
    Codec& codec = get(codepage);
    if (codec.converter == kNone) return makeValidUtf8(std::exchange(bytes, {}));
    std::string out;
    if (codec.singleByte) {
      out.reserve(bytes.size() * 2);
      for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
          out.push_back(c);
        } else {
          out.append(codec.upper[byte - 0x80]);
        }
      }
      bytes.clear();
      return out;
    }
    out.reserve(bytes.size() * 2);
    char buffer[16384];
    gchar* in = bytes.data();
    gsize inLeft = bytes.size();
    while (inLeft > 0) {
      gchar* outPointer = buffer;
      gsize outLeft = sizeof buffer;
      const gsize result = g_iconv(codec.converter, &in, &inLeft, &outPointer, &outLeft);
      const int error = errno;
      out.append(buffer, sizeof buffer - outLeft);
      if (result != gsize(-1)) break;
      if (error == E2BIG) continue;
      if (error == EINVAL && !final) break;
      out.append(kReplacement);
      ++in;
      --inLeft;
      g_iconv(codec.converter, nullptr, nullptr, nullptr, nullptr);
    }
    if (final) flushState(codec.converter, out);
    bytes.erase(0, bytes.size() - inLeft);
    // What iconv passes is still checked: the model holds valid UTF-8 only.
    return makeValidUtf8(out);
  }

  // Decoders opened so far (each one once).
  std::size_t opens() const { return opens_; }

 private:
  static inline const GIConv kNone = reinterpret_cast<GIConv>(-1);

  struct Codec {
    GIConv converter = kNone;
    bool singleByte = false;
    std::array<std::string, 128> upper;  // bytes 0x80 to 0xFF as UTF-8
  };

  // UTF-8 as it is where valid, U+FFFD for each bad byte (sequences past
  // U+10FFFF, surrogates, overlong forms); a character cut at the end waits
  // for the rest unless `final`.
  static std::string decodeUtf8(std::string& bytes, bool final) {
    std::size_t keep = bytes.size();
    if (!final) {
      for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (length > back) keep = bytes.size() - back;
        break;
      }
    }
    std::string out = makeValidUtf8(std::string_view(bytes).substr(0, keep));
    bytes.erase(0, keep);
    return out;
  }

  // Code pages with combining marks hold the last character back until they
  // know nothing combines with it.
  static void flushState(GIConv converter, std::string& out) {
    char buffer[64];
    gchar* outPointer = buffer;
    gsize outLeft = sizeof buffer;
    if (g_iconv(converter, nullptr, nullptr, &outPointer, &outLeft) != gsize(-1)) {
      out.append(buffer, sizeof buffer - outLeft);
    }
  }

  Codec& get(int codepage) {
    if (auto it = byCodepage_.find(codepage); it != byCodepage_.end()) return *it->second;
    Codec* codec = open(codepage == 10000 ? "MACINTOSH" : "CP" + std::to_string(codepage));
    // A code page iconv does not know is read as Windows' Western one.
    if (codec->converter == kNone && codepage != 1252) codec = open("CP1252");
    byCodepage_[codepage] = codec;
    return *codec;
  }

  // The decoder of a charset, opened the first time it is asked for. Every
  // name is "CP" and a number or "MACINTOSH", so the charsets iconv knows
  // bound how many stay open; one a code page that iconv does not know costs
  // a failed open once, in a file that named it.
  Codec* open(const std::string& charset) {
    if (auto it = byCharset_.find(charset); it != byCharset_.end()) return it->second.get();
    ++opens_;
    auto codec = std::make_unique<Codec>();
    codec->converter = g_iconv_open("UTF-8", charset.c_str());
    if (codec->converter != kNone) {
      codec->singleByte = true;
      for (int byte = 0x80; byte <= 0xFF && codec->singleByte; ++byte) {
        char in[1] = {char(byte)};
        char converted[16];
        gchar* inPointer = in;
        gsize inLeft = 1;
        gchar* outPointer = converted;
        gsize outLeft = sizeof converted;
        const gsize result = g_iconv(codec->converter, &inPointer, &inLeft, &outPointer, &outLeft);
        const int error = errno;
        std::string character(converted, sizeof converted - outLeft);
        if (result == gsize(-1) && error == EINVAL) {
          codec->singleByte = false;  // a lead byte: characters of more than one byte
        } else if (result == gsize(-1)) {
          character = kReplacement;
        } else {
          flushState(codec->converter, character);
        }
        g_iconv(codec->converter, nullptr, nullptr, nullptr, nullptr);
        codec->upper[std::size_t(byte - 0x80)] = character.empty() ? std::string(kReplacement) : character;
      }
    }
    return (byCharset_[charset] = std::move(codec)).get();
  }

  std::map<std::string, std::unique_ptr<Codec>> byCharset_;
  std::map<int, Codec*> byCodepage_;
  std::size_t opens_ = 0;
};

// Where the text of a group goes.
enum class Destination {
  flow,          // the body, a header, a footer or a note
  skip,          // nothing read here shows
  fontTable,
  colorTable,
  styleSheet,
  listText,      // a list item's label as the file wrote it
  fieldInstruction,
  picture,
  shape,         // a drawing's properties: only its pictures and text boxes count
  shapeName,     // the name of one of a drawing's properties (\sn)
  shapeValue,    // the value of one of them (\sv), unless a picture
  bookmark,      // the name of a place inside the document (\bkmkstart)
  listTable,
  levelText,
  listOverride,
  math,          // a formula, read as its linear text (office_math.h)
  mathValue,     // one property of a formula's object: its text is the value
};

// What ends with the group that started it.
enum class Owner {
  none, note, header, footer, field, picture, listText, fontEntry, styleEntry, shape, list, override,
  shapeValue, textBox, bookmark
};

// The parts of a document a group's text flows into: its blocks, the
// paragraph being written, and the tables open around it, outermost first.
struct Flow {
  std::vector<Block> blocks;
  Paragraph paragraph;
  std::vector<TableBuilder> tables;
  std::string label;  // from the last \listtext, for the paragraph being written
  bool hasLabel = false;
  std::string noteNumber;  // a note's: the number its text starts with
  // Text boxes anchored in the paragraph being written, set apart after it.
  std::vector<Block> boxes;
  // A display of formulas the paragraph being written holds with nothing
  // before it, and how far the paragraph had come when the display ended:
  // the paragraph is aligned as the display says if nothing came after it.
  struct Display {
    Alignment alignment = Alignment::center;
    std::pair<std::size_t, std::size_t> reach;
  };
  std::optional<Display> display;
};

struct Font {
  std::string name;
  int codepage = 0;  // 0: the document's
  bool symbol = false;
  bool wingdings = false;  // a symbol font whose pictures are not Symbol's
};

struct StyleWord {
  std::string word;
  std::optional<long> parameter;
};

struct Style {
  std::vector<StyleWord> words;
  long basedOn = -1;
  std::string name;
  int outlineLevel = -1;
  bool heading = false;      // named "heading 1" … "heading 9"
  bool headingLook = false;  // a heading that names no look of its own
};

// A style with the styles it is based on, as a paragraph or run takes it.
struct ResolvedStyle {
  std::vector<StyleWord> words;  // the chain's but its tab stops', the last of each property's
  // The tab stops the chain's tab words set, in order, and what they leave
  // for a stop still to come: however many words a chain gives, no more
  // stops than a paragraph holds.
  std::vector<TabStop> tabs;
  bool tabWords = false;
  TabAlignment tabAlignment = TabAlignment::left;
  TabLeader tabLeader = TabLeader::none;
  bool heading = false;  // it or a style it is based on is a heading
};

struct ListLevel {
  NumberFormat format = NumberFormat::decimal;
  long start = 1;
  bool noRestart = false;  // \levelnorestart: never starts again under a level above
  LabelGap gap = LabelGap::tab;  // \levelfollow: what stands between label and text
  // The level's text: values below 9 stand for that level's number, the
  // others are characters (bytes of the level's font below 256).
  std::vector<std::uint32_t> text;
  int font = -1;
  bool atEnd = false;  // \leveljc2: its labels end at the number position
};

struct ListDefinition {
  std::vector<ListLevel> levels;
};

// A list override (\ls): the list it draws on, and the levels it starts
// again, with their starts.
struct ListOverride {
  long list = 0;
  std::map<int, long> starts;
};

class RtfReader {
 public:
  RtfReader(std::string_view in, const Limits& limits) : in_(in), limits_(limits), budget_(limits) {
    flows_.push_back(std::make_unique<Flow>());
    state_.flow = flows_.front().get();
  }

  ReadResult read() {
    if (in_.substr(0, 5) != "{\\rtf") return {ReadStatus::malformed, {}};
    while (pos_ < in_.size() && budget_.ok()) {
      const char c = in_[pos_];
      if (c == '{') {
        // A group starts with its parent's looks: the text waiting is still
        // of those looks.
        ++pos_;
        if (stack_.size() >= limits_.depth) return {ReadStatus::tooDeep, {}};
        stack_.push_back(state_);
        state_.owner = Owner::none;
        state_.starred = false;
        state_.math = {};
        skipChars_ = 0;
        openedGroup();
      } else if (c == '}') {
        ++pos_;
        settleSurrogate();
        // A closing brace past the outermost group ends the document.
        if (stack_.empty() || !sameText(state_, stack_.back())) flush();
        if (stack_.empty()) break;
        if (stack_.size() == 1) {
          flush();
          body_ = finishFlow(*flows_.front(), state_.paragraph);
        }
        State ended = std::move(state_);
        state_ = std::move(stack_.back());
        stack_.pop_back();
        skipChars_ = 0;
        closedGroup(ended);
        if (stack_.empty()) break;
      } else if (c == '\\') {
        controlWord();
      } else if (c == '\r' || c == '\n') {
        ++pos_;
      } else if (skipChars_ == 0 && !state_.starred && !highSurrogate_ &&
                 (state_.destination == Destination::flow || state_.destination == Destination::math)) {
        // Plain text, as much as there is before the next brace, control word or line end.
        std::size_t end = pos_;
        while (end < in_.size() && end - pos_ < kDecodeChunk && in_[end] != '{' && in_[end] != '}' &&
               in_[end] != '\\' && in_[end] != '\r' && in_[end] != '\n') {
          ++end;
        }
        if (state_.destination == Destination::math || (!hides() && state_.flow)) {
          pending_.append(in_.substr(pos_, end - pos_));
        }
        pos_ = end;
        if (pending_.size() >= kDecodeChunk) flush(false);
      } else {
        ++pos_;
        literal(c);
      }
    }
    // An unfinished file: its open groups end here.
    settleSurrogate();
    flush();
    if (!stack_.empty()) body_ = finishFlow(*flows_.front(), state_.paragraph);
    while (!stack_.empty() && budget_.ok()) {
      State ended = std::move(state_);
      state_ = std::move(stack_.back());
      stack_.pop_back();
      closedGroup(ended);
    }
    if (!budget_.ok()) return {budget_.status(), {}};
    Document document;
    document.body = std::move(body_);
    // The first page's, the even pages' and the others', as the page shows
    // them (page_headers.h): the title page switch of the first section.
    for (PageStories* stories : {&headers_, &footers_}) {
      stories->titlePage = titlePage_;
      stories->evenAndOdd = facingPages_;
    }
    document.header = shownOnPage(std::move(headers_));
    document.footer = shownOnPage(std::move(footers_));
    document.notes = std::move(footnotes_);
    document.endnotes = std::move(endnotes_);
    document.hasChanges = hasChanges_;
    // The last section ends with the document; the page shows its column.
    sections_.close(document.body);
    document.textWidth = sections_.textWidth();
    if (!budget_.ok()) return {budget_.status(), {}};
    budget_.work().decoderOpens = converters_.opens();
    unlinkMissingBookmarks(document);
    return {ReadStatus::ok, std::move(document), budget_.work()};
  }

 private:
  struct ParagraphState {
    ParagraphStyle style;
    double left = 0, right = 0;  // as \li and \ri give them: the page's left and right
    std::optional<double> start, end;  // as \lin and \rin give them: the text's start and end
    bool aligned = false;  // alignment given rather than the default
    long lineSpacing = 0;
    bool lineMultiple = false;
    bool inTable = false;
    long tableLevel = 0;
    long list = 0;
    long listLevel = 0;
    // The look of the tab stop whose \tx has not come yet.
    TabAlignment tabAlignment = TabAlignment::left;
    TabLeader tabLeader = TabLeader::none;
    // Which of the paragraph's borders the \brdr words describe: \brdrt,
    // \brdrb, \brdrl, \brdrr, \brdrbtw, or all four (\box); -1: none.
    int borderSide = -1;
    // Its style is a heading: only then is its outline level a heading's.
    // Word processors give the clauses of a legal numbering outline levels
    // and show them as body text.
    bool heading = false;
    bool pageBreakBefore = false;  // \pagebb: it starts a page
  };

  struct State {
    RunStyle style;
    int font = -1;  // -1: the document's default font
    ComplexLook complex;  // of its complex-script text
    bool hidden = false;
    ParagraphState paragraph;
    int ucSkip = 1;
    bool deleted = false;  // a tracked change deleted the text: it is not shown
    Destination destination = Destination::flow;
    Destination beforeStar = Destination::flow;
    bool starred = false;
    Owner owner = Owner::none;
    Flow* flow = nullptr;
    int field = -1;                 // the field this group is part of
    bool formField = false;         // inside a field's \formfield: its words are the form's
    bool nestedProperties = false;  // inside \nesttableprops
    int noteIndex = -1;             // of the note this group writes
    bool endnote = false;
    int headerRank = 0;             // how default the header or footer this group writes is
    // What this group started in a formula, ended when it closes: a group
    // opens at most one element, its first math word, and the words after
    // that are properties of the element with their parameters.
    struct MathGroup {
      bool element = false;  // an element of the formula ("\mf" for "m:f")
      bool value = false;    // one property, its text the value ("{\mtype lin}")
      bool formula = false;  // the formula itself ("\moMath")
      bool display = false;  // a display of formulas ("\moMathPara")
      bool wrapper = false;  // "\mmath", a display or properties around the formulas: nothing to end
      bool any() const { return element || value || formula || display || wrapper; }
    } math;
    bool mathProperties = false;  // within an object's properties ("\mfPr")
    // The group of the "\mmath" or display around: a formula that its text
    // or an object starts without "\moMath" ends with that group.
    int mathHome = -1;
  };

  struct Field {
    std::string instruction;
    // Read from the instruction at the field's first result, then shared by
    // every run of the result, however many results the field claims.
    std::optional<LinkTarget> link;
    // A form field's kind (\fftype, 1 a check box), its value (\ffres, 25
    // none) and its default (\ffdefres); and whether a box is shown yet.
    long formType = -1, formValue = 25, formDefault = 0;
    bool boxShown = false;
  };

  struct PictureData {
    std::string bytes;
    int high = -1;  // the first hex digit of a byte not yet complete
    enum class Kind { unknown, png, jpeg, emf, wmf } kind = Kind::unknown;
    double goalWidth = 0, goalHeight = 0;
    double scaleX = 100, scaleY = 100;
    CropTwips crop;
    // The drawing property it is the value of ("pib", "fillBlip"), when it
    // lies inside a drawing.
    bool inShape = false;
    std::string property;
  };

  // A drawing being read: writers give its picture as its picture property
  // and again as its fill, each with the same bytes, so only one of those it
  // holds is shown, at the drawing's own size when it gives one.
  struct ShapeData {
    std::optional<Inline> picture;
    int rank = 99;  // of `picture`: 0 the picture property, 1 the fill, 2 any other
    long left = 0, top = 0, right = 0, bottom = 0;  // twips
    std::uint64_t bytes = 0, pixels = 0;            // of `picture`, charged once shown
    // Its text box, and what paints it: a shape is filled white and lined
    // thinly in black unless its properties say otherwise; an older
    // drawing object (\do) has neither unless its words give them.
    std::vector<Block> text;
    bool hasText = false;
    bool filled = true, lined = true;
    std::optional<Color> fillColor = Color{255, 255, 255}, lineColor = Color{0, 0, 0};
    double linePoints = 0.75;
    long fillPattern = 1;  // a drawing object's: 0 none, 1 solid, more a pattern not drawn here
    std::string geometryText;  // text drawn as the shape's outline (\sn gtextUNICODE)
  };

  // ---- groups --------------------------------------------------------------

  // Whether text goes the same way, in the same look, in both states.
  static bool sameText(const State& a, const State& b) {
    return a.destination == b.destination && a.flow == b.flow && a.font == b.font && a.complex == b.complex &&
           a.hidden == b.hidden &&
           a.deleted == b.deleted &&
           a.field == b.field && a.style == b.style;
  }

  void openedGroup() {
    // Each group right inside a table of fonts or styles is one entry; the
    // groups inside an entry are parts of it.
    const Owner parent = stack_.back().owner;
    if (parent == Owner::fontEntry || parent == Owner::styleEntry) return;
    if (state_.destination == Destination::fontTable) {
      font_ = {};
      fontId_ = -1;
      state_.owner = Owner::fontEntry;
    } else if (state_.destination == Destination::styleSheet) {
      // An entry without \s is the normal style, 0.
      style_ = {};
      styleId_ = 0;
      styleIsParagraph_ = true;
      state_.owner = Owner::styleEntry;
    }
  }

  void closedGroup(State& ended) {
    if (ended.math.any()) closedMathGroup(ended);
    switch (ended.owner) {
      case Owner::note: endNote(ended); break;
      case Owner::header:
      case Owner::footer: endHeaderOrFooter(ended); break;
      case Owner::field:
        // A check box without a result stands where its field ends.
        if (!fields_.empty() && ended.field == int(fields_.size() - 1)) checkBox(fields_.back());
        if (!fields_.empty()) fields_.pop_back();
        break;
      case Owner::picture: endPicture(ended); break;
      case Owner::listText:
        if (ended.flow) {
          ended.flow->label = cleanText(makeValidUtf8(trimmedLabel(std::move(label_))));
          ended.flow->hasLabel = true;
        }
        label_.clear();
        break;
      // An entry skipped as a whole (a table style, say) is none.
      case Owner::fontEntry:
        if (ended.destination == Destination::skip) fontId_ = -1;
        storeFont();
        break;
      case Owner::styleEntry:
        if (ended.destination == Destination::skip) styleId_ = -1;
        storeStyle();
        break;
      case Owner::shape:
        endShape(ended);
        break;
      case Owner::shapeValue:
        shapeProperty(shapeName_, shapeValue_);
        shapeValue_.clear();
        break;
      case Owner::textBox: endTextBox(ended); break;
      case Owner::bookmark:
        if (std::string name = bookmarkName(bookmark_); !name.empty() && ended.flow && budget_.piece() &&
                                                       budget_.text(name.size())) {
          ended.flow->paragraph.bookmarks.push_back(std::move(name));
        }
        bookmark_.clear();
        break;
      case Owner::list:
        if (listId_ != 0 && lists_.size() < kMaxLists) {
          lists_[listId_] = std::move(list_);
          labelPieces_.clear();
        }
        list_ = {};
        listId_ = 0;
        break;
      case Owner::override:
        if (overrideId_ > 0 && overrides_.size() < kMaxLists) overrides_[overrideId_] = std::move(override_);
        overrideId_ = 0;
        override_ = {};
        overrideLevel_ = -1;
        break;
      case Owner::none: break;
    }
  }

  // Starts a destination owned by this group. Only the flow may start one
  // that writes into it; elsewhere the group is skipped.
  bool startDestination(Destination destination, Owner owner) {
    flush();
    if (state_.owner != Owner::none && state_.owner != Owner::fontEntry && state_.owner != Owner::styleEntry) {
      state_.destination = Destination::skip;
      return false;
    }
    state_.destination = destination;
    state_.owner = owner;
    return true;
  }

  bool inFlow() const { return state_.destination == Destination::flow && state_.flow; }
  // Text not shown: hidden, or deleted by a tracked change.
  bool hides() const { return state_.hidden || state_.deleted; }

  // ---- text ----------------------------------------------------------------

  void literal(char c) {
    if (skipChars_ > 0) {
      --skipChars_;
      return;
    }
    if (state_.starred) {
      // "\*" before text rather than a control word: an unknown destination.
      state_.starred = false;
      state_.destination = Destination::skip;
    }
    switch (state_.destination) {
      case Destination::skip:
      case Destination::shape:
      case Destination::listTable:
      case Destination::listOverride:
        return;
      case Destination::colorTable:
        if (c == ';') {
          if (colors_.size() < kMaxColors) colors_.push_back(colorSet_ ? std::optional<Color>(color_) : std::nullopt);
          color_ = {};
          colorSet_ = false;
        }
        return;
      case Destination::picture:
        pictureByte(c);
        return;
      case Destination::shapeName:
        if (shapeName_.size() < kMaxShapeNameBytes) shapeName_.push_back(c);
        return;
      case Destination::shapeValue:
        // Geometry text is text, in the font's code page; other values are words.
        if (shapeName_ == "gtextUNICODE") break;
        if (shapeValue_.size() < kMaxShapeNameBytes) shapeValue_.push_back(c);
        return;
      case Destination::levelText:
        if (!list_.levels.empty() && list_.levels.back().text.size() < kMaxLabelBytes) {
          list_.levels.back().text.push_back(static_cast<unsigned char>(c));
        }
        return;
      case Destination::fontTable:
        if (c == ';') {
          flush();
          storeFont();
          return;
        }
        break;
      case Destination::styleSheet:
        if (c == ';') {
          flush();
          storeStyle();
          return;
        }
        break;
      case Destination::flow:
        if (hides() || !state_.flow) return;
        break;
      case Destination::listText:
      case Destination::fieldInstruction:
      case Destination::bookmark:
      case Destination::math:
      case Destination::mathValue:
        break;
    }
    settleSurrogate();
    pending_.push_back(c);
    if (pending_.size() >= kDecodeChunk) flush(false);
  }

  // Half of a pair whose other half never came.
  void settleSurrogate() {
    if (!highSurrogate_) return;
    highSurrogate_ = 0;
    emit(kReplacement);
  }

  const Font* fontOf(int id) const {
    // A font the table lacks is the default one.
    auto it = fonts_.find(id >= 0 ? id : defaultFont_);
    if (it == fonts_.end()) it = fonts_.find(defaultFont_);
    return it == fonts_.end() ? nullptr : &it->second;
  }

  // Decodes the bytes waiting in the group's font and sends them on. Unless
  // `final`, a character cut at the end waits for the rest of its bytes.
  void flush(bool final = true) {
    if (pending_.empty()) return;
    if (sinkFull()) {
      pending_.clear();
      return;
    }
    // A right-to-left run's bytes are in its complex-script font's code page.
    const bool complexFont = state_.complex.rightToLeft && state_.complex.font >= 0;
    const Font* font = fontOf(complexFont ? state_.complex.font : state_.font);
    std::string text;
    if (font && font->symbol) {
      for (char c : pending_) appendCodePoint(text, symbolCharacter(font->wingdings, static_cast<unsigned char>(c)));
      pending_.clear();
    } else {
      text = converters_.decode(pending_, font && font->codepage ? font->codepage : codepage_, final);
    }
    sink(text);
  }

  bool sinkFull() const {
    switch (state_.destination) {
      case Destination::listText: return label_.size() >= kMaxLabelBytes;
      case Destination::fieldInstruction:
        return state_.field < 0 || fields_[std::size_t(state_.field)].instruction.size() >= kMaxInstructionBytes;
      case Destination::fontTable: return font_.name.size() >= kMaxNameBytes;
      case Destination::styleSheet: return style_.name.size() >= kMaxNameBytes;
      case Destination::bookmark: return bookmark_.size() >= kMaxBookmarkBytes;
      case Destination::mathValue: return mathValue_.size() >= kMaxMathValueBytes;
      default: return false;
    }
  }

  void sink(std::string_view utf8) {
    switch (state_.destination) {
      case Destination::flow:
        if (state_.flow && !hides()) {
          (void)appendByScript(state_.flow->paragraph, utf8, state_.complex.rightToLeft, runStyle(), complexStyle(),
                               budget_);
        }
        return;
      case Destination::bookmark: bookmark_.append(utf8.substr(0, kMaxBookmarkBytes)); return;
      case Destination::math: mathText(utf8); return;
      case Destination::mathValue: mathValue_.append(utf8.substr(0, kMaxMathValueBytes)); return;
      case Destination::listText: label_.append(utf8.substr(0, kMaxLabelBytes)); return;
      case Destination::fieldInstruction:
        if (state_.field >= 0) fields_[std::size_t(state_.field)].instruction.append(utf8.substr(0, kMaxInstructionBytes));
        return;
      case Destination::fontTable: font_.name.append(utf8.substr(0, kMaxNameBytes)); return;
      case Destination::styleSheet: style_.name.append(utf8.substr(0, kMaxNameBytes)); return;
      case Destination::shapeValue:
        if (shapeOpen_ && shapeName_ == "gtextUNICODE" && shape_.geometryText.size() < kMaxGeometryTextBytes) {
          shape_.geometryText.append(utf8.substr(0, kMaxGeometryTextBytes - shape_.geometryText.size()));
        }
        return;
      default: return;
    }
  }

  RunStyle runStyle() const {
    RunStyle style = state_.style;
    if (const Font* font = fontOf(state_.font)) style.font = font->name;
    return style;
  }

  // The look of the run's complex-script text.
  RunStyle complexStyle() const {
    const Font* font = state_.complex.font >= 0 ? fontOf(state_.complex.font) : nullptr;
    return state_.complex.styled(runStyle(), font ? std::string_view(font->name) : std::string_view());
  }

  void emit(std::string_view utf8) {
    flush();
    sink(utf8);
  }

  // ---- control words -------------------------------------------------------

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
    const std::string_view word = in_.substr(start, std::min<std::size_t>(pos_ - start, 32));
    std::optional<long> parameter;
    const bool negative = pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && isDigit(in_[pos_ + 1]);
    if (negative) ++pos_;
    if (pos_ < in_.size() && isDigit(in_[pos_])) {
      long value = 0;
      while (pos_ < in_.size() && isDigit(in_[pos_])) {
        value = std::min(value * 10 + (in_[pos_] - '0'), 1L << 30);
        ++pos_;
      }
      parameter = negative ? -value : value;
    }
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    if (word == "bin") {
      // Raw bytes follow, whatever they look like.
      const std::size_t length = std::min(std::size_t(std::max(parameter.value_or(0), 0L)), in_.size() - pos_);
      if (state_.destination == Destination::picture && !state_.starred) {
        pictureBytes(in_.substr(pos_, length));
      } else {
        flush();
      }
      pos_ += length;
      return;
    }
    if (skipChars_ > 0) {
      --skipChars_;
      return;
    }
    if (state_.starred) {
      state_.starred = false;
      if (!isKnownStarred(word)) return;
      state_.destination = state_.beforeStar;
    }
    if (state_.destination == Destination::skip) return;
    apply(word, parameter);
  }

  // Destinations behind "\*" that are read here; any other is skipped.
  bool isKnownStarred(std::string_view word) const {
    if (state_.beforeStar == Destination::styleSheet) return word == "cs";
    // A formula's words all begin with "m"; a formula may stand without
    // "\mmath" around it.
    if (state_.beforeStar == Destination::math) return word.size() > 1 && word[0] == 'm';
    if (state_.beforeStar == Destination::flow && (word == "moMath" || word == "moMathPara")) return true;
    static constexpr std::array<std::string_view, 12> kKnown = {
        "fldinst", "shppict", "shpinst", "shptxt", "nesttableprops", "listtable", "listoverridetable", "pict",
        "footnote", "do", "bkmkstart", "formfield"};
    return std::find(kKnown.begin(), kKnown.end(), word) != kKnown.end();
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
        // What follows is a destination a reader may not know: skipped,
        // unless it is one read here.
        flush();
        if (!state_.starred) state_.beforeStar = state_.destination;
        state_.starred = true;
        state_.destination = Destination::skip;
        return;
      case '\\':
      case '{':
      case '}':
        literal(c);
        return;
      case '~':
        emitText("\u00A0");
        return;
      case '_':
        emitText("\u2011");
        return;
      case '\r':
      case '\n':
        if (inFlow()) endParagraph();
        return;
      default:
        return;  // "\-" optional hyphens and the index and formula marks
    }
  }

  void emitText(std::string_view utf8) {
    if (state_.destination == Destination::skip || state_.starred) return;
    settleSurrogate();
    emit(utf8);
  }

  void apply(std::string_view word, std::optional<long> parameter) {
    if (state_.destination == Destination::math || state_.destination == Destination::mathValue) {
      mathWord(word, parameter);
      return;
    }
    if (state_.formField) {
      formFieldWord(word, parameter);
      return;
    }
    if (applyDestination(word, parameter)) return;
    if (state_.destination == Destination::picture) {
      (void)pictureWord(word, parameter);
      return;
    }
    if (sections_.read(word, parameter)) return;
    if (word == "titlepg" || word == "facingp") {
      // Only the first section's title page counts: it has the first page.
      if (word == "facingp") facingPages_ = parameter.value_or(1) != 0;
      if (word == "titlepg" && !sectionEnded_) titlePage_ = parameter.value_or(1) != 0;
      return;
    }
    if (noteNumbering(word)) return;
    if (word == "htmautsp") {
      sharesSpacing_ = true;
      return;
    }
    if (state_.destination == Destination::shape && shapeOpen_ && drawingWord(word, parameter)) return;
    if (state_.destination == Destination::fontTable) {
      fontWord(word, parameter);
      return;
    }
    if (state_.destination == Destination::colorTable) {
      colorWord(word, parameter);
      return;
    }
    if (state_.destination == Destination::styleSheet) {
      styleWord(word, parameter);
      return;
    }
    if (state_.destination == Destination::listTable || state_.destination == Destination::levelText) {
      listWord(word, parameter);
      return;
    }
    if (state_.destination == Destination::listOverride) {
      overrideWord(word, parameter);
      return;
    }
    if (word == "uc") {
      state_.ucSkip = int(std::clamp(parameter.value_or(1), 0L, 16L));
      return;
    }
    if (word == "u" && parameter) {
      unicode(*parameter);
      return;
    }
    if (word == "s" && parameter) {
      flush();
      state_.paragraph.style.outlineLevel = -1;
      const ResolvedStyle* style = applyStyle(*parameter);
      state_.paragraph.heading = style && style->heading;
      return;
    }
    if (word == "cs" && parameter) {
      flush();
      applyStyle(*parameter);
      return;
    }
    if (word == "deleted" || word == "revised") {
      // Changes show accepted: deleted text is gone, inserted text stays.
      const bool on = parameter.value_or(1) != 0;
      hasChanges_ = hasChanges_ || on;
      if (word == "deleted") {
        flush();
        state_.deleted = on;
      }
      return;
    }
    if (formatting(state_, word, parameter)) return;
    if (tableWord(word, parameter)) return;
    if (documentWord(word, parameter)) return;
    if (!inFlow() && state_.destination != Destination::listText && state_.destination != Destination::fieldInstruction) {
      return;
    }
    if (word == "par") {
      // A deleted paragraph mark: the paragraph goes on into the next.
      if (inFlow() && state_.deleted) {
        flush();
      } else if (inFlow()) {
        endParagraph();
      }
    } else if (word == "line") {
      emitText("\n");
    } else if (word == "tab") {
      emitText("\t");
    } else if (word == "cell" || word == "nestcell" || word == "row" || word == "nestrow") {
      if (!inFlow()) return;
      // Tables nested past the bound are read as paragraphs of the deepest one kept.
      const long level = word == "cell" || word == "row" ? 1 : std::max(state_.paragraph.tableLevel, 1L);
      if (level > long(limits_.tableDepth)) {
        flush();
        if (!state_.flow->paragraph.content.empty()) endParagraph(tableDepth(level));
      } else if (word == "cell" || word == "nestcell") {
        endCell(level);
      } else {
        endRow(level);
      }
    } else if (word == "page") {
      if (inFlow()) pageBreak();
    } else if (word == "sect") {
      if (state_.owner == Owner::none) sectionEnded_ = true;
      if (inFlow()) {
        flush();
        if (!state_.flow->paragraph.content.empty()) endParagraph();
      }
      // The body's section ends with the tables before it.
      if (inFlow() && state_.flow == flows_.front().get()) {
        closeTables(*state_.flow, 0);
        sections_.close(state_.flow->blocks);
      }
    } else if (word == "chftn") {
      // The note's number: written by the note itself.
    } else if (const std::string_view named = namedCharacter(word); !named.empty()) {
      emitText(named);
    }
  }

  bool documentWord(std::string_view word, std::optional<long> parameter) {
    if (word == "ansicpg" && parameter) {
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
    } else if (word == "deff" && parameter && stack_.size() <= 1) {
      defaultFont_ = int(std::clamp(*parameter, 0L, 1L << 20));
    } else {
      return false;
    }
    return true;
  }

  // Words that begin a group of their own kind. True when handled.
  bool applyDestination(std::string_view word, std::optional<long> parameter) {
    // Most words are looks: one look-up sends them on.
    if (!isReadDestination(word) && !isSkippedDestination(word)) return false;
    // Text waiting goes where it was written before anything changes where text goes.
    flush();
    if (isSkippedDestination(word)) {
      flush();
      state_.destination = Destination::skip;
      return true;
    }
    // The tables of fonts, colours, styles and lists come before the text.
    if (word == "fonttbl") {
      startDestination(Destination::fontTable, Owner::none);
      font_ = {};
      fontId_ = -1;
    } else if (word == "colortbl") {
      startDestination(Destination::colorTable, Owner::none);
      colors_.clear();
      color_ = {};
      colorSet_ = false;
    } else if (word == "stylesheet") {
      startDestination(Destination::styleSheet, Owner::none);
    } else if (word == "listtable") {
      startDestination(Destination::listTable, Owner::none);
    } else if (word == "listoverridetable") {
      startDestination(Destination::listOverride, Owner::none);
    } else if (word == "listoverride" && state_.destination == Destination::listOverride) {
      state_.owner = Owner::override;
    } else if (state_.destination == Destination::listTable && word == "list") {
      state_.owner = Owner::list;
      list_ = {};
      listId_ = 0;
    } else if (state_.destination == Destination::listTable && word == "leveltext") {
      state_.destination = Destination::levelText;
    } else if (state_.destination == Destination::listTable && (word == "levelnumbers" || word == "listname")) {
      state_.destination = Destination::skip;
    } else if (state_.destination == Destination::fontTable || state_.destination == Destination::styleSheet ||
               state_.destination == Destination::colorTable || state_.destination == Destination::listTable ||
               state_.destination == Destination::levelText || state_.destination == Destination::listOverride) {
      return false;
    } else if (word == "nesttableprops") {
      state_.nestedProperties = true;
    } else if (word == "shppict") {
      // The picture as newer readers see it: read as part of the flow.
    } else if (word == "pict") {
      const bool inShape = state_.destination == Destination::shape || state_.destination == Destination::shapeValue;
      if (state_.destination != Destination::flow && !inShape) {
        state_.destination = Destination::skip;
      } else if (startDestination(Destination::picture, Owner::picture)) {
        picture_ = {};
        picture_.inShape = inShape && shapeOpen_;
        if (picture_.inShape) picture_.property = shapeName_;
      }
    } else if (word == "sn" || word == "sv") {
      // A property's name, then its value (a picture, or words nothing reads).
      if (state_.destination == Destination::shape && word == "sn") {
        state_.destination = Destination::shapeName;
        shapeName_.clear();
      } else if (state_.destination == Destination::shape && state_.owner == Owner::none) {
        state_.destination = Destination::shapeValue;
        state_.owner = Owner::shapeValue;
        shapeValue_.clear();
      }
    } else if (word == "shp" || word == "do") {
      if (inFlow() && state_.owner == Owner::none && !shapeOpen_) {
        startDestination(Destination::shape, Owner::shape);
        shapeShown_ = false;
        shapeOpen_ = true;
        shape_ = {};
        shapeName_.clear();
        if (word == "do") shape_.filled = shape_.lined = false;
      } else {
        flush();
        state_.destination = Destination::skip;
      }
    } else if (word == "shpinst") {
      if (state_.destination == Destination::shape || inFlow()) {
        flush();
        state_.destination = Destination::shape;
      }
    } else if (word == "shptxt" || word == "dptxbxtext") {
      if (state_.flow && shapeOpen_ && state_.destination == Destination::shape && state_.owner == Owner::none) {
        startTextBox();
      } else {
        flush();
        state_.destination = Destination::skip;
      }
    } else if (word == "bkmkstart") {
      if (inFlow() && state_.owner == Owner::none) {
        startDestination(Destination::bookmark, Owner::bookmark);
        bookmark_.clear();
      } else {
        flush();
        state_.destination = Destination::skip;
      }
    } else if (word == "object") {
      if (inFlow()) placeholder(*state_.flow, "Embedded object");
      flush();
      state_.destination = Destination::skip;
    } else if (word == "mmath" || word == "mmathPara" || word == "moMath" || word == "moMathPara") {
      flush();
      if (inFlow() && !hides()) {
        state_.destination = Destination::math;
        mathWord(word, parameter);
      } else {
        state_.destination = Destination::skip;
      }
    } else if (word == "footnote") {
      if (inFlow() && state_.owner == Owner::none) {
        startNote();
      } else {
        flush();
        state_.destination = Destination::skip;
      }
    } else if (word == "header" || word == "headerr" || word == "headerf" || word == "headerl" || word == "footer" ||
               word == "footerr" || word == "footerl" || word == "footerf") {
      startHeaderOrFooter(word);
    } else if (word == "field") {
      if (inFlow() && state_.owner == Owner::none && fields_.size() < limits_.depth) {
        flush();
        fields_.emplace_back();
        state_.field = int(fields_.size() - 1);
        state_.owner = Owner::field;
      }
    } else if (word == "fldinst") {
      if (state_.field >= 0 && inFlow()) {
        flush();
        state_.destination = Destination::fieldInstruction;
      } else {
        flush();
        state_.destination = Destination::skip;
      }
    } else if (word == "formfield") {
      // Only a field's instruction holds its form's values; they never show.
      flush();
      if (state_.field >= 0 && state_.destination == Destination::fieldInstruction) {
        state_.formField = true;
      } else {
        state_.destination = Destination::skip;
      }
    } else if (word == "fldrslt") {
      if (state_.field >= 0 && inFlow()) {
        flush();
        Field& field = fields_[std::size_t(state_.field)];
        if (field.formType == 1) {
          // A check box's result, if a writer gives one, is its box as text.
          checkBox(field);
          state_.destination = Destination::skip;
          return true;
        }
        if (!field.link) {
          ++budget_.work().fieldParses;
          const auto target = hyperlinkTarget(field.instruction);
          field.link = target && budget_.text(target->size()) ? LinkTarget(*target) : LinkTarget();
        }
        if (!field.link->empty()) {
          // A cross-reference (REF or PAGEREF made a link) shows in its
          // run's own look, as word processors show it; one within another
          // link's text (a contents entry's page number) in that link's.
          if (state_.style.link.empty()) state_.style.plainLink = !bookmarkFieldTarget(field.instruction).empty();
          state_.style.link = *field.link;
        }
      }
    } else if (word == "listtext" || word == "pntext") {
      if (inFlow()) {
        startDestination(Destination::listText, Owner::listText);
        label_.clear();
      } else {
        flush();
        state_.destination = Destination::skip;
      }
    } else {
      (void)parameter;
      return false;
    }
    return true;
  }

  // ---- looks ---------------------------------------------------------------

  // Paragraph and character looks, as a style records them too. True when
  // `word` is one.
  bool formatting(State& state, std::string_view word, std::optional<long> parameter) {
    const bool on = parameter.value_or(1) != 0;
    const long value = parameter.value_or(0);
    auto twips = [&] { return double(std::clamp(value, -31680L * 10, 31680L * 10)) / 20.0; };
    auto color = [&](long index) -> std::optional<Color> {
      if (index < 0 || std::size_t(index) >= colors_.size()) return std::nullopt;
      return colors_[std::size_t(index)];
    };
    auto change = [&](auto&& apply) {
      if (&state == &state_) flush();
      apply(state.style);
    };
    ParagraphState& paragraph = state.paragraph;
    if (ComplexLook complex = state.complex; complex.read(word, parameter, kMaxPoints)) {
      if (&state == &state_ && !(complex == state.complex)) flush();
      state.complex = complex;
      return true;
    }
    if (word == "b") {
      change([&](RunStyle& s) { s.bold = on; });
    } else if (word == "i") {
      change([&](RunStyle& s) { s.italic = on; });
    } else if (isUnderline(word)) {
      change([&](RunStyle& s) { s.underline = on; });
    } else if (word == "ulnone") {
      change([](RunStyle& s) { s.underline = false; });
    } else if (word == "strike" || word == "striked") {
      change([&](RunStyle& s) { s.strike = on; });
    } else if (word == "caps") {
      change([&](RunStyle& s) { s.capitals = on; });
    } else if (word == "scaps") {
      change([&](RunStyle& s) { s.smallCapitals = on; });
    } else if (word == "super") {
      change([&](RunStyle& s) { s.position = on ? VerticalPosition::superscript : VerticalPosition::baseline; });
    } else if (word == "sub") {
      change([&](RunStyle& s) { s.position = on ? VerticalPosition::subscript : VerticalPosition::baseline; });
    } else if (word == "nosupersub") {
      change([](RunStyle& s) { s.position = VerticalPosition::baseline; });
    } else if (word == "up") {
      change([&](RunStyle& s) { s.position = value > 0 ? VerticalPosition::superscript : VerticalPosition::baseline; });
    } else if (word == "dn") {
      change([&](RunStyle& s) { s.position = value > 0 ? VerticalPosition::subscript : VerticalPosition::baseline; });
    } else if (word == "fs") {
      const long halfPoints = parameter.value_or(24);
      change([&](RunStyle& s) { s.points = std::clamp(halfPoints > 0 ? halfPoints / 2.0 : 12.0, 1.0, kMaxPoints); });
    } else if (word == "f" && parameter) {
      if (&state == &state_) flush();
      state.font = int(std::clamp(*parameter, 0L, 1L << 20));
    } else if (word == "cf") {
      change([&](RunStyle& s) { s.color = color(value); });
    } else if (word == "cb" || word == "highlight" || word == "chcbpat") {
      change([&](RunStyle& s) { s.background = value > 0 ? color(value) : std::nullopt; });
    } else if (word == "v") {
      if (&state == &state_) flush();
      state.hidden = on;
    } else if (word == "plain") {
      change([](RunStyle& s) { s = {}; });
      state.font = -1;
      state.complex = {};
      state.hidden = false;
      state.deleted = false;
    } else if (word == "pard") {
      if (&state == &state_) flush();
      paragraph = {};
    } else if (word == "pagebb") {
      paragraph.pageBreakBefore = parameter.value_or(1) != 0;
    } else if (word == "ql" || word == "qc" || word == "qr" || word == "qj" || word == "qd") {
      paragraph.style.alignment = word == "ql"   ? Alignment::left
                                  : word == "qc" ? Alignment::center
                                  : word == "qr" ? Alignment::right
                                                 : Alignment::justify;
      paragraph.aligned = true;
    } else if (word == "rtlpar") {
      paragraph.style.rightToLeft = true;
    } else if (word == "ltrpar") {
      paragraph.style.rightToLeft = false;
    } else if (word == "li") {
      paragraph.left = twips();
    } else if (word == "ri") {
      paragraph.right = twips();
    } else if (word == "lin") {
      paragraph.start = twips();
    } else if (word == "rin") {
      paragraph.end = twips();
    } else if (word == "fi") {
      paragraph.style.firstLineIndent = twips();
    } else if (word == "sb") {
      paragraph.style.spaceBefore = std::max(0.0, twips());
    } else if (word == "sa") {
      paragraph.style.spaceAfter = std::max(0.0, twips());
    } else if (word == "sl") {
      paragraph.lineSpacing = std::clamp(value, -31680L, 31680L);
    } else if (word == "slmult") {
      paragraph.lineMultiple = on;
    } else if (word == "outlinelevel") {
      paragraph.style.outlineLevel = value >= 0 && value < 9 ? int(value) : -1;
    } else if (word == "intbl") {
      paragraph.inTable = true;
    } else if (word == "itap") {
      paragraph.tableLevel = std::clamp(value, 0L, 1000L);
    } else if (word == "ls") {
      paragraph.list = std::clamp(value, 0L, 1L << 20);
    } else if (word == "ilvl") {
      paragraph.listLevel = std::clamp(value, 0L, 8L);
    } else if (isTabWord(word)) {
      tabWord(paragraph, word, parameter);
    } else {
      return false;
    }
    return true;
  }

  // A tab stop's words: its alignment and leader, then its position.
  static void tabWord(ParagraphState& paragraph, std::string_view word, std::optional<long> parameter) {
    if (word == "tqr" || word == "tqc" || word == "tqdec") {
      paragraph.tabAlignment = word == "tqr" ? TabAlignment::right : word == "tqc" ? TabAlignment::center : TabAlignment::decimal;
    } else if (word == "tx" || word == "tb") {
      // A bar tab draws a line and stops no text: only its look ends here.
      if (word == "tx" && parameter) {
        const double twips = double(std::clamp(*parameter, -31680L * 10, 31680L * 10)) / 20.0;
        setTabStop(paragraph.style.tabs, {std::clamp(twips, 0.0, kMaxTabPoints), paragraph.tabAlignment, paragraph.tabLeader});
      }
      paragraph.tabAlignment = TabAlignment::left;
      paragraph.tabLeader = TabLeader::none;
    } else {
      paragraph.tabLeader = word == "tldot" || word == "tlmdot" ? TabLeader::dot
                            : word == "tlhyph"                  ? TabLeader::hyphen
                                                                : TabLeader::underline;
    }
  }

  // Tab stops are words that add up: a style's stops are all its \tx, not
  // only its last.
  static bool isTabWord(std::string_view word) {
    return word == "tx" || word == "tb" || word == "tqr" || word == "tqc" || word == "tqdec" || word == "tldot" ||
           word == "tlmdot" || word == "tlhyph" || word == "tlul" || word == "tlth" || word == "tleq";
  }

  // The style's looks, on top of those it is based on: its chain's words
  // with only the last of those that set the same property, worked out once
  // a style (resolvedStyle). However often a file names its styles,
  // applying them costs at most a fixed number of words in all. None for a
  // style past the bound of styles.
  const ResolvedStyle* applyStyle(long id) {
    const ResolvedStyle* style = resolvedStyle(id);
    if (!style) return nullptr;
    for (const auto& word : style->words) {
      if (styleReplays_ >= kMaxStyleReplays) return style;
      ++styleReplays_;
      (void)formatting(state_, word.word, word.parameter);
    }
    if (style->tabWords && styleReplays_ < kMaxStyleReplays) {
      styleReplays_ += style->tabs.size();
      ParagraphState& paragraph = state_.paragraph;
      if (paragraph.style.tabs.empty()) {
        paragraph.style.tabs = style->tabs;
      } else {
        for (const TabStop& stop : style->tabs) setTabStop(paragraph.style.tabs, stop);
      }
      paragraph.tabAlignment = style->tabAlignment;
      paragraph.tabLeader = style->tabLeader;
    }
    return style;
  }

  // The style `id` resolved, its chain walked once: the first time a style
  // is named, the style sheet is settled (stylesFrozen_), so that no later
  // entry can make a style resolved again.
  const ResolvedStyle* resolvedStyle(long id) {
    stylesFrozen_ = true;
    auto found = resolvedStyles_.find(id);
    if (found == resolvedStyles_.end()) {
      if (resolvedStyles_.size() >= kMaxStyles) return nullptr;
      ++budget_.work().styleResolutions;
      found = resolvedStyles_.emplace(id, resolveStyle(id)).first;
    }
    return &found->second;
  }

  // The chain from `id` through the styles it is based on, at most the
  // bound long and cut where it closes on itself.
  std::vector<const Style*> styleChain(long id) const {
    std::vector<const Style*> chain;
    std::set<long> seen;
    for (long at = id; at >= 0 && chain.size() < limits_.styleChain && seen.insert(at).second;) {
      const auto it = styles_.find(at);
      if (it == styles_.end()) break;
      chain.push_back(&it->second);
      at = it->second.basedOn;
    }
    return chain;
  }

  ResolvedStyle resolveStyle(long id) {
    const std::vector<const Style*> chain = styleChain(id);
    ResolvedStyle resolved;
    // A heading, or based on one.
    resolved.heading = std::any_of(chain.begin(), chain.end(), [](const Style* style) { return style->heading; });
    // The chain's words from its root, in place; only those kept are copied.
    std::vector<const StyleWord*> words;
    std::vector<StyleWord> added;  // a heading's level and look, where the chain gives them
    added.reserve(3 * chain.size());
    // A heading's look may come from the style it is based on: then it
    // has one of its own.
    bool looked = false;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const Style& style = **it;
      for (const StyleWord& word : style.words) words.push_back(&word);
      if (style.outlineLevel >= 0) words.push_back(&added.emplace_back(StyleWord{"outlinelevel", style.outlineLevel}));
      const bool ownLook = std::any_of(style.words.begin(), style.words.end(),
                                       [](const StyleWord& w) { return w.word == "fs" || w.word == "b"; });
      if (style.headingLook && !looked) {
        words.push_back(&added.emplace_back(StyleWord{"b", 1}));
        words.push_back(
            &added.emplace_back(StyleWord{"fs", long(2 * std::max(11, 18 - 2 * (style.outlineLevel + 1)))}));
      }
      looked = looked || ownLook;
    }
    std::set<std::string_view> kept;
    for (auto it = words.rbegin(); it != words.rend(); ++it) {
      if (!isTabWord((*it)->word) && kept.insert(propertyOf((*it)->word)).second) resolved.words.push_back(**it);
    }
    std::reverse(resolved.words.begin(), resolved.words.end());
    // Tab stops add up: the chain's tab words, all of them in order, give
    // the stops once here rather than at every paragraph of the style.
    ParagraphState tabs;
    for (const StyleWord* word : words) {
      if (!isTabWord(word->word)) continue;
      resolved.tabWords = true;
      tabWord(tabs, word->word, word->parameter);
    }
    resolved.tabs = std::move(tabs.style.tabs);
    resolved.tabAlignment = tabs.tabAlignment;
    resolved.tabLeader = tabs.tabLeader;
    return resolved;
  }

  // Words that set the same property, by one name.
  static std::string_view propertyOf(std::string_view word) {
    if (isUnderline(word) || word == "ulnone") return "ul";
    if (word == "super" || word == "sub" || word == "nosupersub" || word == "up" || word == "dn") return "position";
    if (word == "strike" || word == "striked") return "strike";
    if (word == "cb" || word == "highlight" || word == "chcbpat") return "background";
    if (word == "ql" || word == "qc" || word == "qr" || word == "qj" || word == "qd") return "alignment";
    if (word == "rtlpar" || word == "ltrpar") return "direction";
    if (word == "rtlch" || word == "ltrch") return "runDirection";
    if (word == "loch" || word == "hich" || word == "dbch") return "characters";
    return word;
  }

  void styleWord(std::string_view word, std::optional<long> parameter) {
    if ((word == "s" || word == "cs" || word == "ds" || word == "ts") && parameter) {
      styleId_ = *parameter;
      styleIsParagraph_ = word == "s";
      if (word == "ds" || word == "ts") styleId_ = -1;
      return;
    }
    if (word == "sbasedon" && parameter) {
      style_.basedOn = *parameter;
      return;
    }
    if (word == "u" && parameter) {
      unicode(*parameter);
      return;
    }
    if (word == "pard" || word == "plain") return;
    State scratch;
    if (formatting(scratch, word, parameter) && style_.words.size() < kMaxStyleWords &&
        word != "intbl" && word != "itap" && word != "ls" && word != "ilvl") {
      style_.words.push_back({std::string(word), parameter});
    }
  }

  void storeStyle() {
    // A style sheet after the text has named a style changes nothing: each
    // style is resolved once.
    if (styleId_ >= 0 && styles_.size() < kMaxStyles && !stylesFrozen_) {
      // "heading 1" … "heading 9", whatever the case and however it is spelled out.
      std::string name = trimmedLabel(style_.name);
      for (auto& c : name) c = g_ascii_tolower(c);
      for (const auto& word : style_.words) {
        if (word.word == "outlinelevel" && word.parameter && *word.parameter >= 0 && *word.parameter < 9) {
          style_.outlineLevel = int(*word.parameter);
        }
      }
      if (name.size() == 9 && name.compare(0, 8, "heading ") == 0 && name[8] >= '1' && name[8] <= '9' &&
          styleIsParagraph_) {
        if (style_.outlineLevel < 0) style_.outlineLevel = name[8] - '1';
        style_.heading = true;
        style_.headingLook = std::none_of(style_.words.begin(), style_.words.end(),
                                          [](const StyleWord& w) { return w.word == "fs" || w.word == "b"; });
      }
      styles_[styleId_] = std::move(style_);
    }
    style_ = {};
    styleId_ = -1;
  }

  void fontWord(std::string_view word, std::optional<long> parameter) {
    if (word == "f" && parameter) {
      fontId_ = int(std::clamp(*parameter, 0L, 1L << 20));
    } else if (word == "fcharset" && parameter) {
      font_.symbol = *parameter == 2;
      if (!font_.codepage) font_.codepage = codepageForCharset(*parameter);
    } else if (word == "cpg" && parameter && *parameter > 0) {
      font_.codepage = int(std::min(*parameter, 1L << 20));
    } else if (word == "u" && parameter) {
      unicode(*parameter);
    }
  }

  void storeFont() {
    if (fontId_ >= 0 && fonts_.size() < kMaxFonts) {
      font_.name = cleanName(trimmedLabel(font_.name));
      font_.wingdings = g_ascii_strncasecmp(font_.name.c_str(), "wingdings", 9) == 0;
      fonts_[fontId_] = std::move(font_);
    }
    font_ = {};
    fontId_ = -1;
  }

  void colorWord(std::string_view word, std::optional<long> parameter) {
    const auto level = std::uint8_t(std::clamp(parameter.value_or(0), 0L, 255L));
    if (word == "red") {
      color_.red = level;
    } else if (word == "green") {
      color_.green = level;
    } else if (word == "blue") {
      color_.blue = level;
    } else {
      return;
    }
    colorSet_ = true;
  }

  void listWord(std::string_view word, std::optional<long> parameter) {
    if (word == "listlevel") {
      if (list_.levels.size() < std::min<std::size_t>(limits_.listLevels, 9)) list_.levels.emplace_back();
      return;
    }
    if (word == "listid" && parameter) {
      listId_ = *parameter;
      return;
    }
    if (list_.levels.empty()) return;
    ListLevel& level = list_.levels.back();
    if ((word == "levelnfc" || word == "levelnfcn") && parameter) {
      level.format = rtfNumberFormat(*parameter);
    } else if (word == "levelstartat" && parameter) {
      level.start = std::clamp(*parameter, 0L, 32767L);
    } else if ((word == "leveljc" || word == "leveljcn") && parameter) {
      level.atEnd = *parameter == 2;
    } else if (word == "levelnorestart") {
      level.noRestart = parameter.value_or(1) != 0;
    } else if (word == "levelfollow") {
      const long follow = parameter.value_or(0);
      level.gap = follow == 1 ? LabelGap::space : follow == 2 ? LabelGap::none : LabelGap::tab;
    } else if (word == "f" && parameter) {
      level.font = int(std::clamp(*parameter, 0L, 1L << 20));
    } else if (word == "u" && parameter && state_.destination == Destination::levelText) {
      const long unit = *parameter < 0 ? *parameter + 65536 : *parameter;
      if (level.text.size() < kMaxLabelBytes) level.text.push_back(std::uint32_t(0x1000000 | (unit & 0xffff)));
      skipChars_ = state_.ucSkip;
    }
  }

  // A list override's words: each \lfolevel is the next level, and one that
  // says \listoverridestartat starts that level again at its \levelstartat.
  void overrideWord(std::string_view word, std::optional<long> parameter) {
    if (word == "listid" && parameter) {
      override_.list = *parameter;
    } else if (word == "ls" && parameter) {
      overrideId_ = *parameter;
    } else if (word == "lfolevel") {
      overrideLevel_ = std::min(overrideLevel_ + 1, 9);
      overrideStarts_ = false;
    } else if (word == "listoverridestartat" && overrideLevel_ >= 0 && overrideLevel_ < 9) {
      overrideStarts_ = true;
      override_.starts.emplace(overrideLevel_, 1);
    } else if (word == "levelstartat" && parameter && overrideStarts_ && overrideLevel_ >= 0 && overrideLevel_ < 9) {
      override_.starts[overrideLevel_] = std::clamp(*parameter, 0L, 32767L);
    }
  }

  // ---- form fields -------------------------------------------------------------

  void formFieldWord(std::string_view word, std::optional<long> parameter) {
    if (state_.field < 0 || !parameter) return;
    Field& field = fields_[std::size_t(state_.field)];
    if (word == "fftype") field.formType = *parameter;
    if (word == "ffres") field.formValue = *parameter;
    if (word == "ffdefres") field.formDefault = *parameter;
  }

  // Shows a check box field's box once, ticked as its value says (its
  // default where it has none), in the look of the text around it.
  void checkBox(Field& field) {
    if (field.formType != 1 || field.boxShown) return;
    field.boxShown = true;
    if (!inFlow() || hides()) return;
    const bool ticked = field.formValue == 0 || field.formValue == 1 ? field.formValue == 1 : field.formDefault == 1;
    (void)appendText(state_.flow->paragraph, ticked ? "\u2612" : "\u2610", runStyle(), budget_);
  }

  // ---- paragraphs and tables -------------------------------------------------

  long tableDepth(long level) const { return std::clamp(level, 0L, long(limits_.tableDepth)); }

  // The file gives alignment and indents by the page's sides; the document
  // keeps them by the text's start and end, which for right-to-left text are
  // the right and the left.
  ParagraphStyle paragraphStyle(Flow& flow, const ParagraphState& state) {
    ParagraphStyle style = state.style;
    if (!state.heading) style.outlineLevel = -1;
    const bool rtl = style.rightToLeft;
    style.leftIndent = state.start.value_or(rtl ? state.right : state.left);
    style.rightIndent = state.end.value_or(rtl ? state.left : state.right);
    if (rtl && !state.aligned) {
      style.alignment = Alignment::left;
    } else if (rtl && style.alignment == Alignment::left) {
      style.alignment = Alignment::right;
    } else if (rtl && style.alignment == Alignment::right) {
      style.alignment = Alignment::left;
    }
    if (state.lineSpacing != 0) {
      if (state.lineMultiple && state.lineSpacing > 0) {
        style.lineMultiple = double(state.lineSpacing) / 240.0;
      } else {
        style.linePoints = double(std::abs(state.lineSpacing)) / 20.0;
        style.lineExact = state.lineSpacing < 0;
      }
    }
    // The label the file gives wins; the list counts the item either way.
    std::string counted = state.list > 0 ? listLabel(state.list, int(state.listLevel)) : std::string();
    if (flow.hasLabel) {
      style.listLabel = std::move(flow.label);
      style.listLevel = int(state.listLevel);
    } else if (state.list > 0) {
      style.listLabel = std::move(counted);
      style.listLevel = int(state.listLevel);
    }
    if (!style.listLabel.empty() && state.list > 0) {
      if (const ListLevel* defined = listLevel(state.list, int(state.listLevel))) {
        style.labelGap = defined->gap;
        style.labelAtEnd = defined->atEnd;
      }
    }
    flow.label.clear();
    flow.hasLabel = false;
    return style;
  }

  // The definition of `level` of list `override`, if the list tables give one.
  const ListLevel* listLevel(long override, int level) const {
    const auto found = overrides_.find(override);
    if (found == overrides_.end()) return nullptr;
    const auto list = lists_.find(found->second.list);
    if (list == lists_.end() || list->second.levels.empty()) return nullptr;
    const auto& levels = list->second.levels;
    return &levels[std::size_t(std::clamp(level, 0, int(levels.size()) - 1))];
  }

  // The label the list tables give the next item of list `override` at `level`.
  std::string listLabel(long override, int level) {
    const auto found = overrides_.find(override);
    if (found == overrides_.end()) return {};
    const auto list = lists_.find(found->second.list);
    if (list == lists_.end() || list->second.levels.empty()) return {};
    const auto& levels = list->second.levels;
    level = std::clamp(level, 0, int(levels.size()) - 1);
    // Lists drawn from one list count on together; an override that starts a
    // level again does so at its own first item there.
    const ListOverride& own = found->second;
    const auto shown = counters_.count(std::to_string(own.list), std::to_string(override), level, [&](int l) {
      CountedLevel counted;
      const ListLevel& defined = levels[std::size_t(std::clamp(l, 0, int(levels.size()) - 1))];
      counted.start = int(defined.start);
      counted.restartAfter = defined.noRestart ? 0 : -1;
      if (const auto start = own.starts.find(l); start != own.starts.end()) {
        counted.start = int(start->second);
        counted.restarts = true;
      }
      return counted;
    });
    if (!shown) return {};
    const ListLevel& definition = levels[std::size_t(level)];
    if (definition.text.empty()) return {};
    const std::string label = buildListLabel(labelPieces(definition, levels.size()), *shown, [&](int l) {
      return std::optional<LevelNumbering>({int(levels[std::size_t(l)].start), levels[std::size_t(l)].format});
    }, budget_.work().labelNumbers);
    return cleanText(trimmedLabel(label));
  }

  // The level's text in pieces, its characters decoded once a level (and
  // way of decoding them: its font's) however many items the list has.
  const std::vector<LabelPiece>& labelPieces(const ListLevel& definition, std::size_t levels) {
    const Font* font = fontOf(definition.font);
    const int codepage = font && font->codepage ? font->codepage : codepage_;
    auto [found, made] = labelPieces_.try_emplace(
        std::make_tuple(&definition, codepage, font && font->symbol, font && font->wingdings));
    if (!made) return found->second;
    std::vector<LabelPiece>& pieces = found->second;
    const auto literal = [&]() -> std::string& {
      if (pieces.empty() || pieces.back().level >= 0) pieces.emplace_back();
      return pieces.back().text;
    };
    const std::size_t length = std::min<std::size_t>(definition.text[0] & 0xff, definition.text.size() - 1);
    for (std::size_t i = 1; i <= length; ++i) {
      const std::uint32_t item = definition.text[i];
      if (item < 9) {
        pieces.push_back({{}, int(std::min<std::size_t>(item, levels - 1))});
      } else if (item & 0x1000000) {
        const gunichar c = item & 0xffff;
        if (c >= 0xF020 && c <= 0xF0FF) {
          appendCodePoint(literal(), symbolCharacter(font && font->wingdings, static_cast<unsigned char>(c & 0xff)));
        } else if (c < 0xD800 || c > 0xDFFF) {
          appendCodePoint(literal(), c);
        }
      } else if (font && font->symbol) {
        appendCodePoint(literal(), symbolCharacter(font->wingdings, static_cast<unsigned char>(item)));
      } else {
        std::string byte(1, char(item));
        literal() += converters_.decode(byte, codepage, true);
      }
    }
    return pieces;
  }

  long paragraphDepth() const { return paragraphDepth(state_.paragraph); }

  long paragraphDepth(const ParagraphState& state) const {
    if (state.inTable) return tableDepth(std::max(state.tableLevel, 1L));
    return tableDepth(state.tableLevel);
  }

  // Ends the paragraph being written, at its own table depth unless a cell's
  // end says where it is.
  void endParagraph(std::optional<long> depth = std::nullopt) {
    settleSurrogate();
    flush();
    Flow& flow = *state_.flow;
    Paragraph paragraph = std::move(flow.paragraph);
    flow.paragraph = {};
    paragraph.style = paragraphStyle(flow, state_.paragraph);
    alignDisplay(flow, paragraph);
    if (!budget_.piece() || !budget_.text(paragraph.style.listLabel.size())) return;
    const long at = depth.value_or(paragraphDepth());
    // A paragraph that starts a page, in the body's text: the break is
    // marked before it, as a forced one is.
    if (state_.paragraph.pageBreakBefore && at == 0 && !flows_.empty() && &flow == flows_.front().get() &&
        budget_.piece()) {
      place(flow, 0, Block{PageBreak{}});
    }
    place(flow, at, Block{std::move(paragraph)});
    placeBoxes(flow, at);
  }

  // The text boxes anchored in the paragraph just placed, after it.
  void placeBoxes(Flow& flow, long depth) {
    for (auto& box : std::exchange(flow.boxes, {})) place(flow, depth, std::move(box));
  }

  // Puts a block in the flow at a table depth, ending tables deeper than it
  // and opening those it is in.
  void place(Flow& flow, long depth, Block block) {
    closeTables(flow, std::size_t(depth));
    while (flow.tables.size() < std::size_t(depth)) flow.tables.emplace_back();
    std::vector<Block>& into = depth == 0 ? flow.blocks : flow.tables.back().cell;
    shareSpacing(into, block);
    into.push_back(std::move(block));
  }

  // With HTML's paragraph spacing (\htmautsp), the gap between two
  // paragraphs is the larger of the first's space after and the second's
  // space before, not their sum.
  void shareSpacing(const std::vector<Block>& into, Block& block) const {
    if (!sharesSpacing_ || into.empty()) return;
    const auto* previous = std::get_if<Paragraph>(&into.back().content);
    auto* paragraph = std::get_if<Paragraph>(&block.content);
    if (!previous || !paragraph) return;
    paragraph->style.spaceBefore = std::max(0.0, paragraph->style.spaceBefore - previous->style.spaceAfter);
  }

  void endCell(long depth) {
    Flow& flow = *state_.flow;
    if (depth == 0) {
      endParagraph();
      return;
    }
    flush();
    if (!flow.paragraph.content.empty() || flow.hasLabel) endParagraph(depth);
    closeTables(flow, std::size_t(depth));
    while (flow.tables.size() < std::size_t(depth)) flow.tables.emplace_back();
    TableBuilder& table = flow.tables[std::size_t(depth - 1)];
    if (!budget_.tableCell()) return;
    TableCell cell;
    cell.blocks = std::move(table.cell);
    table.cell.clear();
    table.row.push_back(std::move(cell));
  }

  void endRow(long depth) {
    Flow& flow = *state_.flow;
    if (depth == 0) {
      if (!flow.paragraph.content.empty()) endParagraph();
      return;
    }
    flush();
    if (!flow.paragraph.content.empty()) endCell(depth);
    closeTables(flow, std::size_t(depth));
    if (flow.tables.size() < std::size_t(depth)) return;
    TableBuilder& table = flow.tables[std::size_t(depth - 1)];
    if (!table.cell.empty()) {
      // Text after the row's last cell: a cell of its own.
      if (!budget_.tableCell()) return;
      TableCell cell;
      cell.blocks = std::move(table.cell);
      table.cell.clear();
      table.row.push_back(std::move(cell));
    }
    if (table.row.empty()) return;
    table.rows.push_back(rawRow(std::move(table.row), std::size_t(depth - 1)));
    table.row.clear();
  }

  // The cells' definitions of the table `index` deep, none where the file gave none.
  const RowDefinition& rowDefinition(std::size_t index) {
    if (rowDefinitions_.size() <= index) rowDefinitions_.resize(index + 1);
    return rowDefinitions_[index];
  }

  // A row with the definitions of its own cells only: a definition of many
  // cells is not kept again for each row of few.
  RawRow rawRow(std::vector<TableCell> cells, std::size_t index) {
    const RowDefinition& definition = rowDefinition(index);
    RawRow row;
    row.definition.left = definition.left;
    row.definition.alignment = definition.alignment;
    row.definition.width = definition.width;
    row.definition.widthType = definition.widthType;
    row.definition.rightToLeft = definition.rightToLeft;
    row.definition.header = definition.header;
    row.definition.height = definition.height;
    row.definition.padding = definition.padding;
    row.definition.gap = definition.gap;
    row.definition.cells.assign(definition.cells.begin(),
                                definition.cells.begin() + long(std::min(definition.cells.size(), cells.size())));
    row.cells = std::move(cells);
    return row;
  }

  void closeTables(Flow& flow, std::size_t depth) {
    while (flow.tables.size() > depth && budget_.ok()) {
      TableBuilder builder = std::move(flow.tables.back());
      flow.tables.pop_back();
      if (!builder.cell.empty() || !builder.row.empty()) {
        if (!builder.cell.empty()) {
          if (!budget_.tableCell()) return;
          TableCell cell;
          cell.blocks = std::move(builder.cell);
          builder.row.push_back(std::move(cell));
        }
        builder.rows.push_back(rawRow(std::move(builder.row), flow.tables.size()));
      }
      if (builder.rows.empty()) continue;
      if (!budget_.piece()) return;
      Block table{buildTable(std::move(builder.rows))};
      if (flow.tables.empty()) {
        if (&flow == flows_.front().get()) sections_.placedTable(flow.blocks.size());
        flow.blocks.push_back(std::move(table));
      } else {
        flow.tables.back().cell.push_back(std::move(table));
      }
    }
  }

  // The line a border word ("brdrs", "brdrdash", …) draws.
  static LineStyle lineStyle(std::string_view word) {
    return word == "brdrdb" || word == "brdrtriple" ? LineStyle::doubled
           : word == "brdrdot"                       ? LineStyle::dotted
           : word.substr(0, 8) == "brdrdash"         ? LineStyle::dashed
                                                     : LineStyle::single;
  }

  // A paragraph's border words: which side, then its line, width, colour
  // and space. Words after a cell's border word describe that cell's.
  bool paragraphBorderWord(std::string_view word, long value, RowDefinition& row) {
    ParagraphState& paragraph = state_.paragraph;
    // A row's or a cell's border words end the paragraph's.
    if (word == "trowd" || word == "cellx" || word.substr(0, 5) == "trbrd" || word.substr(0, 6) == "clbrdr") {
      paragraph.borderSide = -1;
      return false;
    }
    static constexpr std::string_view kSides[] = {"brdrt", "brdrb", "brdrl", "brdrr", "brdrbtw", "box"};
    for (std::size_t side = 0; side < std::size(kSides); ++side) {
      if (word != kSides[side]) continue;
      row.borderSide = -1;
      paragraph.borderSide = int(side);
      for (Border* border : paragraphBorders(paragraph)) *border = {};
      return true;
    }
    if (row.borderSide >= 0 || paragraph.borderSide < 0) return false;
    const bool isLine = word.size() > 4 && word.substr(0, 4) == "brdr" && word != "brdrw" && word != "brdrcf";
    if (!isLine && word != "brdrw" && word != "brdrcf" && word != "brsp") return false;
    for (Border* border : paragraphBorders(paragraph)) {
      if (word == "brdrnone" || word == "brdrnil") {
        *border = {};
      } else if (isLine) {
        if (border->points == 0) border->points = 0.5;
        border->line = lineStyle(word);
      } else if (word == "brdrw") {
        border->points = std::clamp(double(value) / 20.0, 0.0, 20.0);
      } else if (word == "brdrcf") {
        border->color = value >= 0 && std::size_t(value) < colors_.size() ? colors_[std::size_t(value)] : std::nullopt;
      } else {
        border->space = std::clamp(double(value) / 20.0, 0.0, 31.0);
      }
    }
    return true;
  }

  static std::vector<Border*> paragraphBorders(ParagraphState& paragraph) {
    ParagraphBorders& b = paragraph.style.borders;
    switch (paragraph.borderSide) {
      case 0: return {&b.top};
      case 1: return {&b.bottom};
      case 2: return {&b.left};
      case 3: return {&b.right};
      case 4: return {&b.between};
      case 5: return {&b.top, &b.bottom, &b.left, &b.right};
      default: return {};
    }
  }

  // The side a padding word names after its `stem` (0 top, 1 bottom, 2
  // left, 3 right), or -1. A cell's words are read as word processors
  // write them: their "l" word for the top, their "t" word for the left.
  static int paddingSide(std::string_view word, std::string_view stem, bool cell) {
    if (word.size() != stem.size() + 1 || word.substr(0, stem.size()) != stem) return -1;
    switch (word.back()) {
      case 't': return cell ? 2 : 0;
      case 'b': return 1;
      case 'l': return cell ? 0 : 2;
      case 'r': return 3;
      default: return -1;
    }
  }

  bool tableWord(std::string_view word, std::optional<long> parameter) {
    const long value = parameter.value_or(0);
    const std::size_t depth =
        std::size_t(std::clamp(state_.nestedProperties ? std::max(state_.paragraph.tableLevel, 2L) : 1L, 1L,
                               long(std::max<std::size_t>(limits_.tableDepth, 1))));
    if (rowDefinitions_.size() < depth) rowDefinitions_.resize(depth);
    RowDefinition& row = rowDefinitions_[depth - 1];
    CellDefinition& cell = row.next;
    if (paragraphBorderWord(word, value, row)) return true;
    auto side = [&]() -> Border* {
      switch (row.borderSide) {
        case 0: return &cell.top;
        case 1: return &cell.bottom;
        case 2: return &cell.left;
        case 3: return &cell.right_;
        default: return nullptr;
      }
    };
    if (word == "trowd") {
      row = {};
    } else if (word == "trleft") {
      row.left = std::clamp(value, -31680L * 10, 31680L * 10);
    } else if (word == "trql" || word == "trqc" || word == "trqr") {
      row.alignment = word == "trqc" ? Alignment::center : word == "trqr" ? Alignment::right : Alignment::left;
    } else if (word == "trwWidth" || word == "trftsWidth") {
      (word == "trwWidth" ? row.width : row.widthType) = std::clamp(value, 0L, 31680L * 10);
    } else if (word == "trgaph") {
      row.gap = std::clamp(value, 0L, 31680L);
    } else if (const int rowPad = paddingSide(word, "trpadd", false); rowPad >= 0) {
      row.padding.side[rowPad] = std::clamp(value, 0L, 31680L);
    } else if (const int rowPadUnit = paddingSide(word, "trpaddf", false); rowPadUnit >= 0) {
      row.padding.ignored[rowPadUnit] = value == 0;
    } else if (const int cellPad = paddingSide(word, "clpad", true); cellPad >= 0) {
      cell.padding.side[cellPad] = std::clamp(value, 0L, 31680L);
    } else if (const int cellPadUnit = paddingSide(word, "clpadf", true); cellPadUnit >= 0) {
      cell.padding.ignored[cellPadUnit] = value == 0;
    } else if (word == "trhdr") {
      row.header = true;
    } else if (word == "trrh") {
      row.height = std::clamp(value, -31680L, 31680L);
    } else if (word == "rtlrow") {
      row.rightToLeft = true;
    } else if (word == "ltrrow") {
      row.rightToLeft = false;
    } else if (word == "cellx") {
      cell.right = std::clamp(value, -31680L * 10, 31680L * 10);
      cell.hasRight = true;
      if (row.cells.size() < kMaxCellDefinitions) row.cells.push_back(cell);
      row.next = {};
      row.borderSide = -1;
    } else if (word == "clmgf") {
      cell.mergeFirst = true;
    } else if (word == "clmrg") {
      cell.merged = true;
    } else if (word == "clvmgf") {
      cell.verticalFirst = true;
    } else if (word == "clvmrg") {
      cell.verticalMerged = true;
    } else if (word == "clvertalt" || word == "clvertalc" || word == "clvertalb") {
      cell.alignment = word == "clvertalc"   ? CellAlignment::center
                       : word == "clvertalb" ? CellAlignment::bottom
                                             : CellAlignment::top;
    } else if (word == "cltxbtlr" || word == "cltxtbrl" || word == "cltxtbrlv" || word == "cltxlrtb" ||
               word == "cltxlrtbv" || word == "cltxtblr") {
      cell.flow = word == "cltxbtlr" ? TextFlow::upwards
                  : word == "cltxtbrl" || word == "cltxtbrlv" ? TextFlow::downwards
                                                              : TextFlow::across;
    } else if (word == "clcbpat") {
      cell.shading = value > 0 && std::size_t(value) < colors_.size() ? colors_[std::size_t(value)] : std::nullopt;
    } else if (word == "clbrdrt" || word == "clbrdrb" || word == "clbrdrl" || word == "clbrdrr") {
      row.borderSide = word == "clbrdrt" ? 0 : word == "clbrdrb" ? 1 : word == "clbrdrl" ? 2 : 3;
    } else if (word.size() > 5 && word.substr(0, 5) == "trbrd") {
      row.borderSide = -1;
    } else if (word == "brdrnone" || word == "brdrnil") {
      if (Border* border = side()) *border = {};
    } else if (word.size() > 4 && word.substr(0, 4) == "brdr" && word != "brdrw" && word != "brdrcf") {
      if (Border* border = side()) {
        if (border->points == 0) border->points = 0.5;
        border->line = lineStyle(word);
      }
    } else if (word == "brdrw") {
      if (Border* border = side()) border->points = std::clamp(double(value) / 20.0, 0.0, 20.0);
    } else if (word == "brdrcf") {
      if (Border* border = side()) {
        border->color = value >= 0 && std::size_t(value) < colors_.size() ? colors_[std::size_t(value)] : std::nullopt;
      }
    } else {
      return false;
    }
    return true;
  }

  void pageBreak() {
    Flow& flow = *state_.flow;
    flush();
    if (!flow.paragraph.content.empty()) endParagraph();
    if (paragraphDepth() > 0) return;
    if (!budget_.piece()) return;
    place(flow, 0, Block{PageBreak{}});
  }

  void placeholder(Flow& flow, std::string kind) {
    flush();
    if (state_.deleted || !budget_.piece()) return;
    flow.paragraph.content.emplace_back(Placeholder{std::move(kind)});
  }

  // Ends what a flow holds, its last paragraph in the looks of the group it
  // was written in.
  std::vector<Block> finishFlow(Flow& flow, const ParagraphState& state) {
    if (!flow.paragraph.content.empty() || flow.hasLabel) {
      Paragraph paragraph = std::move(flow.paragraph);
      flow.paragraph = {};
      paragraph.style = paragraphStyle(flow, state);
      alignDisplay(flow, paragraph);
      if (budget_.piece() && budget_.text(paragraph.style.listLabel.size())) {
        place(flow, paragraphDepth(state), Block{std::move(paragraph)});
      }
    }
    placeBoxes(flow, paragraphDepth(state));
    closeTables(flow, 0);
    return std::move(flow.blocks);
  }

  // ---- notes, headers and footers --------------------------------------------

  // How footnotes (\ftnn…) or endnotes (\aftnn…) count: the list formats'
  // numbers for arabic, small and capital letters and roman numerals.
  bool noteNumbering(std::string_view word) {
    // A section's own (\sftnn…, \saftnn…) count the same way.
    if (word.substr(0, 5) == "sftnn" || word.substr(0, 6) == "saftnn") word.remove_prefix(1);
    static constexpr std::pair<std::string_view, NumberFormat> kFormats[] = {
        {"ar", NumberFormat::decimal},
        {"alc", NumberFormat::lowerLetter},
        {"auc", NumberFormat::upperLetter},
        {"rlc", NumberFormat::lowerRoman},
        {"ruc", NumberFormat::upperRoman}};
    for (const auto& [suffix, format] : kFormats) {
      if (word.size() == 4 + suffix.size() && word.substr(0, 4) == "ftnn" && word.substr(4) == suffix) {
        footnoteFormat_ = format;
        return true;
      }
      if (word.size() == 5 + suffix.size() && word.substr(0, 5) == "aftnn" && word.substr(5) == suffix) {
        endnoteFormat_ = format;
        return true;
      }
    }
    return false;
  }

  void startNote() {
    flush();
    if (!budget_.note()) return;
    // An endnote says so right after the word that starts it.
    std::size_t at = pos_;
    while (at < in_.size() && (in_[at] == ' ' || in_[at] == '\r' || in_[at] == '\n')) ++at;
    const bool endnote = in_.substr(at, 7) == "\\ftnalt" && (at + 7 >= in_.size() || !isLetter(in_[at + 7]));
    const std::string number = endnote ? formatNumber(int(endnotes_.size() + 1), endnoteFormat_)
                                       : formatNumber(int(footnotes_.size() + 1), footnoteFormat_);
    RunStyle reference = runStyle();
    reference.position = VerticalPosition::superscript;
    reference.link.clear();
    (void)appendText(state_.flow->paragraph, number, reference, budget_);
    // Reserve the note's place so that notes inside it come after it.
    auto& notes = endnote ? endnotes_ : footnotes_;
    notes.emplace_back();
    flows_.push_back(std::make_unique<Flow>());
    Flow* flow = flows_.back().get();
    flow->paragraph.content.clear();
    state_.flow = flow;
    state_.destination = Destination::flow;
    state_.owner = Owner::note;
    state_.noteIndex = int(notes.size() - 1);
    state_.endnote = endnote;
    state_.paragraph = {};
    state_.style = {};
    state_.font = -1;
    state_.field = -1;
    (void)appendText(flow->paragraph, number, noteMark(), budget_);
    flow->noteNumber = number;
  }

  static RunStyle noteMark() {
    RunStyle mark;
    mark.position = VerticalPosition::superscript;
    return mark;
  }

  void endNote(State& ended) {
    auto& notes = ended.endnote ? endnotes_ : footnotes_;
    if (ended.flow && ended.noteIndex >= 0 && std::size_t(ended.noteIndex) < notes.size()) {
      std::vector<Block> blocks = finishFlow(*ended.flow, ended.paragraph);
      numberFirst(blocks, ended.flow->noteNumber);
      notes[std::size_t(ended.noteIndex)] = std::move(blocks);
    }
    releaseFlow(ended.flow);
  }

  // A note that starts with a table wrote its number into the table's first
  // cell: the number goes back before the table, in a paragraph of its own,
  // so that every note starts with its number.
  void numberFirst(std::vector<Block>& blocks, const std::string& number) {
    if (number.empty() || blocks.empty() || std::holds_alternative<Paragraph>(blocks.front().content)) return;
    std::vector<Block>* inner = &blocks;
    while (auto* table = std::get_if<Table>(&inner->front().content)) {
      if (table->rows.empty() || table->rows.front().cells.empty() ||
          table->rows.front().cells.front().blocks.empty()) {
        inner = nullptr;
        break;
      }
      inner = &table->rows.front().cells.front().blocks;
    }
    if (inner) {
      if (auto* paragraph = std::get_if<Paragraph>(&inner->front().content); paragraph && !paragraph->content.empty()) {
        auto* run = std::get_if<Run>(&paragraph->content.front());
        if (run && run->style == noteMark() && run->text.compare(0, number.size(), number) == 0) {
          run->text.erase(0, number.size());
          if (run->text.empty()) paragraph->content.erase(paragraph->content.begin());
        }
      }
    }
    if (!budget_.piece()) return;
    Paragraph numbered;
    if (!appendText(numbered, number, noteMark(), budget_)) return;
    blocks.insert(blocks.begin(), Block{std::move(numbered)});
  }

  void startHeaderOrFooter(std::string_view word) {
    flush();
    const bool header = word.substr(0, 6) == "header";
    // Whose: the other (right, or all) pages', the first page's, the left
    // (even) pages'.
    const std::string_view kind = word.substr(6);
    const int rank = kind.empty() || kind == "r" ? 3 : kind == "f" ? 2 : 1;
    if (!inFlow() || state_.owner != Owner::none) {
      state_.destination = Destination::skip;
      return;
    }
    flows_.push_back(std::make_unique<Flow>());
    state_.flow = flows_.back().get();
    state_.destination = Destination::flow;
    state_.owner = header ? Owner::header : Owner::footer;
    state_.headerRank = rank;
    state_.paragraph = {};
    state_.field = -1;
  }

  void endHeaderOrFooter(State& ended) {
    if (!ended.flow) return;
    std::vector<Block> blocks = finishFlow(*ended.flow, ended.paragraph);
    PageStories& stories = ended.owner == Owner::header ? headers_ : footers_;
    auto& story = ended.headerRank == 3 ? stories.other : ended.headerRank == 2 ? stories.first : stories.even;
    // The first of a kind wins, as for a section's own.
    if (!story) story = std::move(blocks);
    releaseFlow(ended.flow);
  }

  void releaseFlow(Flow* flow) {
    const auto it = std::find_if(flows_.begin(), flows_.end(), [&](const auto& owned) { return owned.get() == flow; });
    if (it == flows_.end() || it == flows_.begin()) return;
    if (mathFlow_ == flow) mathFlow_ = nullptr;
    if (displayFlow_ == flow) displayFlow_ = nullptr;
    flows_.erase(it);
  }

  // ---- fields ----------------------------------------------------------------

  // The target of a HYPERLINK field: its address, "#place" for \l "place",
  // or both joined.
  static std::optional<std::string> hyperlinkTarget(std::string_view instruction) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at < instruction.size() && parts.size() < 16) {
      while (at < instruction.size() && (instruction[at] == ' ' || instruction[at] == '\t')) ++at;
      if (at >= instruction.size()) break;
      std::string part;
      if (instruction[at] == '"') {
        ++at;
        while (at < instruction.size() && instruction[at] != '"') part.push_back(instruction[at++]);
        ++at;
      } else {
        while (at < instruction.size() && instruction[at] != ' ' && instruction[at] != '\t') part.push_back(instruction[at++]);
      }
      parts.push_back(std::move(part));
    }
    if (parts.empty() || g_ascii_strcasecmp(parts[0].c_str(), "HYPERLINK") != 0) {
      std::string place = bookmarkFieldTarget(instruction);
      return place.empty() ? std::nullopt : std::optional<std::string>(std::move(place));
    }
    std::string address, place;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      if (parts[i] == "\\l" && i + 1 < parts.size()) {
        place = parts[++i];
      } else if (parts[i].size() == 2 && parts[i][0] == '\\') {
        if (parts[i] == "\\o" || parts[i] == "\\t") ++i;  // a tooltip or a target frame
      } else if (address.empty()) {
        address = parts[i];
      }
    }
    if (address.empty() && place.empty()) return std::nullopt;
    std::string target = address + (place.empty() ? "" : "#" + place);
    return cleanText(makeValidUtf8(target));
  }

  // ---- pictures --------------------------------------------------------------

  void pictureByte(char c) {
    const int digit = hexValue(c);
    if (digit < 0) return;
    if (picture_.high < 0) {
      picture_.high = digit;
      return;
    }
    const char byte = char(picture_.high * 16 + digit);
    picture_.high = -1;
    pictureBytes(std::string_view(&byte, 1));
  }

  void pictureBytes(std::string_view bytes) {
    if (picture_.bytes.size() + bytes.size() > limits_.pictureBytes) {
      (void)budget_.fail(ReadStatus::tooLarge);
      return;
    }
    picture_.bytes.append(bytes);
  }

  bool pictureWord(std::string_view word, std::optional<long> parameter) {
    const long value = std::clamp(parameter.value_or(0), 0L, 1L << 24);
    using Kind = PictureData::Kind;
    if (word.substr(0, 7) == "piccrop" && word.size() == 8) {
      // Room added (a negative crop) is held as far as any cut, a few metres.
      const long twips = std::clamp(parameter.value_or(0), -kMaxShapeTwips, kMaxShapeTwips);
      CropTwips& crop = picture_.crop;
      switch (word[7]) {
        case 'l': crop.left = twips; break;
        case 't': crop.top = twips; break;
        case 'r': crop.right = twips; break;
        case 'b': crop.bottom = twips; break;
        default: return false;
      }
    } else if (word == "pngblip") {
      picture_.kind = Kind::png;
    } else if (word == "jpegblip") {
      picture_.kind = Kind::jpeg;
    } else if (word == "emfblip") {
      picture_.kind = Kind::emf;
    } else if (word == "wmetafile") {
      picture_.kind = Kind::wmf;
    } else if (word == "picwgoal") {
      picture_.goalWidth = double(value) / 20.0;
    } else if (word == "pichgoal") {
      picture_.goalHeight = double(value) / 20.0;
    } else if (word == "picscalex") {
      picture_.scaleX = double(std::clamp(value, 1L, 10000L));
    } else if (word == "picscaley") {
      picture_.scaleY = double(std::clamp(value, 1L, 10000L));
    } else {
      return false;
    }
    return true;
  }

  void endPicture(State& ended) {
    if (!ended.flow || !budget_.ok()) return;
    if (ended.deleted && !(picture_.inShape && shapeOpen_)) {
      picture_ = {};
      return;
    }
    using Kind = PictureData::Kind;
    PictureData data = std::move(picture_);
    picture_ = {};
    shapeShown_ = true;
    // Inside a drawing the picture waits for the drawing's end: it may be
    // the same picture as one already read, or the one to show instead.
    const bool waits = data.inShape && shapeOpen_;
    const int rank = data.property == "pib" ? 0 : data.property == "fillBlip" ? 1 : 2;
    if (waits && rank >= shape_.rank) return;
    const auto keep = [&](Inline shown, std::uint64_t bytes, std::uint64_t pixels) {
      if (waits) {
        shape_.picture = std::move(shown);
        shape_.rank = rank;
        shape_.bytes = bytes;
        shape_.pixels = pixels;
        return;
      }
      if (std::holds_alternative<Placeholder>(shown)) {
        placeholder(*ended.flow, std::get<Placeholder>(shown).kind);
        return;
      }
      if (!budget_.picture(bytes, pixels)) return;
      flush();
      ended.flow->paragraph.content.emplace_back(std::move(shown));
    };
    if (data.kind == Kind::emf || data.kind == Kind::wmf) {
      keep(Placeholder{data.kind == Kind::emf ? "EMF picture" : "WMF picture"}, 0, 0);
      return;
    }
    const auto size = data.kind == Kind::png    ? pngPixels(data.bytes)
                      : data.kind == Kind::jpeg ? jpegPixels(data.bytes)
                                                : std::nullopt;
    const std::optional<std::uint64_t> pixels =
        size ? std::optional<std::uint64_t>(size->width * size->height) : std::nullopt;
    if (!pixels || *pixels > limits_.picturePixels) {
      keep(Placeholder{"Picture"}, 0, 0);
      return;
    }
    Picture picture;
    picture.format = data.kind == Kind::png ? PictureFormat::png : PictureFormat::jpeg;
    // The crop is of the picture's own size, the goal where it gives one,
    // else its pixels at 96 dpi (\picw and \pich are no help: writers give
    // them in units of their own); what it keeps is scaled to the size shown.
    const bool goal = data.goalWidth > 0 && data.goalHeight > 0;
    const double ownWidth = goal ? data.goalWidth : double(size->width) * 0.75;
    const double ownHeight = goal ? data.goalHeight : double(size->height) * 0.75;
    picture.crop = cropShares(data.crop, ownWidth * 20, ownHeight * 20);
    const double keptWidth = 1 - picture.crop.left - picture.crop.right;
    const double keptHeight = 1 - picture.crop.top - picture.crop.bottom;
    if (goal || data.scaleX != 100 || data.scaleY != 100) {
      picture.widthPoints = ownWidth * keptWidth * data.scaleX / 100.0;
      picture.heightPoints = ownHeight * keptHeight * data.scaleY / 100.0;
    }
    boundPictureSize(picture.widthPoints, picture.heightPoints);
    const std::uint64_t bytes = data.bytes.size();
    picture.bytes = std::make_shared<const std::string>(std::move(data.bytes));
    keep(std::move(picture), bytes, *pixels);
  }

  // The drawing ends: its one picture shows, at the drawing's size when it
  // gives one; a drawing with neither picture nor text box stands in.
  void endShape(State& ended) {
    ShapeData shape = std::move(shape_);
    shape_ = {};
    shapeOpen_ = false;
    shapeName_.clear();
    bool shown = shapeShown_;
    shapeShown_ = false;
    if (!ended.flow || ended.deleted) return;
    if (!shape.hasText && !shape.geometryText.empty()) {
      // Text set on a shape's outline (a word on an ellipse) is its text.
      Paragraph paragraph;
      if (!budget_.piece() || !appendText(paragraph, makeValidUtf8(shape.geometryText), runStyle(), budget_)) return;
      paragraph.style.alignment = Alignment::center;
      shape.text.push_back(Block{std::move(paragraph)});
      shape.hasText = shown = true;
    }
    if (shape.hasText) textBox(*ended.flow, shape);
    if (!shape.picture) {
      if (!shown) placeholder(*ended.flow, "Shape");
      return;
    }
    if (auto* placeholderShown = std::get_if<Placeholder>(&*shape.picture)) {
      placeholder(*ended.flow, placeholderShown->kind);
      return;
    }
    auto& picture = std::get<Picture>(*shape.picture);
    if (shape.right > shape.left && shape.bottom > shape.top) {
      picture.widthPoints = double(shape.right - shape.left) / 20.0;
      picture.heightPoints = double(shape.bottom - shape.top) / 20.0;
      boundPictureSize(picture.widthPoints, picture.heightPoints);
    }
    if (!budget_.ok() || !budget_.picture(shape.bytes, shape.pixels)) return;
    flush();
    ended.flow->paragraph.content.emplace_back(std::move(*shape.picture));
  }

  // ---- text boxes --------------------------------------------------------------

  // A drawing's place, size and paint: \shp's own words and an older
  // drawing object's (\do). True when handled.
  bool drawingWord(std::string_view word, std::optional<long> parameter) {
    const long value = std::clamp(parameter.value_or(0), -kMaxShapeTwips, kMaxShapeTwips);
    const auto level = [&] { return std::uint8_t(std::clamp(value, 0L, 255L)); };
    if (parameter && (word == "shpleft" || word == "shptop" || word == "shpright" || word == "shpbottom")) {
      (word == "shpleft" ? shape_.left : word == "shptop" ? shape_.top : word == "shpright" ? shape_.right : shape_.bottom) =
          value;
    } else if (parameter && (word == "dpx" || word == "dpy")) {
      (word == "dpx" ? shape_.left : shape_.top) = value;
    } else if (parameter && (word == "dpxsize" || word == "dpysize")) {
      (word == "dpxsize" ? shape_.right : shape_.bottom) = (word == "dpxsize" ? shape_.left : shape_.top) + value;
    } else if (word == "dplinehollow") {
      shape_.lined = false;
    } else if (word == "dplinesolid" || word == "dplinedash" || word == "dplinedot" || word == "dplinedado" ||
               word == "dplinedadodo") {
      shape_.lined = true;
    } else if (parameter && word == "dplinew") {
      shape_.linePoints = double(std::clamp(value, 0L, 400L)) / 20.0;
    } else if (parameter && (word == "dplinecor" || word == "dplinecog" || word == "dplinecob")) {
      Color& color = *(shape_.lineColor = shape_.lineColor.value_or(Color{}));
      (word == "dplinecor" ? color.red : word == "dplinecog" ? color.green : color.blue) = level();
    } else if (parameter && (word == "dpfillfgcr" || word == "dpfillfgcg" || word == "dpfillfgcb")) {
      Color& color = *(shape_.fillColor = shape_.fillColor.value_or(Color{}));
      (word == "dpfillfgcr" ? color.red : word == "dpfillfgcg" ? color.green : color.blue) = level();
    } else if (parameter && word == "dpfillpat") {
      shape_.fillPattern = value;
      shape_.filled = value != 0;
    } else {
      return false;
    }
    return true;
  }

  // A drawing property read as text: its fill and line.
  void shapeProperty(const std::string& name, const std::string& value) {
    if (!shapeOpen_ || value.empty()) return;
    const long number = long(std::clamp<gint64>(g_ascii_strtoll(value.c_str(), nullptr, 10), -(1LL << 31), 1LL << 31));
    // Colours are 0x00bbggrr; larger values name a scheme's or the system's
    // colour, which is not drawn here.
    const auto color = [&]() -> std::optional<Color> {
      if (number < 0 || number > 0xffffff) return std::nullopt;
      return Color{std::uint8_t(number & 0xff), std::uint8_t((number >> 8) & 0xff), std::uint8_t((number >> 16) & 0xff)};
    };
    if (name == "fFilled") {
      shape_.filled = number != 0;
    } else if (name == "fillColor") {
      shape_.fillColor = color();
    } else if (name == "fillType") {
      // Only a solid fill (0) is drawn as a colour.
      if (number != 0) shape_.fillColor.reset();
    } else if (name == "fLine") {
      shape_.lined = number != 0;
    } else if (name == "lineColor") {
      shape_.lineColor = color();
    } else if (name == "lineWidth") {
      shape_.linePoints = double(std::clamp(number, 0L, 12700L * 20)) / 12700.0;
    }
  }

  // The text of a drawing's text box flows on its own until the box ends.
  void startTextBox() {
    flush();
    flows_.push_back(std::make_unique<Flow>());
    state_.flow = flows_.back().get();
    state_.destination = Destination::flow;
    state_.owner = Owner::textBox;
    state_.paragraph = {};
    state_.field = -1;
    shapeShown_ = true;
  }

  void endTextBox(State& ended) {
    if (!ended.flow) return;
    std::vector<Block> blocks = finishFlow(*ended.flow, ended.paragraph);
    if (shapeOpen_) {
      shape_.hasText = true;
      for (auto& block : blocks) shape_.text.push_back(std::move(block));
    }
    releaseFlow(ended.flow);
  }

  // A drawing's text box, set apart after the paragraph it is anchored in.
  void textBox(Flow& flow, ShapeData& shape) {
    const bool solid = shape.fillPattern == 1;
    const std::optional<Color> fill =
        !shape.filled ? std::nullopt : solid && shape.fillColor ? shape.fillColor : std::optional<Color>(kUndrawnFill);
    Border line;
    if (shape.lined && shape.linePoints > 0) {
      line.points = std::clamp(shape.linePoints, 0.25, 20.0);
      line.color = shape.lineColor;
    }
    if (shape.text.empty() && !fill && line.points <= 0) return;
    // Within tables as deep as they go, a box is no table deeper still:
    // its paragraphs follow as they are, and tables that would pass the
    // bound there are left out.
    const std::size_t depth = std::size_t(paragraphDepth()), inner = tableNesting(shape.text);
    if (depth + 1 + inner > limits_.tableDepth) {
      for (auto& block : shape.text) {
        if (!std::holds_alternative<Table>(block.content) || depth + inner <= limits_.tableDepth) {
          flow.boxes.push_back(std::move(block));
        }
      }
      return;
    }
    if (!budget_.piece() || !budget_.tableCell()) return;
    const double width = shape.right > shape.left ? double(shape.right - shape.left) / 20.0 : 0;
    flow.boxes.push_back(textBoxBlock(std::move(shape.text), width, fill, line));
  }

  // ---- formulas --------------------------------------------------------------

  // A formula's words are Office Math's elements ("\mf" for "m:f"), fed to
  // the reader the DOCX reader uses, so that a formula shows as it does
  // there. Each group opens one element; its text is the text of the
  // element open innermost. Other words are characters and looks, or a
  // destination (a fallback picture) that shows nothing of the formula.
  void mathWord(std::string_view word, std::optional<long> parameter) {
    if (word == "u" && parameter) {
      unicode(*parameter);
      return;
    }
    if (word == "uc") {
      state_.ucSkip = int(std::clamp(parameter.value_or(1), 0L, 16L));
      return;
    }
    const bool math = word.size() > 1 && word[0] == 'm' && state_.destination == Destination::math;
    if (isSkippedDestination(word) || (!math && isReadDestination(word))) {
      flush();
      state_.destination = Destination::skip;
      return;
    }
    if (!math) {
      (void)formatting(state_, word, parameter);
      return;
    }
    flush();
    closeMathText();
    State::MathGroup& group = state_.math;
    if (word == "mmath" || word == "mmathPara") {
      if (group.any()) return;
      group.wrapper = true;
      state_.mathHome = int(stack_.size());
      if (word == "mmathPara" && !math_) group.display = startDisplay();
      return;
    }
    const std::string name = "m:" + std::string(word.substr(1));
    const bool properties = name.ends_with("Pr");
    if (group.any() || (state_.mathProperties && !properties)) {
      // A property: after the group's element, its parameter the value;
      // as a group of its own, its text (or else its parameter).
      std::string value = parameter ? parameterValue(name, *parameter) : std::string();
      if (group.any()) {
        mathProperty(name, value, parameter.has_value());
        return;
      }
      group.value = true;
      state_.destination = Destination::mathValue;
      mathValueName_ = name;
      mathValue_ = std::move(value);
      mathValueGiven_ = parameter.has_value();
      return;
    }
    if (!math_ && name == "m:oMathPara") {
      group.wrapper = true;
      group.display = startDisplay();
      state_.mathHome = int(stack_.size());
      return;
    }
    if (properties) state_.mathProperties = true;
    if (!math_ && properties) {
      // A display's properties, before its formulas: only its alignment counts.
      group.wrapper = true;
      return;
    }
    if (!math_ && name == "m:oMath") {
      group.formula = true;
      beginFormula();
      return;
    }
    if (!math_ && !beginImplicitFormula()) return;
    group.element = math_->start(name, {});
  }

  // A parameter as a property's value: a character's code for the
  // properties that give a character ("\mchr8721"), else the number.
  static std::string parameterValue(std::string_view name, long parameter) {
    if ((name == "m:chr" || name.ends_with("Chr")) && parameter > 0 && g_unichar_validate(gunichar(parameter))) {
      std::string character;
      appendCodePoint(character, gunichar(parameter));
      return character;
    }
    return std::to_string(parameter);
  }

  void beginFormula() {
    math_ = std::make_unique<docx::MathReader>(budget_);
    mathFlow_ = state_.flow;
    mathStyle_ = runStyle();
    mathTextOpen_ = false;
    (void)math_->start("m:oMath", {});
  }

  // Text or an object without "\moMath" around it starts a formula that
  // ends with the group of the "\mmath" or display around it; none outside one.
  bool beginImplicitFormula() {
    const int home = state_.mathHome;
    if (home < 0 || home > int(stack_.size())) return false;
    State* owner = home == int(stack_.size()) ? &state_ : &stack_[std::size_t(home)];
    owner->math.formula = true;
    beginFormula();
    return true;
  }

  // Text goes into the element open innermost, as one text element
  // ("m:t") however many pieces it comes in, until an element starts or ends.
  void mathText(std::string_view utf8) {
    if (utf8.empty() || (!math_ && !beginImplicitFormula())) return;
    if (!mathTextOpen_) {
      mathTextOpen_ = math_->start("m:t", {});
      if (!mathTextOpen_) return;
    }
    (void)math_->text(utf8);
  }

  void closeMathText() {
    if (math_ && mathTextOpen_) math_->end();
    mathTextOpen_ = false;
  }

  void mathProperty(const std::string& name, const std::string& value, bool given) {
    if (!math_) {
      if (name == "m:jc" && display_) {
        displayAlignment_ = value == "left" ? Alignment::left : value == "right" ? Alignment::right : Alignment::center;
      }
      return;
    }
    docx::Attributes attributes;
    if (given) attributes.push_back({"m:val", value});
    if (math_->start(name, attributes)) math_->end();
  }

  void closedMathGroup(const State& ended) {
    flush();
    closeMathText();
    if (ended.math.value) mathProperty(mathValueName_, mathValue_, mathValueGiven_ || !mathValue_.empty());
    if (ended.math.element && math_) math_->end();
    if (ended.math.formula) endFormula();
    if (ended.math.display) endDisplay();
  }

  // A formula ends: its linear text goes into the paragraph it stands in,
  // in the looks of the text where it began; a display's formulas each on
  // a line of their own.
  void endFormula() {
    if (!math_) return;
    closeMathText();
    const std::string text = math_->linear();
    math_.reset();
    Flow* flow = std::exchange(mathFlow_, nullptr);
    if (!flow || text.empty()) return;
    if (display_ && displayFlow_ == flow && displayFormulas_++ > 0) {
      (void)appendText(flow->paragraph, "\n", mathStyle_, budget_);
    }
    (void)appendText(flow->paragraph, text, mathStyle_, budget_);
  }

  bool startDisplay() {
    if (display_ || !state_.flow) return false;
    display_ = true;
    displayFormulas_ = 0;
    displayAlignment_ = Alignment::center;
    displayFlow_ = state_.flow;
    displayBeside_ = !state_.flow->paragraph.content.empty();
    return true;
  }

  // A display alone in its paragraph is aligned as it says (centred unless
  // it says otherwise); beside text, it stays in the text's line, as in a DOCX.
  void endDisplay() {
    display_ = false;
    Flow* flow = std::exchange(displayFlow_, nullptr);
    if (!flow || displayBeside_ || displayFormulas_ == 0) return;
    flow->display = Flow::Display{displayAlignment_, reach(flow->paragraph)};
  }

  // How far a paragraph has come: its pieces, and the bytes of its last run.
  static std::pair<std::size_t, std::size_t> reach(const Paragraph& paragraph) {
    const Run* last = paragraph.content.empty() ? nullptr : std::get_if<Run>(&paragraph.content.back());
    return {paragraph.content.size(), last ? last->text.size() : 0};
  }

  // A paragraph ends: a display it ends with, nothing before or after it, is aligned as it says.
  void alignDisplay(Flow& flow, Paragraph& paragraph) {
    if (flow.display && reach(paragraph) == flow.display->reach) paragraph.style.alignment = flow.display->alignment;
    flow.display.reset();
  }

  // ---- characters ------------------------------------------------------------

  void unicode(long value) {
    // Signed 16-bit in the file: negative values are the upper half.
    const auto unit = gunichar((value < 0 ? value + 65536 : value) & 0xffff);
    skipChars_ = state_.ucSkip;
    if (state_.destination == Destination::skip) return;
    std::string text;
    if (unit >= 0xDC00 && unit <= 0xDFFF && highSurrogate_) {
      appendCodePoint(text, 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00));
      highSurrogate_ = 0;
      emit(text);
      return;
    }
    settleSurrogate();
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      flush();
      highSurrogate_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      emit(kReplacement);
    } else if (unit >= 0xF020 && unit <= 0xF0FF && fontOf(state_.font) && fontOf(state_.font)->symbol) {
      // A symbol font's character, written where Unicode keeps private ones.
      appendCodePoint(text, symbolCharacter(fontOf(state_.font)->wingdings, static_cast<unsigned char>(unit & 0xff)));
      emit(text);
    } else if (unit != 0) {
      appendCodePoint(text, unit);
      emit(text);
    }
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  const Limits& limits_;
  Budget budget_;
  State state_;
  std::vector<State> stack_;
  std::vector<std::unique_ptr<Flow>> flows_;  // the body's first
  std::string pending_;  // bytes of the code page, not yet decoded
  Converters converters_;
  int codepage_ = 1252;
  int defaultFont_ = -1;
  int skipChars_ = 0;  // the stand-ins after a \u character
  gunichar highSurrogate_ = 0;

  std::map<int, Font> fonts_;
  Font font_;
  int fontId_ = -1;
  std::vector<std::optional<Color>> colors_;
  Color color_;
  bool colorSet_ = false;
  std::map<long, Style> styles_;
  std::map<long, ResolvedStyle> resolvedStyles_;
  bool stylesFrozen_ = false;
  std::size_t styleReplays_ = 0;
  Style style_;
  long styleId_ = -1;
  bool styleIsParagraph_ = true;
  std::map<long, ListDefinition> lists_;
  ListDefinition list_;
  long listId_ = 0;
  std::map<long, ListOverride> overrides_;
  long overrideId_ = 0;
  ListOverride override_;
  int overrideLevel_ = -1;  // of the \lfolevel being read
  bool overrideStarts_ = false;
  ListCounters counters_{9, kMaxLists};
  // The list levels' texts in pieces (labelPieces), by level and the way
  // its font decodes them; made again when a list is defined.
  std::map<std::tuple<const ListLevel*, int, bool, bool>, std::vector<LabelPiece>> labelPieces_;
  std::vector<RowDefinition> rowDefinitions_ = std::vector<RowDefinition>(1);
  std::vector<Field> fields_;
  std::string label_;
  PictureData picture_;
  bool shapeShown_ = false;
  Sections sections_;
  bool shapeOpen_ = false;  // a drawing's group is open; drawings within it are skipped
  ShapeData shape_;
  std::string shapeName_;  // of the drawing property being read
  std::string shapeValue_;  // its value, as text
  std::string bookmark_;    // the name of the place being read
  bool hasChanges_ = false;

  // The formula being read, where it goes and in what looks, and the
  // property being read; the display being read, and where.
  std::unique_ptr<docx::MathReader> math_;
  Flow* mathFlow_ = nullptr;
  RunStyle mathStyle_;
  bool mathTextOpen_ = false;
  std::string mathValueName_, mathValue_;
  bool mathValueGiven_ = false;
  bool display_ = false;
  Flow* displayFlow_ = nullptr;
  bool displayBeside_ = false;
  std::size_t displayFormulas_ = 0;
  Alignment displayAlignment_ = Alignment::center;

  std::vector<Block> body_;
  PageStories headers_, footers_;
  bool titlePage_ = false, facingPages_ = false, sectionEnded_ = false;
  std::vector<std::vector<Block>> footnotes_, endnotes_;
  // As formatNumber takes them: endnotes in small roman numerals unless the
  // file says otherwise, as word processors count them.
  NumberFormat footnoteFormat_ = NumberFormat::decimal, endnoteFormat_ = NumberFormat::lowerRoman;
  bool sharesSpacing_ = false;
};

}  // namespace

ReadResult readRtf(std::string_view bytes, const Limits& limits) {
  if (bytes.size() > limits.fileBytes) return {ReadStatus::tooLarge, {}};
  return RtfReader(bytes, limits).read();
}

}  // namespace orvik::richtext
