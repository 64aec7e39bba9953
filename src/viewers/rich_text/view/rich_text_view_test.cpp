#include "viewers/rich_text/view/rich_text_view.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm/init.h>

#include "platform/test_support/gtk_started.h"

namespace orvik::richtext {
namespace {

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A link's tooltip must name the host a click reaches, whole: a letter of
// another script shows as the punycode the browser reaches, an address that
// reorders or hides its text does not open and shows what hides it, and a
// long address is cut only after its host.
TEST(LinkTooltip, NamesTheHostAClickReachesWholeAndNoOtherAddress) {
  const std::string label(60, 'a');
  const std::string longHost = "trusted-bank.example." + label + "." + label + "." + label + ".evil.example";
  struct Case {
    const char* what;
    std::string target;
    bool opens;
    std::string tooltip;
  } cases[] = {
      {"a Cyrillic letter in the host", "https://p\u0430ypal.example/login", true,
       "https://xn--pypal-4ve.example/login"},
      {"a right-to-left override in the fragment", "https://evil.example/#\u202Etxt.exe", false,
       "https://evil.example/#\uFFFDtxt.exe"},
      {"a host padded with zero-width spaces", "https://trusted-bank.example" + repeated("\u200B", 280) + ".evil.example/",
       false, "https://trusted-bank.example" + repeated("\uFFFD", 272) + "\u2026"},
      {"a host padded with escaped soft hyphens",
       "https://trusted-bank.example" + repeated("%C2%AD", 280) + ".evil.example/", false,
       "https://trusted-bank.example" + repeated("%C2%AD", 45) + "%C\u2026"},
      {"a long host and a longer path, cut after the host", "https://" + longHost + "/" + std::string(400, 'p'), true,
       "https://" + longHost + "/" + std::string(300 - 9 - longHost.size(), 'p') + "\u2026"},
      {"a name that is fine in another script", "https://b\u00FCcher.example/kaufen", true,
       "https://xn--bcher-kva.example/kaufen"},
      {"an ordinary fragment", "https://example.org/guide#section-2", true, "https://example.org/guide#section-2"},
      {"a long path", "https://example.org/" + std::string(400, 'a'), true,
       "https://example.org/" + std::string(280, 'a') + "\u2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opensLink(c.target), c.opens) << c.what;
    EXPECT_EQ(linkTooltip(c.target), c.tooltip) << c.what;
  }
}

// The whole of `view`'s page as it went in: its text, then each tag by name
// with the offsets where it starts and stops.
std::string pageAsWritten(Gtk::TextView& view) {
  struct Walk {
    GtkTextBuffer* buffer;
    std::map<std::string, std::vector<int>> toggles;
  } walk{view.get_buffer()->gobj(), {}};
  gtk_text_tag_table_foreach(
      gtk_text_buffer_get_tag_table(walk.buffer),
      [](GtkTextTag* tag, gpointer data) {
        auto& walk = *static_cast<Walk*>(data);
        gchar* name = nullptr;
        g_object_get(tag, "name", &name, nullptr);
        auto& offsets = walk.toggles[name ? name : "(unnamed)"];
        g_free(name);
        offsets.push_back(-1);  // tags of one name apart
        GtkTextIter at;
        gtk_text_buffer_get_start_iter(walk.buffer, &at);
        if (gtk_text_iter_starts_tag(&at, tag)) offsets.push_back(0);
        while (gtk_text_iter_forward_to_tag_toggle(&at, tag)) offsets.push_back(gtk_text_iter_get_offset(&at));
      },
      &walk);
  std::string page = view.get_buffer()->get_text(true);
  for (const auto& [name, offsets] : walk.toggles) {
    page += "\n" + name + ":";
    for (const int offset : offsets) page += " " + std::to_string(offset);
  }
  return page;
}

// A document of long paragraphs, each longer than the shares it is cut in,
// of lines with emphasis marks, breaks within runs, links, a word past a
// line's bound and a placeholder; a rule, a header and footer, a table
// going in as lines of text and the note of tracked changes.
Document longParagraphs() {
  RunStyle plain;
  RunStyle marked = plain;
  marked.emphasis = EmphasisMark::dot;
  marked.bold = true;
  RunStyle linked = plain;
  linked.link = "https://example.org/";
  linked.color = Color{0x1a, 0x5f, 0xb4};

  Paragraph longOne;
  longOne.style.spaceBefore = 12;
  longOne.style.spaceAfter = 6;
  longOne.style.firstLineIndent = 18;
  longOne.style.listLabel = "1.";
  longOne.style.background = Color{0xee, 0xee, 0xcc};
  longOne.style.borders.left.points = 1;
  for (int i = 0; longOne.content.size() < 3000; ++i) {
    longOne.content.emplace_back(Run{"words of the " + std::to_string(i) + " run go on and on ", plain});
    if (i % 7 == 0) longOne.content.emplace_back(Run{"marked letters\nafter a break ", marked});
    if (i % 11 == 0) longOne.content.emplace_back(Run{"a link ", linked});
    if (i % 97 == 0) longOne.content.emplace_back(Run{std::string(400, 'w') + " ", plain});
    if (i % 131 == 0) longOne.content.emplace_back(Placeholder{"Chart"});
  }
  Paragraph shortOne;
  shortOne.content.emplace_back(Run{"A short paragraph after a rule.", plain});
  // A table of more cells than are made at once goes in as lines of text.
  Table tooBig;
  for (std::size_t row = 0; row * 4 <= kMaxCellWidgets; ++row) {
    TableRow cells;
    for (int column = 0; column < 4; ++column) {
      TableCell cell;
      Paragraph text;
      text.content.emplace_back(Run{"cell " + std::to_string(row) + "." + std::to_string(column), plain});
      cell.blocks.push_back({std::move(text)});
      cells.cells.push_back(std::move(cell));
    }
    tooBig.rows.push_back(std::move(cells));
  }
  Document built;
  built.header.push_back({shortOne});
  built.body.push_back({longOne});
  built.body.push_back({PageBreak{}});
  built.body.push_back({shortOne});
  built.body.push_back({std::move(tooBig)});
  built.body.push_back({longOne});
  built.footer.push_back({shortOne});
  built.hasChanges = true;
  return built;
}

// A page given its document a run or two a batch, its long paragraphs'
// lines, their looks and the cut shares they go in by falling across
// batches, is the page given it all at once: the same text, every tag on
// the same letters and lines. It asks nothing of the machine's fonts: both
// pages are written with the same.
TEST(RichTextViewBatches, APageGoingInARunABatchIsThePageGoingInAtOnce) {
  ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
  Gtk::init_gtkmm_internals();

  const auto document = std::make_shared<const Document>(longParagraphs());

  const auto written = [&](std::size_t budget) {
    Gtk::TextView view;
    RichTextView page(view, nullptr, 1.0);
    page.start(document, nullptr);
    std::size_t batches = 0;
    while (!page.appendBatch(budget)) ++batches;
    return std::pair(pageAsWritten(view), batches);
  };
  const auto [atOnce, oneBatch] = written(std::numeric_limits<std::size_t>::max());
  const auto [inBatches, batches] = written(2);
  EXPECT_EQ(oneBatch, 0u);
  EXPECT_GT(batches, 1000u);
  // Where they part, the line of each: a tag's offsets, or the text.
  const auto apart = std::size_t(
      std::mismatch(atOnce.begin(), atOnce.end(), inBatches.begin(), inBatches.end()).first - atOnce.begin());
  const auto lineAt = [&](const std::string& page) {
    const std::size_t from = page.rfind('\n', apart) + 1;
    return page.substr(from, std::min<std::size_t>(page.find('\n', apart) - from, 300));
  };
  EXPECT_TRUE(atOnce == inBatches) << "at once:    " << lineAt(atOnce) << "\nin batches: " << lineAt(inBatches);
  EXPECT_NE(atOnce.find("orvik-emphasis"), std::string::npos) << atOnce.substr(0, 200);
}

}  // namespace
}  // namespace orvik::richtext
