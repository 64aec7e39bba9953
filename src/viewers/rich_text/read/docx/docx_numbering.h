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

  const ListLevel* level(int numId, int level) const;
};

class NumberingReader : public XmlWalker {
 public:
  // A level's label takes the colours `theme` names.
  NumberingReader(Budget& budget, Numbering& numbering, const Theme& theme)
      : XmlWalker(budget), numbering_(numbering), theme_(theme) {}

 protected:
  bool onStart(const std::string& name, const Attributes& attributes) override;

  bool onEnd(const std::string& name) override;

 private:
  Numbering& numbering_;
  const Theme& theme_;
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
