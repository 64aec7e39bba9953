/*
 * Gathers log lines for a test. A capture's sink() appends to a shared Lines object; depending on
 * the Source, the constructor installs that function for the platform log or for GLib, and the
 * destructor takes it out again. For GLib, a writer set once per process looks up the current sink
 * at each warning or critical.
 */
#include "platform/test_support/log_capture.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/base/platform_log.h"

namespace orvik::testing {
namespace {

std::mutex& glibSinkMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(const std::string&)>& glibSink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

// A negative length marks a null-terminated value. Other values may lack the terminator, so they
// are copied into `owned`, and the result is good only until its next use.
const char* fieldText(const GLogField& field, std::string& owned) {
  if (field.length < 0) return static_cast<const char*>(field.value);
  owned.assign(static_cast<const char*>(field.value), std::size_t(field.length));
  return owned.c_str();
}

// Every message still goes where GLib sends it; warnings and criticals go
// to the capture alive now as well.
GLogWriterOutput writeGlibLog(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) {
    std::function<void(const std::string&)> sink;
    {
      std::lock_guard lock(glibSinkMutex());
      // Copied under the lock but called outside it, so a sink that itself logs through GLib does
      // not lock the mutex twice.
      sink = glibSink();
    }
    if (sink) {
      std::string domain, message, owned;
      for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = fieldText(fields[i], owned);
        if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = fieldText(fields[i], owned);
      }
      sink(domain + ": " + message);
    }
  }
  return g_log_writer_default(level, fields, count, data);
}

// GLib takes one writer a process, for good: set at the first capture.
void setGlibSink(std::function<void(const std::string&)> sink) {
  static std::once_flag installed;
  std::call_once(installed, [] { g_log_set_writer_func(writeGlibLog, nullptr, nullptr); });
  std::lock_guard lock(glibSinkMutex());
  glibSink() = std::move(sink);
}

}  // namespace

struct LogCapture::Lines {
  std::mutex mutex;
  std::vector<std::string> lines;
};

LogCapture::LogCapture(Source source) : lines_(std::make_shared<Lines>()), source_(source) {
  if (source == Source::platformLog) platform::setPlatformLogSink(sink());
  if (source == Source::glibWarnings) setGlibSink(sink());
}

LogCapture::~LogCapture() {
  if (source_ == Source::platformLog) platform::setPlatformLogSink(nullptr);
  if (source_ == Source::glibWarnings) setGlibSink(nullptr);
}

std::function<void(const std::string& line)> LogCapture::sink() const {
  // The weak reference lets the function outlive the capture. While a line is being added, lock()
  // keeps Lines alive even if the capture ends on another thread.
  return [weak = std::weak_ptr<Lines>(lines_)](const std::string& line) {
    if (auto lines = weak.lock()) {
      std::lock_guard lock(lines->mutex);
      lines->lines.push_back(line);
    }
  };
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(lines_->mutex);
  return lines_->lines;
}

bool LogCapture::contains(std::string_view line) const {
  std::lock_guard lock(lines_->mutex);
  // Matches whole lines: "saved" is not found in "file saved".
  return std::find(lines_->lines.begin(), lines_->lines.end(), line) != lines_->lines.end();
}

void LogCapture::clear() {
  std::lock_guard lock(lines_->mutex);
  lines_->lines.clear();
}

}  // namespace orvik::testing
