// RTF pictures, shapes and their text boxes, and formulas.
#include "viewers/rich_text/read/rtf/rtf_reader.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// Takes one character of a picture written as hex. The first digit of a pair waits in
// picture_.high, where -1 means none is waiting; the second completes the byte.
auto RtfReader::pictureByte(char c) -> void {
  const int digit = hexValue(c);
  // Spaces and line breaks between digits are passed over without disturbing a digit that waits,
  // so a pair may be split across lines.
  if (digit < 0) return;
  if (picture_.high < 0) {
    picture_.high = digit;
    return;
  }
  // The first digit is the high half: "4" then "D" gives 4 * 16 + 13 = 77.
  const char byte = char(picture_.high * 16 + digit);
  picture_.high = -1;
  pictureBytes(std::string_view(&byte, 1));
}

// Hex and raw picture data both count against one size limit here. The limit is tested before the
// bytes are added, and passing it fails the whole reading as too large, not just the picture.
auto RtfReader::pictureBytes(std::string_view bytes) -> void {
  if (picture_.bytes.size() + bytes.size() > limits_.pictureBytes) {
    (void)budget_.fail(ReadStatus::tooLarge);
    return;
  }
  picture_.bytes.append(bytes);
}

// Turns the bytes gathered in picture_ into a picture or a named placeholder. One outside a
// drawing goes straight into the text; one inside is left in shape_ for endShape to place.
auto RtfReader::endPicture(State& ended) -> void {
  if (!ended.flow || !budget_.ok()) return;
  // A deleted picture is dropped here, but one inside an open drawing goes on, as endShape makes
  // that decision for the drawing as a whole.
  if (ended.deleted && !(picture_.inShape && shapeOpen_)) {
    picture_ = {};
    return;
  }
  using Kind = PictureData::Kind;
  // Moved out and reset before any of the returns below, so the next picture never starts with
  // this one's bytes or sizes.
  PictureData data = std::move(picture_);
  picture_ = {};
  // Set even if the picture is then passed over, so endShape doesn't add a "Shape" placeholder for
  // a drawing that had one.
  shapeShown_ = true;
  // Inside a drawing the picture waits for the drawing's end: it may be
  // the same picture as one already read, or the one to show instead.
  const bool waits = data.inShape && shapeOpen_;
  // The lower rank is preferred: the drawing's own picture (pib), then the picture that fills it,
  // then any other.
  const int rank = data.property == "pib" ? 0 : data.property == "fillBlip" ? 1 : 2;
  // An equal rank doesn't replace, so of two pictures of the same rank the first read is kept.
  if (waits && rank >= shape_.rank) return;
  // Puts the result where it belongs. A waiting picture takes its costs along and is charged only
  // when endShape shows it, so a picture replaced by a better one costs nothing from the picture
  // budget.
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
    // Text read before the picture must enter the paragraph first, or the picture would jump ahead
    // of it.
    flush();
    ended.flow->paragraph.content.emplace_back(std::move(shown));
  };
  // A picture is the kind its bytes are, whatever word named it: the
  // metafile walk and the decoders see only what they read, and bytes of
  // no kind stand in as the picture the file named.
  const Kind named = data.kind;
  const std::optional<PictureFormat> format = blipFormat(data.bytes);
  // The kind the file named is kept aside in named, and decides only the placeholder's wording
  // when the bytes are of no known format.
  data.kind = !format                          ? Kind::unknown
              : *format == PictureFormat::png  ? Kind::png
              : *format == PictureFormat::jpeg ? Kind::jpeg
              : *format == PictureFormat::emf  ? Kind::emf
                                               : Kind::wmf;
  if (data.kind == Kind::unknown) {
    keep(Placeholder{named == Kind::wmf ? "WMF picture" : named == Kind::emf ? "EMF picture" : "Picture"}, 0, 0);
    return;
  }
  if (data.kind == Kind::wmf || data.kind == Kind::emf) {
    // Drawn at the size it is shown: the goal, else its own size (\picw and
    // \pich of a metafile, in hundredths of a millimetre).
    Picture picture;
    picture.format = data.kind == Kind::wmf ? PictureFormat::wmf : PictureFormat::emf;
    // The goal counts only with both sides given; one alone is ignored, and both sides then come
    // from the metafile's own size.
    const bool goal = data.goalWidth > 0 && data.goalHeight > 0;
    // 2540 hundredths of a millimetre are an inch, so a metafile 5080 wide comes to 144 points.
    const double ownWidth = goal ? data.goalWidth : data.metafileWidth * 72.0 / 2540.0;
    const double ownHeight = goal ? data.goalHeight : data.metafileHeight * 72.0 / 2540.0;
    // Without a size there is nothing to scale the drawing to, so a placeholder shows instead.
    if (ownWidth <= 0 || ownHeight <= 0 || data.bytes.empty()) {
      keep(Placeholder{data.kind == Kind::wmf ? "WMF picture" : "EMF picture"}, 0, 0);
      return;
    }
    // The crop is in twips and the size in points, hence the factor of 20.
    picture.crop = cropShares(data.crop, ownWidth * 20, ownHeight * 20);
    // Crop first, then scale: 144 points wide with a quarter cut off the left and \picscalex50
    // gives 144 * 0.75 * 0.5 = 54.
    picture.widthPoints = ownWidth * (1 - picture.crop.left - picture.crop.right) * data.scaleX / 100.0;
    picture.heightPoints = ownHeight * (1 - picture.crop.top - picture.crop.bottom) * data.scaleY / 100.0;
    boundPictureSize(picture.widthPoints, picture.heightPoints);
    // What drawing it costs: its pixels as shown, at 96 dots an inch.
    const auto pixels = std::uint64_t(std::ceil(picture.widthPoints * 4 / 3)) *
                        std::uint64_t(std::ceil(picture.heightPoints * 4 / 3));
    // Taken before the bytes are moved away on the next line, after which their size could no
    // longer be relied on.
    const std::uint64_t bytes = data.bytes.size();
    picture.bytes = std::make_shared<const std::string>(std::move(data.bytes));
    // At least one pixel is charged, so a picture with no area still counts.
    keep(std::move(picture), bytes, std::max<std::uint64_t>(1, pixels));
    return;
  }
  const auto size = data.kind == Kind::png    ? pngPixels(data.bytes)
                    : data.kind == Kind::jpeg ? jpegPixels(data.bytes)
                                              : std::nullopt;
  const std::optional<std::uint64_t> pixels =
      size ? std::optional<std::uint64_t>(size->width * size->height) : std::nullopt;
  // The size comes from the picture's own header, so one with too many pixels is turned away
  // before it is decoded. Past this test size is known to hold a value, which the lines below rely
  // on.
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
  // At 96 dots an inch a pixel is three quarters of a point: 400 pixels make 300 points.
  const double ownWidth = goal ? data.goalWidth : double(size->width) * 0.75;
  const double ownHeight = goal ? data.goalHeight : double(size->height) * 0.75;
  picture.crop = cropShares(data.crop, ownWidth * 20, ownHeight * 20);
  const double keptWidth = 1 - picture.crop.left - picture.crop.right;
  const double keptHeight = 1 - picture.crop.top - picture.crop.bottom;
  // With neither a goal nor a scale the shown size is left as Picture starts it, even when there
  // is a crop.
  if (goal || data.scaleX != 100 || data.scaleY != 100) {
    picture.widthPoints = ownWidth * keptWidth * data.scaleX / 100.0;
    picture.heightPoints = ownHeight * keptHeight * data.scaleY / 100.0;
  }
  boundPictureSize(picture.widthPoints, picture.heightPoints);
  const std::uint64_t bytes = data.bytes.size();
  picture.bytes = std::make_shared<const std::string>(std::move(data.bytes));
  keep(std::move(picture), bytes, *pixels);
}

