#include "installer/caller_rights.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace orvik::installer {
namespace {

// The path's components, or none when it is not absolute and normal.
std::optional<std::vector<std::string>> componentsOf(const std::filesystem::path& path) {
  if (!path.is_absolute() || path.lexically_normal() != path || !path.has_filename()) return std::nullopt;
  std::vector<std::string> parts;
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    parts.push_back(part.string());
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

// Only system calls: this runs in the forked child too.
int openPartsWithoutLinks(const std::vector<const char*>& parts) {
  int at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; at >= 0 && i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const int flags = last ? O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC
                           : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int next = openat(at, parts[i], flags);
    close(at);
    at = next;
  }
  struct stat info {};
  if (at >= 0 && (fstat(at, &info) != 0 || !S_ISREG(info.st_mode))) {
    close(at);
    at = -1;
  }
  return at;
}

bool sendFd(int socket, int fd) {
  char byte = 1;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
  ssize_t sent;
  do sent = sendmsg(socket, &message, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  return sent == 1;
}

UniqueFd receiveFd(int socket) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  while (got < 0 && errno == EINTR);
  if (got != 1) return UniqueFd();
  UniqueFd received;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
      if (!received) received = UniqueFd(fd);
      else close(fd);
    }
  }
  if (message.msg_flags & MSG_CTRUNC) return UniqueFd();
  return received;
}

}  // namespace

std::optional<CallerIdentity> pkexecCaller(const char* pkexecUid, std::string* why) {
  auto refuse = [&](const std::string& text) -> std::optional<CallerIdentity> {
    if (why) *why = text;
    return std::nullopt;
  };
  if (!pkexecUid) return refuse("not run by pkexec");
  // Digits alone: strtoull would also take blanks, a sign and wrap "-1".
  const std::string text = pkexecUid;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(pkexecUid, &end, 10);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || *end || errno ||
      value >= static_cast<unsigned long long>(uid_t(-1))) {
    return refuse(std::string("PKEXEC_UID is no user id: ") + pkexecUid);
  }
  CallerIdentity caller;
  caller.uid = static_cast<uid_t>(value);
  std::vector<char> buffer(16384);
  passwd entry {};
  passwd* found = nullptr;
  if (getpwuid_r(caller.uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return refuse("no user has the id " + std::to_string(caller.uid));
  }
  caller.gid = found->pw_gid;
  int count = 64;
  for (int attempt = 0; attempt < 8; ++attempt) {
    caller.groups.assign(static_cast<size_t>(count), 0);
    if (getgrouplist(found->pw_name, caller.gid, caller.groups.data(), &count) >= 0) {
      caller.groups.resize(static_cast<size_t>(count));
      return caller;
    }
  }
  return refuse("the groups of user " + std::to_string(caller.uid) + " cannot be read");
}

UniqueFd openWithoutLinks(const std::filesystem::path& path) {
  auto parts = componentsOf(path);
  if (!parts) return UniqueFd();
  std::vector<const char*> names;
  for (const auto& part : *parts) names.push_back(part.c_str());
  return UniqueFd(openPartsWithoutLinks(names));
}

// Whether `socket` has something to read (or is closed) within `timeoutMs`.
bool readableWithin(int socket, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd wanted{socket, POLLIN, 0};
    const int ready = poll(&wanted, 1, left > 0 ? int(left) : 0);
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

UniqueFd openAsCaller(const std::filesystem::path& path, const CallerIdentity& caller, int timeoutMs) {
  // Nobody to drop to: setgroups may not even be allowed here (a user
  // namespace denies it), and this process's rights are the caller's.
  if (caller.uid == geteuid() && caller.uid == getuid()) return openWithoutLinks(path);
  // Everything the child needs is made before the fork: after it, only
  // system calls.
  auto parts = componentsOf(path);
  if (!parts) return UniqueFd();
  std::vector<const char*> names;
  for (const auto& part : *parts) names.push_back(part.c_str());
  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return UniqueFd();
  UniqueFd mine(sockets[0]), theirs(sockets[1]);
  const pid_t child = fork();
  if (child < 0) return UniqueFd();
  if (child == 0) {
    // Nothing of root's stays with the user's process: no other descriptor,
    // and it may not be traced or dumped by that user.
    if (dup2(theirs.get(), 3) != 3) _exit(1);
    close_range(4, ~0u, 0);
    prctl(PR_SET_DUMPABLE, 0);
    if (setgroups(caller.groups.size(), caller.groups.data()) != 0 ||
        setresgid(caller.gid, caller.gid, caller.gid) != 0 || setresuid(caller.uid, caller.uid, caller.uid) != 0) {
      _exit(1);
    }
    uid_t real, effective, saved;
    if (getresuid(&real, &effective, &saved) != 0 || real != caller.uid || effective != caller.uid ||
        saved != caller.uid) {
      _exit(1);
    }
    const int file = openPartsWithoutLinks(names);
    _exit(file >= 0 && sendFd(3, file) ? 0 : 1);
  }
  theirs = UniqueFd();
  // The child is the caller's process: the caller may stop it, or hold its
  // open on a file system of its own, and root must not wait for ever. It
  // sends a descriptor only once it has checked it; after that, or after the
  // time-out, it has nothing left to do and is ended. Not yet reaped, its
  // id cannot have passed to another process.
  UniqueFd received = readableWithin(mine.get(), timeoutMs) ? receiveFd(mine.get()) : UniqueFd();
  kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return received;
}

std::string takeLimitsForInstall() {
  struct Need {
    int resource;
    rlim_t wanted;  // asked for
    rlim_t least;   // below it, the install may fail midway
    const char* name;
  };
  const Need needs[] = {
      {RLIMIT_NOFILE, 4096, 256, "open files"},
      {RLIMIT_STACK, rlim_t(8) << 20, rlim_t(1) << 20, "stack size"},
      {RLIMIT_CPU, RLIM_INFINITY, 600, "processor time"},
      {RLIMIT_AS, RLIM_INFINITY, rlim_t(2) << 30, "address space"},
      {RLIMIT_DATA, RLIM_INFINITY, rlim_t(2) << 30, "data size"},
  };
  std::string tooLow;
  for (const Need& need : needs) {
    rlimit now {};
    if (getrlimit(need.resource, &now) != 0) continue;
    if (now.rlim_cur >= need.wanted) continue;
    rlimit raised{need.wanted, std::max(now.rlim_max, need.wanted)};
    if (setrlimit(need.resource, &raised) != 0) {
      raised = {std::min(need.wanted, now.rlim_max), now.rlim_max};
      setrlimit(need.resource, &raised);
    }
    if (getrlimit(need.resource, &now) == 0 && now.rlim_cur < need.least) {
      tooLow += (tooLow.empty() ? "" : ", ") + std::string(need.name);
    }
  }
  return tooLow;
}

}  // namespace orvik::installer
