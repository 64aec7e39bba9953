// The PDF library is opened the first time a PDF is read (a thumbnail, the
// document viewer), not at start: pdf_library.cpp stands in for the few
// functions the program calls.
#pragma once

namespace orvik {

// Whether the PDF library is loaded in this process.
bool isPdfLibraryLoaded();

}  // namespace orvik