// Closes a drawing once all its properties, text boxes and pictures are in, and puts its text and
// its best picture into the flow around it.
auto RtfReader::endShape(State& ended) -> void {
  // The shared drawing state is taken over and cleared before the first return, so a drawing that
  // is deleted or not shown still leaves the way free for the next \shp.
  ShapeData shape = std::move(shape_);
  shape_ = {};
  shapeOpen_ = false;
  shapeName_.clear();
  bool shown = shapeShown_;
  shapeShown_ = false;
  if (!ended.flow || ended.deleted) return;
  // A header's watermark (a word drawn large and faint, a washed-out
  // picture) stands behind the page's text: it is no part of what is read,
  // and is neither shown here in the header's place nor copied.
  if (ended.headerRank > 0 &&
      (shape.watermark || shape.textPath || (shape.brightness > 0 && shape.contrast < 0x10000))) {
    return;
  }
  // Used only if the drawing has no text box, so its words aren't shown twice.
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
    // Only a drawing that had neither text, nor a text box, nor a picture gets the placeholder.
    if (!shown) placeholder(*ended.flow, "Shape");
    return;
  }
  if (auto* placeholderShown = std::get_if<Placeholder>(&*shape.picture)) {
    placeholder(*ended.flow, placeholderShown->kind);
    return;
  }
  // Anything still here is a Picture, since endPicture stores nothing but a Picture or a
  // Placeholder.
  auto& picture = std::get<Picture>(*shape.picture);
  // The drawing's own frame overrules the size worked out from the picture: sides at 1440 and 4320
  // twips give a width of 144 points. A frame with no area leaves the picture's size alone.
  if (shape.right > shape.left && shape.bottom > shape.top) {
    picture.widthPoints = double(shape.right - shape.left) / 20.0;
    picture.heightPoints = double(shape.bottom - shape.top) / 20.0;
    boundPictureSize(picture.widthPoints, picture.heightPoints);
  }
  // The charge put off in endPicture is made here, for the one picture that is shown.
  if (!budget_.ok() || !budget_.picture(shape.bytes, shape.pixels)) return;
  flush();
  ended.flow->paragraph.content.emplace_back(std::move(*shape.picture));
}

