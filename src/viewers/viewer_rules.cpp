/*
 * Works out the viewers' numbers, names and texts from the arguments alone and keeps no state
 * between calls, so a result changes only with its inputs. Opening a window takes two steps: a
 * size from imageViewerSize or singleViewerSize, which placeViewerWindow then turns into a
 * position. For zoom, the result of pixelScale goes into fitScale as its upper limit. Saved names
 * and document modes both rest on splitName, so they agree on what counts as an extension.
 */
#include "viewers/viewer_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <set>

namespace orvik::viewers {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 may be.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// substr stops at the end of the text, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Base name and extension as a file name is split for saving: the extension
// follows the last dot that is neither first nor last.
std::pair<std::string, std::string> splitName(std::string_view name) {
  // "a.tar.gz" gives "a.tar" and "gz"; ".profile" and "name." stay whole with an empty extension.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string suggestedName(std::string_view fileName, std::string_view kindPrefix, std::string_view product,
                          std::string_view defaultExtension) {
  const std::string_view name = fileName.substr(fileName.rfind('/') == std::string_view::npos
                                                    ? 0
                                                    : fileName.rfind('/') + 1);
  auto [base, extension] = splitName(name);
  if (extension.empty()) extension = defaultExtension;
  // The order matters and each prefix goes at most once: "image_thumb_z" becomes "z", but
  // "thumb_image_z" keeps "image_". Unlike the next test, these two respect case.
  if (startsWith(base, kindPrefix)) base.erase(0, kindPrefix.size());
  if (startsWith(base, "thumb_")) base.erase(0, 6);
  // Compared in lower case, so "Orvik-Photo.jpg" matches too. The name goes back with its case as
  // given and gains no default extension.
  if (startsWith(lower(base), "orvik-")) return std::string(name);
  return std::string(product) + base + "." + extension;
}

}  // namespace

Rect placeViewerWindow(Size size, Rect screen, const std::optional<MainWindowPlace>& main) {
  double centreX = screen.x + screen.width / 2;
  double centreY = screen.y + screen.height / 2;
  if (main) {
    centreX = main->frame.x + main->frame.width / 2;
    centreY = main->frame.y + main->frame.height / 2;
    // Replaces only the bounds used below; the centre already comes from the main window's frame.
    if (main->screen) screen = *main->screen;
  }
  // The lower bound is applied first so that the upper one wins when the window does not fit: 1600
  // wide on a 1440 screen gives -160, then 0, then -160 again. std::clamp would be undefined
  // there, its bounds being reversed.
  double x = std::max(centreX - size.width / 2, screen.x);
  x = std::min(x, screen.maxX() - size.width);
  double y = std::max(centreY - size.height / 2, screen.y);
  y = std::min(y, screen.maxY() - size.height);
  return {x, y, size.width, size.height};
}

Size imageViewerSize(std::size_t imageCount, Rect screen) {
  if (imageCount >= 2) return {std::min(0.78 * screen.width, 1120.0), std::min(0.82 * screen.height, 760.0)};
  return singleViewerSize(screen);
}

Size singleViewerSize(Rect screen) { return {std::min(0.8 * screen.width, 960.0), std::min(0.8 * screen.height, 600.0)}; }

double thumbStripWidth(std::size_t count) {
  // The max keeps the unsigned subtraction from wrapping at a count of 0, which gives just the 32
  // of side space.
  return double(count) * kThumbSide + 32 + double(std::max<std::size_t>(count, 1) - 1) * 8;
}

// 80 is one tile plus its gap, so it must change together with kThumbSide and the 8 in
// thumbStripWidth.
double thumbX(std::size_t index) { return double(index) * 80 + 16; }

bool canGoPrevious(std::size_t index) { return index >= 1; }
// Adding to the index, not subtracting from the count, keeps an empty gallery from wrapping
// around.
bool canGoNext(std::size_t index, std::size_t count) { return index + 1 < count; }

std::string suggestedImageName(std::string_view fileName) {
  return suggestedName(fileName, "image_", "orvik-image-", "jpg");
}

std::string suggestedVideoName(std::string_view fileName) {
  return suggestedName(fileName, "video_", "orvik-video-", "mp4");
}

double clampMagnification(double magnification) {
  return std::clamp(magnification, kMinMagnification, kMaxMagnification);
}

std::optional<double> pixelScale(double maxPixelsWide, double imageWidth, double scaleFactor) {
  // Guards the division below; an unknown scale factor is no failure and counts as 2.
  if (imageWidth <= 0 || maxPixelsWide < 1) return std::nullopt;
  return maxPixelsWide / ((scaleFactor > 0 ? scaleFactor : 2.0) * imageWidth);
}

