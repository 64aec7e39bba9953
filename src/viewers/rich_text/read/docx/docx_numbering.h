// A DOCX's lists (numbering.xml): abstract lists and their levels, the
// lists drawn from them with their overrides, and bullets as their symbol
// fonts draw them.
// May include: the model and the read wing's own headers (read/, read/docx/).
// THREAD-SAFETY: one reader per read, on the reading thread.
#pragma once

#include <glib.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/read/docx/docx_looks.h"
#include "viewers/rich_text/read/docx/docx_values.h"
#include "viewers/rich_text/read/docx/xml_walker.h"
#include "viewers/rich_text/read/read_budget.h"

namespace orvik::richtext::docx {

struct ListLevel {
  int start = 1;
  int restartAfter = -1;  // w:lvlRestart: -1 after any level above, 0 never, n after the levels above the n-th
  std::string format = "decimal";
  std::string text;  // "%1.", or the bullet
  bool textSet = false;
  LabelGap gap = LabelGap::tab;  // w:suff
  bool atEnd = false;             // w:lvlJc right (or end)
  ParagraphLook paragraphLook;
  RunLook runLook;
};

struct AbstractList {
  std::map<int, ListLevel> levels;
  std::string styleLink;  // a list style whose list gives the levels
};

struct ListInstance {
  std::string abstractId;
  std::map<int, int> startOverrides;
  std::map<int, ListLevel> levelOverrides;
};

struct Numbering {
  std::unordered_map<std::string, AbstractList> abstracts;
  std::unordered_map<int, ListInstance> instances;

  const ListLevel* level(int numId, int level) const {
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
};

class NumberingReader : public XmlWalker {
 public:
  NumberingReader(Budget& budget, Numbering& numbering) : XmlWalker(budget), numbering_(numbering) {}

 protected:
  bool onStart(const std::string& name, const Attributes& attributes) override {
    const std::string_view up = parent();
    const std::size_t maxLevels = budget_.limits().listLevels;
    if (name == "w:abstractNum" && up == "w:numbering") {
      if (!budget_.piece()) return false;
      abstract_ = &numbering_.abstracts[std::string(attribute(attributes, "w:abstractNumId").value_or(""))];
      abstract_->levels.clear();
    } else if (name == "w:num" && up == "w:numbering") {
      if (!budget_.piece()) return false;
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
      overrideLevel_ = int(integer(attribute(attributes, "w:ilvl"), 0, 1000).value_or(0));
    } else if (name == "w:startOverride" && up == "w:lvlOverride" && instance_) {
      if (std::size_t(overrideLevel_) < maxLevels) {
        instance_->startOverrides[overrideLevel_] =
            int(integer(attribute(attributes, "w:val"), 0, 32767).value_or(1));
      }
    } else if (name == "w:lvl" && (up == "w:abstractNum" || up == "w:lvlOverride")) {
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
        level_->text = makeValidUtf8(value.value_or("").substr(0, 64));
        level_->textSet = true;
      }
    } else if (level_ && (up == "w:pPr" || up == "w:tabs") && parent(up == "w:pPr" ? 2 : 3) == "w:lvl") {
      (void)readParagraphProperty(name, attributes, level_->paragraphLook);
    } else if (level_ && up == "w:rPr" && parent(2) == "w:lvl") {
      (void)readRunProperty(name, attributes, level_->runLook);
    }
    return true;
  }

  bool onEnd(const std::string& name) override {
    if (name == "w:lvl") level_ = nullptr;
    if (name == "w:abstractNum") abstract_ = nullptr, level_ = nullptr;
    if (name == "w:num") instance_ = nullptr, level_ = nullptr;
    return true;
  }

 private:
  Numbering& numbering_;
  AbstractList* abstract_ = nullptr;
  ListInstance* instance_ = nullptr;
  ListLevel* level_ = nullptr;
  int overrideLevel_ = 0;
};

// Symbol fonts put their bullets in the private use area, or at the codes
// of letters: show the characters they draw (symbol_fonts.h), a plain
// bullet for one not known. Without a symbol font named, a bullet in the
// private use area is taken as Wingdings', the font most lists use.
std::string bulletText(const std::string& text, std::string_view font = {});

// A character of a symbol font as the character it shows: symbol fonts
// use the private use area (U+F0xx) or plain ASCII codes for their own
// glyphs, which no other font has.
std::string symbolText(gunichar c, std::string_view font);

}  // namespace orvik::richtext::docx
