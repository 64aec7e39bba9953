// Which of a file's alternatives ("mc:AlternateContent") the DOCX reader
// takes: the first "mc:Choice" whose required namespaces it reads, else the
// "mc:Fallback", which the writer made for readers such as this one (a
// newer chart's picture, a symbol's plain character).
// May include: the model and the read wing's own headers (read/docx and
// read/); never the view.
// THREAD-SAFETY: a pure function.
#pragma once

#include <functional>
#include <string_view>

namespace orvik::richtext::docx {

// Whether every namespace a choice requires ("wps wpg", prefixes as the
// file declares them; `namespaceOf` gives each one's address, empty for an
// undeclared one) is one the reader reads.
bool readsChoice(std::string_view required, const std::function<std::string_view(std::string_view)>& namespaceOf);

}  // namespace orvik::richtext::docx
