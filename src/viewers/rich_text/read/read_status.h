// How a read ended, whatever its format: read whole, or refused as a whole
// and why. The caller acts on the status; its text is for logs.
// May include: the standard library only.
// THREAD-SAFETY: plain values and a pure function.
#pragma once

#include <string_view>

namespace orvik::richtext {

enum class ReadStatus {
  ok,
  unreadable,  // the file could not be opened or read
  malformed,   // not of its format, or broken
  tooLarge,    // past a size, ratio or count bound
  tooDeep,     // groups or elements nested past the bound
};

// For logs.
std::string_view describe(ReadStatus status);

}  // namespace orvik::richtext
