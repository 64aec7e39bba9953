// The DOCX reader from the zip up: any bytes, a broken or hostile archive
// included, give a bounded document or a refusal, and the body never
// inflates past its bound.
#include <cstdint>

#include "rich_text_checks.h"

using namespace orvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const richtext::Limits limits = fuzz::richTextLimits();
  fuzz::checkDocument(richtext::readDocx(fuzz::text(data, size), limits), limits);
  return 0;
}
