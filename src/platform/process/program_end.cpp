#include "platform/process/program_end.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace orvik::platform {
namespace {

struct Steps {
  std::mutex lock;
  std::uint64_t nextId = 1;
  // By id: the order of registration.
  std::map<std::uint64_t, std::function<void()>> byId;
};

// Never destroyed: a step may be removed by a static destructor after
// anything else has gone.
Steps& steps() {
  static auto* all = new Steps;
  return *all;
}

}  // namespace

ProgramEndStep::ProgramEndStep(std::function<void()> step) {
  auto& all = steps();
  const std::lock_guard hold(all.lock);
  id_ = all.nextId++;
  all.byId.emplace(id_, std::move(step));
}

ProgramEndStep::~ProgramEndStep() {
  auto& all = steps();
  const std::lock_guard hold(all.lock);
  all.byId.erase(id_);
}

void endProgram(int status) {
  std::vector<std::function<void()>> pending;
  {
    auto& all = steps();
    const std::lock_guard hold(all.lock);
    for (const auto& [id, step] : all.byId) pending.push_back(step);
  }
  for (const auto& step : pending) step();
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace orvik::platform
