// What a read cost, whatever its format, counted where the work is done, so
// that tests and benchmarks can see reading stay near-linear in the file's
// size.
// May include: the standard library only.
// THREAD-SAFETY: plain values.
#pragma once

#include <cstddef>

namespace orvik::richtext {

struct ReadWork {
  std::size_t decoderOpens = 0;      // code-page decoders opened (RTF)
  std::size_t fieldParses = 0;       // field instructions parsed for their link
  std::size_t styleResolutions = 0;  // style chains walked to a look, each style's once
  std::size_t labelNumbers = 0;      // numbers formatted for list labels, each level's once a label
};

}  // namespace orvik::richtext
