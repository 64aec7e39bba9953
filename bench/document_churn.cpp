// What the document viewer keeps of the documents it closed: one process
// opens and closes 30 documents in turn, as a user reading one attachment
// after another does (the fixtures' letter as DOCX and the memo as RTF, a
// generated DOCX of ten pages with tables and three pictures, and a long
// RTF), each shown until all of it is in the view and then closed. The
// process's private memory is read after each close once the main loop has
// settled, as the program leaves it (the allocator is not trimmed here:
// what the program gives back by itself is what counts), counting the
// process's own anonymous memory only (see privateMiB).
//
//   xvfb-run -a dbus-run-session -- build/bench/bench_document_churn [--reads-only]
//
// One figure a line, "document_churn <name> <value>", for scripts/bench:
// the private memory after the first close and after the 30th, the growth
// between them, and the growth a document over the last 20 (what each more
// document keeps once caches are warm).
//
// Before them, the time the readers take over hostile files
// (viewers/rich_text/read/test_support/hostile_documents.h): an RTF style sheet of 1 024
// styles based on each other in a cycle, a DOCX of 1 024 chained paragraph
// styles in a cycle met in tables of 256 chained table styles, 1 024
// paragraph styles in a plain chain named by 200 000 paragraphs, 60 MiB of
// RTF groups nested 255 deep, and 200 000 items of a list whose level text
// names its own number over and over, in RTF and in DOCX; for each, of
// three reads: the least time and the least CPU time, in milliseconds, the
// most memory one read took beyond what the process held before it (MiB,
// comparable between builds on one machine: the allocator's own caching
// counts), and how the read ended.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtkmm.h>
#include <gtkmm/init.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "main_loop_probe.h"
#include "platform/desktop/recording_system_opener.h"
#include "platform/dispatch/glib_main_queue.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/temp_dir.h"
#include "platform/windows/renderer_choice.h"
#include "viewers/document_viewer_window.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/hostile_documents.h"
#include "viewers/rich_text/read/test_support/zip_writer.h"
#include "viewers/viewer_click_blocker.h"
#include "viewers/viewer_click_blocker_gtk.h"

namespace {

namespace fs = std::filesystem;
using namespace orvik;
using bench::runFor;
using bench::resetPeak;
using bench::statusMiB;

constexpr int kDocuments = 30;

void report(const std::string& name, double value) { std::printf("document_churn %s %.2f\n", name.c_str(), value); }

// The process's own memory, in MiB, as the program leaves it: private
// pages of anonymous mappings (the heap, the threads' arenas, large
// allocations). Not the libraries' pages, which a busy machine evicts and
// reads again (and which count as private while no other process maps
// them), nor the X server's shared-memory segments, whose pages count as
// this process's until the server touches them: cairo's frame pools come
// and go with the windows' frames, not with the documents.
double privateMiB() {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  long total = 0;
  bool counted = true;
  while (std::getline(in, line)) {
    // A mapping's first line: "start-end perms offset dev inode [name]".
    const auto space = line.find(' ');
    if (space != std::string::npos && line.find('-') < space && line.find(':') > space) {
      std::istringstream fields(line);
      std::string range, perms, offset, device, inode, name;
      fields >> range >> perms >> offset >> device >> inode >> name;
      counted = inode == "0" && name.rfind("/", 0) != 0;
      continue;
    }
    if (!counted) continue;
    if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
      total += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return double(total) / 1024.0;
}

std::string pngOf(int width, int height, guint32 rgba) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, rgba);
  gchar* data = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &data, &size, "png", nullptr, nullptr);
  std::string bytes(data, size);
  g_free(data);
  g_object_unref(pixbuf);
  return bytes;
}

