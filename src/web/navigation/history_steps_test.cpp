#include "web/navigation/history_steps.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

// Steps of the top document as the view meets them: how many presses it
// had counted, and how long ago the last came.
TEST(HistorySteps, EachPressLetsOneStepGoShortlyAfterIt) {
  HistorySteps steps;
  const std::string page = "https://127.0.0.1:40443/one";
  EXPECT_FALSE(steps.allowsStep(page, 0, 1e9)) << "no press at all";
  EXPECT_TRUE(steps.allowsStep(page, 1, 0.05));
  EXPECT_FALSE(steps.allowsStep(page, 1, 0.06)) << "the press was taken";
  EXPECT_FALSE(steps.allowsStep(page, 2, HistorySteps::kStepWithinSeconds + 0.01)) << "a press too long ago";
  EXPECT_TRUE(steps.allowsStep(page, 3, 0.5));
  // Many presses at once still let one step go at a time.
  EXPECT_TRUE(steps.allowsStep(page, 7, 0.1));
  EXPECT_FALSE(steps.allowsStep(page, 7, 0.1));
}

TEST(HistorySteps, TheProgramsOwnStepGoesOnceOntoItsAddressOnly) {
  HistorySteps steps;
  steps.expectOwnStep("https://127.0.0.1:40443/one");
  EXPECT_TRUE(steps.allowsStep("https://127.0.0.1:40443/one", 0, 1e9));
  EXPECT_FALSE(steps.allowsStep("https://127.0.0.1:40443/one", 0, 1e9));
  // Spent by the next step whatever it is: a page's step elsewhere meanwhile
  // is judged as any other, and does not leave it waiting.
  steps.expectOwnStep("https://127.0.0.1:40443/one");
  EXPECT_FALSE(steps.allowsStep("https://127.0.0.1:40443/two", 0, 1e9));
  EXPECT_FALSE(steps.allowsStep("https://127.0.0.1:40443/one", 0, 1e9));
}

}  // namespace
}  // namespace orvik
