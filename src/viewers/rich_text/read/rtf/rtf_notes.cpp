// RTF notes, headers and footers, and the fields whose instructions make links.
#include "viewers/rich_text/read/rtf/rtf_reader.h"

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/read/bookmark_links.h"
#include "viewers/rich_text/read/complex_script.h"
#include "viewers/rich_text/read/paragraph_writing.h"
#include "viewers/rich_text/read/text_boxes.h"

namespace orvik::richtext::rtf {

namespace {

// The words after "ftnn" or "aftnn" that say how notes count, and the list
// formats they count in: arabic, small and capital letters, roman numerals
// and the East Asian ways.
constexpr std::pair<std::string_view, NumberFormat> kNoteFormats[] = {
    {"ar", NumberFormat::decimal},
    {"alc", NumberFormat::lowerLetter},
    {"auc", NumberFormat::upperLetter},
    {"rlc", NumberFormat::lowerRoman},
    {"ruc", NumberFormat::upperRoman},
    {"chi", NumberFormat::chicago},
    {"cnum", NumberFormat::decimalEnclosedCircle},
    {"dbar", NumberFormat::decimalFullWidth},
    {"dbnum", NumberFormat::ideographDigital},
    {"dbnumd", NumberFormat::japaneseCounting},
    {"dbnumt", NumberFormat::japaneseLegal},
    {"dbnumk", NumberFormat::japaneseDigitalTenThousand},
    {"ganada", NumberFormat::ganada},
    {"chosung", NumberFormat::chosung},
    {"gbnum", NumberFormat::decimalEnclosedFullstop},
    {"gbnumd", NumberFormat::decimalEnclosedParen},
    {"gbnuml", NumberFormat::decimalEnclosedCircle},
    {"gbnumk", NumberFormat::ideographEnclosedCircle},
    {"zodiac", NumberFormat::ideographTraditional},
    {"zodiacd", NumberFormat::ideographZodiac},
    {"zodiacl", NumberFormat::ideographZodiacTraditional}};

}  // namespace

auto RtfReader::noteNumbering(std::string_view word) -> void {
  // A section's own (\sftnn…, \saftnn…) count the same way.
  if (word.substr(0, 5) == "sftnn" || word.substr(0, 6) == "saftnn") word.remove_prefix(1);
  const bool endnote = word[0] == 'a';
  word.remove_prefix(endnote ? 5 : 4);
  for (const auto& [suffix, format] : kNoteFormats) {
    if (word == suffix) (endnote ? endnoteFormat_ : footnoteFormat_) = format;
  }
}

auto RtfReader::startNote() -> void {
  flush();
  if (!budget_.note()) return;
  // An endnote says so right after the word that starts it.
  const bool endnote = tokens_.nextWordIs("ftnalt");
  // A mark of the writer's own (a superscript "*" or "†" right before the
  // note, no automatic number said) is the note's mark: the note takes no
  // number, and the notes after it count on without it.
  const auto& before = state_.flow->paragraph.content;
  const auto* lastRun = before.empty() ? nullptr : std::get_if<Run>(&before.back());
  const bool customMark = !noteNumberSaid_ && lastRun && !lastRun->text.empty() &&
                          lastRun->style.position == VerticalPosition::superscript;
  noteNumberSaid_ = false;
  std::string number;
  if (!customMark) {
    number = endnote ? formatNumber(++numberedEndnotes_, endnoteFormat_) : formatNumber(++numberedFootnotes_, footnoteFormat_);
    RunStyle reference = runStyle();
    reference.position = VerticalPosition::superscript;
    reference.link.clear();
    (void)appendText(state_.flow->paragraph, number, reference, budget_);
  }
  // Reserve the note's place so that notes inside it come after it.
  auto& notes = endnote ? endnotes_ : footnotes_;
  notes.emplace_back();
  stories_.push_back(std::make_unique<Story>());
  Story* flow = stories_.back().get();
  flow->paragraph.content.clear();
  state_.flow = flow;
  state_.destination = Destination::flow;
  state_.endsWithGroup = EndsWithGroup::note;
  state_.noteIndex = int(notes.size() - 1);
  state_.endnote = endnote;
  state_.paragraph = {};
  state_.style = {};
  state_.font = -1;
  state_.field = -1;
  if (!number.empty()) (void)appendText(flow->paragraph, number, noteMark(), budget_);
  flow->noteNumber = number;
}

auto RtfReader::noteMark() -> RunStyle {
  RunStyle mark;
  mark.position = VerticalPosition::superscript;
  return mark;
}

auto RtfReader::endNote(State& ended) -> void {
  auto& notes = ended.endnote ? endnotes_ : footnotes_;
  if (ended.flow && ended.noteIndex >= 0 && std::size_t(ended.noteIndex) < notes.size()) {
    std::vector<Block> blocks = finishStory(*ended.flow, ended.paragraph);
    numberFirst(blocks, ended.flow->noteNumber);
    notes[std::size_t(ended.noteIndex)] = std::move(blocks);
  }
  releaseStory(ended.flow);
}

auto RtfReader::numberFirst(std::vector<Block>& blocks, const std::string& number) -> void {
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

auto RtfReader::startHeaderOrFooter(std::string_view word) -> void {
  flush();
  const bool header = word.substr(0, 6) == "header";
  // Whose: the other (right, or all) pages', the first page's, the left
  // (even) pages'.
  const std::string_view kind = word.substr(6);
  const int rank = kind.empty() || kind == "r" ? 3 : kind == "f" ? 2 : 1;
  if (!inFlow() || state_.endsWithGroup != EndsWithGroup::none) {
    state_.destination = Destination::skip;
    return;
  }
  stories_.push_back(std::make_unique<Story>());
  state_.flow = stories_.back().get();
  state_.destination = Destination::flow;
  state_.endsWithGroup = header ? EndsWithGroup::header : EndsWithGroup::footer;
  state_.headerRank = rank;
  state_.pageStory = true;
  state_.paragraph = {};
  state_.field = -1;
}

auto RtfReader::endHeaderOrFooter(State& ended) -> void {
  if (!ended.flow) return;
  std::vector<Block> blocks = finishStory(*ended.flow, ended.paragraph);
  PageStories& stories = ended.endsWithGroup == EndsWithGroup::header ? headers_ : footers_;
  auto& story = ended.headerRank == 3 ? stories.other : ended.headerRank == 2 ? stories.first : stories.even;
  // A header's first of a kind wins, as for the first section's own; a
  // footer's last, the last section's.
  if (!story || ended.endsWithGroup == EndsWithGroup::footer) story = std::move(blocks);
  releaseStory(ended.flow);
}

auto RtfReader::releaseStory(Story* flow) -> void {
  const auto it = std::find_if(stories_.begin(), stories_.end(), [&](const auto& owned) { return owned.get() == flow; });
  if (it == stories_.end() || it == stories_.begin()) return;
  if (mathFlow_ == flow) mathFlow_ = nullptr;
  if (displayFlow_ == flow) displayFlow_ = nullptr;
  stories_.erase(it);
}

auto RtfReader::hyperlinkTarget(std::string_view instruction) -> std::optional<std::string> {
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

// The words of notes, headers, footers and fields: the groups that hold
// them, how notes count, and where a note's number stands.
auto RtfReader::noteWords(WordTable::Builder& words) -> void {
  using W = WordHandlers;
  words.add({"footnote", "fldinst"}, &W::knownStarred, true);

  // ---- notes
  words.add({"footnote"}, &W::destination, [](RtfReader& r, const WordCall&) {
    if (r.inFlow() && r.state_.endsWithGroup == EndsWithGroup::none) {
      r.startNote();
    } else {
      r.flush();
      r.state_.destination = Destination::skip;
    }
    return true;
  });
  words.add({"chftn"}, &W::flow, [](RtfReader& r, const WordCall&) {
    // The note's number: written by the note itself.
    if (r.state_.noteIndex < 0) r.noteNumberSaid_ = true;
    return true;
  });
  // How footnotes and endnotes count, the document's or a section's own
  // (\sftnn…, \saftnn…) alike.
  for (const auto& [suffix, format] : kNoteFormats) {
    (void)format;
    for (const std::string_view stem : {"ftnn", "aftnn", "sftnn", "saftnn"}) {
      const std::string word = std::string(stem) + std::string(suffix);
      words.add({word}, &W::section, [](RtfReader& r, const WordCall& w) {
        r.noteNumbering(w.word);
        return true;
      });
    }
  }

  // ---- headers and footers
  words.add({"header", "headerr", "headerf", "headerl", "footer", "footerr", "footerl", "footerf"}, &W::destination,
            [](RtfReader& r, const WordCall& w) {
              r.startHeaderOrFooter(w.word);
              return true;
            });

  // ---- fields
  words.add({"field"}, &W::destination, [](RtfReader& r, const WordCall&) {
    if (r.inFlow() && r.state_.endsWithGroup == EndsWithGroup::none && r.fields_.size() < r.limits_.depth) {
      r.flush();
      r.fields_.emplace_back();
      r.state_.field = int(r.fields_.size() - 1);
      r.state_.endsWithGroup = EndsWithGroup::field;
    }
    return true;
  });
  words.add({"fldinst"}, &W::destination, [](RtfReader& r, const WordCall&) {
    r.flush();
    r.state_.destination = r.state_.field >= 0 && r.inFlow() ? Destination::fieldInstruction : Destination::skip;
    return true;
  });
  words.add({"fldrslt"}, &W::destination, [](RtfReader& r, const WordCall&) {
    if (r.state_.field < 0 || !r.inFlow()) return true;
    r.flush();
    Field& field = r.fields_[std::size_t(r.state_.field)];
    field.resultFrom = r.state_.flow->ended;
    field.resultBegunEmpty = r.state_.flow->paragraph.content.empty() && !r.state_.flow->hasLabel;
    formKindFromInstruction(field);
    if (r.fieldRuby(field)) {
      // A ruby's result, empty as writers leave it, or the same text.
      r.state_.destination = Destination::skip;
      return true;
    }
    if (field.formType == 1 || field.formType == 2) {
      // A check box's result, if a writer gives one, is its box as text;
      // a drop-down's, its chosen entry, which some leave out.
      r.checkBox(field);
      r.dropDownChoice(field);
      r.state_.destination = Destination::skip;
      return true;
    }
    if (!field.link) {
      ++r.budget_.work().fieldParses;
      const auto target = hyperlinkTarget(field.instruction);
      field.link = target && r.budget_.text(target->size()) ? LinkTarget(*target) : LinkTarget();
    }
    if (!field.link->empty()) {
      // A cross-reference (REF or PAGEREF made a link) shows in its
      // run's own look, as word processors show it; one within another
      // link's text (a contents entry's page number) in that link's.
      // A contents entry's link shows as its contents style says.
      if (r.state_.style.link.empty()) {
        r.state_.style.plainLink = r.state_.contents || !bookmarkFieldTarget(field.instruction).empty();
      }
      r.state_.style.link = *field.link;
    }
    r.state_.contents = r.state_.contents || isContentsField(field.instruction);
    // A header's or footer's page number shows the page it stands for.
    if (r.state_.pageStory) r.state_.style.pageField = pageFieldOf(field.instruction);
    return true;
  });
}

}  // namespace orvik::richtext::rtf
