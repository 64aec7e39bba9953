// The RTF reader: any bytes, however its groups, control words, escapes and
// code pages are broken or nested, give a bounded document or a refusal.
#include <cstdint>

#include "rich_text_checks.h"

using namespace orvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const richtext::Limits limits = fuzz::richTextLimits();
  fuzz::checkDocument(richtext::readRtf(fuzz::text(data, size), limits), limits, true);
  return 0;
}
