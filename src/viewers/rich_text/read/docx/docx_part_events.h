// What a reader of one DOCX part (a chart, a diagram's drawing or data)
// is told as the part is walked: its elements, with names resolved by
// namespace ("c:ser", "dsp:sp") and the name of the element they lie in,
// and its text. The walk is bounded in depth by the package reader.
// May include: the model and the read wing's own headers (read/docx and
// read/); never the view.
// THREAD-SAFETY: one reader per part, on the reading thread.
#pragma once

#include <string>
#include <string_view>

#include "viewers/rich_text/read/docx/docx_values.h"

namespace orvik::richtext::docx {

class PartEvents {
 public:
  PartEvents() = default;
  PartEvents(const PartEvents&) = default;
  PartEvents& operator=(const PartEvents&) = default;
  virtual ~PartEvents() = default;
  // False stops the walk.
  virtual bool start(const std::string& name, const Attributes& attributes, std::string_view parent) = 0;
  virtual void end(const std::string& name) = 0;
  // Text of the element `parent`.
  virtual bool text(std::string_view text, std::string_view parent) = 0;
};

}  // namespace orvik::richtext::docx
