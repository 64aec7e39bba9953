// The body of a DOCX as XML: any text, with doctypes, entities, deep
// nesting or broken markup, gives a bounded document or a refusal.
#include <cstdint>

#include "rich_text_checks.h"

using namespace orvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const richtext::Limits limits = fuzz::richTextLimits();
  fuzz::checkDocument(richtext::readDocumentXml(fuzz::text(data, size), limits), limits);
  return 0;
}
