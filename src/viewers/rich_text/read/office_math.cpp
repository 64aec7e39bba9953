// Office Math as linear text (office_math.h).
#include "viewers/rich_text/read/office_math.h"

#include <glib.h>

#include <array>
#include <utility>

#include "viewers/rich_text/model/plain_text.h"

namespace orvik::richtext {

// One kept element of the formula. Parents own their children through unique_ptr, so a node's
// address stays the same while siblings are added, which MathReader::open_ depends on.
struct MathReader::Node {
  std::string name;
  std::string value;  // its "m:val", for the properties that hold one
  // Tells a missing "m:val" from an empty one: isOn takes the missing one as on, and valueOr falls
  // back.
  bool hasValue = false;
  std::string text;   // of "m:t"
  std::vector<std::unique_ptr<Node>> children;
};

namespace {

using Node = MathReader::Node;

void appendUtf8(std::string& out, gunichar c) {
  // Six bytes is the most g_unichar_to_utf8 writes; it adds no terminator, so its returned length
  // is what gets appended.
  char buffer[6];
  out.append(buffer, std::size_t(g_unichar_to_utf8(c, buffer)));
}

// Each character's script form, or none: the whole text converts or none.
std::string scriptOf(std::string_view utf8, bool super) {
  // Pairs of a character and its superscript. Letters without an entry, such as 'q' or 'C', make
  // the whole text fail. The hyphen and the minus sign U+2212 share one form.
  static const std::array<std::pair<gunichar, gunichar>, 71> kSuper = {{
      {'0', 0x2070}, {'1', 0x00B9}, {'2', 0x00B2}, {'3', 0x00B3}, {'4', 0x2074}, {'5', 0x2075}, {'6', 0x2076},
      {'7', 0x2077}, {'8', 0x2078}, {'9', 0x2079}, {'+', 0x207A}, {'-', 0x207B}, {0x2212, 0x207B}, {'=', 0x207C},
      {'(', 0x207D}, {')', 0x207E}, {'a', 0x1D43}, {'b', 0x1D47}, {'c', 0x1D9C}, {'d', 0x1D48}, {'e', 0x1D49},
      {'f', 0x1DA0}, {'g', 0x1D4D}, {'h', 0x02B0}, {'i', 0x2071}, {'j', 0x02B2}, {'k', 0x1D4F}, {'l', 0x02E1},
      {'m', 0x1D50}, {'n', 0x207F}, {'o', 0x1D52}, {'p', 0x1D56}, {'r', 0x02B3}, {'s', 0x02E2}, {'t', 0x1D57},
      {'u', 0x1D58}, {'v', 0x1D5B}, {'w', 0x02B7}, {'x', 0x02E3}, {'y', 0x02B8}, {'z', 0x1DBB}, {'A', 0x1D2C},
      {'B', 0x1D2E}, {'D', 0x1D30}, {'E', 0x1D31}, {'G', 0x1D33}, {'H', 0x1D34}, {'I', 0x1D35}, {'J', 0x1D36},
      {'K', 0x1D37}, {'L', 0x1D38}, {'M', 0x1D39}, {'N', 0x1D3A}, {'O', 0x1D3C}, {'P', 0x1D3E}, {'R', 0x1D3F},
      {'T', 0x1D40}, {'U', 0x1D41}, {'V', 0x2C7D}, {'W', 0x1D42}, {0x03B1, 0x1D45}, {0x03B2, 0x1D5D},
      {0x03B3, 0x1D5E}, {0x03B4, 0x1D5F}, {0x03B8, 0x1DBF}, {0x03C6, 0x1D60}, {0x03C7, 0x1D61},
      // Primes are written as superscripts already.
      {0x2032, 0x2032}, {0x2033, 0x2033}, {0x2034, 0x2034}, {'\'', 0x2032},
  }};
  // Subscripts cover fewer letters: 'b' and 'c' have none here, so script() writes such an index
  // as "_(b)".
  static const std::array<std::pair<gunichar, gunichar>, 39> kSub = {{
      {'0', 0x2080}, {'1', 0x2081}, {'2', 0x2082}, {'3', 0x2083}, {'4', 0x2084}, {'5', 0x2085}, {'6', 0x2086},
      {'7', 0x2087}, {'8', 0x2088}, {'9', 0x2089}, {'+', 0x208A}, {'-', 0x208B}, {0x2212, 0x208B}, {'=', 0x208C},
      {'(', 0x208D}, {')', 0x208E}, {'a', 0x2090}, {'e', 0x2091}, {'h', 0x2095}, {'i', 0x1D62}, {'j', 0x2C7C},
      {'k', 0x2096}, {'l', 0x2097}, {'m', 0x2098}, {'n', 0x2099}, {'o', 0x2092}, {'p', 0x209A}, {'r', 0x1D63},
      {'s', 0x209B}, {'t', 0x209C}, {'u', 0x1D64}, {'v', 0x1D65}, {'x', 0x2093}, {0x03B2, 0x1D66},
      {0x03B3, 0x1D67}, {0x03C1, 0x1D68}, {0x03C6, 0x1D69}, {0x03C7, 0x1D6A}, {0x0259, 0x2094},
  }};
  // The GLib stepping functions below assume valid UTF-8, so the check has to come first.
  if (utf8.empty() || !g_utf8_validate(utf8.data(), gssize(utf8.size()), nullptr)) return {};
  std::string out;
  for (const char* at = utf8.data(); at < utf8.data() + utf8.size(); at = g_utf8_next_char(at)) {
    const gunichar c = g_utf8_get_char(at);
    // Zero can mean "not found" because no table entry maps to it.
    gunichar found = 0;
    if (super) {
      for (const auto& [from, to] : kSuper) {
        if (from == c) found = to;
      }
    } else {
      for (const auto& [from, to] : kSub) {
        if (from == c) found = to;
      }
    }
    // "n+1" converts to ⁿ⁺¹, but "2q" gives nothing at all, so a script is never half raised.
    if (!found) return {};
    appendUtf8(out, found);
  }
  return out;
}

// The first direct child of that name, or null; the tree keeps ownership.
const Node* child(const Node& node, std::string_view name) {
  for (const auto& c : node.children) {
    if (c->name == name) return c.get();
  }
  return nullptr;
}

// A property's value: `properties` ("m:fPr") holding `name` ("m:type").
// Present without a value: an empty one for characters, on for switches.
const Node* property(const Node& node, std::string_view properties, std::string_view name) {
  const Node* holder = child(node, properties);
  return holder ? child(*holder, name) : nullptr;
}

std::string valueOr(const Node* property, std::string_view fallback) {
  if (!property || !property->hasValue) return std::string(fallback);
  return property->value;
}

// A character property ("m:chr", "m:begChr"): absent, the object's own
// character; present without a value, none.
std::string characterOr(const Node* property, std::string_view fallback) {
  if (!property) return std::string(fallback);
  // The value stays empty when no "m:val" was given, so hasValue needs no check here.
  return property->value;
}

bool isOn(const Node* property) {
  if (!property) return false;
  if (!property->hasValue) return true;
  // Any value other than these three counts as on.
  return property->value != "0" && property->value != "off" && property->value != "false";
}

bool oneCharacter(const std::string& text) {
  // Counts characters, not bytes: "π" is two bytes long but needs no brackets.
  return !text.empty() && g_utf8_validate(text.data(), gssize(text.size()), nullptr) &&
         g_utf8_strlen(text.data(), gssize(text.size())) == 1;
}

// An operand as a root or fraction shows it: a single character as it is,
// anything longer in brackets unless it is bracketed already.
std::string operand(const std::string& text) {
  if (text.empty() || oneCharacter(text) || (text.front() == '(' && text.back() == ')')) return text;
  return "(" + text + ")";
}

// Text cut to at most `bytes`, at a character's start.
void cut(std::string& text, std::size_t bytes) {
  // Past this test text[bytes] exists: it is the first byte that would be lost. While it is a
  // continuation byte the cut moves back, so "a√" (four bytes) cut at 2 keeps only "a".
  if (text.size() <= bytes) return;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  text.resize(bytes);
}

// Turns the tree into text by recursion: write() applies the limits and calls element(), which
// picks a form by name and comes back to write() for its operands, by way of part() or directly.
// One Writer serves one formula, as written_ adds up over all calls.
class Writer {
 public:
  // Each element's text is cut at kMaxMathBytes, and a formula stops
  // writing once it has written a few times that in all: nesting (a bar
  // over a bar over …) cannot make the work grow past it.
  std::string write(const Node& node, std::size_t depth) {
    // Checked before an element is written, while its size is added afterwards. Text nested ten
    // levels deep is thus counted at every level that copies it, which bounds the copying and not
    // just the final length.
    if (depth > kMaxMathDepth + 1 || written_ > 8 * kMaxMathBytes) return {};
    std::string out = element(node, depth);
    // The extra byte lets an overlong root text still measure above kMaxMathBytes, which is
    // linear()'s sign to add an ellipsis.
    cut(out, kMaxMathBytes + 1);
    written_ += out.size();
    return out;
  }

