// An RTF file's table of fonts (rtf_font_table.h).
#include "viewers/rich_text/read/rtf/rtf_font_table.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/read/rtf/rtf_code_pages.h"
#include "viewers/rich_text/read/rtf/rtf_words.h"

namespace orvik::richtext::rtf {

void FontTable::word(std::string_view word, std::optional<long> parameter) {
  if (word == "f" && parameter) {
    // A negative number becomes 0, so id_ stays -1 only for an entry without \f, which endEntry()
    // then drops.
    id_ = int(std::clamp(*parameter, 0L, 1L << 20));
  } else if (word == "fcharset" && parameter) {
    entry_.symbol = *parameter == 2;
    // The charset only fills in a code page still at 0, while \cpg overwrites, so \cpg wins in
    // either order.
    if (!entry_.codepage) entry_.codepage = codepageForCharset(*parameter);
  } else if (word == "cpg" && parameter && *parameter > 0) {
    entry_.codepage = int(std::min(*parameter, 1L << 20));
  }
}

void FontTable::endEntry(bool skipped) {
  if (!skipped && id_ >= 0 && fonts_.size() < kMaxFonts) {
    entry_.name = cleanName(trimmedLabel(entry_.name));
    // Tested on the trimmed name, as only its first nine bytes count: "Wingdings 2" passes too.
    entry_.wingdings = g_ascii_strncasecmp(entry_.name.c_str(), "wingdings", 9) == 0;
    fonts_[id_] = std::move(entry_);
  }
  // Needed after a skipped entry as after a kept one, whose move leaves entry_ unspecified.
  beginEntry();
}

const Font* FontTable::find(int id, int defaultFont) const {
  // A font the table lacks is the default one.
  auto it = fonts_.find(id >= 0 ? id : defaultFont);
  if (it == fonts_.end()) it = fonts_.find(defaultFont);
  return it == fonts_.end() ? nullptr : &it->second;
}

}  // namespace orvik::richtext::rtf
