// The looks RTF control words give runs and paragraphs, tab stops among
// them, and the looks of the styles the text names, replayed: the words of
// looks and of styles, as the reader's table of control words holds them.
#include "viewers/rich_text/read/rtf/rtf_reader.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/read/bookmark_links.h"
#include "viewers/rich_text/read/complex_script.h"
#include "viewers/rich_text/read/paragraph_writing.h"
#include "viewers/rich_text/read/text_boxes.h"
#include "viewers/rich_text/read/rtf/rtf_words.h"

namespace orvik::richtext::rtf {
namespace {

// A measure in twips, as points: none past a few metres either way.
double twips(long value) { return double(std::clamp(value, -31680L * 10, 31680L * 10)) / 20.0; }

}  // namespace

// Looks the word up and runs its look handler, if it has one, on the state it is given rather than
// always on state_, so a style's words can also be replayed on a blank state. False means the word
// has no look here or its handler turned it down, as \f does without a number.
auto RtfReader::formatting(State& state, std::string_view word, std::optional<long> parameter) -> bool {
  const WordHandlers& handlers = words_.find(word);
  return handlers.look && handlers.look(*this, state, WordCall{word, parameter});
}

// The looks of runs and paragraphs, and the styles that give them.
auto RtfReader::lookWords(WordTable::Builder& words) -> void {
  using W = WordHandlers;

  // ---- the styles the text names
  words.add({"s"}, &W::text, [](RtfReader& r, const WordCall& w) {
    // \s without a number names no style: it is refused before anything is flushed or changed.
    if (!w.parameter) return false;
    r.flush();
    // Cleared before the style is replayed, not after: a style with an outline level sets it again
    // through its own \outlinelevel, and one without must not keep the level of the style before
    // it.
    r.state_.paragraph.style.outlineLevel = -1;
    r.state_.paragraph.styleId = *w.parameter;
    // Null when the id resolves to no style. The paragraph then keeps the id but is no heading.
    const ResolvedStyle* style = r.applyStyle(*w.parameter);
    r.state_.paragraph.heading = style && style->heading;
    return true;
  });
  // A character style is replayed on the live state like a paragraph's. If it is a link's style,
  // the underline and colour it gives by itself are worked out as well and kept beside the run's
  // look.
  words.add({"cs"}, &W::text, [](RtfReader& r, const WordCall& w) {
    if (!w.parameter) return false;
    r.flush();
    const ResolvedStyle* style = r.applyStyle(*w.parameter);
    r.state_.linkStyled = style && style->link;
    if (r.state_.linkStyled) {
      // A blank state shows what the style alone gives; on state_ an underline or colour set
      // directly in the text would be mixed in.
      State look;
      for (const auto& styleWord : style->words) {
        // This second replay counts against the same limit as applyStyle's. Once it is reached,
        // the link's look is whatever the words so far have given.
        if (r.styleReplays_ >= kMaxStyleReplays) break;
        ++r.styleReplays_;
        (void)r.formatting(look, styleWord.word, styleWord.parameter);
      }
      r.state_.linkUnderline = look.style.underline;
      r.state_.linkColor = look.style.color;
    }
    return true;
  });

  // ---- a run's complex-script text
  words.add({"afs", "ab", "ai", "af", "rtlch", "ltrch", "loch", "hich", "dbch"}, &W::look,
            [](RtfReader& r, State& state, const WordCall& w) {
              // Read into a copy so that the old and new looks can be compared. Text is flushed
              // only if something changed and the state is the live one, and before the copy is
              // stored, since pending text belongs to the old look.
              ComplexLook complex = state.complex;
              (void)complex.read(w.word, w.parameter, kMaxPoints);
              if (&state == &r.state_ && !(complex == state.complex)) r.flush();
              state.complex = complex;
              return true;
            });

  // ---- a run's look
  words.add({"b"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    // Flushing comes before the change here and in the handlers below, or text already read would
    // take on a look that starts only after it.
    r.flushFor(state);
    state.style.bold = w.on();
    return true;
  });
  words.add({"i"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    r.flushFor(state);
    state.style.italic = w.on();
    return true;
  });
  words.add({"ul", "uld", "uldash", "uldashd", "uldashdd", "uldb", "ulhair", "ulth", "ulw", "ulwave", "ulthd",
             "ulthdash", "ulldash", "ululdbwave", "ulhwave", "ulthldash", "ulthdashd", "ulthdashdd"},
            &W::look, [](RtfReader& r, State& state, const WordCall& w) {
              r.flushFor(state);
              // One field holds every kind of underline, so the last word wins, and a word that is
              // switched off clears the underline whichever kind was on.
              state.style.underline = w.on() ? underlineKind(w.word) : Underline::none;
              return true;
            });
  words.add({"ulnone"}, &W::look, [](RtfReader& r, State& state, const WordCall&) {
    r.flushFor(state);
    state.style.underline = Underline::none;
    return true;
  });
  words.add({"ulc"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    r.flushFor(state);
    // Index 0 goes to the colour table as well, unlike for backgrounds, where it means none.
    state.style.underlineColor = r.colors_.at(w.value());
    return true;
  });
  words.add({"strike"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    r.flushFor(state);
    state.style.strike = w.on();
    return true;
  });
  words.add({"striked"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    r.flushFor(state);
    // A field apart from the single strike, so turning one off leaves the other as it was.
    state.style.doubleStrike = w.on();
    return true;
  });
  words.add({"accnone", "accdot", "acccomma", "acccircle", "accunderdot"}, &W::look,
            [](RtfReader& r, State& state, const WordCall& w) {
              r.flushFor(state);
              // A run has one mark at a time: each of these words replaces the last, and accnone
              // is the case that falls through to none.
              state.style.emphasis = w.word == "accdot"        ? EmphasisMark::dot
                                     : w.word == "acccomma"    ? EmphasisMark::comma
                                     : w.word == "acccircle"   ? EmphasisMark::circle
                                     : w.word == "accunderdot" ? EmphasisMark::underDot
                                                               : EmphasisMark::none;
              return true;
            });
  words.add({"caps"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    r.flushFor(state);
    // Kept apart from small capitals: neither word clears the other.
    state.style.capitals = w.on();
    return true;
  });
  words.add({"scaps"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    r.flushFor(state);
    state.style.smallCapitals = w.on();
    return true;
  });
  words.add({"outl"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    r.flushFor(state);
    state.style.outline = w.on();
    return true;
  });
  words.add({"embo"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    r.flushFor(state);
    state.style.emboss = w.on();
    return true;
  });
  words.add({"impr"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    r.flushFor(state);
    state.style.engrave = w.on();
    return true;
  });
  words.add({"super"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    r.flushFor(state);
    // \super and \sub share one field, so the later one wins, and either one switched off brings
    // the run back to the baseline.
    state.style.position = w.on() ? VerticalPosition::superscript : VerticalPosition::baseline;
    return true;
  });
  words.add({"sub"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    r.flushFor(state);
    state.style.position = w.on() ? VerticalPosition::subscript : VerticalPosition::baseline;
    return true;
  });
  words.add({"nosupersub"}, &W::look, [](RtfReader& r, State& state, const WordCall&) {
    r.flushFor(state);
    state.style.position = VerticalPosition::baseline;
    return true;
  });
  words.add({"up", "dn"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    // Half-points, six when the word gives none.
    const double points = std::clamp(double(w.parameter.value_or(6)) / 2, -kMaxRaisePoints, kMaxRaisePoints);
    r.flushFor(state);
    state.style.raise = w.word == "up" ? points : -points;
    return true;
  });
  // Both words write the same spacing, each in its own unit: \expnd4 and \expndtw20 both give 1
  // point. A negative number draws the letters together, and where both words stand the later one
  // holds.
  words.add({"expnd", "expndtw"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    // Quarter-points, or twips.
    const double points = double(w.value()) / (w.word == "expnd" ? 4 : 20);
    r.flushFor(state);
    state.style.letterSpacing = std::clamp(points, -kMaxLetterSpacingPoints, kMaxLetterSpacingPoints);
    return true;
  });
  words.add({"charscalex"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    // Without a number the letters go back to their full width, 100 percent.
    const double percent = double(w.parameter.value_or(100));
    r.flushFor(state);
    state.style.widthPercent = std::clamp(percent, kMinWidthPercent, kMaxWidthPercent);
    return true;
  });
  words.add({"fs"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    const long halfPoints = w.parameter.value_or(24);
    r.flushFor(state);
    // Dividing by 2.0 keeps half sizes, so \fs23 gives 11.5 points. Zero or a negative number
    // means 12, the same as no number at all, and \fs1, half a point, is raised to 1.
    state.style.points = std::clamp(halfPoints > 0 ? halfPoints / 2.0 : 12.0, 1.0, kMaxPoints);
    return true;
  });
  words.add({"f"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    if (!w.parameter) return false;
    r.flushFor(state);
    // Bounded before it is narrowed to int. A negative number becomes font 0, so it can't be taken
    // for the -1 by which \plain says no font is chosen.
    state.font = int(std::clamp(*w.parameter, 0L, 1L << 20));
    return true;
  });
  words.add({"cf"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    r.flushFor(state);
    state.style.color = r.colors_.at(w.value());
    return true;
  });
  words.add({"cb", "highlight", "chcbpat"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    r.flushFor(state);
    // Three words set the one background, and the last wins. An index of 0 or below takes the
    // background away instead of asking the colour table.
    state.style.background = w.value() > 0 ? r.colors_.at(w.value()) : std::nullopt;
    return true;
  });
  words.add({"v"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    r.flushFor(state);
    state.hidden = w.on();
    return true;
  });
  // Puts back everything that belongs to the run, including the font, complex-script look, hidden
  // and deleted marks kept outside the style. The paragraph is left alone; that is \pard's part.
  words.add({"plain"}, &W::look, [](RtfReader& r, State& state, const WordCall&) {
    r.flushFor(state);
    state.style = {};
    state.linkStyled = false;
    state.font = -1;
    state.complex = {};
    state.hidden = false;
    state.deleted = false;
    return true;
  });

  // ---- a paragraph's look
  words.add({"cbpat", "cfpat"}, &W::look, [](RtfReader& r, State& state, const WordCall& w) {
    // Colour 0 is "auto": the page's white under, black over.
    (w.word == "cbpat" ? state.paragraph.shadingFill : state.paragraph.shadingPattern) =
        w.value() > 0 ? r.colors_.at(w.value()) : std::nullopt;
    return true;
  });
  words.add({"shading"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    // Hundredths of a percent: \shading2500 is a quarter, and 10000, all pattern, is the most.
    state.paragraph.shadingShare = std::clamp(w.value(), 0L, 10000L);
    return true;
  });
  words.add({"pard"}, &W::look, [](RtfReader& r, State& state, const WordCall&) {
    r.flushFor(state);
    // Replaces the whole paragraph state at once: style id, indents, tab stops with their waiting
    // alignment and leader, frame, table and list places. A field added to ParagraphState is
    // therefore reset here too, while the run's look stays.
    state.paragraph = {};
    return true;
  });
  words.add({"pagebb"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    state.paragraph.pageBreakBefore = w.on();
    return true;
  });
  words.add({"ql", "qc", "qr", "qj", "qd"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    // \qd has no case of its own and is justified like \qj.
    state.paragraph.style.alignment = w.word == "ql"   ? Alignment::left
                                      : w.word == "qc" ? Alignment::center
                                      : w.word == "qr" ? Alignment::right
                                                       : Alignment::justify;
    // Notes that the file itself chose an alignment, which the value alone can't tell when it
    // equals the default.
    state.paragraph.aligned = true;
    return true;
  });
  words.add({"rtlpar", "ltrpar"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    state.paragraph.style.rightToLeft = w.word == "rtlpar";
    return true;
  });
  words.add({"li"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    // Twips become points: \li720 gives 36.
    state.paragraph.left = twips(w.value());
    // Set even for an indent of 0, so an indent stated as none differs from one not stated.
    state.paragraph.indentGiven = true;
    return true;
  });
  words.add({"ri"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    state.paragraph.right = twips(w.value());
    return true;
  });
  words.add({"lin"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    // Kept apart from \li's left indent, so a file that gives both loses neither. Both words raise
    // the same flag.
    state.paragraph.start = twips(w.value());
    state.paragraph.indentGiven = true;
    return true;
  });
  words.add({"rin"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    state.paragraph.end = twips(w.value());
    return true;
  });
  words.add({"fi"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    // A negative value is kept, as it makes a hanging indent: \fi-360 gives -18 points.
    state.paragraph.style.firstLineIndent = twips(w.value());
    state.paragraph.firstLineGiven = true;
    return true;
  });
  words.add({"sb"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    // Space can't be negative, so anything below zero counts as none: \sb240 gives 12 points and
    // \sb-240 gives 0.
    state.paragraph.style.spaceBefore = std::max(0.0, twips(w.value()));
    return true;
  });
  words.add({"sa"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    state.paragraph.style.spaceAfter = std::max(0.0, twips(w.value()));
    return true;
  });
  words.add({"contextualspace"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    state.paragraph.contextualSpacing = w.on();
    return true;
  });
  words.add({"sl"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    // Kept as the file's number with its sign, not turned into points, because \slmult may follow
    // and changes how the number is to be read.
    state.paragraph.lineSpacing = std::clamp(w.value(), -31680L, 31680L);
    return true;
  });
  words.add({"slmult"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    state.paragraph.lineMultiple = w.on();
    return true;
  });
  words.add({"outlinelevel"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    // Levels 0 to 8 are headings' levels. Any other number, such as 9, becomes -1, the same "no
    // level" that \s starts from.
    state.paragraph.style.outlineLevel = w.value() >= 0 && w.value() < 9 ? int(w.value()) : -1;
    return true;
  });
  words.add({"dropcapli"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    state.paragraph.dropCapLines = int(std::clamp(w.value(), 0L, long(kMaxDropCapLines)));
    return true;
  });
  words.add({"dropcapt"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    state.paragraph.dropCap = w.value() == 1 || w.value() == 2;  // in the text, or in the margin
    return true;
  });
  words.add({"intbl"}, &W::look, [](RtfReader&, State& state, const WordCall&) {
    // Only ever switched on here; \pard is what takes a paragraph out of the table again.
    state.paragraph.inTable = true;
    return true;
  });
  words.add({"itap"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    state.paragraph.tableLevel = std::clamp(w.value(), 0L, 1000L);
    return true;
  });
  words.add({"ls"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    state.paragraph.list = std::clamp(w.value(), 0L, 1L << 20);
    return true;
  });
  words.add({"ilvl"}, &W::look, [](RtfReader&, State& state, const WordCall& w) {
    // Held to 0 to 8, the nine levels of a list.
    state.paragraph.listLevel = std::clamp(w.value(), 0L, 8L);
    return true;
  });
  // A paragraph's frame: its width is its box's; every setting tells one
  // frame from the next.
  words.add({"absw", "absh", "posx", "posxc", "posxi", "posxo", "posxl", "posxr", "posnegx", "posy", "posyc",
             "posyin", "posyout", "posyt", "posyb", "posyil", "posnegy", "phmrg", "phpg", "phcol", "pvmrg", "pvpg",
             "pvpara", "dxfrtext", "dfrmtxtx", "dfrmtxty", "nowrap", "overlay", "wrapdefault", "wraparound",
             "wraptight", "wrapthrough", "absnoovrlp", "abslock", "frmtxlrtb", "frmtxtbrl", "frmtxbtlr",
             "frmtxlrtbv", "frmtxtbrlv"},
            &W::look, [](RtfReader&, State& state, const WordCall& w) {
              // The first frame word makes the frame and later ones add to it, until \pard drops
              // it along with the rest of the paragraph state.
              Frame& frame = state.paragraph.frame ? *state.paragraph.frame : state.paragraph.frame.emplace();
              if (w.word == "absw") frame.widthPoints = std::max(0.0, twips(w.value()));
              // The word and its number are both noted, so frames that differ only in a setting
              // not used for drawing are still told apart.
              frame.note(w.word);
              if (w.parameter) frame.note(std::to_string(*w.parameter));
              return true;
            });
  // Tab stops: their alignment and leader wait for their position.
  words.add({"tx", "tb", "tqr", "tqc", "tqdec", "tldot", "tlmdot", "tlhyph", "tlul", "tlth", "tleq"}, &W::look,
            [](RtfReader&, State& state, const WordCall& w) {
              // The waiting alignment and leader live in the paragraph state, so \tqr\tldot\tx1440
              // can carry them over from word to word. \pard clears them with the stops.
              ParagraphState& paragraph = state.paragraph;
              tabWord(paragraph.style.tabs, paragraph.tabAlignment, paragraph.tabLeader, w.word, w.parameter);
              return true;
            });
}

// Replays a style's words on the live state as if they stood in the text, then adds its tab stops.
// Null means only that the id resolved to nothing: a style cut short by the replay limit is still
// returned, so callers can read its heading and link marks.
auto RtfReader::applyStyle(long id) -> const ResolvedStyle* {
  const ResolvedStyle* style = styles_.resolved(id, budget_.work());
  if (!style) return nullptr;
  for (const auto& word : style->words) {
    // The limit is on replays added up over all styles, which keeps a small file that names a long
    // style again and again from costing without end.
    if (styleReplays_ >= kMaxStyleReplays) return style;
    ++styleReplays_;
    (void)formatting(state_, word.word, word.parameter);
  }
  // Tab stops come as a finished list and are charged by its length. The count is tested once
  // before the list, so it may end above the limit; the tests elsewhere use >= and still hold.
  if (style->tabWords && styleReplays_ < kMaxStyleReplays) {
    styleReplays_ += style->tabs.size();
    ParagraphState& paragraph = state_.paragraph;
    // With no stops of its own the paragraph takes the style's list whole. Otherwise the style's
    // stops are set one by one among those already there.
    if (paragraph.style.tabs.empty()) {
      paragraph.style.tabs = style->tabs;
    } else {
      std::vector<TabStop>& tabs = paragraph.style.tabs.edit();
      for (const TabStop& stop : style->tabs) setTabStop(tabs, stop);
    }
    // A style may end with an alignment or leader still waiting for a position; the paragraph's
    // next \tx is to use it, as it would had the words stood in the text.
    paragraph.tabAlignment = style->tabAlignment;
    paragraph.tabLeader = style->tabLeader;
  }
  return style;
}

// Takes a word inside a style's definition. Looks are stored as words, not as results, and
// applyStyle and \cs replay them later through formatting.
auto RtfReader::styleWord(const WordCall& call, const WordHandlers& handlers) -> void {
  // The style table has first claim on the word; what it takes is not also tried as a look.
  if (styles_.entryWord(call.word, call.parameter)) return;
  if (call.word == "u" && call.parameter) {
    unicode(*call.parameter);
    return;
  }
  // \pard and \plain are looks too, but replayed from a style they would wipe what the text had
  // set before naming it.
  if (!handlers.look || call.word == "pard" || call.word == "plain") return;
  // Only a word that is a look here is one of the style's.
  State scratch;
  // The handler runs on a scratch state only to learn whether it accepts the word, so the live
  // state is not changed. A word it refuses, such as \f without a number, is not stored.
  if (handlers.look(*this, scratch, call)) styles_.addLook(call.word, call.parameter);
}

}  // namespace orvik::richtext::rtf
