// A DOCX diagram as one line of text: its shapes' text in reading order
// with the arrows it draws between them ("Plan → Build → Test"). A diagram
// comes as a group of shapes in the story (their text in text boxes, their
// arrows shapes of an arrow's outline or connectors), or as a diagram
// part's drawing ("dsp:sp" shapes with their text), or, where a writer
// left that out, as the diagram's data: its nodes in order.
// Bounded: at most kMaxDiagramShapes shapes, each text cut at
// kMaxDiagramTextBytes.
// May include: the model and the read wing's own headers (read/docx and
// read/); never the view.
// THREAD-SAFETY: one reader per diagram, on the reading thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "viewers/rich_text/read/docx/docx_part_events.h"
#include "viewers/rich_text/model/rich_text_document.h"

namespace orvik::richtext::docx {

inline constexpr std::size_t kMaxDiagramShapes = 512;
inline constexpr std::size_t kMaxDiagramTextBytes = 4096;

struct DiagramShape {
  double x = 0, y = 0, width = 0, height = 0;  // in the drawing's own units
  std::string text;
  bool arrowOutline = false;  // an arrow's or chevron's outline
  bool connector = false;     // a line joining two shapes
};

// Collects shapes from the elements of a group ("wps:wsp") or of a
// diagram's drawing part ("dsp:sp"); `up`, `up2`: the element's parent and
// grandparent. A group's text boxes are read by the story reader, which
// hands their text on with shapeText.
class ShapeCollector : public PartEvents {
 public:
  bool start(const std::string& name, const Attributes& attributes, std::string_view parent) override {
    start(name, attributes, parent, {});
    return true;
  }
  void start(std::string_view name, const Attributes& attributes, std::string_view up, std::string_view up2);
  void end(const std::string& name) override;
  bool text(std::string_view text, std::string_view parent) override;
  // The text of the shape open now, when it has one open.
  void shapeText(std::string_view text);

  const std::vector<DiagramShape>& shapes() const { return shapes_; }
  bool inShape() const { return open_ > 0; }

 private:
  std::vector<DiagramShape> shapes_;
  std::size_t open_ = 0;     // shapes open (a shape within a shape counts as one)
  bool dropped_ = false;     // the open shape is past the bound
  bool paragraphEnded_ = false;
};

// Whether the shapes draw a flow: an arrow or connector among them.
bool drawsArrows(const std::vector<DiagramShape>& shapes);

// The shapes' text on one line in reading order (rows from the top, each
// from the left), an arrow where the diagram draws one between them
// ("Plan → Build → Test"); shapes whose outline is itself an arrow are
// joined by arrows. Empty when no shape holds text.
std::string diagramLine(std::vector<DiagramShape> shapes);

// The nodes of a diagram's data ("dgm:pt") in order, and where its drawing
// is: for a writer that leaves the drawing part out.
class DiagramDataReader : public PartEvents {
 public:
  bool start(const std::string& name, const Attributes& attributes, std::string_view parent) override;
  void end(const std::string& name) override;
  bool text(std::string_view text, std::string_view parent) override;

  // The relationship (of the part that holds the diagram) naming its drawing.
  const std::string& drawingId() const { return drawingId_; }
  // The nodes' text as one line, joined by arrows when the diagram's layout
  // is a flow (a process, a cycle, arrows), else by spaces.
  std::string line() const;

 private:
  std::vector<std::string> nodes_;
  std::string layout_;
  std::string drawingId_;
  bool inNode_ = false, inText_ = false;
};

// The text of blocks, their paragraphs apart by spaces: a text box's text
// for the line.
std::string plainText(const std::vector<Block>& blocks);

}  // namespace orvik::richtext::docx