// Stores one named property of the open drawing, given as text. Names not listed have no effect,
// and neither has an empty value.
auto RtfReader::shapeProperty(const std::string& name, const std::string& value) -> void {
  if (!shapeOpen_ || value.empty()) return;
  // Text that is no number reads as 0, which turns a flag off. Very large values are held to a
  // fixed range.
  const long number = long(std::clamp<gint64>(g_ascii_strtoll(value.c_str(), nullptr, 10), -(1LL << 31), 1LL << 31));
  // Colours are 0x00bbggrr; larger values name a scheme's or the system's
  // colour, which is not drawn here.
  const auto color = [&]() -> std::optional<Color> {
    if (number < 0 || number > 0xffffff) return std::nullopt;
    // Red is the lowest byte: 255 is pure red and 16711680 (0xff0000) pure blue.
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
    // Widths come at 12700 units to the point, so 9525 gives 0.75. Twenty points is the most.
    shape_.linePoints = double(std::clamp(number, 0L, 12700L * 20)) / 12700.0;
  } else if (name == "wzName") {
    // Once set, the mark stays for the drawing: a later name can't take it away.
    shape_.watermark = shape_.watermark || value.rfind("PowerPlusWaterMarkObject", 0) == 0 ||
                       value.rfind("WordPictureWatermark", 0) == 0;
  } else if (name == "posh") {
    shape_.alignH = number;
  } else if (name == "posrelh") {
    using From = ShapeData::From;
    // 1 is the page, 2 and 3 both count as the column, and any other number is the margin. floatOf
    // uses this only if \shpbxignore was given.
    shape_.fromProperty = number == 1 ? From::page : number == 2 || number == 3 ? From::column : From::margin;
  } else if (name == "fPseudoInline") {
    shape_.inLine = number != 0;
  } else if (name == "fGtext") {
    shape_.textPath = number != 0;
  } else if (name == "pictureBrightness") {
    shape_.brightness = number;
  } else if (name == "pictureContrast") {
    shape_.contrast = number;
  }
}

// Sends what follows into a story of the box's own until the group ends. stories_ owns the story
// and state_.flow only points to it.
auto RtfReader::startTextBox() -> void {
  // Must come before the flow is switched, or text still pending would land in the box.
  flush();
  stories_.push_back(std::make_unique<Story>());
  state_.flow = stories_.back().get();
  state_.destination = Destination::flow;
  state_.endsWithGroup = EndsWithGroup::textBox;
  state_.paragraph = {};
  // The box does not belong to a field it stands in, so field words inside it can't reach the
  // outer field.
  state_.field = -1;
  // A box counts as something shown even when it turns out empty.
  shapeShown_ = true;
}

// Finishes the box's story and adds its blocks to the drawing, after those of any earlier box in
// it. The story is released last, as finishStory still reads it.
auto RtfReader::endTextBox(State& ended) -> void {
  if (!ended.flow) return;
  std::vector<Block> blocks = finishStory(*ended.flow, ended.paragraph);
  if (shapeOpen_) {
    shape_.hasText = true;
    for (auto& block : blocks) shape_.text.push_back(std::move(block));
  }
  releaseStory(ended.flow);
}

