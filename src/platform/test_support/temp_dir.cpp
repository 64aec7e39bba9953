#include "platform/test_support/temp_dir.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvik::testing {
namespace {

// A process's state letter and parent, from /proc; nothing when it is gone.
struct ProcessStat {
  char state;
  pid_t parent;
};

std::optional<ProcessStat> readStat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold anything, spaces and ')' included.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  ProcessStat stat{};
  if (!(rest >> stat.state >> stat.parent)) return std::nullopt;
  return stat;
}

// Every process descended from this one.
std::vector<pid_t> descendants() {
  std::multimap<pid_t, pid_t> childrenOf;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (const auto stat = readStat(pid)) childrenOf.emplace(stat->parent, pid);
  }
  std::vector<pid_t> found;
  std::vector<pid_t> parents{::getpid()};
  while (!parents.empty()) {
    const pid_t parent = parents.back();
    parents.pop_back();
    const auto [first, last] = childrenOf.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      found.push_back(it->second);
      parents.push_back(it->second);
    }
  }
  return found;
}

// The helper processes a test's libraries started (a web view's network and
// web processes) inherited the test's folders through the environment, and
// would go on writing there after this process, as they end: they are ended
// first, and waited for (at most a few seconds) before the folders go.
void endHelperProcesses() {
  const std::vector<pid_t> helpers = descendants();
  for (const pid_t pid : helpers) ::kill(pid, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (const pid_t pid : helpers) {
    for (;;) {
      const auto stat = readStat(pid);
      if (!stat || stat->state == 'Z' || stat->state == 'X' || std::chrono::steady_clock::now() > deadline) break;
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
