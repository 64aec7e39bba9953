/*
 * Turns a file or a block of plain text into a ReadResult. The file path goes through the
 * extension check, the open, the size checks and a bounded read into memory, and only then to the
 * reader its extension picks. Plain text is cut at line feeds, each ending one paragraph in a
 * ParagraphWriter, whose finish reports any crossed bound.
 */
#include "viewers/rich_text/read/rich_text_reader.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/read/paragraph_writing.h"

namespace orvik::richtext {

ReadResult readPlainText(std::string_view bytes, const Limits& limits) {
  if (bytes.size() > limits.fileBytes) return {ReadStatus::tooLarge, {}};
  ParagraphWriter out(limits);
  // The views below point into this string, so it must outlive the loop.
  const std::string text = makeValidUtf8(bytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!out.append(line, {})) break;
    // With "a\r\nb", "a" is closed as a paragraph, while "b" has no line feed and is left for
    // finish to close. After "a\n" nothing remains, so no empty paragraph follows.
    if (end == std::string_view::npos) break;
    if (!out.paragraph()) break;
    rest.remove_prefix(end + 1);
  }
  return out.finish();
}

bool readsExtension(std::string_view extension) {
  return extension == "rtf" || extension == "docx" || extension == "txt";
}

ReadResult readRichTextFile(const std::string& path, const Limits& limits) {
  std::string extension;
  // A slash after the last dot means the dot belongs to a directory, so "/a.b/notes" has no
  // extension.
  if (const auto dot = path.rfind('.'); dot != std::string::npos && path.find('/', dot) == std::string::npos) {
    extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(g_ascii_tolower(char(c))); });
  }
  if (!readsExtension(extension)) return {ReadStatus::malformed, {}};
  // Not a pipe or device that would never end: only a regular file, read
  // through the descriptor that was checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  // O_NONBLOCK keeps the open from waiting on a pipe with no writer, and O_NOFOLLOW makes a path
  // whose last part is a symbolic link fail here.
  if (fd < 0) return {ReadStatus::unreadable, {}};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return {ReadStatus::unreadable, {}};
  }
  if (std::size_t(info.st_size) > limits.fileBytes) {
    ::close(fd);
    return {ReadStatus::tooLarge, {}};
  }
  std::string bytes;
  std::array<char, 64 * 1024> chunk;
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got == 0) break;
    if (got < 0) {
      ::close(fd);
      return {ReadStatus::unreadable, {}};
    }
    // A file that grows while it is read stays within the bound all the same.
    if (bytes.size() + std::size_t(got) > limits.fileBytes) {
      ::close(fd);
      return {ReadStatus::tooLarge, {}};
    }
    bytes.append(chunk.data(), std::size_t(got));
  }
  ::close(fd);
  // The earlier extension check leaves only "txt" for the last return; an extension added there
  // without a branch here would be read as plain text.
  if (extension == "rtf") return readRtf(bytes, limits);
  if (extension == "docx") return readDocx(bytes, limits);
  return readPlainText(bytes, limits);
}

}  // namespace orvik::richtext