 private:
  std::string element(const Node& node, std::size_t depth) {
    const std::string_view name = node.name;
    if (name == "m:t" || name == "w:t") return node.text;
    // Properties say how their element looks; they show nothing themselves.
    if (name.size() > 2 && name.substr(name.size() - 2) == "Pr") return {};
    if (name == "m:f") {
      // Only "lin" and "noBar" have forms of their own; a missing type and every other value end
      // up as (a)/(b).
      const std::string type = valueOr(property(node, "m:fPr", "m:type"), "bar");
      const std::string num = part(node, "m:num", depth), den = part(node, "m:den", depth);
      if (type == "lin") return num + "/" + den;
      if (type == "noBar") return "(" + num + "\u00A6" + den + ")";
      return "(" + num + ")/(" + den + ")";
    }
    if (name == "m:rad") {
      // A hidden degree is dropped even if "m:deg" holds text, which leaves a plain root.
      const std::string degree = isOn(property(node, "m:radPr", "m:degHide")) ? std::string() : part(node, "m:deg", depth);
      std::string sign = "\u221A";
      if (degree == "3") {
        sign = "\u221B";
      } else if (degree == "4") {
        sign = "\u221C";
      } else if (!degree.empty() && degree != "2") {
        const std::string raised = superscriptOf(degree);
        // Degree n gives ⁿ√; a degree without superscript forms, such as "q", gives (q)√.
        sign = (raised.empty() ? "(" + degree + ")" : raised) + "\u221A";
      }
      // x gives √x, while x+1 gives √(x+1), so the reach of the root stays readable.
      return sign + operand(part(node, "m:e", depth));
    }
    if (name == "m:sSup") return part(node, "m:e", depth) + script(part(node, "m:sup", depth), true);
    if (name == "m:sSub") return part(node, "m:e", depth) + script(part(node, "m:sub", depth), false);
    if (name == "m:sSubSup") {
      // Parts are looked up by name, so the subscript comes first whatever their order in the
      // file.
      return part(node, "m:e", depth) + script(part(node, "m:sub", depth), false) +
             script(part(node, "m:sup", depth), true);
    }
    if (name == "m:sPre") {
      return script(part(node, "m:sub", depth), false) + script(part(node, "m:sup", depth), true) +
             part(node, "m:e", depth);
    }
    if (name == "m:nary") {
      // Without "m:chr" the operator is an integral sign. With ∑, a lower limit i=1 and an upper
      // limit n, the result starts ∑ᵢ₌₁ⁿ, and the operand follows directly.
      std::string out = characterOr(property(node, "m:naryPr", "m:chr"), "\u222B");
      if (!isOn(property(node, "m:naryPr", "m:subHide"))) out += script(part(node, "m:sub", depth), false);
      if (!isOn(property(node, "m:naryPr", "m:supHide"))) out += script(part(node, "m:sup", depth), true);
      return out + part(node, "m:e", depth);
    }
    // An arrow has no subscript form, so a limit of x→0 under "lim" comes out as lim_(x→0).
    if (name == "m:limLow") return part(node, "m:e", depth) + script(part(node, "m:lim", depth), false);
    if (name == "m:limUpp") return part(node, "m:e", depth) + script(part(node, "m:lim", depth), true);
    if (name == "m:d") {
      // A begChr or endChr without a value writes nothing, which allows a one-sided brace. By
      // default two operands a and b give (a|b).
      std::string out = characterOr(property(node, "m:dPr", "m:begChr"), "(");
      const std::string separator = characterOr(property(node, "m:dPr", "m:sepChr"), "|");
      bool first = true;
      // Walks the children itself, because part() would return only the first "m:e".
      for (const auto& c : node.children) {
        if (c->name != "m:e") continue;
        if (!first) out += separator;
        first = false;
        out += write(*c, depth + 1);
      }
      return out + characterOr(property(node, "m:dPr", "m:endChr"), ")");
    }
    if (name == "m:func") {
      const std::string function = part(node, "m:fName", depth), argument = part(node, "m:e", depth);
      // An argument that opens with a bracket needs no space: sin x, but sin(x). The empty test
      // guards front().
      const bool bracketed = !argument.empty() && std::string_view("([{|").find(argument.front()) != std::string_view::npos;
      return function + (bracketed || argument.empty() || function.empty() ? "" : " ") + argument;
    }
    if (name == "m:acc") {
      const std::string mark = characterOr(property(node, "m:accPr", "m:chr"), "\u0302");
      // A combining mark attaches to the character before it, so it has to follow the base.
      return part(node, "m:e", depth) + mark;
    }
    if (name == "m:bar") {
      // A line over or under each character.
      const bool top = valueOr(property(node, "m:barPr", "m:pos"), "bot") == "top";
      const std::string base = part(node, "m:e", depth);
      // The base can end in half a character, since MathReader::text() cuts by bytes. It is then
      // returned without lines, and linear() passes the result through makeValidUtf8.
      if (!g_utf8_validate(base.data(), gssize(base.size()), nullptr)) return base;
      std::string out;
      for (const char* at = base.data(); at < base.data() + base.size(); at = g_utf8_next_char(at)) {
        const gunichar c = g_utf8_get_char(at);
        appendUtf8(out, c);
        // The combining line follows each character it marks; whitespace gets none.
        if (!g_unichar_isspace(c)) appendUtf8(out, top ? 0x0305 : 0x0332);
      }
      return out;
    }
    if (name == "m:groupChr") {
      return part(node, "m:e", depth) + characterOr(property(node, "m:groupChrPr", "m:chr"), "\u23DF");
    }
    if (name == "m:phant") {
      const Node* show = property(node, "m:phantPr", "m:show");
      // A missing "m:show" means shown. isOn() alone would read it as off, hence the null test
      // first.
      return show && !isOn(show) ? std::string() : part(node, "m:e", depth);
    }
    if (name == "m:m") {
      // Row by row: cells apart by commas, rows by semicolons.
      std::string out;
      for (const auto& row : node.children) {
        if (row->name != "m:mr") continue;
        if (!out.empty()) out += "; ";
        bool first = true;
        for (const auto& cell : row->children) {
          if (cell->name != "m:e") continue;
          if (!first) out += ", ";
          first = false;
          // Cells are grandchildren of the matrix, and the rows between them don't pass through
          // write(), so the depth grows by two. Rows a, b and c, d give "a, b; c, d".
          out += write(*cell, depth + 2);
        }
      }
      return out;
    }
    if (name == "m:eqArr" || name == "m:oMathPara") {
      // Lines of their own.
      std::string out;
      // A flag and not out.empty(), so that an empty first line still gets its line break.
      bool first = true;
      for (const auto& c : node.children) {
        if (c->name != "m:e" && c->name != "m:oMath") continue;
        if (!first) out += "\n";
        first = false;
        out += write(*c, depth + 1);
      }
      return out;
    }
    // Arguments, runs, boxes and whatever else holds them: their parts in order.
    std::string out;
    for (const auto& c : node.children) {
      out += write(*c, depth + 1);
      // write() would cut anything further, so the remaining siblings needn't be visited.
      if (out.size() > kMaxMathBytes) break;
    }
    return out;
  }