// Makes the drawing's text into one boxed block with its fill, line, width and float, and leaves
// it in the flow's boxes.
auto RtfReader::textBox(Story& flow, ShapeData& shape) -> void {
  // Pattern 1 is a solid fill. A filled drawing with another pattern, or without a colour that can
  // be drawn, gets kUndrawnFill so that its area is still marked.
  const bool solid = shape.fillPattern == 1;
  const std::optional<Color> fill =
      !shape.filled ? std::nullopt : solid && shape.fillColor ? shape.fillColor : std::optional<Color>(kUndrawnFill);
  Border line;
  if (shape.lined && shape.linePoints > 0) {
    // Hairlines are raised to a quarter of a point; a width of zero never gets here and leaves the
    // box without a line.
    line.points = std::clamp(shape.linePoints, 0.25, 20.0);
    line.color = shape.lineColor;
  }
  if (shape.text.empty() && !fill && line.points <= 0) return;
  // Within tables as deep as they go, a box is no table deeper still:
  // its paragraphs follow as they are, and tables that would pass the
  // bound there are left out.
  const std::size_t depth = std::size_t(paragraphDepth()), inner = tableNesting(shape.text);
  // The box is itself a table, hence the 1. At depth 3 with text holding tables 2 deep it would
  // need 3 + 1 + 2 = 6 levels; under a limit of 5 the box is given up, but its tables, needing 3 +
  // 2 = 5, may stay.
  if (depth + 1 + inner > limits_.tableDepth) {
    for (auto& block : shape.text) {
      if (!std::holds_alternative<Table>(block.content) || depth + inner <= limits_.tableDepth) {
        flow.boxes.push_back(std::move(block));
      }
    }
    return;
  }
  if (!budget_.piece() || !budget_.tableCell()) return;
  // Zero means no usable width, when the right side isn't beyond the left.
  const double width = shape.right > shape.left ? double(shape.right - shape.left) / 20.0 : 0;
  flow.boxes.push_back(textBoxBlock(std::move(shape.text), width, fill, line, floatOf(shape)));
}

// Tells where a box floats beside the text, or nothing if text doesn't wrap round it or it stands
// in the line. A stated alignment settles the place, and the left offset is used only without one.
auto RtfReader::floatOf(const ShapeData& shape) const -> std::optional<Table::Float> {
  if (!shape.wraps || shape.inLine) return std::nullopt;
  Table::Float placed;
  placed.height = shape.bottom > shape.top ? double(shape.bottom - shape.top) / 20.0 : 0;
  // Inside and outside are the left and right of a first (odd) page.
  switch (shape.alignH) {
    case 1: case 4: placed.aligned = Alignment::left; return placed;
    case 2: placed.aligned = Alignment::center; return placed;
    case 3: case 5: placed.aligned = Alignment::right; return placed;
    default: break;
  }
  using From = ShapeData::From;
  // \shpbxignore says the drawing word's own reference is to be passed over for the posrelh
  // property; if that property is missing, the word's still holds.
  const From from = shape.fromIgnored && shape.fromProperty ? *shape.fromProperty : shape.from;
  // From the page's edge: less its margin, the format's inch and a quarter
  // where the file gives none.
  const double margin = sections_.page().left > 0 ? sections_.page().left : 90;
  // Offsets from the page are turned into offsets from the margin: 2880 twips from the page's edge
  // with a margin of 90 points gives 144 - 90 = 54. Column and margin offsets are taken as they
  // are.
  placed.left = double(shape.left) / 20.0 - (from == From::page ? margin : 0);
  return placed;
}

// Handles a word inside a formula: a character, a group to skip, a run's look, or one of the
// m-words that build the formula. What an m-word starts is noted in its group's state, and
// closedMathGroup ends it when the group closes.
auto RtfReader::mathWord(const WordCall& call, const WordHandlers& handlers) -> void {
  const std::string_view word = call.word;
  const std::optional<long> parameter = call.parameter;
  // Words that stand for characters are tried first, as they are text and must not end the open
  // text element.
  if (handlers.character && handlers.character(*this, call)) return;
  const bool math = word.size() > 1 && word[0] == 'm' && state_.destination == Destination::math;
  // Groups that are not part of the formula are skipped whole, so their text doesn't leak into it.
  if (handlers.skippedDestination || (!math && handlers.readDestination())) {
    flush();
    state_.destination = Destination::skip;
    return;
  }
  if (!math) {
    if (handlers.look) (void)handlers.look(*this, state_, call);
    return;
  }
  // Pending text is flushed before the text element is closed, so that it goes ahead of the
  // element this word starts.
  flush();
  closeMathText();
  State::MathGroup& group = state_.math;
  if (word == "mmath" || word == "mmathPara") {
    // A group has one role. If it already has one, a second wrapper word changes nothing.
    if (group.any()) return;
    group.wrapper = true;
    // The depth of this group, by which beginImplicitFormula finds it again if an element comes
    // without a \moMath around it.
    state_.mathHome = int(stack_.size());
    // A display can only start outside a formula. The group remembers whether it was the one that
    // opened it, and only then ends it.
    if (word == "mmathPara" && !math_) group.display = startDisplay();
    return;
  }
  // The words are the XML names with m for the prefix: \mf becomes m:f and \mfPr becomes m:fPr.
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
    // The value may still come as the group's text, so it waits in mathValue_ until the group
    // closes. The parameter is put in first, to serve where no text follows.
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
  // From here on, words in this group are taken as property names and not as elements.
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
  // An element with neither a formula nor a wrapper around it has nowhere to go and is passed
  // over.
  if (!math_ && !beginImplicitFormula()) return;
  // Kept so that the element is ended at the group's close only if the reader did start it.
  group.element = math_->start(name, {});
}

