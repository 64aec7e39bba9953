// A DOCX's styles (styles.xml): each style's look and chain, walked once a
// style to a look whatever names it, with the built-in headings' looks where
// the file leaves them out.
// May include: the model and the read wing's own headers (read/, read/docx/).
// THREAD-SAFETY: one reader per read, on the reading thread.
#pragma once

#include <glib.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "viewers/rich_text/read/docx/docx_looks.h"
#include "viewers/rich_text/read/docx/docx_values.h"
#include "viewers/rich_text/read/docx/xml_walker.h"
#include "viewers/rich_text/read/read_budget.h"

namespace orvik::richtext::docx {

struct StyleDefinition {
  bool paragraph = true;  // else a character style (table styles keep only borders)
  std::string basedOn;
  std::string name;  // lower-cased
  ParagraphLook paragraphLook;
  RunLook runLook;
  Borders tableBorders;
  Margins cellMargins;
};

// The look word processors give their built-in headings when a file names
// one without defining it.
std::optional<std::pair<ParagraphLook, RunLook>> builtInHeading(std::string_view id);

// A style's chain applied from its root, worked out once a style.
struct StyleChainLook {
  ParagraphLook paragraph;
  RunLook run;
  Borders tableBorders;
  Margins cellMargins;
};

class Styles {
 public:
  ParagraphLook defaultParagraph;
  RunLook defaultRun;
  std::unordered_map<std::string, StyleDefinition> styles;
  std::string defaultParagraphStyle;

  // Everything a style's chain gives, applied from its root: a chain longer
  // than the bound or closing on itself is cut there. Not the document's
  // defaults, which lie under it, nor a table style's, which lies between
  // them and a paragraph style's.
  StyleChainLook chainLook(const std::string& id, std::size_t maxChain) const {
    StyleChainLook look;
    for (const StyleDefinition* style : chain(id, maxChain)) {
      look.paragraph.over(style->paragraphLook);
      look.run.over(style->runLook);
      look.tableBorders.over(style->tableBorders);
      look.cellMargins.over(style->cellMargins);
    }
    return look;
  }

 private:
  std::vector<const StyleDefinition*> chain(const std::string& id, std::size_t maxChain) const {
    std::vector<const StyleDefinition*> found;
    std::set<std::string> seen;
    std::string at = id;
    while (!at.empty() && found.size() < maxChain && seen.insert(at).second) {
      const auto it = styles.find(at);
      if (it == styles.end()) break;
      found.push_back(&it->second);
      at = it->second.basedOn;
    }
    std::reverse(found.begin(), found.end());
    return found;
  }
};

class StylesReader : public XmlWalker {
 public:
  StylesReader(Budget& budget, Styles& styles, const ThemeFonts& theme)
      : XmlWalker(budget), styles_(styles), theme_(theme) {}

 protected:
  bool onStart(const std::string& name, const Attributes& attributes) override {
    const std::string_view up = parent();
    if (name == "w:style" && up == "w:styles") {
      current_ = StyleDefinition{};
      const auto type = attribute(attributes, "w:type").value_or("paragraph");
      current_->paragraph = type != "character";
      currentId_ = std::string(attribute(attributes, "w:styleId").value_or(""));
      if (type == "paragraph" && onOff(attributes) && attribute(attributes, "w:default")) {
        defaultId_ = currentId_;
      }
      return true;
    }
    if (current_ && up == "w:style") {
      if (name == "w:basedOn") current_->basedOn = attribute(attributes, "w:val").value_or("");
      if (name == "w:name") {
        std::string lower(attribute(attributes, "w:val").value_or("").substr(0, 64));
        for (auto& c : lower) c = char(g_ascii_tolower(c));
        current_->name = lower;
      }
      return true;
    }
    if (current_ && ((up == "w:pPr" && parent(2) == "w:style") ||
                     ((up == "w:numPr" || up == "w:tabs" || up == "w:pBdr") && parent(2) == "w:pPr" && parent(3) == "w:style"))) {
      (void)readParagraphProperty(name, attributes, current_->paragraphLook);
    } else if (current_ && up == "w:rPr" && parent(2) == "w:style") {
      (void)readRunProperty(name, attributes, current_->runLook, &theme_);
    } else if (current_ && up == "w:tblBorders" && parent(2) == "w:tblPr" && parent(3) == "w:style") {
      (void)current_->tableBorders.read(name, attributes);
    } else if (current_ && up == "w:tblCellMar" && parent(2) == "w:tblPr" && parent(3) == "w:style") {
      (void)current_->cellMargins.read(name, attributes);
    } else if ((up == "w:pPr" && parent(2) == "w:pPrDefault") ||
               ((up == "w:tabs" || up == "w:pBdr") && parent(2) == "w:pPr" && parent(3) == "w:pPrDefault")) {
      (void)readParagraphProperty(name, attributes, styles_.defaultParagraph);
    } else if (up == "w:rPr" && parent(2) == "w:rPrDefault") {
      (void)readRunProperty(name, attributes, styles_.defaultRun, &theme_);
    }
    return true;
  }

  bool onEnd(const std::string& name) override {
    if (name == "w:style" && current_) {
      // A heading style that gives no outline level is still a heading.
      if (!current_->paragraphLook.outlineLevel && current_->name.size() == 9 &&
          current_->name.substr(0, 8) == "heading " && current_->name[8] >= '1' && current_->name[8] <= '9') {
        current_->paragraphLook.outlineLevel = current_->name[8] - '1';
      }
      if (!currentId_.empty() && budget_.piece()) styles_.styles[currentId_] = std::move(*current_);
      current_.reset();
      if (!budget_.ok()) return false;
    }
    if (name == "w:styles") styles_.defaultParagraphStyle = defaultId_;
    return true;
  }

 private:
  Styles& styles_;
  const ThemeFonts& theme_;
  std::optional<StyleDefinition> current_;
  std::string currentId_;
  std::string defaultId_;
};

}  // namespace orvik::richtext::docx
