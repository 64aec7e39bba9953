/*
 * Builds the list definitions from the elements the walker meets, finds the level a list uses, and
 * turns symbol-font characters into ordinary ones. The reader holds pointers to the abstract list,
 * the list instance and the level it is inside: start tags set them, child elements write through
 * them, and end tags clear them, so a level property met outside a kept level changes nothing. A
 * lookup tries the instance's own levels before the abstract list it names. The bullet functions
 * share no state with the reader.
 */
#include "viewers/rich_text/read/docx/docx_numbering.h"

#include <glib.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "viewers/rich_text/read/docx/docx_looks.h"
#include "viewers/rich_text/read/symbol_fonts.h"

namespace orvik::richtext::docx {

// The first character decides for the whole text: once it is mapped, whatever follows it is
// dropped. Bytes that are not valid UTF-8 give a value above both ranges, so such text comes back
// unchanged.
std::string bulletText(const std::string& text, std::string_view font) {
  if (text.empty()) return "\u2022";
  const gunichar first = g_utf8_get_char_validated(text.c_str(), gssize(text.size()));
  const bool privateUse = first >= 0xF000 && first <= 0xF0FF;
  if (privateUse || (isSymbolFont(font) && first <= 0xFF)) {
    std::string shown = symbolFontCharacter(first, isSymbolFont(font) ? font : std::string_view("Wingdings"));
    return shown.empty() ? "\u2022" : shown;
  }
  return text;
}

std::string symbolText(gunichar c, std::string_view font) {
  if (isSymbolFont(font) || (c >= 0xF000 && c <= 0xF0FF)) {
    // Picture fonts: their pictures as the characters they look like, any
    // other as a plain bullet rather than a letter it is not.
    std::string shown = symbolFontCharacter(c, isSymbolFont(font) ? font : std::string_view("Wingdings"));
    if (!shown.empty()) return shown;
    // U+F041 becomes 0x41 and, in a font the names below do not catch, comes out as "A"; U+F0B7
    // becomes 0xB7 and ends as a bullet.
    if (c >= 0xF000 && c <= 0xF0FF) c -= 0xF000;
    // The first letter is left out of both names so that either case of it matches.
    if (font.find("ingdings") != std::string_view::npos || font.find("ebdings") != std::string_view::npos || c >= 0x80) {
      return "\u2022";
    }
  }
  if (!g_unichar_validate(c) || c < 0x20) return {};
  std::string text;
  appendUtf8(text, c);
  return text;
}

// An overriding level replaces the abstract one whole; no fields are merged. Start overrides and
// the style link are not consulted here. The pointer leads into the maps, so it must not outlive
// the entry.
const ListLevel* Numbering::level(int numId, int level) const {
  const auto instance = instances.find(numId);
  if (instance == instances.end()) return nullptr;
  if (const auto over = instance->second.levelOverrides.find(level); over != instance->second.levelOverrides.end()) {
    return &over->second;
  }
  const auto abstract = abstracts.find(instance->second.abstractId);
  if (abstract == abstracts.end()) return nullptr;
  const auto found = abstract->second.levels.find(level);
  return found == abstract->second.levels.end() ? nullptr : &found->second;
}

bool NumberingReader::onStart(const std::string& name, const Attributes& attributes) {
  const std::string_view up = parent();
  const std::size_t maxLevels = budget_.limits().listLevels;
  if (name == "w:abstractNum" && up == "w:numbering") {
    if (!budget_.piece()) return false;
    // Map entries stay where they are as others are added, so this pointer holds until the end tag
    // clears it.
    abstract_ = &numbering_.abstracts[std::string(attribute(attributes, "w:abstractNumId").value_or(""))];
    abstract_->levels.clear();
  } else if (name == "w:num" && up == "w:numbering") {
    if (!budget_.piece()) return false;
    // Cleared first, so that the children of a list without a usable id are ignored rather than
    // written to the list before it.
    instance_ = nullptr;
    if (const auto id = integer(attribute(attributes, "w:numId"), 0, 1 << 30)) {
      instance_ = &numbering_.instances[int(*id)];
      *instance_ = {};
    }
  } else if (name == "w:numStyleLink" && up == "w:abstractNum" && abstract_) {
    abstract_->styleLink = std::string(attribute(attributes, "w:val").value_or("").substr(0, 256));
  } else if (name == "w:abstractNumId" && up == "w:num" && instance_) {
    instance_->abstractId = std::string(attribute(attributes, "w:val").value_or(""));
  } else if (name == "w:lvlOverride" && up == "w:num" && instance_) {
    // Kept for the start override inside, which is filed under this level and names none itself.
    overrideLevel_ = int(integer(attribute(attributes, "w:ilvl"), 0, 1000).value_or(0));
  } else if (name == "w:startOverride" && up == "w:lvlOverride" && instance_) {
    if (std::size_t(overrideLevel_) < maxLevels) {
      instance_->startOverrides[overrideLevel_] =
          int(integer(attribute(attributes, "w:val"), 0, 32767).value_or(1));
    }
  } else if (name == "w:lvl" && (up == "w:abstractNum" || up == "w:lvlOverride")) {
    // A level past the limit leaves this null, and its properties are then skipped instead of
    // landing in the level read before.
    level_ = nullptr;
    const int index = int(integer(attribute(attributes, "w:ilvl"), 0, 1000).value_or(0));
    if (std::size_t(index) < maxLevels) {
      if (up == "w:abstractNum" && abstract_) {
        level_ = &abstract_->levels[index];
      } else if (up == "w:lvlOverride" && instance_) {
        level_ = &instance_->levelOverrides[index];
      }
      if (level_) *level_ = {};
    }
  } else if (level_ && up == "w:lvl") {
    const auto value = attribute(attributes, "w:val");
    if (name == "w:start") {
      level_->start = int(integer(value, 0, 32767).value_or(1));
    } else if (name == "w:lvlRestart") {
      level_->restartAfter = int(integer(value, 0, 1000).value_or(-1));
    } else if (name == "w:numFmt") {
      level_->format = std::string(value.value_or("decimal").substr(0, 32));
    } else if (name == "w:lvlJc") {
      const auto alignment = value.value_or("left");
      level_->atEnd = alignment == "right" || alignment == "end";
    } else if (name == "w:suff") {
      const auto gap = value.value_or("tab");
      level_->gap = gap == "space" ? LabelGap::space : gap == "nothing" ? LabelGap::none : LabelGap::tab;
    } else if (name == "w:lvlText") {
      // The cut counts bytes and may split a character, so the validity pass has to come after it.
      level_->text = makeValidUtf8(value.value_or("").substr(0, 64));
      level_->textSet = true;
    }
  } else if (level_ && (up == "w:pPr" || up == "w:tabs") && parent(up == "w:pPr" ? 2 : 3) == "w:lvl") {
    (void)readParagraphProperty(name, attributes, level_->paragraphLook, &theme_);
  } else if (level_ && up == "w:rPr" && parent(2) == "w:lvl") {
    (void)readRunProperty(name, attributes, level_->runLook, &theme_);
  }
  return true;
}

bool NumberingReader::onEnd(const std::string& name) {
  if (name == "w:lvl") level_ = nullptr;
  if (name == "w:abstractNum") abstract_ = nullptr, level_ = nullptr;
  if (name == "w:num") instance_ = nullptr, level_ = nullptr;
  return true;
}

}  // namespace orvik::richtext::docx
