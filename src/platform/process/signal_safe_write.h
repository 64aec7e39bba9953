// Writing from a fatal-signal handler: write(2) only, no allocation, no
// locks, no stdio. For the program's crash backtrace and the tests' crash
// record.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvik::platform {

// Writes all of `text` to `fd`, or as much as the descriptor takes.
inline void signalSafeWrite(int fd, const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t written = ::write(fd, text, left);
    if (written <= 0) return;
    text += written;
    left -= static_cast<std::size_t>(written);
  }
}

// Writes `number` in decimal.
inline void signalSafeWriteNumber(int fd, int number) {
  char digits[16];
  char* at = digits + sizeof digits;
  *--at = '\0';
  unsigned value = number < 0 ? 0u - static_cast<unsigned>(number) : static_cast<unsigned>(number);
  do {
    *--at = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  if (number < 0) *--at = '-';
  signalSafeWrite(fd, at);
}

// Writes `value` in hexadecimal with a leading "0x".
inline void signalSafeWriteHex(int fd, std::uintptr_t value) {
  char digits[2 + 2 * sizeof value + 1];
  char* at = digits + sizeof digits;
  *--at = '\0';
  do {
    *--at = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  *--at = 'x';
  *--at = '0';
  signalSafeWrite(fd, at);
}

}  // namespace orvik::platform
