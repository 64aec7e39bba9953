// The program's calls into the PDF library, each handed on to the library
// opened on first use, so that a run that never reads a PDF never loads it
// (nor the libraries it pulls in). Without the library, opening a document
// fails with an error the callers already handle.
#include "files/pdf_library.h"

#include <poppler.h>
#include <unistd.h>

#include "platform/process/lazy_library.h"

namespace {

orvik::platform::LazyLibrary& pdfLibrary() {
  static auto* library = new orvik::platform::LazyLibrary(ORVIK_POPPLER_GLIB_SONAME);
  return *library;
}

}  // namespace

namespace orvik {

bool isPdfLibraryLoaded() { return pdfLibrary().isOpen(); }

}  // namespace orvik

extern "C" {

PopplerDocument* poppler_document_new_from_file(const char* uri, const char* password, GError** error) {
  static const auto real =
      pdfLibrary().function<decltype(&poppler_document_new_from_file)>("poppler_document_new_from_file");
  if (!real) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "the PDF library is not available");
    return nullptr;
  }
  return real(uri, password, error);
}

PopplerDocument* poppler_document_new_from_fd(int fd, const char* password, GError** error) {
  static const auto real =
      pdfLibrary().function<decltype(&poppler_document_new_from_fd)>("poppler_document_new_from_fd");
  if (!real) {
    // The descriptor is the document's to close, made or not.
    close(fd);
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "the PDF library is not available");
    return nullptr;
  }
  return real(fd, password, error);
}

int poppler_document_get_n_pages(PopplerDocument* document) {
  static const auto real =
      pdfLibrary().function<decltype(&poppler_document_get_n_pages)>("poppler_document_get_n_pages");
  return real ? real(document) : 0;
}

PopplerPage* poppler_document_get_page(PopplerDocument* document, int index) {
  static const auto real = pdfLibrary().function<decltype(&poppler_document_get_page)>("poppler_document_get_page");
  return real ? real(document, index) : nullptr;
}

void poppler_page_get_size(PopplerPage* page, double* width, double* height) {
  static const auto real = pdfLibrary().function<decltype(&poppler_page_get_size)>("poppler_page_get_size");
  if (real) {
    real(page, width, height);
    return;
  }
  if (width) *width = 0;
  if (height) *height = 0;
}

void poppler_page_render(PopplerPage* page, cairo_t* cairo) {
  static const auto real = pdfLibrary().function<decltype(&poppler_page_render)>("poppler_page_render");
  if (real) real(page, cairo);
}

}  // extern "C"
