// Runs the installer as administrator against a folder an unprivileged user
// can redirect, in a mount namespace of its own on a tmpfs, and prints what
// became of every folder. Needs root (as pkexec's child would be).
//
//   folder-swap-race INSTALLER ARCHIVE SHA256 MODE
//
// The tmpfs holds, all root's but user/:
//   prefix/lib/orvikdesk/   an installed version 1 holding INSTALLER
//   other/orvikdesk/        another installed version 1
//   victim/orvikdesk/       a folder of root's that no update names
//   user/                   nobody's: lib -> ../prefix/lib, and the archive
// MODE says which folder the installer is given and what the user does:
//   own      prefix/lib/orvikdesk
//   link     user/lib/orvikdesk
//   swap     user/lib/orvikdesk, and the moment the installer opens the
//            installed manifest (a fanotify permission event holds the open
//            until then) the user points user/lib at victim/
//   other    other/orvikdesk
// Output, one "key=value" per line: exit, stderr, swapped, own, other,
// victim, beside (what else is in prefix/lib).
#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr uid_t kNobody = 65534;

[[noreturn]] void die(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void writeFile(const fs::path& file, const std::string& content, mode_t mode = 0644) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
  chmod(file.c_str(), mode);
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void makeInstall(const fs::path& folder) {
  writeFile(folder / "manifest.json",
            R"({"identifier":"com.orvik.desk","version":"1","build":"1","distributionChannel":"bucket"})");
  writeFile(folder / "orvikdesk", "#!/bin/sh\nexit 0\n", 0755);
  writeFile(folder / "resources" / "readme.txt", "version 1\n");
}

// Every entry under `folder` with its content, in one line.
std::string describeTree(const fs::path& folder) {
  if (!fs::exists(fs::symlink_status(folder))) return "missing";
  std::string text;
  std::error_code error;
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    auto name = it->path().lexically_relative(folder).string();
    if (it->is_regular_file() && it->path().filename() != "orvik-installer") {
      auto content = readFile(it->path());
      while (!content.empty() && content.back() == '\n') content.pop_back();
      std::replace(content.begin(), content.end(), '\n', '|');
      name += "(" + content.substr(0, 40) + ")";
    }
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

// Points user/lib at victim/, as nobody.
bool swapLinkAsNobody(const fs::path& user, const fs::path& victim) {
  pid_t pid = fork();
  if (pid == 0) {
    if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) _exit(3);
    auto fresh = user / "lib.new";
    if (symlink(victim.c_str(), fresh.c_str()) != 0) _exit(4);
    _exit(rename(fresh.c_str(), (user / "lib").c_str()) == 0 ? 0 : 5);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Everything inside the tmpfs at `root`; prints the report.
int race(const fs::path& root, const std::string& installer, const std::string& archive, const std::string& digest,
         const std::string& mode) {
  auto own = root / "prefix" / "lib" / "orvikdesk";
  auto other = root / "other" / "orvikdesk";
  auto victim = root / "victim";
  auto user = root / "user";
  makeInstall(own);
  fs::copy_file(installer, own / "orvik-installer");
  makeInstall(other);
  writeFile(victim / "orvikdesk" / "precious.txt", "root's own\n");
  fs::create_directories(user);
  fs::copy_file(archive, user / "orvik_pending.tar");
  fs::create_directory_symlink(root / "prefix" / "lib", user / "lib");
  for (const auto& path : {user, user / "lib", user / "orvik_pending.tar"}) {
    if (lchown(path.c_str(), kNobody, kNobody) != 0) die("lchown " + path.string());
  }

  fs::path argument = mode == "own"     ? own
                      : mode == "other" ? other
                                        : user / "lib" / "orvikdesk";
  int watch = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (watch < 0) die("fanotify_init");
  if (fanotify_mark(watch, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, (own / "manifest.json").c_str()) != 0) {
    die("fanotify_mark");
  }

  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) die("pipe");
  auto program = own / "orvik-installer";
  pid_t child = fork();
  if (child == 0) {
    dup2(errPipe[1], 2);
    execl(program.c_str(), program.c_str(), "--install-as-administrator", (user / "orvik_pending.tar").c_str(),
          argument.c_str(), digest.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(errPipe[1]);
  int childFd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (childFd < 0) die("pidfd_open");

  bool swapped = false;
  for (;;) {
    pollfd fds[2] = {{watch, POLLIN, 0}, {childFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      die("poll");
    }
    if (fds[0].revents & POLLIN) {
      char buffer[4096];
      auto got = read(watch, buffer, sizeof buffer);
      for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, got);
           event = FAN_EVENT_NEXT(event, got)) {
        if ((event->mask & FAN_OPEN_PERM) && mode == "swap" && !swapped) swapped = swapLinkAsNobody(user, victim);
        fanotify_response answer{event->fd, FAN_ALLOW};
        if (write(watch, &answer, sizeof answer) != sizeof answer) die("fanotify answer");
        if (event->fd >= 0) close(event->fd);
      }
      continue;
    }
    if (fds[1].revents & POLLIN) break;
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::string told;
  char buffer[4096];
  for (ssize_t got; (got = read(errPipe[0], buffer, sizeof buffer)) > 0;) told.append(buffer, static_cast<size_t>(got));
  for (auto& c : told) {
    if (c == '\n') c = ' ';
  }

  std::string beside;
  for (const auto& entry : fs::directory_iterator(own.parent_path())) {
    if (entry.path() != own) beside += (beside.empty() ? "" : " ") + entry.path().filename().string();
  }
  std::cout << "exit=" << (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) << "\n"
            << "stderr=" << told << "\n"
            << "swapped=" << (swapped ? "yes" : "no") << "\n"
            << "own=" << readFile(own / "resources" / "readme.txt").substr(0, 9) << "\n"
            << "other=" << describeTree(other) << "\n"
            << "victim=" << describeTree(victim) << "\n"
            << "beside=" << beside << "\n";
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: folder-swap-race INSTALLER ARCHIVE SHA256 own|link|swap|other\n";
    return 2;
  }
  std::string installer = argv[1], archive = argv[2], digest = argv[3], mode = argv[4];
  if (geteuid() != 0) {
    std::cerr << "must run as root\n";
    return 2;
  }
  if (unshare(CLONE_NEWNS) != 0) die("unshare");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("mount --make-rprivate /");
  std::string pattern = (fs::temp_directory_path() / "orvik-swap-race-XXXXXX").string();
  if (!mkdtemp(pattern.data())) die("mkdtemp");
  fs::path root = pattern;
  if (mount("tmpfs", root.c_str(), "tmpfs", 0, "mode=0755,size=256m") != 0) {
    const int error = errno;
    rmdir(root.c_str());
    errno = error;
    die("mount tmpfs");
  }

  int result = 2;
  try {
    result = race(root, installer, archive, digest, mode);
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
  }
  umount2(root.c_str(), MNT_DETACH);
  rmdir(root.c_str());
  return result;
}
