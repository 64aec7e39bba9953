// The processes this test process started, and theirs, read from /proc.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace orvik::testing {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t parent = 0;
  // The kernel's state letter: 'Z' for a zombie.
  char state = 0;
  // The name as /proc gives it: cut to 15 characters.
  std::string name;
};

// One process as /proc shows it now; nothing when it is gone.
std::optional<ProcessEntry> processEntry(pid_t pid);

// Every process below `ancestor`, however deep.
std::vector<ProcessEntry> descendantsOf(pid_t ancestor);

}  // namespace orvik::testing
