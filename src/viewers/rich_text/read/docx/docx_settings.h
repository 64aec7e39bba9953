// A DOCX's document-wide settings (settings.xml: spacing, how notes
// count, even pages' headers), its theme's fonts, which styles name, and
// the pages its writer counted (docProps/app.xml).
// May include: the model and the read wing's own headers (read/, read/docx/).
// THREAD-SAFETY: one reader per read, on the reading thread.
#pragma once

#include <optional>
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
  ThemeReader(Budget& budget, Theme& theme) : XmlWalker(budget), theme_(theme) {}

 protected:
  bool onStart(const std::string& name, const Attributes& attributes) override;
  bool onEnd(const std::string&) override { return true; }

 private:
  Theme& theme_;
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
  std::optional<double> defaultTabStop;  // points; none: the format's half inch
};

class SettingsReader : public XmlWalker {
 public:
  SettingsReader(Budget& budget, DocumentSettings& settings) : XmlWalker(budget), settings_(settings) {}

 protected:
  bool onStart(const std::string& name, const Attributes& attributes) override;
  bool onEnd(const std::string&) override { return true; }

 private:
  DocumentSettings& settings_;
};

// The pages the writer counted when it saved the file ("Pages" of the
// application's properties): what the last page's footer shows.
class AppPropertiesReader : public XmlWalker {
 public:
  AppPropertiesReader(Budget& budget, std::optional<int>& pages) : XmlWalker(budget), pages_(pages) {}

 protected:
  bool onStart(const std::string&, const Attributes&) override { return true; }
  bool onEnd(const std::string&) override { return true; }
  bool onText(std::string_view text) override;

 private:
  std::optional<int>& pages_;
  std::string digits_;
};

}  // namespace orvik::richtext::docx
