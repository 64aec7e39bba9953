// The families Pango is asked for a run's font: the one the file names,
// then the generic family (serif, monospace) word processors class it in,
// which fonts fall back to for letters the named family lacks or when the
// machine has no such family.
// May include: the standard library only.
// THREAD-SAFETY: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvik::richtext {

// "Times New Roman" → "Times New Roman,serif": a Greek word in a serif run
// is then drawn in a serif face, where fontconfig's fallback for a family
// it does not class is sans-serif. A family of no known class, or a sans
// one, is given as it is and falls back as fontconfig says.
std::string fallbackFamilies(std::string_view family);

}  // namespace orvik::richtext