// Character properties carry a code point, others a plain number: \mbegChr91 gives "[", while
// other names keep 91 as digits. A code that is no valid character is also left as digits.
auto RtfReader::parameterValue(std::string_view name, long parameter) -> std::string {
  if ((name == "m:chr" || name.ends_with("Chr")) && parameter > 0 && g_unichar_validate(gunichar(parameter))) {
    std::string character;
    appendCodePoint(character, gunichar(parameter));
    return character;
  }
  return std::to_string(parameter);
}

// Starts a reader for one formula and notes the flow and run style in force now, because the text
// is written only at the formula's end, when both may have changed.
auto RtfReader::beginFormula() -> void {
  math_ = std::make_unique<MathReader>(budget_);
  mathFlow_ = state_.flow;
  mathStyle_ = runStyle();
  mathTextOpen_ = false;
  (void)math_->start("m:oMath", {});
}

// Starts a formula for content that came without \moMath, and makes the wrapper group its owner,
// so it ends when the wrapper closes and not with the first inner group.
auto RtfReader::beginImplicitFormula() -> bool {
  const int home = state_.mathHome;
  if (home < 0 || home > int(stack_.size())) return false;
  // Outer groups' states lie on the stack. With a home of 3 and five states stacked the wrapper's
  // is stack_[3]; with exactly three stacked, the wrapper is the current group.
  State* owner = home == int(stack_.size()) ? &state_ : &stack_[std::size_t(home)];
  owner->math.formula = true;
  beginFormula();
  return true;
}

// Adds text to the formula, starting one if a wrapper allows it. Pieces that follow each other
// share one m:t element until closeMathText ends it.
auto RtfReader::mathText(std::string_view utf8) -> void {
  if (utf8.empty() || (!math_ && !beginImplicitFormula())) return;
  if (!mathTextOpen_) {
    mathTextOpen_ = math_->start("m:t", {});
    if (!mathTextOpen_) return;
  }
  (void)math_->text(utf8);
}

// May be called at any time: without an open text element it does nothing but leave the flag
// cleared.
auto RtfReader::closeMathText() -> void {
  if (math_ && mathTextOpen_) math_->end();
  mathTextOpen_ = false;
}

// Passes a property on as an element with no content. Outside a formula only a display's alignment
// (m:jc) is used, and any value but left or right centres it.
auto RtfReader::mathProperty(const std::string& name, const std::string& value, bool given) -> void {
  if (!math_) {
    if (name == "m:jc" && display_) {
      displayAlignment_ = value == "left" ? Alignment::left : value == "right" ? Alignment::right : Alignment::center;
    }
    return;
  }
  Attributes attributes;
  // A property without a value gets no attribute at all, which is not the same as an empty one.
  if (given) attributes.push_back({"m:val", value});
  if (math_->start(name, attributes)) math_->end();
}

// Ends whatever the closed group started, from the inside out: text, property value, element,
// formula, display. The element must end before its formula is written, and the formula before the
// display counts its formulas.
auto RtfReader::closedMathGroup(const State& ended) -> void {
  flush();
  closeMathText();
  if (ended.math.value) mathProperty(mathValueName_, mathValue_, mathValueGiven_ || !mathValue_.empty());
  if (ended.math.element && math_) math_->end();
  if (ended.math.formula) endFormula();
  if (ended.math.display) endDisplay();
}

