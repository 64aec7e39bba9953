// A DOCX's document-wide settings (settings.xml: spacing, how notes
// count, even pages' headers) and its theme's fonts, which styles name.
// May include: the model and the read wing's own headers (read/, read/docx/).
// THREAD-SAFETY: one reader per read, on the reading thread.
#pragma once

#include <string>
#include <string_view>

#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/read/docx/docx_looks.h"
#include "viewers/rich_text/read/docx/docx_values.h"
#include "viewers/rich_text/read/docx/xml_walker.h"
#include "viewers/rich_text/read/read_budget.h"

namespace orvik::richtext::docx {

class ThemeReader : public XmlWalker {
 public:
  ThemeReader(Budget& budget, ThemeFonts& fonts) : XmlWalker(budget), fonts_(fonts) {}

 protected:
  bool onStart(const std::string& name, const Attributes& attributes) override {
    const std::string_view up = parent();
    if (up != "a:majorFont" && up != "a:minorFont") return true;
    const bool major = up == "a:majorFont";
    std::string* into = nullptr;
    if (name == "a:latin") into = major ? &fonts_.majorLatin : &fonts_.minorLatin;
    if (name == "a:ea") into = major ? &fonts_.majorEastAsia : &fonts_.minorEastAsia;
    if (name == "a:cs") into = major ? &fonts_.majorBidi : &fonts_.minorBidi;
    const auto typeface = attribute(attributes, "typeface");
    if (into && typeface && typeface->size() < 256) *into = cleanName(*typeface);
    return true;
  }
  bool onEnd(const std::string&) override { return true; }

 private:
  ThemeFonts& fonts_;
};

// What settings.xml says of the whole document's looks.
struct DocumentSettings {
  // Space after a paragraph and before the next are added; otherwise the
  // larger of the two is the gap between them, as word processors lay out
  // a file that does not ask for the sum.
  bool addsParagraphSpacing = false;
  std::string footnoteFormat = "decimal";
  std::string endnoteFormat = "lowerRoman";
  bool evenAndOddHeaders = false;  // even pages have headers and footers of their own
};

class SettingsReader : public XmlWalker {
 public:
  SettingsReader(Budget& budget, DocumentSettings& settings) : XmlWalker(budget), settings_(settings) {}

 protected:
  bool onStart(const std::string& name, const Attributes& attributes) override {
    const std::string_view up = parent();
    if (name == "w:doNotUseHTMLParagraphAutoSpacing" && up == "w:compat") {
      settings_.addsParagraphSpacing = onOff(attributes);
    } else if (name == "w:evenAndOddHeaders" && up == "w:settings") {
      settings_.evenAndOddHeaders = onOff(attributes);
    } else if (name == "w:numFmt" && (up == "w:footnotePr" || up == "w:endnotePr")) {
      const auto format = attribute(attributes, "w:val");
      if (format && !format->empty() && format->size() < 64) {
        (up == "w:endnotePr" ? settings_.endnoteFormat : settings_.footnoteFormat) = std::string(*format);
      }
    }
    return true;
  }
  bool onEnd(const std::string&) override { return true; }

 private:
  DocumentSettings& settings_;
};

}  // namespace orvik::richtext::docx
