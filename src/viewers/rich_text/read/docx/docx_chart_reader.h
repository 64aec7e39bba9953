// A DOCX chart ("word/charts/chartN.xml", related from a drawing's
// "c:chart") as the values its writer cached in it: the title, and each
// series' name, categories and values. A chart is drawn by no one here;
// its numbers show as a small table under its title, read as any table.
// Bounded: at most kMaxChartSeries series of kMaxChartPoints points, each
// value and name cut at kMaxChartTextBytes; the cells and text are charged
// to the read's budget when the blocks are made.
// May include: the model and the read wing's own headers (read/docx and
// read/); never the view.
// THREAD-SAFETY: one reader per chart, on the reading thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "viewers/rich_text/read/docx/docx_part_events.h"
#include "viewers/rich_text/read/read_budget.h"

namespace orvik::richtext::docx {

inline constexpr std::size_t kMaxChartSeries = 32;
inline constexpr std::size_t kMaxChartPoints = 256;
inline constexpr std::size_t kMaxChartTextBytes = 256;

struct ChartSeries {
  std::string name;
  std::vector<std::string> categories;  // by point index; empty where none is cached
  std::vector<std::string> values;
};

struct ChartData {
  std::string title;
  std::vector<ChartSeries> series;
};

class ChartReader : public PartEvents {
 public:
  bool start(const std::string& name, const Attributes& attributes, std::string_view parent) override;
  void end(const std::string& name) override;
  bool text(std::string_view text, std::string_view parent) override;

  const ChartData& data() const { return data_; }

 private:
  enum class Field { none, title, name, category, value };
  ChartData data_;
  std::vector<std::string> open_;  // the elements open, outermost first
  Field field_ = Field::none;
  std::size_t fieldDepth_ = 0;  // where the field's element is open
  std::size_t point_ = 0;       // the "c:pt" being read
  bool inSeries_ = false;
};

// The chart as the document shows it: its title as a paragraph of its own,
// then a table of one row of series names and a row a category (its name,
// then each series' value). Empty when the chart caches neither title nor
// values, or when the budget is spent.
std::vector<Block> chartBlocks(const ChartData& chart, Budget& budget);

}  // namespace orvik::richtext::docx