// Writes the finished formula as a line of text into the flow it began in. Does nothing if no
// formula is open.
auto RtfReader::endFormula() -> void {
  if (!math_) return;
  closeMathText();
  const std::string text = math_->linear();
  math_.reset();
  // Null if the story was released while the formula was open; the text then has nowhere to go and
  // is dropped.
  Story* flow = std::exchange(mathFlow_, nullptr);
  if (!flow || text.empty()) return;
  // Each formula of a display after the first goes on a line of its own. The count goes up for the
  // first as well, which gets no break.
  if (display_ && displayFlow_ == flow && displayFormulas_++ > 0) {
    (void)appendText(flow->paragraph, "\n", mathStyle_, budget_);
  }
  (void)appendText(flow->paragraph, text, mathStyle_, budget_);
}

// Opens a display, centred until a property says otherwise. False if one is already open, so a
// nested group doesn't end the outer one.
auto RtfReader::startDisplay() -> bool {
  if (display_ || !state_.flow) return false;
  display_ = true;
  displayFormulas_ = 0;
  displayAlignment_ = Alignment::center;
  displayFlow_ = state_.flow;
  // With text already before it in the paragraph, the display must not align the whole paragraph.
  displayBeside_ = !state_.flow->paragraph.content.empty();
  return true;
}

// Leaves the display's alignment with the story instead of applying it at once, because text may
// still follow in the same paragraph.
auto RtfReader::endDisplay() -> void {
  display_ = false;
  Story* flow = std::exchange(displayFlow_, nullptr);
  if (!flow || displayBeside_ || displayFormulas_ == 0) return;
  flow->display = Story::Display{displayAlignment_, reach(flow->paragraph)};
}

// Marks how far a paragraph's content goes: its number of pieces and the length of the last run's
// text. Both are needed, as added text may only lengthen the last run: "x" gives 1 and 1, and "x +
// y" in the same run gives 1 and 5.
auto RtfReader::reach(const Paragraph& paragraph) -> std::pair<std::size_t, std::size_t> {
  const Run* last = paragraph.content.empty() ? nullptr : std::get_if<Run>(&paragraph.content.back());
  return {paragraph.content.size(), last ? last->text.size() : 0};
}

// Applies the alignment only if nothing was added since the display ended. It is dropped either
// way, so it can't carry over to the next paragraph.
auto RtfReader::alignDisplay(Story& flow, Paragraph& paragraph) -> void {
  if (flow.display && reach(paragraph) == flow.display->reach) paragraph.style.alignment = flow.display->alignment;
  flow.display.reset();
}

