#include "installer/caller_rights.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

UniqueFd openAsCaller(const std::filesystem::path& path, const CallerIdentity& caller) {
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
  UniqueFd received = receiveFd(mine.get());
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return UniqueFd();
  return received;
}

}  // namespace orvik::installer
