// RTF read into the viewer's document: the tokens of the file read as groups
// and destinations, text and control words (rtf_reader.h).
#include "viewers/rich_text/read/rtf/rtf_reader.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/read/bookmark_links.h"
#include "viewers/rich_text/read/boxes_beside.h"
#include "viewers/rich_text/read/complex_script.h"
#include "viewers/rich_text/read/paragraph_writing.h"
#include "viewers/rich_text/read/text_boxes.h"

namespace orvik::richtext {
namespace rtf {

auto RtfReader::read() -> ReadResult {
  if (!tokens_.startsDocument()) return {ReadStatus::malformed, {}};
  using Kind = RtfTokenizer::Kind;
  while (budget_.ok()) {
    // Shown text comes in runs; elsewhere (tables, skipped text, the
    // characters after a \\uN that stand for it) a byte at a time.
    const bool textRuns = skipChars_ == 0 && !state_.starred && !highSurrogate_ &&
                          (state_.destination == Destination::flow || state_.destination == Destination::math);
    const RtfTokenizer::Token token = tokens_.next(textRuns ? kDecodeChunk : 0);
    if (token.kind == Kind::end) break;
    if (token.kind == Kind::groupStart) {
      // A group starts with its parent's looks: the text waiting is still
      // of those looks.
      if (stack_.size() >= limits_.depth) return {ReadStatus::tooDeep, {}};
      stack_.push_back(state_);
      state_.endsWithGroup = EndsWithGroup::none;
      state_.starred = false;
      state_.math = {};
      skipChars_ = 0;
      openedGroup();
    } else if (token.kind == Kind::groupEnd) {
      settleSurrogate();
      // A closing brace past the outermost group ends the document. Text
      // waiting goes out in this group's looks unless the outer group's
      // are the same (nothing waiting: nothing to compare).
      if (!pending_.empty() && (stack_.empty() || !sameText(state_, stack_.back()))) flush();
      if (stack_.empty()) break;
      if (stack_.size() == 1) {
        flush();
        body_ = finishStory(*stories_.front(), state_.paragraph);
      }
      skipChars_ = 0;
      if (endsWithNothing(state_)) {
        // Most groups only change looks: the group around takes its state
        // back, with no copy of this one's kept to end it.
        state_ = std::move(stack_.back());
        stack_.pop_back();
      } else {
        State ended = std::move(state_);
        state_ = std::move(stack_.back());
        stack_.pop_back();
        closedGroup(ended);
      }
      if (stack_.empty()) break;
    } else if (token.kind == Kind::text) {
      if (state_.destination == Destination::math || (!hides() && state_.flow)) pending_.append(token.bytes);
      if (pending_.size() >= kDecodeChunk) flush(false);
    } else if (token.kind == Kind::byte) {
      literal(token.character);
    } else if (token.kind == Kind::symbol) {
      controlSymbol(token.character);
    } else if (token.kind == Kind::binary) {
      // Raw bytes, whatever they look like: a picture's, or nothing shown.
      if (state_.destination == Destination::picture && !state_.starred) {
        pictureBytes(token.bytes);
      } else {
        flush();
      }
    } else if (token.kind == Kind::word) {
      controlWord(token.word, token.parameter);
    }
  }
  // An unfinished file: its open groups end here.
  settleSurrogate();
  flush();
  if (!stack_.empty()) body_ = finishStory(*stories_.front(), state_.paragraph);
  while (!stack_.empty() && budget_.ok()) {
    State ended = std::move(state_);
    state_ = std::move(stack_.back());
    stack_.pop_back();
    closedGroup(ended);
  }
  if (!budget_.ok()) return {budget_.status(), {}};
  Document document;
  document.body = std::move(body_);
  // The first page's header and the last page's footer, as the page shows
  // them (page_headers.h): the title page switch of the first section.
  for (PageStories* stories : {&headers_, &footers_}) {
    stories->titlePage = titlePage_;
    stories->evenAndOdd = facingPages_;
  }
  DocumentPages pages;
  pages.count = pages_;
  pages.last = sectionNumbering();
  pages.first = firstNumbering_.value_or(pages.last);
  pages.restartsAfterFirst = restartsAfterFirst_;
  document.header = firstPageHeader(std::move(headers_), pages);
  document.footer = lastPageFooter(std::move(footers_), pages);
  document.notes = std::move(footnotes_);
  document.endnotes = std::move(endnotes_);
  document.hasChanges = hasChanges_;
  document.pageBorders = sectionEnded_ ? pageBorders_ : pageBorderSides_.resolve(sections_.page());
  // The last section ends with the document; the page shows its column.
  sections_.close(document.body);
  document.textWidth = sections_.textWidth();
  document.defaultTabStop = sections_.defaultTabStop();
  if (!budget_.ok()) return {budget_.status(), {}};
  budget_.work().decoderOpens = converters_.opens();
  unlinkMissingBookmarks(document);
  layBoxesBeside(document);
  return {ReadStatus::ok, std::move(document), budget_.work()};
}

auto RtfReader::sameText(const State& a, const State& b) -> bool {
  return a.destination == b.destination && a.flow == b.flow && a.font == b.font && a.complex == b.complex &&
         a.hidden == b.hidden &&
         a.deleted == b.deleted && a.formChoice == b.formChoice &&
         a.field == b.field && a.style == b.style && a.contents == b.contents && a.linkStyled == b.linkStyled;
}

auto RtfReader::openedGroup() -> void {
  // Each group right inside a table of fonts or styles is one entry; the
  // groups inside an entry are parts of it.
  const EndsWithGroup parent = stack_.back().endsWithGroup;
  if (parent == EndsWithGroup::fontEntry || parent == EndsWithGroup::styleEntry) return;
  if (state_.destination == Destination::fontTable) {
    fonts_.beginEntry();
    state_.endsWithGroup = EndsWithGroup::fontEntry;
  } else if (state_.destination == Destination::styleSheet) {
    styles_.beginEntry();
    state_.endsWithGroup = EndsWithGroup::styleEntry;
  }
}

auto RtfReader::endsWithNothing(const State& ended) -> bool {
  // Ending it carries no field's paragraph (carryResultParagraph), ends no
  // element of a formula and nothing else its group started.
  return ended.endsWithGroup == EndsWithGroup::none && !ended.math.any() && ended.field < 0;
}

auto RtfReader::closedGroup(State& ended) -> void {
  if (ended.math.any()) closedMathGroup(ended);
  carryResultParagraph(ended);
  switch (ended.endsWithGroup) {
    case EndsWithGroup::note: endNote(ended); break;
    case EndsWithGroup::header:
    case EndsWithGroup::footer: endHeaderOrFooter(ended); break;
    case EndsWithGroup::field:
      // A check box without a result stands where its field ends.
      if (!fields_.empty() && ended.field == int(fields_.size() - 1)) {
        formKindFromInstruction(fields_.back());
        (void)fieldRuby(fields_.back());
        checkBox(fields_.back());
        dropDownChoice(fields_.back());
        if (fields_.back().carries && ended.flow == state_.flow) state_.paragraph = ended.paragraph;
      }
      if (!fields_.empty()) fields_.pop_back();
      break;
    case EndsWithGroup::picture: endPicture(ended); break;
    case EndsWithGroup::numbering:
      // The paragraph's own look: the group's words end with it.
      if (ended.flow) state_.paragraph.numbering = std::move(numbering_);
      numbering_ = {};
      break;
    case EndsWithGroup::listText:
      if (ended.flow) {
        ended.flow->label = cleanText(makeValidUtf8(trimmedLabel(std::move(label_))));
        ended.flow->hasLabel = true;
      }
      label_.clear();
      break;
    // An entry skipped as a whole (a table style, say) is none.
    case EndsWithGroup::fontEntry:
      fonts_.endEntry(ended.destination == Destination::skip);
      break;
    case EndsWithGroup::styleEntry:
      styles_.endEntry(ended.destination == Destination::skip);
      break;
    case EndsWithGroup::shape:
      endShape(ended);
      break;
    case EndsWithGroup::shapeValue:
      shapeProperty(shapeName_, shapeValue_);
      shapeValue_.clear();
      break;
    case EndsWithGroup::textBox: endTextBox(ended); break;
    case EndsWithGroup::bookmark:
      if (std::string name = bookmarkName(bookmark_); !name.empty() && ended.flow && budget_.piece() &&
                                                     budget_.text(name.size())) {
        ended.flow->paragraph.bookmarks.push_back(std::move(name));
      }
      bookmark_.clear();
      break;
    case EndsWithGroup::list:
      // Labels made from the lists before are made again.
      if (lists_.endList()) labelPieces_.clear();
      break;
    case EndsWithGroup::override:
      lists_.endOverride();
      break;
    case EndsWithGroup::none: break;
  }
}

// A field's result ending with a paragraph open that began within it (a
// contents field's last entry, its mark after the field): the paragraph
// keeps the properties it was given there, as word processors keep a
// paragraph's properties with its text, not with the field's group.
auto RtfReader::carryResultParagraph(const State& ended) -> void {
  if (ended.field < 0 || ended.field != state_.field || state_.endsWithGroup != EndsWithGroup::field ||
      ended.destination != Destination::flow || !ended.flow || ended.flow != state_.flow ||
      std::size_t(ended.field) >= fields_.size()) {
    return;
  }
  // The text waiting is the paragraph's too.
  flush();
  Field& field = fields_[std::size_t(ended.field)];
  const Story& flow = *ended.flow;
  if (flow.paragraph.content.empty() || (flow.ended == field.resultFrom && !field.resultBegunEmpty)) return;
  state_.paragraph = ended.paragraph;
  field.carries = true;
}

auto RtfReader::startDestination(Destination destination, EndsWithGroup endsWith) -> bool {
  flush();
  const EndsWithGroup open = state_.endsWithGroup;
  if (open != EndsWithGroup::none && open != EndsWithGroup::fontEntry && open != EndsWithGroup::styleEntry) {
    state_.destination = Destination::skip;
    return false;
  }
  state_.destination = destination;
  state_.endsWithGroup = endsWith;
  return true;
}

auto RtfReader::literal(char c) -> void {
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
    case Destination::numbering:
      return;
    case Destination::colorTable:
      if (c == ';') {
        colors_.endEntry();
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
      lists_.levelTextByte(static_cast<unsigned char>(c));
      return;
    case Destination::fontTable:
      if (c == ';') {
        flush();
        fonts_.endEntry();
        return;
      }
      break;
    case Destination::styleSheet:
      if (c == ';') {
        flush();
        styles_.endEntry();
        return;
      }
      break;
    case Destination::flow:
      if (hides() || !state_.flow) return;
      break;
    case Destination::listText:
    case Destination::numberingText:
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

auto RtfReader::settleSurrogate() -> void {
  if (!highSurrogate_) return;
  highSurrogate_ = 0;
  emit(kReplacement);
}

auto RtfReader::fontOf(int id) const -> const Font* {
  // A font the table lacks is the default one.
  return fonts_.find(id, defaultFont_);
}

auto RtfReader::flush(bool final) -> void {
  if (pending_.empty()) return;
  if (destinationFull()) {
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
  toDestination(text);
}

auto RtfReader::destinationFull() const -> bool {
  switch (state_.destination) {
    case Destination::listText: return label_.size() >= kMaxLabelBytes;
    case Destination::numberingText:
      return (numberingAfter_ ? numbering_.after : numbering_.before).size() >= kMaxLabelBytes;
    case Destination::fieldInstruction:
      return state_.field < 0 || fields_[std::size_t(state_.field)].instruction.size() >= kMaxInstructionBytes;
    case Destination::fontTable: return fonts_.nameFull();
    case Destination::styleSheet: return styles_.nameFull();
    case Destination::bookmark: return bookmark_.size() >= kMaxBookmarkBytes;
    case Destination::mathValue: return mathValue_.size() >= kMaxMathValueBytes;
    default: return false;
  }
}

auto RtfReader::toDestination(std::string_view utf8) -> void {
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
    case Destination::numberingText: {
      std::string& text = numberingAfter_ ? numbering_.after : numbering_.before;
      // Whole characters within the bound, however they come (\u words
      // come past destinationFull).
      if (text.size() + utf8.size() <= kMaxLabelBytes) text = cleanText(makeValidUtf8(text + std::string(utf8)));
      return;
    }
    case Destination::fieldInstruction:
      if (state_.field < 0) return;
      if (state_.formChoice) {
        std::string& choice = fields_[std::size_t(state_.field)].choices.back();
        if (choice.size() < kMaxChoiceBytes) {
          choice = cleanText(makeValidUtf8(choice + std::string(utf8.substr(0, kMaxChoiceBytes))));
        }
        return;
      }
      fields_[std::size_t(state_.field)].instruction.append(utf8.substr(0, kMaxInstructionBytes));
      return;
    case Destination::fontTable: fonts_.appendName(utf8); return;
    case Destination::styleSheet: styles_.appendName(utf8); return;
    case Destination::shapeValue:
      if (shapeOpen_ && shapeName_ == "gtextUNICODE" && shape_.geometryText.size() < kMaxGeometryTextBytes) {
        shape_.geometryText.append(utf8.substr(0, kMaxGeometryTextBytes - shape_.geometryText.size()));
      }
      return;
    default: return;
  }
}

auto RtfReader::runStyle() const -> RunStyle {
  RunStyle style = state_.style;
  if (const Font* font = fontOf(state_.font)) style.font = font->name;
  // A contents entry in the link style shows as its contents style says:
  // word processors write the link style's looks out beside its name, and
  // show them nowhere in a table of contents.
  if (state_.contents && state_.linkStyled) {
    if (style.underline == state_.linkUnderline) style.underline = RunStyle{}.underline;
    if (style.color == state_.linkColor) style.color = RunStyle{}.color;
  }
  return style;
}

auto RtfReader::complexStyle() const -> RunStyle {
  const Font* font = state_.complex.font >= 0 ? fontOf(state_.complex.font) : nullptr;
  return state_.complex.styled(runStyle(), font ? std::string_view(font->name) : std::string_view());
}

auto RtfReader::emit(std::string_view utf8) -> void {
  flush();
  toDestination(utf8);
}

auto RtfReader::controlWord(std::string_view word, std::optional<long> parameter) -> void {
  if (skipChars_ > 0) {
    --skipChars_;
    return;
  }
  if (state_.starred) {
    state_.starred = false;
    if (!isKnownStarred(word)) return;
    state_.destination = state_.beforeStar;
  }
  if (state_.destination == Destination::skip) {
    // The pages the writer counted, in the document's information.
    if (word == "nofpages" && parameter && *parameter >= 1 && *parameter <= kMaxPageCount) pages_ = int(*parameter);
    return;
  }
  apply(word, parameter);
}

auto RtfReader::sectionNumbering() const -> PageNumbering {
  PageNumbering numbering;
  numbering.format = sectionNumbers_.format;
  // The first section starts where it says; a later one only where it
  // starts anew.
  if (sectionNumbers_.restart || (!sectionEnded_ && sectionNumbers_.starts)) {
    numbering.start = sectionNumbers_.starts.value_or(1);
  }
  return numbering;
}

auto RtfReader::pageNumberingWord(std::string_view word, std::optional<long> parameter) -> bool {
  if (word == "sectd") {
    sectionNumbers_ = {};
    return false;  // the section's other looks start again too
  }
  if (word == "pgnrestart" || word == "pgncont") {
    sectionNumbers_.restart = word == "pgnrestart";
    if (sectionNumbers_.restart && sectionEnded_) restartsAfterFirst_ = true;
  } else if (word == "pgnstarts") {
    if (parameter) sectionNumbers_.starts = int(std::clamp(*parameter, 0L, long(kMaxPageCount)));
  } else if (word == "pgndec" || word == "pgnucrm" || word == "pgnlcrm" || word == "pgnucltr" || word == "pgnlcltr") {
    sectionNumbers_.format = word == "pgnucrm"    ? NumberFormat::upperRoman
                             : word == "pgnlcrm"  ? NumberFormat::lowerRoman
                             : word == "pgnucltr" ? NumberFormat::upperLetter
                             : word == "pgnlcltr" ? NumberFormat::lowerLetter
                                                  : NumberFormat::decimal;
  } else {
    return false;
  }
  return true;
}

auto RtfReader::isKnownStarred(std::string_view word) const -> bool {
  if (state_.beforeStar == Destination::styleSheet) return word == "cs";
  // A formula's words all begin with "m"; a formula may stand without
  // "\mmath" around it.
  if (state_.beforeStar == Destination::math) return word.size() > 1 && word[0] == 'm';
  if (state_.beforeStar == Destination::flow && (word == "moMath" || word == "moMathPara")) return true;
  // A drop-down's entries, within its form's words.
  if (state_.formField && word == "ffl") return true;
  static constexpr std::array<std::string_view, 13> kKnown = {
      "fldinst", "shppict", "shpinst", "shptxt", "nesttableprops", "listtable", "listoverridetable", "pict",
      "footnote", "do", "bkmkstart", "formfield", "pn"};
  return std::find(kKnown.begin(), kKnown.end(), word) != kKnown.end();
}

auto RtfReader::controlSymbol(char c) -> void {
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

auto RtfReader::emitText(std::string_view utf8) -> void {
  if (state_.destination == Destination::skip || state_.starred) return;
  settleSurrogate();
  emit(utf8);
}

auto RtfReader::apply(std::string_view word, std::optional<long> parameter) -> void {
  if (state_.destination == Destination::math || state_.destination == Destination::mathValue) {
    mathWord(word, parameter);
    return;
  }
  // A form's words, within its \formfield or, as some writers put them,
  // anywhere in its field's instruction.
  if (state_.formField || (state_.destination == Destination::fieldInstruction && word.substr(0, 2) == "ff")) {
    formFieldWord(word, parameter);
    return;
  }
  if (applyDestination(word, parameter)) return;
  if (state_.destination == Destination::picture) {
    (void)pictureWord(word, parameter);
    return;
  }
  if (pageNumberingWord(word, parameter)) return;
  if (pageBorderWord(word, parameter)) return;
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
    // A font's name may hold a character written as a code.
    if (word == "u" && parameter) {
      unicode(*parameter);
    } else {
      fonts_.word(word, parameter);
    }
    return;
  }
  if (state_.destination == Destination::colorTable) {
    colors_.word(word, parameter);
    return;
  }
  if (state_.destination == Destination::styleSheet) {
    styleWord(word, parameter);
    return;
  }
  if (state_.destination == Destination::listTable || state_.destination == Destination::levelText) {
    const bool inLevelText = state_.destination == Destination::levelText;
    if (lists_.listWord(word, parameter, inLevelText, std::min<std::size_t>(limits_.listLevels, 9))) {
      skipChars_ = state_.ucSkip;
    }
    return;
  }
  if (state_.destination == Destination::listOverride) {
    lists_.overrideWord(word, parameter);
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
  if (state_.destination == Destination::numbering || state_.destination == Destination::numberingText) {
    // The label's own font decodes its text; its other looks are not kept.
    if (word == "pnf" && parameter) {
      flush();
      state_.font = int(std::clamp(*parameter, 0L, 1L << 20));
    } else {
      (void)numbering_.read(word, parameter);
    }
    return;
  }
  if (word == "s" && parameter) {
    flush();
    state_.paragraph.style.outlineLevel = -1;
    state_.paragraph.styleId = *parameter;
    const ResolvedStyle* style = applyStyle(*parameter);
    state_.paragraph.heading = style && style->heading;
    return;
  }
  if (word == "cs" && parameter) {
    flush();
    const ResolvedStyle* style = applyStyle(*parameter);
    state_.linkStyled = style && style->link;
    if (state_.linkStyled) {
      State look;
      for (const auto& w : style->words) {
        if (styleReplays_ >= kMaxStyleReplays) break;
        ++styleReplays_;
        (void)formatting(look, w.word, w.parameter);
      }
      state_.linkUnderline = look.style.underline;
      state_.linkColor = look.style.color;
    }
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
    // A deleted or hidden paragraph mark: the paragraph goes on into the
    // next, as a word processor shows it; all hidden, it leaves nothing.
    if (inFlow() && hides()) {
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
    if (state_.endsWithGroup == EndsWithGroup::none) {
      if (!sectionEnded_) {
        firstNumbering_ = sectionNumbering();
        pageBorders_ = pageBorderSides_.resolve(sections_.page());
      }
      sectionEnded_ = true;
    }
    if (inFlow()) {
      flush();
      if (!state_.flow->paragraph.content.empty()) endParagraph();
    }
    // The body's section ends with the tables before it.
    if (inFlow() && state_.flow == stories_.front().get()) {
      closeTables(*state_.flow, 0);
      sections_.close(state_.flow->blocks);
    }
  } else if (word == "chftn") {
    // The note's number: written by the note itself.
    if (state_.noteIndex < 0) noteNumberSaid_ = true;
  } else if (const std::string_view named = namedCharacter(word); !named.empty()) {
    emitText(named);
  }
}

auto RtfReader::documentWord(std::string_view word, std::optional<long> parameter) -> bool {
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

auto RtfReader::applyDestination(std::string_view word, std::optional<long> parameter) -> bool {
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
    startDestination(Destination::fontTable, EndsWithGroup::none);
    fonts_.beginEntry();
  } else if (word == "colortbl") {
    startDestination(Destination::colorTable, EndsWithGroup::none);
    colors_.begin();
  } else if (word == "stylesheet") {
    startDestination(Destination::styleSheet, EndsWithGroup::none);
  } else if (word == "listtable") {
    startDestination(Destination::listTable, EndsWithGroup::none);
  } else if (word == "listoverridetable") {
    startDestination(Destination::listOverride, EndsWithGroup::none);
  } else if (word == "listoverride" && state_.destination == Destination::listOverride) {
    state_.endsWithGroup = EndsWithGroup::override;
  } else if (state_.destination == Destination::listTable && word == "list") {
    state_.endsWithGroup = EndsWithGroup::list;
    lists_.beginList();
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
    } else if (startDestination(Destination::picture, EndsWithGroup::picture)) {
      picture_ = {};
      picture_.inShape = inShape && shapeOpen_;
      if (picture_.inShape) picture_.property = shapeName_;
    }
  } else if (word == "sn" || word == "sv") {
    // A property's name, then its value (a picture, or words nothing reads).
    if (state_.destination == Destination::shape && word == "sn") {
      state_.destination = Destination::shapeName;
      shapeName_.clear();
    } else if (state_.destination == Destination::shape && state_.endsWithGroup == EndsWithGroup::none) {
      state_.destination = Destination::shapeValue;
      state_.endsWithGroup = EndsWithGroup::shapeValue;
      shapeValue_.clear();
    }
  } else if (word == "shp" || word == "do") {
    if (inFlow() && state_.endsWithGroup == EndsWithGroup::none && !shapeOpen_) {
      startDestination(Destination::shape, EndsWithGroup::shape);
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
    if (state_.flow && shapeOpen_ && state_.destination == Destination::shape && state_.endsWithGroup == EndsWithGroup::none) {
      startTextBox();
    } else {
      flush();
      state_.destination = Destination::skip;
    }
  } else if (word == "bkmkstart") {
    // One within a list item's label or a field's instruction still names
    // the paragraph being written.
    const bool named = inFlow() || (state_.flow && (state_.destination == Destination::listText ||
                                                    state_.destination == Destination::fieldInstruction));
    if (named && state_.endsWithGroup == EndsWithGroup::none) {
      startDestination(Destination::bookmark, EndsWithGroup::bookmark);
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
    if (inFlow() && state_.endsWithGroup == EndsWithGroup::none) {
      startNote();
    } else {
      flush();
      state_.destination = Destination::skip;
    }
  } else if (word == "header" || word == "headerr" || word == "headerf" || word == "headerl" || word == "footer" ||
             word == "footerr" || word == "footerl" || word == "footerf") {
    startHeaderOrFooter(word);
  } else if (word == "field") {
    if (inFlow() && state_.endsWithGroup == EndsWithGroup::none && fields_.size() < limits_.depth) {
      flush();
      fields_.emplace_back();
      state_.field = int(fields_.size() - 1);
      state_.endsWithGroup = EndsWithGroup::field;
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
      field.resultFrom = state_.flow->ended;
      field.resultBegunEmpty = state_.flow->paragraph.content.empty() && !state_.flow->hasLabel;
      formKindFromInstruction(field);
      if (fieldRuby(field)) {
        // A ruby's result, empty as writers leave it, or the same text.
        state_.destination = Destination::skip;
        return true;
      }
      if (field.formType == 1 || field.formType == 2) {
        // A check box's result, if a writer gives one, is its box as text;
        // a drop-down's, its chosen entry, which some leave out.
        checkBox(field);
        dropDownChoice(field);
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
        // A contents entry's link shows as its contents style says.
        if (state_.style.link.empty()) {
          state_.style.plainLink = state_.contents || !bookmarkFieldTarget(field.instruction).empty();
        }
        state_.style.link = *field.link;
      }
      state_.contents = state_.contents || isContentsField(field.instruction);
      // A header's or footer's page number shows the page it stands for.
      if (state_.pageStory) state_.style.pageField = pageFieldOf(field.instruction);
    }
  } else if (word == "pn") {
    // Only a paragraph's own: one in a style or a list's level is skipped.
    if (inFlow() && startDestination(Destination::numbering, EndsWithGroup::numbering)) {
      numbering_ = {};
    } else {
      flush();
      state_.destination = Destination::skip;
    }
  } else if (word == "pntxtb" || word == "pntxta") {
    if (state_.destination == Destination::numbering) {
      flush();
      state_.destination = Destination::numberingText;
      numberingAfter_ = word == "pntxta";
    } else {
      flush();
      state_.destination = Destination::skip;
    }
  } else if (word == "listtext" || word == "pntext") {
    if (inFlow()) {
      startDestination(Destination::listText, EndsWithGroup::listText);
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

auto RtfReader::unicode(long value) -> void {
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

}  // namespace rtf

ReadResult readRtf(std::string_view bytes, const Limits& limits) {
  if (bytes.size() > limits.fileBytes) return {ReadStatus::tooLarge, {}};
  return rtf::RtfReader(bytes, limits).read();
}

}  // namespace orvik::richtext
