// A DOCX's package: its parts as read from the zip, the relationships
// between them, and the styles, numbering, settings and theme every story
// reads with.
// May include: the model and the read wing's own headers (read/, read/docx/).
// THREAD-SAFETY: one reader per read, on the reading thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "viewers/rich_text/model/plain_text.h"
#include "viewers/rich_text/read/docx/docx_chart_reader.h"
#include "viewers/rich_text/read/docx/docx_looks.h"
#include "viewers/rich_text/read/docx/docx_numbering.h"
#include "viewers/rich_text/read/docx/docx_settings.h"
#include "viewers/rich_text/read/docx/docx_styles.h"
#include "viewers/rich_text/read/docx/docx_tab_stops.h"
#include "viewers/rich_text/read/docx/docx_values.h"
#include "viewers/rich_text/read/docx/xml_walker.h"
#include "viewers/rich_text/read/read_budget.h"

namespace orvik::richtext::docx {

struct Relationship {
  std::string target;  // a part's name in the zip, or the address as written when external
  std::string type;    // the last piece of the type's address: "image", "hyperlink", …
  bool external = false;
};

using Relationships = std::unordered_map<std::string, Relationship>;

// The part a relationship from `source` names, as a zip entry name.
std::string resolvePart(const std::string& source, std::string_view target);

class RelationshipsReader : public XmlWalker {
 public:
  RelationshipsReader(Budget& budget, const std::string& source, Relationships& out)
      : XmlWalker(budget), source_(source), out_(out) {}

 protected:
  bool onStart(const std::string& name, const Attributes& attributes) override {
    if (name != "pr:Relationship" && name != "Relationship") return true;
    const auto id = attribute(attributes, "Id");
    const auto target = attribute(attributes, "Target");
    if (!id || !target || target->size() > 4096) return true;
    if (!budget_.piece()) return false;
    Relationship relationship;
    const std::string_view type = attribute(attributes, "Type").value_or("");
    const auto slash = type.rfind('/');
    relationship.type = std::string(slash == std::string_view::npos ? type : type.substr(slash + 1));
    relationship.external = attribute(attributes, "TargetMode") == "External";
    relationship.target =
        relationship.external ? makeValidUtf8(*target) : resolvePart(source_, makeValidUtf8(*target));
    out_[std::string(*id)] = std::move(relationship);
    return true;
  }
  bool onEnd(const std::string&) override { return true; }

 private:
  const std::string& source_;
  Relationships& out_;
};

struct Package {
  std::unordered_map<std::string, std::string> parts;  // entry name → bytes
  std::unordered_map<std::string, Relationships> relationships;  // by source part
  Theme theme;
  Styles styles;
  Numbering numbering;
  DocumentSettings settings;
  // Pictures kept once however often they are shown.
  std::unordered_map<std::string, std::shared_ptr<const std::string>> shared;
  // The chains of the styles used so far, each walked once whatever names
  // it (only styles the file defines, so these hold no more than the styles
  // do). A paragraph's look is put together from its style's and its
  // table's style's, never kept for the pair: pairs grow as paragraphs do.
  std::unordered_map<std::string, StyleChainLook> chainLooks;
  // The paragraphs' tab stops, each list held once.
  TabStopSets tabStops;
  // Charts and diagrams read once however often they are shown, by part.
  std::unordered_map<std::string, std::optional<ChartData>> charts;
  std::unordered_map<std::string, std::string> diagramLines;

  const std::string* part(const std::string& name) const {
    const auto it = parts.find(name);
    return it == parts.end() ? nullptr : &it->second;
  }
  const Relationship* relationship(const std::string& source, std::string_view id) const {
    const auto all = relationships.find(source);
    if (all == relationships.end()) return nullptr;
    const auto it = all->second.find(std::string(id));
    return it == all->second.end() ? nullptr : &it->second;
  }
};

inline constexpr const char* kMainPart = "word/document.xml";
inline constexpr const char* kAppProperties = "docProps/app.xml";

}  // namespace orvik::richtext::docx
