// A DOCX's styles (styles.xml): each style's look and chain, walked once a
// style to a look whatever names it, with the built-in headings' looks where
// the file leaves them out.
// May include: the model and the read wing's own headers (read/, read/docx/).
// THREAD-SAFETY: one reader per read, on the reading thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "viewers/rich_text/read/docx/docx_looks.h"
#include "viewers/rich_text/read/docx/docx_table_styles.h"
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
  TableStyleLook tableLook;  // a table style's cells' shading and conditional looks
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
  TableStyleLook tableLook;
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
  StyleChainLook chainLook(const std::string& id, std::size_t maxChain) const;

 private:
  std::vector<const StyleDefinition*> chain(const std::string& id, std::size_t maxChain) const;
};

class StylesReader : public XmlWalker {
 public:
  StylesReader(Budget& budget, Styles& styles, const Theme& theme)
      : XmlWalker(budget), styles_(styles), theme_(theme) {}

 protected:
  bool onStart(const std::string& name, const Attributes& attributes) override;

  bool onEnd(const std::string& name) override;

 private:
  // One property of a conditional look.
  void readCondition(const std::string& name, const Attributes& attributes, ConditionalLook& look);

  Styles& styles_;
  const Theme& theme_;
  std::optional<StyleDefinition> current_;
  // The conditional look ("w:tblStylePr") of the style being read, while
  // one is open.
  std::optional<TableCondition> condition_;
  bool inCondition_ = false;
  std::string currentId_;
  std::string defaultId_;
};

}  // namespace orvik::richtext::docx
