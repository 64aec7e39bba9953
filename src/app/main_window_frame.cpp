/*
 * Turns the main window's windowed frame and its maximised and full-screen flags into
 * user-defaults entries and back. At launch the stored text is parsed, refused unless its size is
 * positive, fitted into one monitor's work area and handed out as a LaunchFrame. Later changes go
 * through writeFrame, which joins the new size to the origin held in the store. That origin starts
 * at 0, 0 and is set by launchFrame when positions are kept, or by recordOrigin, so launchFrame
 * has to run before the first record if a saved position is to survive.
 */
#include "app/main_window_frame.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "core/native_logger.h"

namespace orvik {
namespace {

// Whole values take the integer path because to_chars picks the shorter notation and would give
// 100000 as "1e+05". The 1e15 bound also keeps the cast within long long.
std::string number(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  // The shortest form of a double fits in 32 characters, so the result's error code is not looked
  // at; that form reads back as the same value.
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

const char* boolText(bool value) { return value ? "true" : "false"; }

FrameRect sizeRect(int width, int height) { return {0, 0, static_cast<double>(width), static_cast<double>(height)}; }

// The comparisons are strict: a window starting at x = 1920 does not overlap a monitor that ends
// there.
bool overlaps(const FrameRect& a, const FrameRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

}  // namespace

std::string frameString(const FrameRect& rect) {
  return "{{" + number(rect.x) + ", " + number(rect.y) + "}, {" + number(rect.width) + ", " + number(rect.height) +
         "}}";
}

std::optional<FrameRect> parseFrameString(std::string_view text) {
  // Four numbers, with exactly the braces and commas of the form around them.
  std::string shape;
  std::array<double, 4> values{};
  // The loop reduces the text to a shape, with 'n' for each number, while the values are collected
  // in order; "{{-5,0},{1200.5,800}}" becomes "{{n,n},{n,n}}".
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ') {
      ++i;
      continue;
    }
    if (c == '{' || c == '}' || c == ',') {
      shape += c;
      ++i;
      continue;
    }
    // Refuses a fifth number before it could be written past the array.
    if (count == values.size()) return std::nullopt;
    const char* begin = text.data() + i;
    const auto result = std::from_chars(begin, text.data() + text.size(), values[count]);
    // from_chars accepts "nan" and "inf" as numbers, so finiteness is tested separately.
    if (result.ec != std::errc() || !std::isfinite(values[count])) return std::nullopt;
    shape += 'n';
    ++count;
    i += static_cast<std::size_t>(result.ptr - begin);
  }
  // A match also proves that all four values were filled in.
  if (shape != "{{n,n},{n,n}}") return std::nullopt;
  return FrameRect{values[0], values[1], values[2], values[3]};
}

// The size is cut first because the right and bottom limits for the origin depend on it. A frame
// as wide as the area has only the area's left edge left to it.
FrameRect clampFrameToWorkArea(const FrameRect& saved, const FrameRect& workArea) {
  FrameRect fitted;
  fitted.width = std::min(saved.width, workArea.width);
  fitted.height = std::min(saved.height, workArea.height);
  fitted.x = std::min(std::max(saved.x, workArea.x), workArea.x + workArea.width - fitted.width);
  fitted.y = std::min(std::max(saved.y, workArea.y), workArea.y + workArea.height - fitted.height);
  return fitted;
}

std::optional<FrameRect> MainWindowFrameStore::savedFrame(const std::vector<FrameRect>& workAreas) const {
  const auto text = defaults_.string(kFrameKey);
  if (!text) return std::nullopt;
  const auto saved = parseFrameString(*text);
  if (!saved || !(saved->width > 0) || !(saved->height > 0)) return std::nullopt;
  const FrameRect* chosen = nullptr;
  for (const FrameRect& area : workAreas) {
    if (!(area.width > 0) || !(area.height > 0)) continue;
    // The first area with a positive size is the fallback; an overlapping one replaces it and ends
    // the search, so the display's order decides when a frame spans two monitors.
    if (!chosen) chosen = &area;
    if (overlaps(*saved, area)) {
      chosen = &area;
      break;
    }
  }
  if (!chosen) return saved;
  return clampFrameToWorkArea(*saved, *chosen);
}

LaunchFrame MainWindowFrameStore::launchFrame(const FrameRect& current, const std::vector<FrameRect>& workAreas,
                                              bool keepsPosition) {
  const auto saved = savedFrame(workAreas);
  LaunchFrame frame;
  frame.fullScreen = defaults_.boolValue(kWasFullScreenKey);
  frame.maximized = defaults_.boolValue(kWasMaximizedKey);
  nativeLog("[MainWindowFrame] launch — current=" + frameString(current) +
            " saved=" + (saved ? frameString(*saved) : std::string("none")) +
            " wasFullScreen=" + boolText(frame.fullScreen));
  if (saved) {
    frame.fromSavedFrame = true;
    frame.width = static_cast<int>(std::lround(saved->width));
    frame.height = static_cast<int>(std::lround(saved->height));
    // Without a kept position the origin members stay as they are, so a fresh store records 0, 0
    // from then on.
    if (keepsPosition) {
      originX_ = static_cast<int>(std::lround(saved->x));
      originY_ = static_cast<int>(std::lround(saved->y));
      frame.origin = std::pair{originX_, originY_};
    }
    FrameRect applied = sizeRect(frame.width, frame.height);
    if (frame.origin) std::tie(applied.x, applied.y) = *frame.origin;
    nativeLog("[MainWindowFrame] restore — applied immediately, new=" + frameString(applied));
    if (frame.fullScreen) nativeLog("[MainWindowFrame] restore — re-entering full screen (quit while full screen)");
  } else {
    frame.width = kDefaultWidth;
    frame.height = kDefaultHeight;
    nativeLog("[MainWindowFrame] restore — no saved frame, default applied, new=" +
              frameString(sizeRect(frame.width, frame.height)));
  }
  return frame;
}

void MainWindowFrameStore::writeFrame(int width, int height) {
  if (width <= 0 || height <= 0) return;
  FrameRect frame = sizeRect(width, height);
  frame.x = originX_;
  frame.y = originY_;
  const std::string text = frameString(frame);
  // Rewrites the entry only when the text differs, so repeated notifications of the same frame
  // cause no write.
  if (defaults_.string(kFrameKey) != text) defaults_.setString(kFrameKey, text);
}

void MainWindowFrameStore::recordSize(int width, int height, bool isFullScreen) {
  // The full-screen size must not replace the windowed size that the next launch restores.
  if (isFullScreen) return;
  writeFrame(width, height);
}

// The origin is remembered even if the size is refused, and goes out with the next valid size.
void MainWindowFrameStore::recordOrigin(int x, int y, int width, int height) {
  originX_ = x;
  originY_ = y;
  writeFrame(width, height);
}

void MainWindowFrameStore::recordMaximized(bool maximized) {
  if (defaults_.optionalBool(kWasMaximizedKey) != maximized) defaults_.setBool(kWasMaximizedKey, maximized);
}

// Entering stores only the flag and leaves the frame entry alone; leaving clears the flag and
// records the windowed size with the held origin.
void MainWindowFrameStore::recordFullScreen(bool fullScreen, int windowedWidth, int windowedHeight) {
  if (fullScreen) {
    nativeLog("[MainWindowFrame] entered full screen");
    defaults_.setBool(kWasFullScreenKey, true);
    return;
  }
  nativeLog("[MainWindowFrame] exited full screen — windowed frame " +
            frameString(sizeRect(windowedWidth, windowedHeight)));
  defaults_.setBool(kWasFullScreenKey, false);
  writeFrame(windowedWidth, windowedHeight);
}

}  // namespace orvik
