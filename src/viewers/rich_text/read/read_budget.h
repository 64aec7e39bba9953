// The one budget every reader counts against: the running count of a read
// against its limits (read_limits.h), and the bound of a picture's shown
// size.
// May include: the read wing's own values (read_limits.h, read_status.h,
// read_work.h); no reader's entry.
// THREAD-SAFETY: one budget per read; the functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>

#include "viewers/rich_text/read/read_limits.h"
#include "viewers/rich_text/read/read_status.h"
#include "viewers/rich_text/read/read_work.h"

namespace orvik::richtext {

// Counts what a read takes against its limits. Each call answers false once
// any bound has been crossed, and the first crossing's status is kept.
class Budget {
 public:
  explicit Budget(const Limits& limits) : limits_(limits) {}

  // Every byte the document will hold: text, font names, list labels,
  // descriptions, and each link's address once.
  [[nodiscard]] bool text(std::size_t bytes);
  [[nodiscard]] bool piece();  // a paragraph, a run or an inline object
  // A picture of `encodedBytes` whose header states `pixels`.
  [[nodiscard]] bool picture(std::size_t encodedBytes, std::uint64_t pixels);
  [[nodiscard]] bool tableCell();
  [[nodiscard]] bool note();

  bool fail(ReadStatus status) {
    if (status_ == ReadStatus::ok) status_ = status;
    return false;
  }
  bool ok() const { return status_ == ReadStatus::ok; }
  ReadStatus status() const { return status_; }
  const Limits& limits() const { return limits_; }
  ReadWork& work() { return work_; }

 private:
  const Limits& limits_;
  std::size_t textBytes_ = 0;
  std::size_t pieces_ = 0;
  std::size_t pictures_ = 0;
  std::size_t pictureBytes_ = 0;
  std::size_t tableCells_ = 0;
  std::size_t notes_ = 0;
  ReadStatus status_ = ReadStatus::ok;
  ReadWork work_;
};

// No picture shows larger than this many points either way, whatever the
// file says (a poster's width, about 7 metres).
inline constexpr double kMaxPicturePoints = 20000;

// Shrinks a picture's shown size, keeping its shape, until neither side is
// past kMaxPicturePoints; a size that is no number, or not above 0, is none
// (0 and 0: the picture's own size).
void boundPictureSize(double& widthPoints, double& heightPoints);

}  // namespace orvik::richtext