// The words of pictures, drawings and their text boxes, embedded objects
// and formulas: the groups that hold them, a picture's kind, size and
// crop, and a drawing's place, size and paint.
auto RtfReader::objectWords(WordTable::Builder& words) -> void {
  using W = WordHandlers;
  words.add({"shppict", "shpinst", "shptxt", "pict", "do"}, &W::knownStarred, true);

  // ---- pictures
  words.add({"shppict"}, &W::destination, [](RtfReader&, const WordCall&) {
    // The picture as newer readers see it: read as part of the flow.
    return true;
  });
  words.add({"pict"}, &W::destination, [](RtfReader& r, const WordCall&) {
    // In a drawing a picture may stand as a property's value, so both shape destinations count,
    // where elsewhere only the flow takes pictures.
    const bool inShape = r.state_.destination == Destination::shape || r.state_.destination == Destination::shapeValue;
    if (r.state_.destination != Destination::flow && !inShape) {
      r.state_.destination = Destination::skip;
    } else if (r.startDestination(Destination::picture, EndsWithGroup::picture)) {
      r.picture_ = {};
      r.picture_.inShape = inShape && r.shapeOpen_;
      // The property whose value this picture is, by which endPicture ranks it.
      if (r.picture_.inShape) r.picture_.property = r.shapeName_;
    }
    return true;
  });
  words.add({"piccropl", "piccropt", "piccropr", "piccropb"}, &W::picture, [](RtfReader& r, const WordCall& w) {
    // Room added (a negative crop) is held as far as any cut, a few metres.
    const long twips = std::clamp(w.value(), -kMaxShapeTwips, kMaxShapeTwips);
    CropTwips& crop = r.picture_.crop;
    // The last letter of the word tells the side: l, t, r, and b for the rest.
    const char side = w.word.back();
    (side == 'l' ? crop.left : side == 't' ? crop.top : side == 'r' ? crop.right : crop.bottom) = twips;
    return true;
  });
  words.add({"pngblip", "jpegblip", "emfblip", "wmetafile"}, &W::picture, [](RtfReader& r, const WordCall& w) {
    using Kind = PictureData::Kind;
    // Only what the file claims; endPicture goes by the bytes and uses this just to word a
    // placeholder.
    r.picture_.kind = w.word == "pngblip"    ? Kind::png
                      : w.word == "jpegblip" ? Kind::jpeg
                      : w.word == "emfblip"  ? Kind::emf
                                             : Kind::wmf;
    return true;
  });
  // Sizes and scales: none past a few metres, nor below none.
  static constexpr auto pictureValue = [](const WordCall& w) { return std::clamp(w.value(), 0L, 1L << 24); };
  words.add({"picw", "pich"}, &W::picture, [](RtfReader& r, const WordCall& w) {
    (w.word == "picw" ? r.picture_.metafileWidth : r.picture_.metafileHeight) = double(pictureValue(w));
    return true;
  });
  // Goals are given in twips and kept in points: \picwgoal2880 gives 144.
  words.add({"picwgoal", "pichgoal"}, &W::picture, [](RtfReader& r, const WordCall& w) {
    (w.word == "picwgoal" ? r.picture_.goalWidth : r.picture_.goalHeight) = double(pictureValue(w)) / 20.0;
    return true;
  });
  // Percentages, held to at least 1 so that a scale of 0 can't make the picture vanish.
  words.add({"picscalex", "picscaley"}, &W::picture, [](RtfReader& r, const WordCall& w) {
    (w.word == "picscalex" ? r.picture_.scaleX : r.picture_.scaleY) = double(std::clamp(pictureValue(w), 1L, 10000L));
    return true;
  });

  // ---- drawings and their properties
  words.add({"shp", "do"}, &W::destination, [](RtfReader& r, const WordCall& w) {
    // One drawing is read at a time, as its data is shared by the whole reader; one inside another
    // is skipped.
    if (r.inFlow() && r.state_.endsWithGroup == EndsWithGroup::none && !r.shapeOpen_) {
      r.startDestination(Destination::shape, EndsWithGroup::shape);
      r.shapeShown_ = false;
      r.shapeOpen_ = true;
      r.shape_ = {};
      r.shapeName_.clear();
      // The older drawing words start with neither fill nor line, and \dpfillpat or a \dpline word
      // must switch them on.
      if (w.word == "do") r.shape_.filled = r.shape_.lined = false;
    } else {
      r.flush();
      r.state_.destination = Destination::skip;
    }
    return true;
  });
  words.add({"shpinst"}, &W::destination, [](RtfReader& r, const WordCall&) {
    if (r.state_.destination == Destination::shape || r.inFlow()) {
      r.flush();
      r.state_.destination = Destination::shape;
    }
    return true;
  });
  words.add({"sn", "sv"}, &W::destination, [](RtfReader& r, const WordCall& w) {
    // A property's name, then its value (a picture, or words nothing reads).
    if (r.state_.destination == Destination::shape && w.word == "sn") {
      r.state_.destination = Destination::shapeName;
      r.shapeName_.clear();
    } else if (r.state_.destination == Destination::shape && r.state_.endsWithGroup == EndsWithGroup::none) {
      r.state_.destination = Destination::shapeValue;
      // The value's group gets an ending of its own, so the value can be taken up when it closes.
      // A group that already has an ending is left as it is.
      r.state_.endsWithGroup = EndsWithGroup::shapeValue;
      r.shapeValue_.clear();
    }
    return true;
  });
  words.add({"shptxt", "dptxbxtext"}, &W::destination, [](RtfReader& r, const WordCall&) {
    // The box needs an open drawing to hand its text to, and a group whose end is not already
    // spoken for.
    if (r.state_.flow && r.shapeOpen_ && r.state_.destination == Destination::shape &&
        r.state_.endsWithGroup == EndsWithGroup::none) {
      r.startTextBox();
    } else {
      r.flush();
      r.state_.destination = Destination::skip;
    }
    return true;
  });
  words.add({"object"}, &W::destination, [](RtfReader& r, const WordCall&) {
    // The object is shown by name only, and the rest of its group, any picture of it included, is
    // skipped.
    if (r.inFlow()) r.placeholder(*r.state_.flow, "Embedded object");
    r.flush();
    r.state_.destination = Destination::skip;
    return true;
  });
  static constexpr auto shapeValue = [](const WordCall& w) {
    return std::clamp(w.value(), -kMaxShapeTwips, kMaxShapeTwips);
  };
  words.add({"shpleft", "shptop", "shpright", "shpbottom"}, &W::drawing, [](RtfReader& r, const WordCall& w) {
    if (!w.parameter) return false;
    ShapeData& shape = r.shape_;
    (w.word == "shpleft"    ? shape.left
     : w.word == "shptop"   ? shape.top
     : w.word == "shpright" ? shape.right
                            : shape.bottom) = shapeValue(w);
    return true;
  });
  words.add({"shpwr"}, &W::drawing, [](RtfReader& r, const WordCall& w) {
    if (!w.parameter) return false;
    const long value = shapeValue(w);
    // Only the kinds with text beside the drawing (around, tight and through) let it float.
    r.shape_.wraps = value == 2 || value == 4 || value == 5;
    return true;
  });
  words.add({"shpbxcolumn", "shpbxmargin", "shpbxpage"}, &W::drawing, [](RtfReader& r, const WordCall& w) {
    using From = ShapeData::From;
    r.shape_.from = w.word == "shpbxcolumn" ? From::column : w.word == "shpbxmargin" ? From::margin : From::page;
    return true;
  });
  words.add({"shpbxignore"}, &W::drawing, [](RtfReader& r, const WordCall&) {
    r.shape_.fromIgnored = true;
    return true;
  });
  words.add({"dpx", "dpy"}, &W::drawing, [](RtfReader& r, const WordCall& w) {
    if (!w.parameter) return false;
    (w.word == "dpx" ? r.shape_.left : r.shape_.top) = shapeValue(w);
    return true;
  });
  words.add({"dpxsize", "dpysize"}, &W::drawing, [](RtfReader& r, const WordCall& w) {
    if (!w.parameter) return false;
    ShapeData& shape = r.shape_;
    (w.word == "dpxsize" ? shape.right : shape.bottom) = (w.word == "dpxsize" ? shape.left : shape.top) + shapeValue(w);
    return true;
  });
  words.add({"dplinehollow"}, &W::drawing, [](RtfReader& r, const WordCall&) {
    r.shape_.lined = false;
    return true;
  });
  words.add({"dplinesolid", "dplinedash", "dplinedot", "dplinedado", "dplinedadodo"}, &W::drawing,
            [](RtfReader& r, const WordCall&) {
              // Dashed and dotted lines are only marked as lines; the pattern isn't kept.
              r.shape_.lined = true;
              return true;
            });
  words.add({"dplinew"}, &W::drawing, [](RtfReader& r, const WordCall& w) {
    if (!w.parameter) return false;
    // Twips to points, at most 20: \dplinew15 gives 0.75.
    r.shape_.linePoints = double(std::clamp(shapeValue(w), 0L, 400L)) / 20.0;
    return true;
  });
  // A colour given a component at a time.
  static constexpr auto level = [](const WordCall& w) { return std::uint8_t(std::clamp(shapeValue(w), 0L, 255L)); };
  words.add({"dplinecor", "dplinecog", "dplinecob"}, &W::drawing, [](RtfReader& r, const WordCall& w) {
    if (!w.parameter) return false;
    // Each word sets one component, so the colour is made if it is missing and the other two
    // components stay as they were.
    Color& color = *(r.shape_.lineColor = r.shape_.lineColor.value_or(Color{}));
    (w.word == "dplinecor" ? color.red : w.word == "dplinecog" ? color.green : color.blue) = level(w);
    return true;
  });
  words.add({"dpfillfgcr", "dpfillfgcg", "dpfillfgcb"}, &W::drawing, [](RtfReader& r, const WordCall& w) {
    if (!w.parameter) return false;
    Color& color = *(r.shape_.fillColor = r.shape_.fillColor.value_or(Color{}));
    (w.word == "dpfillfgcr" ? color.red : w.word == "dpfillfgcg" ? color.green : color.blue) = level(w);
    return true;
  });
  words.add({"dpfillpat"}, &W::drawing, [](RtfReader& r, const WordCall& w) {
    if (!w.parameter) return false;
    r.shape_.fillPattern = shapeValue(w);
    // Pattern 0 is no fill; every other counts as filled, though textBox draws the colour only for
    // pattern 1.
    r.shape_.filled = r.shape_.fillPattern != 0;
    return true;
  });

  // ---- formulas
  words.add({"mmath", "mmathPara", "moMath", "moMathPara"}, &W::destination, [](RtfReader& r, const WordCall& w) {
    r.flush();
    if (r.inFlow() && !r.hides()) {
      // Set before mathWord is called, which takes the word as a formula's only in this
      // destination.
      r.state_.destination = Destination::math;
      r.mathWord(w, r.words_.find(w.word));
    } else {
      r.state_.destination = Destination::skip;
    }
    return true;
  });
}

}  // namespace orvik::richtext::rtf
