// The archive library the word-processing reader unpacks a document's zip
// with is opened with the first such document read, not at start
// (archive_library.cpp stands in for the functions the reader calls).
// May include: the platform's library loading (in its .cpp), nothing of
// the readers.
#pragma once

namespace orvik {

// Whether the archive library is loaded in this process.
bool isArchiveLibraryLoaded();

}  // namespace orvik
