/*
 * Judges a step by the program's announced one, then by presses.
 */
#include "web/navigation/history_steps.h"

namespace orvik {

bool HistorySteps::allowsStep(const std::string& uri, std::uint64_t activations, double secondsSinceLast) {
  const auto own = std::move(ownStep_);
  // A moved-from optional still holds a value, so empty it.
  ownStep_.reset();
  if (own && *own == uri) return true;
  if (activations <= taken_ || secondsSinceLast > kStepWithinSeconds) return false;
  taken_ = activations;
  return true;
}

}  // namespace orvik
