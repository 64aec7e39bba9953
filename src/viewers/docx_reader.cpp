// DOCX read from its zip's "word/document.xml" into the viewer's document.
#include <archive.h>
#include <archive_entry.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "viewers/rich_text_budget.h"
#include "viewers/rich_text_reader.h"

namespace orvik::richtext {
namespace {

// ---- DOCX ------------------------------------------------------------------

class DocumentXmlReader {
 public:
  DocumentXmlReader(const Limits& limits) : out_(limits), limits_(limits) {}

  ReadResult read(std::string_view xml) {
    static const GMarkupParser parser = {
        [](GMarkupParseContext*, const gchar* name, const gchar** names, const gchar** values, gpointer data,
           GError** error) { static_cast<DocumentXmlReader*>(data)->start(name, names, values, error); },
        [](GMarkupParseContext*, const gchar* name, gpointer data, GError** error) {
          static_cast<DocumentXmlReader*>(data)->end(name, error);
        },
        [](GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError** error) {
          static_cast<DocumentXmlReader*>(data)->text({text, length}, error);
        },
        nullptr, nullptr};
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, GMarkupParseFlags(0), this, nullptr);
    GError* error = nullptr;
    const bool parsed = g_markup_parse_context_parse(context, xml.data(), gssize(xml.size()), &error) &&
                        g_markup_parse_context_end_parse(context, &error);
    g_clear_error(&error);
    g_markup_parse_context_free(context);
    if (out_.status() != ReadStatus::ok) return {out_.status(), {}};
    if (!parsed || !sawBody_) return {ReadStatus::malformed, {}};
    return out_.finish();
  }

 private:
  static void stop(GError** error) { g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "stop"); }

  std::string_view parent(std::size_t up = 1) const {
    return elements_.size() >= up ? std::string_view(elements_[elements_.size() - up]) : std::string_view();
  }

  // A run property of the run itself, not of the paragraph mark.
  bool inRunProperties() const { return parent() == "w:rPr" && parent(2) == "w:r"; }

  static std::optional<std::string_view> attribute(const gchar** names, const gchar** values, std::string_view name) {
    for (std::size_t i = 0; names[i]; ++i) {
      if (name == names[i]) return std::string_view(values[i]);
    }
    return std::nullopt;
  }

  static bool onOff(const gchar** names, const gchar** values) {
    const auto value = attribute(names, values, "w:val");
    return !value || !(*value == "0" || *value == "false" || *value == "off" || *value == "none");
  }

  void start(std::string_view name, const gchar** names, const gchar** values, GError** error) {
    if (elements_.size() >= limits_.depth) {
      out_.fail(ReadStatus::tooDeep);
      stop(error);
      return;
    }
    if (name == "w:body") sawBody_ = true;
    // The picture's or box's stand-in for older readers repeats its text.
    if (name == "mc:Fallback" && skipDepth_ == 0) skipDepth_ = elements_.size() + 1;
    const bool inRun = parent() == "w:r";
    if (skipDepth_ == 0) {
      if (name == "w:r") {
        style_ = {};
      } else if (inRunProperties()) {
        if (name == "w:b") {
          style_.bold = onOff(names, values);
        } else if (name == "w:i") {
          style_.italic = onOff(names, values);
        } else if (name == "w:u") {
          style_.underline = onOff(names, values);
        } else if (name == "w:sz") {
          const auto value = attribute(names, values, "w:val");
          gint64 halfPoints = 0;
          if (value && g_ascii_string_to_signed(std::string(*value).c_str(), 10, 1, 3276, &halfPoints, nullptr)) {
            style_.points = double(halfPoints) / 2;
          }
        }
      } else if (inRun && name == "w:t") {
        inText_ = true;
      } else if (inRun && name == "w:tab") {
        add("\t", error);
      } else if (inRun && (name == "w:br" || name == "w:cr")) {
        add("\n", error);
      }
    }
    elements_.emplace_back(name);
  }

  void end(std::string_view name, GError** error) {
    if (!elements_.empty()) elements_.pop_back();
    if (skipDepth_ > elements_.size()) skipDepth_ = 0;
    if (name == "w:t") inText_ = false;
    if (name == "w:p" && skipDepth_ == 0 && !out_.paragraph()) stop(error);
  }

  void text(std::string_view text, GError** error) {
    if (inText_ && skipDepth_ == 0 && parent() == "w:t") add(text, error);
  }

  void add(std::string_view text, GError** error) {
    if (!out_.append(text, style_)) stop(error);
  }

  ParagraphWriter out_;
  const Limits& limits_;
  std::vector<std::string> elements_;
  std::size_t skipDepth_ = 0;  // 1 + the depth of a skipped element; 0: none
  RunStyle style_;
  bool inText_ = false;
  bool sawBody_ = false;
};

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

ReadResult readDocumentXml(std::string_view xml, const Limits& limits) {
  if (xml.size() > limits.entryBytes) return {ReadStatus::tooLarge, {}};
  return DocumentXmlReader(limits).read(xml);
}

ReadResult readDocx(std::string_view bytes, const Limits& limits) {
  if (bytes.size() > limits.fileBytes) return {ReadStatus::tooLarge, {}};
  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return {ReadStatus::malformed, {}};
  }
  // However well it packs, the body may not inflate past this.
  const std::size_t allowed = std::min(limits.entryBytes, limits.zipRatio * std::max<std::size_t>(bytes.size(), 1));
  archive_entry* entry = nullptr;
  for (std::size_t entries = 0;; ++entries) {
    if (entries >= limits.zipEntries) return {ReadStatus::tooLarge, {}};
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) return {ReadStatus::malformed, {}};
    if (next < ARCHIVE_WARN) return {ReadStatus::malformed, {}};
    const char* name = archive_entry_pathname(entry);
    if (!name || std::strcmp(name, "word/document.xml") != 0) continue;
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > la_int64_t(allowed)) {
      return {ReadStatus::tooLarge, {}};
    }
    // The stated size is the sender's word: the bound holds while inflating.
    std::string xml;
    std::array<char, 64 * 1024> chunk;
    for (;;) {
      const la_ssize_t got = archive_read_data(reader.get(), chunk.data(), chunk.size());
      if (got == 0) break;
      if (got < 0) return {ReadStatus::malformed, {}};
      if (xml.size() + std::size_t(got) > allowed) return {ReadStatus::tooLarge, {}};
      xml.append(chunk.data(), std::size_t(got));
    }
    return readDocumentXml(xml, limits);
  }
}

}  // namespace orvik::richtext