double fitScale(Size image, Size view, std::optional<double> pixel) {
  if (image.width <= 0 || image.height <= 0) return 1.0;
  // A view smaller than the margin still counts as 1 wide and 1 high, so the scale stays positive.
  const double width = std::max(view.width - kFitMargin, 1.0);
  const double height = std::max(view.height - kFitMargin, 1.0);
  double scale = std::min(width / image.width, height / image.height);
  if (pixel) scale = std::min(scale, *pixel);
  // The limits come last and win over the pixel scale: a pixel scale of 0.05 still yields 0.1.
  return clampMagnification(scale);
}

ViewerKey viewerKeyFor(std::string_view key) {
  if (key == "Right") return ViewerKey::next;
  if (key == "Left") return ViewerKey::previous;
  if (key == "plus" || key == "equal" || key == "KP_Add") return ViewerKey::zoomIn;
  if (key == "minus" || key == "underscore" || key == "KP_Subtract") return ViewerKey::zoomOut;
  if (key == "0" || key == "KP_0") return ViewerKey::fit;
  return ViewerKey::none;
}

double wheelZoomFactor(double deltaY, bool precise) { return 1 + (precise ? 0.01 : 0.1) * deltaY; }

std::string formatTime(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return "0:00";
  // Rounding before the branch makes 3599.6 read "1:00:00" and not "60:00".
  const long long n = std::llround(seconds);
  char text[32];
  if (n < 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld", n / 60, n % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", n / 3600, (n % 3600) / 60, n % 60);
  }
  return text;
}

double skipTarget(double current, double delta, double duration) {
  double target = current + delta;
  // With no known duration the largest double stands in as the bound, leaving the target as it is.
  target = std::min(target, duration > 0 ? duration : std::numeric_limits<double>::max());
  return std::max(target, 0.0);
}

std::string_view volumeIconName(float volume) {
  if (volume == 0.0f) return "speaker.slash.fill";
  if (volume < 0.34f) return "speaker.fill";
  if (volume < 0.67f) return "speaker.wave.1.fill";
  return "speaker.wave.2.fill";
}

float restoredVolume(float lastVolume) { return lastVolume > 0 ? lastVolume : 1.0f; }

Rect imagePiPFrame(Size image, Rect screen) {
  double ratio = image.height > 0 ? image.width / image.height : 1.6;
  ratio = std::max(ratio, 0.2);
  double height = std::min(0.6 * screen.height, 540.0);
  double width = ratio * height;
  // True when the width at this height would reach 420. A 4000 × 3000 image at 540 high would be
  // 720 wide, so it becomes 420 × 315; a 1 × 100 image, its ratio raised to 0.2, stays 108 × 540.
  if (height >= 420 / ratio) {
    width = 420;
    height = 420 / ratio;
  }
  return {screen.maxX() - width - kPiPMargin, screen.maxY() - height - kPiPMargin, width, height};
}

Rect videoPiPFrame(Rect screen) {
  return {screen.maxX() - kVideoPiPSize.width - kPiPMargin, screen.maxY() - kVideoPiPSize.height - kPiPMargin,
          kVideoPiPSize.width, kVideoPiPSize.height};
}

Aspect panelAspect(Size size) {
  const long width = std::lround(size.width * 100);
  const long height = std::lround(size.height * 100);
  // Must precede the division: two zero sizes have a gcd of 0.
  if (width <= 0 || height <= 0) return {};
  const long common = std::gcd(width, height);
  return {int(width / common), int(height / common)};
}

DocumentMode documentModeFor(std::string_view fileName) {
  // The folder part goes first, so a dot in a folder's name is not taken for the start of an
  // extension.
  const auto [base, extension] = splitName(fileName.substr(
      fileName.rfind('/') == std::string_view::npos ? 0 : fileName.rfind('/') + 1));
  const std::string ext = lower(extension);
  if (ext == "pdf") return DocumentMode::pdf;
  if (ext == "txt" || ext == "rtf" || ext == "docx") return DocumentMode::text;
  // The old binary word-processing format and the folder form of RTF have
  // no reader here: the user's application shows them.
  static const std::set<std::string, std::less<>> external = {"doc", "rtfd"};
  if (external.contains(ext)) return DocumentMode::external;
  return DocumentMode::preview;
}

double textScaleStep(double scale, int direction) {
  // Any direction that is not above 0, including 0 itself, steps down.
  const double next = direction > 0 ? std::min(scale + 0.1, 3.0) : std::max(scale - 0.1, 0.5);
  // Tenths stay tenths however often they are stepped.
  return std::round(next * 10) / 10;
}

}  // namespace orvik::viewers
