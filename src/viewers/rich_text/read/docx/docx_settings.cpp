/*
 * Reads three small XML parts as the walker meets their elements: the theme's colours and fonts,
 * the settings for the whole document, and the page count. Each reader writes straight into the
 * object it was given, so a value that is absent or refused leaves that field as it was, save for
 * the page count, which is cleared.
 */
#include "viewers/rich_text/read/docx/docx_settings.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "viewers/rich_text/read/page_headers.h"

namespace orvik::richtext::docx {

bool ThemeReader::onStart(const std::string& name, const Attributes& attributes) {
  const std::string_view up = parent();
  // A scheme colour: its value (a system colour's last), once.
  if ((name == "a:srgbClr" || name == "a:sysClr") && parent(2) == "a:clrScheme") {
    static constexpr std::string_view kSlots[] = {"a:dk1",     "a:lt1",     "a:dk2",     "a:lt2",
                                                  "a:accent1", "a:accent2", "a:accent3", "a:accent4",
                                                  "a:accent5", "a:accent6", "a:hlink",   "a:folHlink"};
    // The first colour read for a slot stays: a slot already filled is passed over.
    for (std::size_t i = 0; i < std::size(kSlots); ++i) {
      if (up != kSlots[i] || theme_.colors[i]) continue;
      theme_.colors[i] = hexColor(attribute(attributes, name == "a:srgbClr" ? "val" : "lastClr"));
    }
    return true;
  }
  if (up != "a:majorFont" && up != "a:minorFont") return true;
  const bool major = up == "a:majorFont";
  std::string* into = nullptr;
  if (name == "a:latin") into = major ? &theme_.majorLatin : &theme_.minorLatin;
  if (name == "a:ea") into = major ? &theme_.majorEastAsia : &theme_.minorEastAsia;
  if (name == "a:cs") into = major ? &theme_.majorBidi : &theme_.minorBidi;
  const auto typeface = attribute(attributes, "typeface");
  // A typeface name of 256 bytes or more is ignored, and the font set before stays.
  if (into && typeface && typeface->size() < 256) *into = cleanName(*typeface);
  return true;
}

bool SettingsReader::onStart(const std::string& name, const Attributes& attributes) {
  const std::string_view up = parent();
  if (name == "w:doNotUseHTMLParagraphAutoSpacing" && up == "w:compat") {
    settings_.addsParagraphSpacing = onOff(attributes);
  } else if (name == "w:evenAndOddHeaders" && up == "w:settings") {
    settings_.evenAndOddHeaders = onOff(attributes);
  } else if (name == "w:defaultTabStop" && up == "w:settings") {
    // Twentieths of a point; none below a point, none past a page's width.
    if (const auto twips = integer(attribute(attributes, "w:val"), 20, 20 * 72 * 200)) {
      settings_.defaultTabStop = double(*twips) / 20;
    }
  } else if (name == "w:numFmt" && (up == "w:footnotePr" || up == "w:endnotePr")) {
    const auto format = attribute(attributes, "w:val");
    if (format && !format->empty() && format->size() < 64) {
      (up == "w:endnotePr" ? settings_.endnoteFormat : settings_.footnoteFormat) = std::string(*format);
    }
  }
  return true;
}

bool AppPropertiesReader::onText(std::string_view text) {
  if (parent() != "ep:Pages" || parent(2) != "ep:Properties") return true;
  // An element's text may come in several pieces, so the digits are gathered and read anew with
  // each: "1" then "2" ends as 12. At most 16 bytes are kept.
  digits_.append(text.substr(0, 16));
  if (digits_.size() > 16) digits_.resize(16);
  const auto count = integer(std::string_view(digits_), 0, kMaxPageCount + 1);
  if (count && *count >= 1 && *count <= kMaxPageCount) {
    pages_ = int(*count);
  } else {
    // A count out of range also clears the one an earlier piece gave.
    pages_.reset();
  }
  return true;
}

}  // namespace orvik::richtext::docx
