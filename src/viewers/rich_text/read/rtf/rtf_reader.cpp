// RTF read into the viewer's document: the tokens of the file read as groups
// and destinations, text and control words (rtf_reader.h).
#include "viewers/rich_text/read/rtf/rtf_reader.h"

#include <glib.h>

#include <algorithm>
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
#include "viewers/rich_text/read/rich_text_reader.h"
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
  // One look-up finds every concern that reads the word; none for a word
  // in a group skipped.
  const WordHandlers* handlers = nullptr;
  if (state_.starred) {
    state_.starred = false;
    handlers = &words_.find(word);
    if (!isKnownStarred(word, *handlers)) return;
    state_.destination = state_.beforeStar;
  }
  if (state_.destination == Destination::skip) {
    // The pages the writer counted, in the document's information.
    if (word == "nofpages" && parameter && *parameter >= 1 && *parameter <= kMaxPageCount) pages_ = int(*parameter);
    return;
  }
  apply(WordCall{word, parameter}, handlers ? *handlers : words_.find(word));
}

auto RtfReader::controlWords() -> const WordTable& {
  static const WordTable table = [] {
    WordTable::Builder words;
    readerWords(words);
    lookWords(words);
    paragraphWords(words);
    noteWords(words);
    objectWords(words);
    return std::move(words).build();
  }();
  return table;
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

auto RtfReader::isKnownStarred(std::string_view word, const WordHandlers& handlers) const -> bool {
  if (state_.beforeStar == Destination::styleSheet) return word == "cs";
  // A formula's words all begin with "m"; a formula may stand without
  // "\mmath" around it.
  if (state_.beforeStar == Destination::math) return word.size() > 1 && word[0] == 'm';
  if (state_.beforeStar == Destination::flow && (word == "moMath" || word == "moMathPara")) return true;
  // A drop-down's entries, within its form's words.
  if (state_.formField && word == "ffl") return true;
  return handlers.knownStarred;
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

auto RtfReader::apply(const WordCall& call, const WordHandlers& handlers) -> void {
  const std::string_view name = call.word;
  const std::optional<long> parameter = call.parameter;
  if (state_.destination == Destination::math || state_.destination == Destination::mathValue) {
    mathWord(call, handlers);
    return;
  }
  // A form's words, within its \formfield or, as some writers put them,
  // anywhere in its field's instruction.
  if (state_.formField || (state_.destination == Destination::fieldInstruction && name.substr(0, 2) == "ff")) {
    if (state_.field >= 0 && handlers.form) (void)handlers.form(*this, call);
    return;
  }
  if (applyDestination(call, handlers)) return;
  if (state_.destination == Destination::picture) {
    if (handlers.picture) (void)handlers.picture(*this, call);
    return;
  }
  if (handlers.pageNumbering && handlers.pageNumbering(*this, call)) return;
  // The border words after a page border's side are the page's; any other
  // word ends them.
  if (!handlers.pageBorder) {
    pageBorderSide_ = -1;
  } else if (handlers.pageBorder(*this, call)) {
    return;
  }
  if (handlers.section && handlers.section(*this, call)) return;
  if (state_.destination == Destination::shape && shapeOpen_ && handlers.drawing && handlers.drawing(*this, call)) {
    return;
  }
  if (state_.destination == Destination::fontTable) {
    // A font's name may hold a character written as a code.
    if (name == "u" && parameter) {
      unicode(*parameter);
    } else {
      fonts_.word(name, parameter);
    }
    return;
  }
  if (state_.destination == Destination::colorTable) {
    colors_.word(name, parameter);
    return;
  }
  if (state_.destination == Destination::styleSheet) {
    styleWord(call, handlers);
    return;
  }
  if (state_.destination == Destination::listTable || state_.destination == Destination::levelText) {
    const bool inLevelText = state_.destination == Destination::levelText;
    if (lists_.listWord(name, parameter, inLevelText, std::min<std::size_t>(limits_.listLevels, 9))) {
      skipChars_ = state_.ucSkip;
    }
    return;
  }
  if (state_.destination == Destination::listOverride) {
    lists_.overrideWord(name, parameter);
    return;
  }
  if (handlers.character && handlers.character(*this, call)) return;
  if (state_.destination == Destination::numbering || state_.destination == Destination::numberingText) {
    // The label's own font decodes its text; its other looks are not kept.
    if (name == "pnf" && parameter) {
      flush();
      state_.font = int(std::clamp(*parameter, 0L, 1L << 20));
    } else {
      (void)numbering_.read(name, parameter);
    }
    return;
  }
  if (handlers.text && handlers.text(*this, call)) return;
  if (handlers.look && handlers.look(*this, state_, call)) return;
  if (handlers.paragraphBorder && handlers.paragraphBorder(*this, call)) return;
  if (handlers.table && handlers.table(*this, call)) return;
  if (handlers.document && handlers.document(*this, call)) return;
  if (!inFlow() && state_.destination != Destination::listText && state_.destination != Destination::fieldInstruction) {
    return;
  }
  if (handlers.flow) (void)handlers.flow(*this, call);
}

auto RtfReader::applyDestination(const WordCall& call, const WordHandlers& handlers) -> bool {
  if (!handlers.readDestination() && !handlers.skippedDestination) return false;
  // Text waiting goes where it was written before anything changes where text goes.
  flush();
  if (handlers.skippedDestination) {
    flush();
    state_.destination = Destination::skip;
    return true;
  }
  // The tables of fonts, colours, styles and lists come before the text.
  if (handlers.tableDestination) return handlers.tableDestination(*this, call);
  if (inTableDestination()) return false;
  return handlers.destination(*this, call);
}

auto RtfReader::inTableDestination() const -> bool {
  switch (state_.destination) {
    case Destination::fontTable:
    case Destination::styleSheet:
    case Destination::colorTable:
    case Destination::listTable:
    case Destination::levelText:
    case Destination::listOverride:
      return true;
    default:
      return false;
  }
}

// The words of the groups and their text: the tables' destinations, the
// text's labels and bookmarks, characters by code and by name, breaks,
// tracked changes, the document's code page, and the sections' pages and
// their numbers.
auto RtfReader::readerWords(WordTable::Builder& words) -> void {
  using W = WordHandlers;
  words.add({"info", "revtbl", "rsidtbl", "filetbl", "themedata", "colorschememapping", "datastore", "latentstyles",
             "pgdsctbl", "xmlnstbl", "generator", "nonshppict", "annotation", "atnid", "ftnsep", "ftnsepc", "ftncn",
             "aftnsep", "aftnsepc", "aftncn", "shprslt", "template", "mmathPr", "nonesttables", "mmathPict"},
            &W::skippedDestination, true);
  words.add({"listtable", "listoverridetable", "bkmkstart", "pn"}, &W::knownStarred, true);

  // ---- the tables before the text
  words.add({"fonttbl"}, &W::tableDestination, [](RtfReader& r, const WordCall&) {
    r.startDestination(Destination::fontTable, EndsWithGroup::none);
    r.fonts_.beginEntry();
    return true;
  });
  words.add({"colortbl"}, &W::tableDestination, [](RtfReader& r, const WordCall&) {
    r.startDestination(Destination::colorTable, EndsWithGroup::none);
    r.colors_.begin();
    return true;
  });
  words.add({"stylesheet"}, &W::tableDestination, [](RtfReader& r, const WordCall&) {
    r.startDestination(Destination::styleSheet, EndsWithGroup::none);
    return true;
  });
  words.add({"listtable"}, &W::tableDestination, [](RtfReader& r, const WordCall&) {
    r.startDestination(Destination::listTable, EndsWithGroup::none);
    return true;
  });
  words.add({"listoverridetable"}, &W::tableDestination, [](RtfReader& r, const WordCall&) {
    r.startDestination(Destination::listOverride, EndsWithGroup::none);
    return true;
  });
  words.add({"listoverride"}, &W::tableDestination, [](RtfReader& r, const WordCall&) {
    if (r.state_.destination != Destination::listOverride) return false;
    r.state_.endsWithGroup = EndsWithGroup::override;
    return true;
  });
  words.add({"list"}, &W::tableDestination, [](RtfReader& r, const WordCall&) {
    if (r.state_.destination != Destination::listTable) return false;
    r.state_.endsWithGroup = EndsWithGroup::list;
    r.lists_.beginList();
    return true;
  });
  words.add({"leveltext"}, &W::tableDestination, [](RtfReader& r, const WordCall&) {
    if (r.state_.destination != Destination::listTable) return false;
    r.state_.destination = Destination::levelText;
    return true;
  });
  words.add({"levelnumbers", "listname"}, &W::tableDestination, [](RtfReader& r, const WordCall&) {
    if (r.state_.destination != Destination::listTable) return false;
    r.state_.destination = Destination::skip;
    return true;
  });

  // ---- the text's labels and bookmarks
  words.add({"bkmkstart"}, &W::destination, [](RtfReader& r, const WordCall&) {
    // One within a list item's label or a field's instruction still names
    // the paragraph being written.
    const bool named = r.inFlow() || (r.state_.flow && (r.state_.destination == Destination::listText ||
                                                        r.state_.destination == Destination::fieldInstruction));
    if (named && r.state_.endsWithGroup == EndsWithGroup::none) {
      r.startDestination(Destination::bookmark, EndsWithGroup::bookmark);
      r.bookmark_.clear();
    } else {
      r.flush();
      r.state_.destination = Destination::skip;
    }
    return true;
  });
  words.add({"pn"}, &W::destination, [](RtfReader& r, const WordCall&) {
    // Only a paragraph's own: one in a style or a list's level is skipped.
    if (r.inFlow() && r.startDestination(Destination::numbering, EndsWithGroup::numbering)) {
      r.numbering_ = {};
    } else {
      r.flush();
      r.state_.destination = Destination::skip;
    }
    return true;
  });
  words.add({"pntxtb", "pntxta"}, &W::destination, [](RtfReader& r, const WordCall& w) {
    r.flush();
    if (r.state_.destination == Destination::numbering) {
      r.state_.destination = Destination::numberingText;
      r.numberingAfter_ = w.word == "pntxta";
    } else {
      r.state_.destination = Destination::skip;
    }
    return true;
  });
  words.add({"listtext", "pntext"}, &W::destination, [](RtfReader& r, const WordCall&) {
    if (r.inFlow()) {
      r.startDestination(Destination::listText, EndsWithGroup::listText);
      r.label_.clear();
    } else {
      r.flush();
      r.state_.destination = Destination::skip;
    }
    return true;
  });

  // ---- characters by code
  words.add({"uc"}, &W::character, [](RtfReader& r, const WordCall& w) {
    r.state_.ucSkip = int(std::clamp(w.parameter.value_or(1), 0L, 16L));
    return true;
  });
  words.add({"u"}, &W::character, [](RtfReader& r, const WordCall& w) {
    if (!w.parameter) return false;
    r.unicode(*w.parameter);
    return true;
  });

  // ---- tracked changes
  words.add({"deleted", "revised"}, &W::text, [](RtfReader& r, const WordCall& w) {
    // Changes show accepted: deleted text is gone, inserted text stays.
    const bool on = w.on();
    r.hasChanges_ = r.hasChanges_ || on;
    if (w.word == "deleted") {
      r.flush();
      r.state_.deleted = on;
    }
    return true;
  });

  // ---- the document's code page and default font
  words.add({"ansicpg"}, &W::document, [](RtfReader& r, const WordCall& w) {
    if (!w.parameter) return false;
    r.flush();
    r.codepage_ = int(*w.parameter);
    return true;
  });
  words.add({"mac", "pc", "pca"}, &W::document, [](RtfReader& r, const WordCall& w) {
    r.flush();
    r.codepage_ = w.word == "mac" ? 10000 : w.word == "pc" ? 437 : 850;
    return true;
  });
  words.add({"deff"}, &W::document, [](RtfReader& r, const WordCall& w) {
    if (!w.parameter || r.stack_.size() > 1) return false;
    r.defaultFont_ = int(std::clamp(*w.parameter, 0L, 1L << 20));
    return true;
  });

  // ---- what the text holds
  words.add({"par"}, &W::flow, [](RtfReader& r, const WordCall&) {
    // A deleted or hidden paragraph mark: the paragraph goes on into the
    // next, as a word processor shows it; all hidden, it leaves nothing.
    if (r.inFlow() && r.hides()) {
      r.flush();
    } else if (r.inFlow()) {
      r.endParagraph();
    }
    return true;
  });
  words.add({"line"}, &W::flow, [](RtfReader& r, const WordCall&) {
    r.emitText("\n");
    return true;
  });
  words.add({"tab"}, &W::flow, [](RtfReader& r, const WordCall&) {
    r.emitText("\t");
    return true;
  });
  words.add({"page"}, &W::flow, [](RtfReader& r, const WordCall&) {
    if (r.inFlow()) r.pageBreak();
    return true;
  });
  words.add({"emdash", "endash", "bullet", "lquote", "rquote", "ldblquote", "rdblquote", "emspace", "enspace"},
            &W::flow, [](RtfReader& r, const WordCall& w) {
              r.emitText(namedCharacter(w.word));
              return true;
            });

  // ---- sections: their pages, their numbers and their ends
  words.add({"sect"}, &W::flow, [](RtfReader& r, const WordCall&) {
    if (r.state_.endsWithGroup == EndsWithGroup::none) {
      if (!r.sectionEnded_) {
        r.firstNumbering_ = r.sectionNumbering();
        r.pageBorders_ = r.pageBorderSides_.resolve(r.sections_.page());
      }
      r.sectionEnded_ = true;
    }
    if (r.inFlow()) {
      r.flush();
      if (!r.state_.flow->paragraph.content.empty()) r.endParagraph();
    }
    // The body's section ends with the tables before it.
    if (r.inFlow() && r.state_.flow == r.stories_.front().get()) {
      r.closeTables(*r.state_.flow, 0);
      r.sections_.close(r.state_.flow->blocks);
    }
    return true;
  });
  words.add({"sectd"}, &W::pageNumbering, [](RtfReader& r, const WordCall&) {
    r.sectionNumbers_ = {};
    return false;  // the section's other looks start again too
  });
  words.add({"pgnrestart", "pgncont"}, &W::pageNumbering, [](RtfReader& r, const WordCall& w) {
    r.sectionNumbers_.restart = w.word == "pgnrestart";
    if (r.sectionNumbers_.restart && r.sectionEnded_) r.restartsAfterFirst_ = true;
    return true;
  });
  words.add({"pgnstarts"}, &W::pageNumbering, [](RtfReader& r, const WordCall& w) {
    if (w.parameter) r.sectionNumbers_.starts = int(std::clamp(*w.parameter, 0L, long(kMaxPageCount)));
    return true;
  });
  words.add({"pgndec", "pgnucrm", "pgnlcrm", "pgnucltr", "pgnlcltr"}, &W::pageNumbering,
            [](RtfReader& r, const WordCall& w) {
              r.sectionNumbers_.format = w.word == "pgnucrm"    ? NumberFormat::upperRoman
                                         : w.word == "pgnlcrm"  ? NumberFormat::lowerRoman
                                         : w.word == "pgnucltr" ? NumberFormat::upperLetter
                                         : w.word == "pgnlcltr" ? NumberFormat::lowerLetter
                                                                : NumberFormat::decimal;
              return true;
            });
  words.add({"sectd", "sbknone", "sbkcol", "sbkpage", "sbkeven", "sbkodd", "deftab", "landscape", "lndscpsxn",
             "paperw", "pgwsxn", "paperh", "pghsxn", "margl", "marglsxn", "margr", "margrsxn", "margt", "margtsxn",
             "margb", "margbsxn"},
            &W::section, [](RtfReader& r, const WordCall& w) { return r.sections_.read(w.word, w.parameter); });
  words.add({"titlepg", "facingp"}, &W::section, [](RtfReader& r, const WordCall& w) {
    // Only the first section's title page counts: it has the first page.
    if (w.word == "facingp") r.facingPages_ = w.on();
    if (w.word == "titlepg" && !r.sectionEnded_) r.titlePage_ = w.on();
    return true;
  });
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
