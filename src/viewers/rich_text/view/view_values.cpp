/*
 * Turns lengths, styles, text and colours of the document model into the numbers and strings that
 * GTK calls take. The functions share no state and need no order of calls; pixels bounds its
 * length through sane, and layoutStart asks labelAtEnd before it looks at the indents.
 */
#include "viewers/rich_text/view/view_values.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace orvik::richtext {

double sane(double points) {
  return std::isfinite(points) ? std::clamp(points, -kMaxLengthPoints, kMaxLengthPoints) : 0;
}

int pixels(double points, double scale) { return int(std::lround(sane(points) * kPixelsPerPoint * scale)); }

bool labelAtEnd(const ParagraphStyle& style) { return !style.listLabel.empty() && style.labelAtEnd; }

double layoutStart(const ParagraphStyle& style) {
  const double first = style.firstLineIndent;
  if (labelAtEnd(style)) return 0;
  // A leftIndent of 36 with a firstLineIndent of -18 gives 18; with -50 the sum falls below zero
  // and is held at 0.
  return first < 0 ? std::max(0.0, style.leftIndent + first) : style.leftIndent;
}

std::vector<std::pair<int, int>> spacedNumbers(std::string_view text) {
  std::vector<std::pair<int, int>> spans;
  int offset = 0, lastDigit = -1;
  bool spaced = false;  // spaces since the last digit
  for (const char* at = text.data(); at < text.data() + text.size(); at = g_utf8_next_char(at), ++offset) {
    const gunichar c = g_utf8_get_char(at);
    if (g_unichar_isdigit(c)) {
      if (spaced && lastDigit >= 0) {
        // Offsets count characters, not bytes. In "1 2 3" the first gap gives (0, 3); the next gap
        // starts at the digit that closed it, so the span grows to (0, 5).
        if (!spans.empty() && spans.back().second == lastDigit + 1) {
          spans.back().second = offset + 1;
        } else {
          spans.emplace_back(lastDigit, offset + 1);
        }
      }
      lastDigit = offset;
      spaced = false;
    } else if (c != '\t' && c != '\n' && g_unichar_isspace(c) && lastDigit >= 0) {
      spaced = true;
    } else {
      lastDigit = -1;
      spaced = false;
    }
  }
  return spans;
}

Gdk::RGBA rgba(const Color& color, double alpha) {
  Gdk::RGBA result;
  result.set_rgba(color.red / 255.0, color.green / 255.0, color.blue / 255.0, alpha);
  return result;
}

std::string hex(const Color& color) {
  char text[8];
  std::snprintf(text, sizeof text, "%02x%02x%02x", color.red, color.green, color.blue);
  return text;
}

}  // namespace orvik::richtext
