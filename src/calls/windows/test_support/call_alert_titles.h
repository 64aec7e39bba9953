// Test double of CallAlerts: keeps the title of every alert shown.
#pragma once

#include <string>
#include <vector>

#include "calls/control/shared/call_ports.h"

namespace orvik::testing {

class CallAlertTitles final : public CallAlerts {
 public:
  void showCallAlert(const std::string& title, const std::string&) override { titles.push_back(title); }
  std::vector<std::string> titles;
};

}  // namespace orvik::testing
