/*
 * Keeps running totals for one read and turns the first one past its limit into a lasting status.
 * Each count is added before it is compared, so a total equal to its limit still passes. Picture
 * sizes are bounded separately, without touching the budget.
 */
#include "viewers/rich_text/read/read_budget.h"

#include <algorithm>
#include <cmath>

namespace orvik::richtext {

bool Budget::text(std::size_t bytes) {
  if (!ok()) return false;
  textBytes_ += bytes;
  return textBytes_ <= limits_.textBytes || fail(ReadStatus::tooLarge);
}

bool Budget::piece() {
  if (!ok()) return false;
  return ++pieces_ <= limits_.pieces || fail(ReadStatus::tooLarge);
}

bool Budget::picture(std::size_t encodedBytes, std::uint64_t pixels) {
  // A picture counts as a piece too. Its pixels are compared alone, while encoded bytes add up
  // over the pictures.
  if (!piece()) return false;
  pictureBytes_ += encodedBytes;
  if (++pictures_ > limits_.pictures || pictureBytes_ > limits_.pictureBytes || pixels > limits_.picturePixels) {
    return fail(ReadStatus::tooLarge);
  }
  return true;
}

bool Budget::tableCell() {
  if (!ok()) return false;
  return ++tableCells_ <= limits_.tableCells || fail(ReadStatus::tooLarge);
}

bool Budget::note() {
  if (!ok()) return false;
  return ++notes_ <= limits_.notes || fail(ReadStatus::tooLarge);
}

void boundPictureSize(double& widthPoints, double& heightPoints) {
  if (!std::isfinite(widthPoints) || !std::isfinite(heightPoints) || widthPoints <= 0 || heightPoints <= 0) {
    widthPoints = heightPoints = 0;
    return;
  }
  const double larger = std::max(widthPoints, heightPoints);
  if (larger <= kMaxPicturePoints) return;
  // One factor serves both sides: 40000 by 10000 gives 0.5, so 20000 by 5000. The min calls keep
  // rounding from passing the bound.
  const double shrink = kMaxPicturePoints / larger;
  widthPoints = std::min(kMaxPicturePoints, widthPoints * shrink);
  heightPoints = std::min(kMaxPicturePoints, heightPoints * shrink);
}

}  // namespace orvik::richtext
