// PDFs written by the viewer tests with cairo: pages of text, pages each of
// a colour of its own (so that a picture of the window tells which page it
// shows), and pages of their own sizes.
#pragma once

#include <cairo-pdf.h>
#include <glib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace orvik::testing {

// `pages` A4 pages, each a blue band over "Page <n>".
inline void writePdf(const std::filesystem::path& file, int pages) {
  cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  for (int i = 0; i < pages; ++i) {
    cairo_set_source_rgb(cr, 0.1, 0.2, 0.6);
    cairo_rectangle(cr, 60, 60, 475, 120);
    cairo_fill(cr);
    cairo_move_to(cr, 60, 260);
    cairo_set_font_size(cr, 36);
    cairo_show_text(cr, ("Page " + std::to_string(i + 1)).c_str());
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Each page filled with a colour of its own, so a picture tells its page.
inline guint32 pageColour(int index) {
  return guint32((40 + index * 53 % 180) << 16 | (40 + index * 97 % 180) << 8 | (40 + index * 31 % 180));
}

inline void writeColouredPdf(const std::filesystem::path& file, int pages) {
  cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  for (int i = 0; i < pages; ++i) {
    const guint32 colour = pageColour(i);
    cairo_set_source_rgb(cr, (colour >> 16 & 0xff) / 255.0, (colour >> 8 & 0xff) / 255.0, (colour & 0xff) / 255.0);
    cairo_paint(cr);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// Coloured pages of their own sizes, in points.
inline void writeSizedPdf(const std::filesystem::path& file, const std::vector<std::pair<double, double>>& sizes) {
  cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), sizes.front().first, sizes.front().second);
  cairo_t* cr = cairo_create(surface);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    cairo_pdf_surface_set_size(surface, sizes[i].first, sizes[i].second);
    const guint32 colour = pageColour(int(i));
    cairo_set_source_rgb(cr, (colour >> 16 & 0xff) / 255.0, (colour >> 8 & 0xff) / 255.0, (colour & 0xff) / 255.0);
    cairo_paint(cr);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace orvik::testing
