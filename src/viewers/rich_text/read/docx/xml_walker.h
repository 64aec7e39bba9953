// A DOCX part's XML walked with its names resolved by namespace: elements
// and attributes are handed on as "prefix:local", the prefix the reader's
// own for the namespace whatever prefix the file gives it. Bounded in depth;
// GMarkup expands no entity but the five predefined ones.
// May include: the model and the read wing's own headers (read/, read/docx/).
// THREAD-SAFETY: one reader per read, on the reading thread.
#pragma once

#include <glib.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "viewers/rich_text/read/docx/docx_part_events.h"
#include "viewers/rich_text/read/docx/docx_values.h"
#include "viewers/rich_text/read/read_budget.h"
#include "viewers/rich_text/read/read_status.h"

namespace orvik::richtext::docx {

  // NOLINT: the DOCX readers' shared pieces

// Short names for the namespaces the reader knows, whatever prefix a file
// gives them; an undeclared prefix is taken as written, so that a bare
// fragment with "w:" still reads.
std::string_view knownPrefix(std::string_view uri);

// Walks an XML part and hands its elements on with names as "prefix:local",
// the prefix being the reader's own for the element's namespace. Bounded in
// depth; entities beyond the predefined ones are refused by GMarkup.
class XmlWalker {
 public:
  XmlWalker(Budget& budget) : budget_(budget) {}
  virtual ~XmlWalker() = default;

  // False when the XML is broken or a bound was crossed (see the budget).
  bool walk(std::string_view xml) {
    // Some writers put a byte-order mark before the declaration.
    if (xml.substr(0, 3) == "\xEF\xBB\xBF") xml.remove_prefix(3);
    static const GMarkupParser parser = {
        [](GMarkupParseContext*, const gchar* name, const gchar** names, const gchar** values, gpointer data,
           GError** error) { static_cast<XmlWalker*>(data)->startElement(name, names, values, error); },
        [](GMarkupParseContext*, const gchar*, gpointer data, GError** error) {
          static_cast<XmlWalker*>(data)->endElement(error);
        },
        [](GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError** error) {
          auto* self = static_cast<XmlWalker*>(data);
          if (!self->onText({text, length})) stop(error);
        },
        nullptr, nullptr};
    GMarkupParseContext* context =
        g_markup_parse_context_new(&parser, G_MARKUP_TREAT_CDATA_AS_TEXT, this, nullptr);
    GError* error = nullptr;
    const bool parsed = g_markup_parse_context_parse(context, xml.data(), gssize(xml.size()), &error) &&
                        g_markup_parse_context_end_parse(context, &error);
    g_clear_error(&error);
    g_markup_parse_context_free(context);
    return parsed && budget_.ok();
  }

 protected:
  virtual bool onStart(const std::string& name, const Attributes& attributes) = 0;
  virtual bool onEnd(const std::string& name) = 0;
  virtual bool onText(std::string_view) { return true; }

  // The element `up` levels above the current one (1: its parent, while in
  // onStart the element's parent; in onEnd the element's parent too).
  std::string_view parent(std::size_t up = 1) const {
    return names_.size() >= up ? std::string_view(names_[names_.size() - up]) : std::string_view();
  }
  std::size_t depth() const { return names_.size(); }
  // The address `prefix` stands for where the walk is; empty when undeclared.
  std::string_view namespaceOf(std::string_view prefix) const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->first == prefix) return it->second;
    }
    return {};
  }

  Budget& budget_;

 private:
  static void stop(GError** error) {
    if (error && !*error) g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "stop");
  }

  std::string resolve(std::string_view qualified, bool isAttribute) const {
    const auto colon = qualified.find(':');
    std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
    const std::string_view local = colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
    // Attributes without a prefix are in no namespace.
    if (prefix.empty() && isAttribute) return std::string(local);
    if (prefix == "xml") return "xml:" + std::string(local);
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      if (it->first == prefix) {
        const std::string_view known = knownPrefix(it->second);
        return std::string(known) + ":" + std::string(local);
      }
    }
    if (prefix.empty()) return std::string(local);
    return std::string(prefix) + ":" + std::string(local);
  }

  void startElement(const gchar* name, const gchar** names, const gchar** values, GError** error) {
    if (names_.size() >= budget_.limits().depth) {
      budget_.fail(ReadStatus::tooDeep);
      stop(error);
      return;
    }
    std::size_t declared = 0;
    for (std::size_t i = 0; names[i]; ++i) {
      const std::string_view n = names[i];
      if (n == "xmlns") {
        scopes_.emplace_back("", values[i]);
        ++declared;
      } else if (n.substr(0, 6) == "xmlns:") {
        scopes_.emplace_back(std::string(n.substr(6)), values[i]);
        ++declared;
      }
    }
    declared_.push_back(declared);
    attributes_.clear();
    for (std::size_t i = 0; names[i]; ++i) {
      const std::string_view n = names[i];
      if (n == "xmlns" || n.substr(0, 6) == "xmlns:") continue;
      attributes_.push_back({resolve(n, true), values[i]});
    }
    std::string resolved = resolve(name, false);
    const bool go = onStart(resolved, attributes_);
    names_.push_back(std::move(resolved));
    if (!go) stop(error);
  }

  void endElement(GError** error) {
    if (names_.empty()) return;
    std::string name = std::move(names_.back());
    names_.pop_back();
    const bool go = onEnd(name);
    for (std::size_t i = declared_.back(); i > 0; --i) scopes_.pop_back();
    declared_.pop_back();
    if (!go) stop(error);
  }

  std::vector<std::string> names_;
  std::vector<std::pair<std::string, std::string>> scopes_;  // prefix, URI
  std::vector<std::size_t> declared_;                        // scopes each open element added
  Attributes attributes_;
};

// Hands a part's elements to a reader of that part (a chart, a diagram).
class EventWalker : public XmlWalker {
 public:
  EventWalker(Budget& budget, PartEvents& events) : XmlWalker(budget), events_(events) {}

 protected:
  bool onStart(const std::string& name, const Attributes& attributes) override {
    return events_.start(name, attributes, parent());
  }
  bool onEnd(const std::string& name) override {
    events_.end(name);
    return true;
  }
  bool onText(std::string_view text) override { return events_.text(text, parent()); }

 private:
  PartEvents& events_;
};

}  // namespace orvik::richtext::docx