// Ten pages of headings, paragraphs with bold and italic runs, a 4 × 3
// table on each page and three pictures.
void writeReport(const fs::path& file) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>";
  for (int page = 0; page < 10; ++page) {
    body += "<w:p><w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr><w:r><w:rPr><w:b/><w:sz w:val=\"32\"/></w:rPr><w:t>Part " +
            std::to_string(page + 1) + "</w:t></w:r></w:p>";
    for (int i = 0; i < 12; ++i) {
      body += "<w:p><w:r><w:t xml:space=\"preserve\">The parties agree to what follows, </w:t></w:r><w:r><w:rPr><w:b/>"
              "</w:rPr><w:t xml:space=\"preserve\">in good faith, </w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>and for the "
              "term this part sets out.</w:t></w:r></w:p>";
    }
    body += "<w:tbl>";
    for (int row = 0; row < 4; ++row) {
      body += "<w:tr>";
      for (int column = 0; column < 3; ++column) {
        body += "<w:tc><w:p><w:r><w:t>Cell " + std::to_string(row) + "." + std::to_string(column) +
                "</w:t></w:r></w:p></w:tc>";
      }
      body += "</w:tr>";
    }
    body += "</w:tbl>";
    if (page % 3 == 0) {
      const std::string id = "rId" + std::to_string(10 + page);
      body += "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"3810000\" cy=\"2857500\"/><a:graphic><a:graphicData>"
              "<pic:pic><pic:blipFill><a:blip r:embed=\"" + id +
              "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
    }
  }
  body += "</w:body></w:document>";
  std::string relationships =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::vector<std::pair<std::string, std::string>> entries = {{"word/document.xml", body}};
  for (int page = 0; page < 10; page += 3) {
    const std::string name = "media/picture" + std::to_string(page) + ".png";
    relationships += "<Relationship Id=\"rId" + std::to_string(10 + page) +
                     "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" Target=\"" +
                     name + "\"/>";
    entries.push_back({"word/" + name, pngOf(1200, 900, 0x3366ccff + guint32(page) * 0x100000)});
  }
  relationships += "</Relationships>";
  entries.push_back({"word/_rels/document.xml.rels", relationships});
  testing::TempDir::writeFile(file, testing::zipOf(entries));
}

void writeLongRtf(const fs::path& file) {
  std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Helvetica;}{\\f1 Times;}}";
  for (int i = 0; i < 600; ++i) {
    rtf += "\\f" + std::to_string(i % 2) + "\\fs" + std::to_string(20 + (i % 4) * 2) + " Paragraph " +
           std::to_string(i) + " with {\\b bold} and {\\i italic} words that run on for a line or two.\\par ";
  }
  rtf += "}";
  testing::TempDir::writeFile(file, rtf);
}

double cpuMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The fastest of three reads of each hostile file, and how the read ended
// (0: read; otherwise the reader's status, past a bound).
void readHostileDocuments() {
  struct Hostile {
    const char* name;
    std::string bytes;
    std::function<richtext::ReadResult(std::string_view)> read;
  };
  const auto rtf = [](std::string_view bytes) { return richtext::readRtf(bytes); };
  const auto docx = [](std::string_view bytes) { return richtext::readDocx(bytes); };
  const Hostile files[] = {
      {"style_cycle_rtf", testing::styleCycleRtf(), rtf},
      {"style_chain_docx", testing::styleChainDocx(), docx},
      {"paragraph_style_chain_docx", testing::paragraphStyleChainDocx(), docx},
      {"nested_groups_rtf", testing::nestedGroupsRtf(), rtf},
      // Numbers of no format: all the work of the labels, none of the text
      // a read is bounded by.
      {"amplified_labels_rtf", testing::amplifiedLabelsRtf(200000, testing::LabelNumbers::none), rtf},
      {"amplified_labels_docx", testing::amplifiedLabelsDocx(200000, testing::LabelNumbers::none), docx},
  };
  for (const Hostile& file : files) {
    double fastest = 1e300, fastestCpu = 1e300, peak = 0;
    int status = 0;
    for (int run = 0; run < 3; ++run) {
      // The peak is of this read alone: freed memory given back, the
      // kernel's high-water mark reset, and what the process holds now
      // taken off.
      malloc_trim(0);
      resetPeak();
      const double before = statusMiB("VmRSS:");
      const double cpuStart = cpuMilliseconds();
      const auto start = std::chrono::steady_clock::now();
      {
        const auto result = file.read(file.bytes);
        status = int(result.status);
        fastest = std::min(fastest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        fastestCpu = std::min(fastestCpu, cpuMilliseconds() - cpuStart);
      }
      peak = std::max(peak, statusMiB("VmHWM:") - before);
    }
    report(std::string("read_ms_") + file.name, fastest);
    report(std::string("read_cpu_ms_") + file.name, fastestCpu);
    report(std::string("read_peak_mib_") + file.name, peak);
    report(std::string("read_status_") + file.name, status);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // As the program starts: no OpenGL driver where the machine has no GPU.
  platform::keepSoftwareOpenGlOutOfThisProcess();
  if (!gtk_init_check()) {
    std::fprintf(stderr, "bench_document_churn needs a display\n");
    return 1;
  }
  Gtk::init_gtkmm_internals();
  platform::chooseRendererForMachine();
  // No web context here to wait for: the programs this one starts get their drivers.
  platform::giveOpenGlBackToChildProcesses();
  platform::GlibMainQueue queue;
  platform::ScopedMainQueue scopedMain(queue);
  readHostileDocuments();
  // Only the readers' figures: no window is needed for them.
  if (argc > 1 && std::string(argv[1]) == "--reads-only") return 0;
  testing::TempDir dir;
  const fs::path fixtures = fs::path(ORVIK_SOURCE_DIR) / "tests/fixtures/documents";
  std::vector<fs::path> documents;
  for (const char* name : {"letter.docx", "memo.rtf"}) {
    fs::copy_file(fixtures / name, dir / name);
    documents.push_back(dir / name);
  }
  writeReport(dir / "report.docx");
  documents.push_back(dir / "report.docx");
  writeLongRtf(dir / "long.rtf");
  documents.push_back(dir / "long.rtf");

  Gtk::Window main;
  main.set_default_size(800, 600);
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  overlay->set_child(*Gtk::make_managed<Gtk::Label>("the page"));
  main.set_child(*overlay);
  main.present();
  auto surface = makeGtkBlockerSurface([overlay] { return overlay; });
  ViewerClickBlocker blocker(*surface);
  platform::RecordingSystemOpener opener;
  auto viewer = std::make_shared<NativeDocumentViewerWindow>(
      NativeDocumentViewerWindow::Collaborators{blocker, opener, [] { return true; }, {}});
  viewer->keepSpareWindow(0);
  runFor(1.0);

  double afterFirst = 0, afterTenth = 0, afterLast = 0;
  for (int i = 0; i < kDocuments; ++i) {
    const fs::path& file = documents[std::size_t(i) % documents.size()];
    testing::runMainLoopUntil([&] { return viewer->spareWindow() != nullptr; }, 10.0);
    viewer->open(file.string(), file.filename().string());
    const bool shown = testing::runMainLoopUntil(
        [&] {
          return viewer->window() && viewer->window()->get_mapped() && viewer->richTextView() &&
                 viewer->richTextView()->finished();
        },
        30.0);
    if (!shown) {
      std::fprintf(stderr, "%s was not shown\n", file.filename().c_str());
      return 1;
    }
    runFor(0.3);
    viewer->close();
    // What closing gives back comes back over a few turns at idle; read once
    // the spare window is made again, so that every reading finds the
    // viewer in the same state.
    runFor(1.0);
    testing::runMainLoopUntil([&] { return viewer->spareWindow() != nullptr; }, 10.0);
    runFor(1.0);
    const double now = privateMiB();
    if (i == 0) afterFirst = now;
    if (i == 9) afterTenth = now;
    afterLast = now;
  }
  report("private_mib_after_first_close", afterFirst);
  report("private_mib_after_30_closes", afterLast);
  report("growth_mib_over_29_documents", afterLast - afterFirst);
  report("growth_kib_per_document_last_20", (afterLast - afterTenth) * 1024.0 / 20.0);
  return 0;
}
