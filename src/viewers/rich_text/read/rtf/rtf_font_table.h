// An RTF file's table of fonts (\fonttbl): each entry's number, name, code
// page and whether it draws symbols, read word by word as the reader of
// destinations hands them on; at most kMaxFonts, names of kMaxNameBytes.
// May include: the model and the read wing's own headers (read/, read/rtf/).
// THREAD-SAFETY: one table per read, on the reading thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::richtext::rtf {

inline constexpr std::size_t kMaxFonts = 4096;
inline constexpr std::size_t kMaxNameBytes = 256;

struct Font {
  std::string name;
  int codepage = 0;  // 0: the document's
  bool symbol = false;
  bool wingdings = false;  // a symbol font whose pictures are not Symbol's
};

class FontTable {
 public:
  // An entry begins (its group, or the table's own start).
  void beginEntry() {
    entry_ = {};
    id_ = -1;
  }
  // \f, \fcharset and \cpg of the entry being read.
  void word(std::string_view word, std::optional<long> parameter);
  bool nameFull() const { return entry_.name.size() >= kMaxNameBytes; }
  void appendName(std::string_view utf8) { entry_.name.append(utf8.substr(0, kMaxNameBytes)); }
  // The entry is kept under its number, unless it had none or was skipped.
  void endEntry(bool skipped = false);

  // The font numbered `id`, else the default one; null when neither is set.
  const Font* find(int id, int defaultFont) const;

 private:
  std::map<int, Font> fonts_;
  Font entry_;
  int id_ = -1;
};

}  // namespace orvik::richtext::rtf