  // A missing part and an empty one both give an empty string, so callers leave either out without
  // a check.
  std::string part(const Node& node, std::string_view name, std::size_t depth) {
    const Node* found = child(node, name);
    return found ? write(*found, depth + 1) : std::string();
  }

  static std::string script(const std::string& text, bool super) {
    if (text.empty()) return {};
    std::string raised = scriptOf(text, super);
    // As the text isn't empty here, an empty result can only mean that it has no script form.
    if (!raised.empty()) return raised;
    return std::string(super ? "^(" : "_(") + text + ")";
  }

  std::size_t written_ = 0;
};

}  // namespace

std::string superscriptOf(std::string_view utf8) { return scriptOf(utf8, true); }
std::string subscriptOf(std::string_view utf8) { return scriptOf(utf8, false); }

MathReader::MathReader(Budget& budget) : budget_(budget) {}
// Defined here, where Node is complete, because destroying the unique_ptr to it needs the full
// type.
MathReader::~MathReader() = default;

bool MathReader::start(std::string_view name, const Attributes& attributes) {
  // Everything inside a dropped element is dropped too, as is anything that opens after the root
  // has closed. Counting these keeps end() calls paired. Dropping is no failure: the result
  // reports only the budget.
  if (dropped_ > 0 || (root_ && open_.empty())) {
    ++dropped_;
    return budget_.ok();
  }
  if (open_.size() >= kMaxMathDepth || nodes_ >= kMaxMathNodes) {
    ++dropped_;
    return budget_.ok();
  }
  // A refusal leaves the tree, open_ and dropped_ as they were, so no end() belongs to this
  // element.
  if (!budget_.piece()) return false;
  ++nodes_;
  auto node = std::make_unique<Node>();
  node->name = std::string(name);
  if (const auto value = attribute(attributes, "m:val")) {
    node->hasValue = true;
    // The cut at 64 bytes may split a character, so makeValidUtf8 has to run after it.
    node->value = makeValidUtf8(value->substr(0, 64));
  }
  // Taken before ownership moves into the tree; open_ only borrows the nodes that root_ owns.
  Node* raw = node.get();
  if (!root_) {
    root_ = std::move(node);
  } else {
    open_.back()->children.push_back(std::move(node));
  }
  open_.push_back(raw);
  return true;
}

void MathReader::end() {
  // Dropped elements lie inside the kept ones and so close first. With two of them open, two calls
  // bring the count to 0 and the third closes a kept element.
  if (dropped_ > 0) {
    --dropped_;
    return;
  }
  // Popping the root leaves open_ empty, which finished() reports and start() takes as the end of
  // the formula.
  if (!open_.empty()) open_.pop_back();
}

bool MathReader::text(std::string_view text) {
  if (dropped_ > 0 || open_.empty()) return budget_.ok();
  Node* node = open_.back();
  if (node->name != "m:t" && node->name != "w:t") return budget_.ok();
  // Text may arrive in several calls that add up in one node. This test also keeps the subtraction
  // below from wrapping around.
  if (node->text.size() >= kMaxMathBytes) return budget_.ok();
  const std::string_view kept = text.substr(0, kMaxMathBytes - node->text.size());
  // Only the bytes kept are charged, and before they are stored.
  if (!budget_.text(kept.size())) return false;
  node->text += kept;
  return true;
}

std::string MathReader::linear() const {
  if (!root_) return {};
  // A fresh Writer for each call, so its running total starts at zero and the tree stays
  // unchanged.
  std::string out = Writer().write(*root_, 0);
  if (out.size() > kMaxMathBytes) {
    cut(out, kMaxMathBytes);
    // The ellipsis comes on top of the limit, so the text can be three bytes longer than
    // kMaxMathBytes here.
    out += "\u2026";
  }
  return cleanText(makeValidUtf8(out));
}

}  // namespace orvik::richtext
