#include "platform/test_support/temp_dir.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/test_support/descendants.h"

namespace orvik::testing {
namespace {

// The helper processes a test's libraries started (a web view's network and
// web processes) inherited the test's folders through the environment, and
// would go on writing there after this process, as they end: they are ended
// first, and waited for (at most a few seconds) before the folders go.
void endHelperProcesses() {
  const std::vector<ProcessEntry> helpers = descendantsOf(::getpid());
  for (const ProcessEntry& helper : helpers) ::kill(helper.pid, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (const ProcessEntry& helper : helpers) {
    for (;;) {
      const auto now = processEntry(helper.pid);
      if (!now || now->state == 'Z' || now->state == 'X' || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// The folders this process's TempDirs removed, removed again at its end.
struct RemovedAgainAtExit {
  std::mutex lock;
  std::vector<std::filesystem::path> folders;

  ~RemovedAgainAtExit() {
    const std::lock_guard hold(lock);
    if (!folders.empty()) endHelperProcesses();
    for (const auto& folder : folders) {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  }
};

RemovedAgainAtExit& removedAgainAtExit() {
  static RemovedAgainAtExit all;
  return all;
}

}  // namespace

TempDir::TempDir() {
  // Made before the first folder, so gone only after the last one, a static
  // TempDir's included.
  (void)removedAgainAtExit();
  std::string pattern = (std::filesystem::temp_directory_path() / "orvik-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  auto& again = removedAgainAtExit();
  const std::lock_guard hold(again.lock);
  again.folders.push_back(path_);
}

void TempDir::writeFile(const std::filesystem::path& file, const std::string& contents) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string TempDir::readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> TempDir::listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orvik::testing
