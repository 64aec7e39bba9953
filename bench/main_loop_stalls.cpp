// How long the main loop is held while a call comes in and goes: Bob's call
// engine (recording windows) calls Ann's through the local call server
// (tools/devservice) over real WebRTC on loopback. Ann's engine is wired as
// the program wires it for an audio call: her incoming-call panel rings with
// the real ringtone (GStreamer into a private PulseAudio daemon's null sink),
// she accepts, the audio call window shows the call connecting and then
// connected with its timer, and Bob hangs up (the end tone plays). A 5 ms
// probe timer on the main loop records the longest gap in each phase, and the
// main thread's own CPU time in its longest busy stretch (on a loaded machine
// a gap may be the scheduler's). The reference beside them: the same probe
// over the same process with nothing happening. Before the call, the
// document viewer opens a 200-page DOCX and the same text as RTF (each with
// bold, italic and sized runs in every paragraph), read on its worker and
// shown as rich text, beside the same viewer opening a one-line RTF; then
// a 60-page letter-like document (headings, lists, a table every third page,
// a picture every fifth) as the readers give it to the viewer, its pictures
// decoded on the worker. Each document is measured until all of it is in the
// view, with the process's extra private memory once it is. Then the heavy
// and hostile ones, each with its longest stall and the peak resident
// memory above what the process held before: 150 pages of tables and
// pictures, a progressive JPEG of 20 000 scans, a 12-megapixel PNG drawn
// 100 times, 41-megapixel PNG, BMP and GIF pictures of a few KB, and a
// 122-byte SVG of 16000 × 16000 named as a DOCX (the preview's case).
// Last, long documents of tables (1 249 tables of 40 cells, 590 tables with
// tables two deep in their first cells, 10 000 tables of two cells, and an
// RTF of 12 wide tables, each a row of 1 000 thin cells under which 2 990
// rows of one cell span them all, as its reader gives it): the
// longest stall of Select All + Copy until the clipboard's text is read,
// and of one magnifying step larger and one smaller.
//
//   xvfb-run -a dbus-run-session -- build/bench/bench_main_loop_stalls
//
// MAIN_LOOP_STALLS_ONLY=calls leaves the documents out: the call's figures
// alone, with the process as the call finds it when no document came first.
// MAIN_LOOP_STALLS_ONLY=long_tables gives the long documents of tables'
// figures alone, with the reference.
// MAIN_LOOP_STALLS_ONLY=layout gives the shapes whose layout once held the
// window (each turn's goal: 50 ms at most), and MAIN_LOOP_STALLS_SHAPE=<part
// of a shape's name, or parts between commas> those of them alone:
// "underlined" a words-only underline beside a whole one, "families" a
// family a run beside two, "drawn,whole" what is drawn over the text
// beside the whole underline. These
// two and long_tables place no call, and need no call server.
//
// One figure a line, "main_loop_stalls <name> <value>", for scripts/bench.
#include <gtk/gtk.h>
#include <malloc.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ranges>
#include <string>
#include <string_view>

#include "calls/control/incoming/incoming_call.h"
#include "calls/control/native_call_manager.h"
#include "calls/control/shared/call_port_backends.h"
#include "calls/control/shared/call_strings.h"
#include "calls/control/shared/test_support/recording_call_ports.h"
#include "calls/media/call_audio_manager.h"
#include "calls/media/call_peer_connection.h"
#include "calls/media/test_support/loopback_call.h"
#include "calls/signaling/test_support/call_server.h"
#include "calls/windows/audio_call_window_gtk.h"
#include "calls/windows/call_engine_ports.h"
#include "calls/windows/floating_call_panel_gtk.h"
#include "calls/windows/floating_panel_host_gtk.h"
#include "calls/windows/incoming_call_panel.h"
#include "calls/windows/incoming_call_panel_gtk.h"
#include "calls/windows/native_audio_call_window.h"
#include "calls/windows/native_call_floating_panel.h"
#include "main_loop_probe.h"
#include "platform/audio/gst_sound_player.h"
#include "platform/capture/capture_authorization.h"
#include "platform/desktop/recording_system_opener.h"
#include "platform/dispatch/glib_main_queue.h"
#include "platform/page/recording_page_script_sink.h"
#include "platform/settings/user_defaults.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/pulse_daemon.h"
#include "platform/test_support/temp_dir.h"
#include "platform/windows/renderer_choice.h"
#include "platform/windows/window_placement.h"
#include "viewers/document_viewer_window.h"
#include "viewers/rich_text/read/rich_text_reader.h"
#include "viewers/rich_text/read/test_support/zip_writer.h"
#include "viewers/test_support/find_named.h"
#include "viewers/test_support/hostile_pictures.h"
#include "viewers/test_support/layout_shapes.h"
#include "viewers/test_support/wide_tables_rtf.h"
#include "viewers/viewer_click_blocker.h"
#include "viewers/viewer_click_blocker_gtk.h"

namespace {

using namespace orvik;
namespace fs = std::filesystem;
using Kind = CallState::Kind;
using bench::Clock;

using bench::millisecondsSince;
using bench::resetPeak;
using bench::statusMiB;
using bench::runFor;
using bench::StallProbe;

void report(const std::string& name, double value) { std::printf("main_loop_stalls %s %.1f\n", name.c_str(), value); }

// The memory the process holds alone (private pages), in MiB, once the
// allocator has given back what is free: what the viewer keeps, not what
// other processes share of the libraries or earlier documents left free.
double privateMiB() {
  malloc_trim(0);
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  long total = 0;
  while (in >> key) {
    if (key == "Private_Clean:" || key == "Private_Dirty:") {
      long kib = 0;
      in >> kib;
      total += kib;
    }
  }
  return double(total) / 1024.0;
}

void reportPhase(const std::string& phase, StallProbe& probe) {
  report(phase + "_longest_stall_ms", probe.longestMs());
  report(phase + "_longest_busy_ms", probe.longestBusyMs());
  probe.reset();
}

class GrantedCapture final : public platform::CaptureAuthorization {
 public:
  platform::CaptureAuthorizationStatus status(platform::CaptureDevice) const override {
    return platform::CaptureAuthorizationStatus::authorized;
  }
  void request(platform::CaptureDevice, std::function<void(bool)> done) override { done(true); }
};

// One side's engine, with recording windows, tones and capture.
struct Engine {
  Engine(const std::string& serverURL, const std::string& number, const std::string& device, CallTones* realTones,
         CallWindows* realWindows) {
    NativeCallManager::Collaborators c{
        CallSignalingService::make(serverURL, socketio::soupTransportFactory(), [](std::string_view) {}),
        peer,
        realTones ? *realTones : static_cast<CallTones&>(tones),
        realWindows ? *realWindows : static_cast<CallWindows&>(windows),
        alerts,
        capture,
        share,
        displaySleep,
        defaults};
    c.strings = &strings;
    c.captureAuthorization = &authorization;
    c.log = [](const std::string&) {};
    manager = NativeCallManager::create(std::move(c));
    manager->setWebView(page);
    manager->setCredentials({number, device, "tok-" + number + "-0123456789", number, ""});
  }
  ~Engine() {
    manager.reset();
    testing::closeAndRelease(peer);
  }

  testing::TempDir folder;
  platform::UserDefaults defaults{folder / "defaults.json"};
  testing::PortLog ports;
  testing::RecordingCallWindows windows{ports};
  testing::RecordingCallAlerts alerts{ports};
  testing::FakeCallCapture capture{ports};
  testing::RecordingCallTones tones{ports};
  testing::FakeCallScreenShare share{ports};
  testing::FakeDisplaySleepInhibitor displaySleep{ports};
  GrantedCapture authorization;
  CallStrings strings{[](const std::string&) {}};
  std::shared_ptr<CallPeerConnection> peer = CallPeerConnection::create({}, testing::loopbackHooks(true));
  std::shared_ptr<platform::RecordingPageScriptSink> page = std::make_shared<platform::RecordingPageScriptSink>();
  std::shared_ptr<NativeCallManager> manager;
};

// 200 pages of 45 paragraphs, each a plain, a bold, an italic and a
// larger run.
constexpr int kRichTextParagraphs = 200 * 45;

void writeDocx(const std::filesystem::path& file) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (int i = 0; i < kRichTextParagraphs; ++i) {
    body += "<w:p><w:r><w:t xml:space=\"preserve\">Paragraph " + std::to_string(i) +
            " of the quarterly report, in plain words, </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>then bold,"
            "</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\"> then italic, </w:t></w:r>"
            "<w:r><w:rPr><w:sz w:val=\"28\"/></w:rPr><w:t>and larger to end the line.</w:t></w:r></w:p>";
  }
  body += "</w:body></w:document>";
  testing::TempDir::writeFile(file, testing::zipOf({{"word/document.xml", body}}));
}

void writeRtf(const std::filesystem::path& file) {
  std::string text = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Times;}}\\fs24\n";
  for (int i = 0; i < kRichTextParagraphs; ++i) {
    text += "Paragraph " + std::to_string(i) +
            " of the quarterly report, in plain words, {\\b then bold,}{\\i  then italic, }{\\fs28 and larger to "
            "end the line.}\\par\n";
  }
  testing::TempDir::writeFile(file, text + "}");
}

// 60 pages: on each a heading, eight paragraphs of mixed runs and a list of
// three items; a 3 × 4 table every third page and a 400 × 300 picture every
// fifth.
std::shared_ptr<const richtext::Document> letterLikeDocument() {
  namespace rt = richtext;
  auto picture = [] {
    auto pixbuf = Gdk::Pixbuf::create(Gdk::Colorspace::RGB, false, 8, 400, 300);
    pixbuf->fill(0x3366ccff);
    gchar* png = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf->gobj(), &png, &size, "png", nullptr, nullptr);
    auto bytes = std::make_shared<const std::string>(png, size);
    g_free(png);
    return bytes;
  }();
  auto document = std::make_shared<rt::Document>();
  rt::RunStyle heading, body, bold, link;
  heading.points = 16;
  heading.bold = true;
  body.points = 11;
  bold = body;
  bold.bold = true;
  link = body;
  link.link = "https://example.org/terms";
  rt::ParagraphStyle headingLook, bodyLook, itemLook;
  headingLook.outlineLevel = 0;
  headingLook.spaceBefore = 12;
  headingLook.spaceAfter = 6;
  bodyLook.spaceAfter = 6;
  bodyLook.alignment = rt::Alignment::justify;
  itemLook.leftIndent = 36;
  itemLook.firstLineIndent = -18;
  auto paragraph = [](std::vector<rt::Inline> content, rt::ParagraphStyle look) {
    return rt::Block{rt::Paragraph{std::move(content), std::move(look), {}}};
  };
  document->header.push_back(paragraph({rt::Run{"Licence · Confidential", body}}, bodyLook));
  for (int page = 0; page < 60; ++page) {
    document->body.push_back(paragraph({rt::Run{"Section " + std::to_string(page + 1), heading}}, headingLook));
    for (int i = 0; i < 8; ++i) {
      document->body.push_back(paragraph(
          {rt::Run{"The licensee may use the work as these terms allow, ", body}, rt::Run{"and only so", bold},
           rt::Run{"; what they do not allow stays with the licensor, who may be reached at ", body},
           rt::Run{"the licensor's page", link}, rt::Run{" for any question about them.", body}},
          bodyLook));
    }
    for (int i = 0; i < 3; ++i) {
      rt::ParagraphStyle item = itemLook;
      item.listLabel = std::to_string(i + 1) + ".";
      document->body.push_back(paragraph({rt::Run{"A condition of the licence, item " + std::to_string(i + 1), body}}, item));
    }
    if (page % 3 == 0) {
      rt::Table table;
      table.columnWidths = {120, 160, 160};
      for (int row = 0; row < 4; ++row) {
        rt::TableRow cells;
        for (int column = 0; column < 3; ++column) {
          rt::TableCell cell;
          cell.blocks.push_back(paragraph({rt::Run{"Cell " + std::to_string(row) + "." + std::to_string(column), body}}, {}));
          cell.top = cell.bottom = cell.left = cell.right = rt::Border{0.5, {}};
          cells.cells.push_back(std::move(cell));
        }
        table.rows.push_back(std::move(cells));
      }
      document->body.push_back(rt::Block{std::move(table)});
    }
    if (page % 5 == 0) {
      rt::Picture shown{rt::PictureFormat::png, picture, 300, 225, "", {}};
      document->body.push_back(paragraph({shown}, {}));
    }
  }
  document->footer.push_back(paragraph({rt::Run{"Page footer", body}}, bodyLook));
  return document;
}

// The worst of the heavy documents: 150 pages, each with a heading, six
// paragraphs of mixed runs, a 6 × 4 table of two-paragraph cells and a
// picture of its own (800 × 600, shown 300 points wide): 3 600 cells, of
// which the viewer makes those of the tables near the view.
std::shared_ptr<const richtext::Document> largeDocument() {
  namespace rt = richtext;
  auto document = std::make_shared<rt::Document>();
  rt::RunStyle heading, body, bold;
  heading.points = 16;
  heading.bold = true;
  body.points = 11;
  bold = body;
  bold.bold = true;
  rt::ParagraphStyle headingLook, bodyLook;
  headingLook.outlineLevel = 0;
  headingLook.spaceBefore = 12;
  bodyLook.spaceAfter = 6;
  auto paragraph = [](std::vector<rt::Inline> content, rt::ParagraphStyle look) {
    return rt::Block{rt::Paragraph{std::move(content), std::move(look), {}}};
  };
  for (int page = 0; page < 150; ++page) {
    document->body.push_back(paragraph({rt::Run{"Chapter " + std::to_string(page + 1), heading}}, headingLook));
    for (int i = 0; i < 6; ++i) {
      document->body.push_back(paragraph({rt::Run{"The figures below are as the auditors found them, ", body},
                                          rt::Run{"checked twice", bold}, rt::Run{", and signed off for the year.", body}},
                                         bodyLook));
    }
    rt::Table table;
    table.columnWidths = {90, 120, 120, 120};
    for (int row = 0; row < 6; ++row) {
      rt::TableRow cells;
      for (int column = 0; column < 4; ++column) {
        rt::TableCell cell;
        cell.blocks.push_back(paragraph({rt::Run{"Item " + std::to_string(row) + "." + std::to_string(column), bold}}, {}));
        cell.blocks.push_back(paragraph({rt::Run{"A note on the item", body}}, {}));
        cell.top = cell.bottom = cell.left = cell.right = rt::Border{0.5, {}};
        cells.cells.push_back(std::move(cell));
      }
      table.rows.push_back(std::move(cells));
    }
    document->body.push_back(rt::Block{std::move(table)});
    auto pixbuf = Gdk::Pixbuf::create(Gdk::Colorspace::RGB, false, 8, 800, 600);
    pixbuf->fill(0x204060ff + guint32(page) * 0x010000);
    gchar* png = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf->gobj(), &png, &size, "png", nullptr, nullptr);
    rt::Picture picture{rt::PictureFormat::png, std::make_shared<const std::string>(png, size), 300, 225, "", {}};
    g_free(png);
    document->body.push_back(paragraph({picture}, {}));
  }
  return document;
}

// `tables` tables of `rows` × `columns` cells, each after a line of text;
// `nesting` > 0: each table's first cell holds a table of 2 × 2 cells, that
// many deep.
std::shared_ptr<const richtext::Document> tablesDocument(int tables, int rows, int columns, int nesting) {
  namespace rt = richtext;
  const auto paragraph = [](const std::string& text) {
    rt::Paragraph made;
    made.content = std::vector<rt::Inline>(1, rt::Inline(rt::Run{text, rt::RunStyle{}}));
    return rt::Block{std::move(made)};
  };
  const std::function<rt::Table(int, int, int)> tableOf = [&](int r, int c, int deeper) {
    rt::Table table;
    for (int row = 0; row < r; ++row) {
      rt::TableRow cells;
      for (int column = 0; column < c; ++column) {
        rt::TableCell cell;
        cell.blocks.push_back(paragraph("Amount " + std::to_string(row) + "." + std::to_string(column) + " 1 234.56"));
        if (deeper > 0 && row == 0 && column == 0) cell.blocks.push_back(rt::Block{tableOf(2, 2, deeper - 1)});
        cells.cells.push_back(std::move(cell));
      }
      table.rows.push_back(std::move(cells));
    }
    return table;
  };
  auto document = std::make_shared<rt::Document>();
  for (int t = 0; t < tables; ++t) {
    document->body.push_back(paragraph("Table " + std::to_string(t) + " of the report"));
    document->body.push_back(rt::Block{tableOf(rows, columns, nesting)});
  }
  return document;
}

// A document of one paragraph holding `picture` `times` times. (GCC 12
// takes the moves of its variants for reads of uninitialised pictures.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::shared_ptr<const richtext::Document> picturesDocument(richtext::PictureFormat format, std::string bytes,
                                                           int times = 1) {
  namespace rt = richtext;
  auto document = std::make_shared<rt::Document>();
  rt::Paragraph paragraph;
  paragraph.content.emplace_back(std::in_place_type<rt::Run>, "Pictures: ");
  const auto shared = std::make_shared<const std::string>(std::move(bytes));
  for (int i = 0; i < times; ++i) paragraph.content.push_back(rt::Picture{format, shared, 300, 225, "", {}});
  document->body.push_back(rt::Block{std::move(paragraph)});
  return document;
}
#pragma GCC diagnostic pop

}  // namespace

int main() {
  // As the program starts: no OpenGL driver where the machine has no GPU.
  platform::keepSoftwareOpenGlOutOfThisProcess();
  if (!gtk_init_check()) {
    std::fprintf(stderr, "bench_main_loop_stalls needs a display\n");
    return 1;
  }
  Gtk::init_gtkmm_internals();
  // As the program does at start-up: the renderer for this machine.
  platform::chooseRendererForMachine();
  // No web context here to wait for: the programs this one starts get their drivers.
  platform::giveOpenGlBackToChildProcesses();
  platform::GlibMainQueue queue;
  platform::ScopedMainQueue scopedMain(queue);
  testing::PulseDaemon pulse{{"nullA"}};
  if (!pulse.isRunning()) {
    std::fprintf(stderr, "pulseaudio did not start\n");
    return 1;
  }
  setenv("PULSE_SERVER", pulse.server().c_str(), 1);
  const char* only = std::getenv("MAIN_LOOP_STALLS_ONLY");
  const bool onlyLongTables = only && std::string(only) == "long_tables";
  const bool onlyLayout = only && std::string(only) == "layout";
  std::string error;
  auto server = testing::CallServer::start(testing::CallServerOptions{}, error);
  // The documents alone place no call: they run without the call server.
  if (!server && !onlyLongTables && !onlyLayout) {
    std::fprintf(stderr, "call server: %s\n", error.c_str());
    return 1;
  }
  const std::string serverURL = server ? server->url() : "http://127.0.0.1:9";
  const std::filesystem::path resources = std::filesystem::path(ORVIK_SOURCE_DIR) / "resources";

  // Ann's program: the real tones, panel, audio call window and return-to-call panel.
  GtkWindow* mainWindow = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(mainWindow, 900, 640);
  gtk_window_present(mainWindow);
  CallStrings strings{[](const std::string&) {}};
  testing::TempDir annFolder;
  platform::UserDefaults annDefaults{annFolder / "defaults.json"};
  auto player = std::make_unique<platform::GstSoundPlayer>(resources, "pulsesink");
  auto audio = std::make_unique<CallAudioManager>(*player, annDefaults, resources);
  CallAudioTones tones([&]() -> CallAudioManager& { return *audio; });
  auto placement = platform::makeWindowPlacement();
  std::shared_ptr<NativeAudioCallWindow> audioWindow;
  std::shared_ptr<IncomingCallPanel> incomingPanel;
  std::shared_ptr<NativeCallFloatingPanel> floating;
  ShellCallWindows windows([&] { return mainWindow; }, [&] { return audioWindow.get(); },
                           [&] { return incomingPanel.get(); }, [&] { return floating.get(); });
  auto ann = std::make_unique<Engine>(serverURL, "4711", "deskA", &tones, &windows);
  ManagerCallControl calls(*ann->manager);
  AudioCallWindowGtk* audioGtk = nullptr;
  FloatingPanelHostGtk::Windows hostWindows;
  hostWindows.audioCallWindow = [&]() -> GtkWindow* {
    return audioWindow && audioWindow->hasWindow() && audioGtk ? audioGtk->window().gobj() : nullptr;
  };
  hostWindows.videoCallWindow = [] { return static_cast<GtkWindow*>(nullptr); };
  hostWindows.mainWindows = [&] { return std::vector<GtkWindow*>{mainWindow}; };
  hostWindows.raiseCallWindows = [&] {
    if (audioWindow) audioWindow->raiseAboveAppWindows();
  };
  FloatingPanelHostGtk host(platform::mainQueue(), *placement, std::move(hostWindows));
  floating = NativeCallFloatingPanel::create({platform::mainQueue(), calls, strings, nullptr, host,
                                              FloatingCallPanelGtk::factory({*placement, strings, ""}),
                                              [&](bool cameraOff) { calls.setCameraOff(cameraOff); },
                                              [](const std::string&) {}});
  AudioCallViewOptions audioView;
  audioView.logoFile = resources / "images" / "orvik_desktop_logo.svg";
  audioWindow = NativeAudioCallWindow::create(
      {{calls, ann->authorization, strings, nullptr, *floating, ann->alerts, [](const std::string&) {}},
       [&, build = AudioCallWindowGtk::factory({*placement, strings, audioView})](
           const CallWindowSetup& setup, AudioCallViewModel& model, AudioCallActions actions,
           CallWindowDelegate& delegate) {
         auto window = build(setup, model, std::move(actions), delegate);
         audioGtk = static_cast<AudioCallWindowGtk*>(window.get());
         return window;
       }});
  incomingPanel = IncomingCallPanel::create(
      {calls, IncomingCallPanelGtk::factory({*placement, strings, ""}), nullptr, [](const std::string&) {}});
  auto bob = std::make_unique<Engine>(serverURL, "4712", "phoneB", nullptr, nullptr);

  StallProbe probe;
  runFor(2.0);
  probe.reset();
  runFor(3.0);
  reportPhase("reference_idle", probe);

  // The document viewer, as the page opens a received word-processing file.
  if (!only || std::string(only) != "calls") {
    testing::TempDir documents;
    writeDocx(documents / "report.docx");
    writeRtf(documents / "report.rtf");
    // The reference: what a window of one short paragraph costs to open.
    testing::TempDir::writeFile(documents / "note.rtf", "{\\rtf1\\ansi A note of {\\b one} line.\\par}");
    Gtk::Window viewerHost;
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    overlay->set_child(*Gtk::make_managed<Gtk::Label>("the page"));
    viewerHost.set_child(*overlay);
    viewerHost.present();
    auto surface = makeGtkBlockerSurface([overlay] { return overlay; });
    ViewerClickBlocker blocker(*surface);
    platform::RecordingSystemOpener opener;
    auto viewer = std::make_shared<NativeDocumentViewerWindow>(
        NativeDocumentViewerWindow::Collaborators{blocker, opener, [] { return true; }, {}});
    // As the program does once its main window is up: a window kept ready.
    viewer->keepSpareWindow(0);
    for (const std::string name : {"note.rtf", "report.docx", "report.rtf", "letter60.docx"}) {
      if (onlyLongTables || onlyLayout) break;
      testing::runMainLoopUntil([&] { return viewer->spareWindow() != nullptr; }, 10.0);
      viewer->close();
      runFor(1.0);
      const double before = privateMiB();
      probe.reset();
      if (name == "letter60.docx") {
        viewer->showDocument((documents / name).string(), name, letterLikeDocument());
      } else {
        viewer->open((documents / name).string(), name);
      }
      const bool shown = testing::runMainLoopUntil(
          [&] {
            return viewer->window() && viewer->window()->get_mapped() && viewer->window()->get_opacity() >= 1.0 &&
                   viewer->richTextView() && viewer->richTextView()->finished();
          },
          30.0);
      runFor(1.0);
      report("rich_text_extra_private_mib_" + (name == "note.rtf" ? std::string("reference_one_line_rtf")
                                                             : name == "letter60.docx" ? std::string("letter60_document")
                                                                                       : name.substr(name.find('.') + 1)),
             privateMiB() - before);
      if (!shown) {
        std::fprintf(stderr, "%s was not shown\n", name.c_str());
        return 1;
      }
      const std::string phase = name == "note.rtf"        ? "reference_one_line_rtf"
                                : name == "letter60.docx" ? "letter60_document"
                                                          : name.substr(name.find('.') + 1);
      reportPhase("rich_text_opening_" + phase, probe);
    }
    // The worst heavy document and the hostile pictures: each with its
    // longest stall and the process's peak resident memory above what it
    // held before opening it.
    namespace rt = richtext;
    struct Heavy {
      std::string phase;
      std::function<std::shared_ptr<const rt::Document>()> document;  // none: a file the preview gets
      std::string file;
    };
    const fs::path svg = documents / "report-drawing.docx";
    testing::TempDir::writeFile(svg, testing::hugeSvg());
    const std::vector<Heavy> heavy = {
        {"large_document", largeDocument, ""},
        {"progressive_jpeg_20000_scans",
         [] { return picturesDocument(rt::PictureFormat::jpeg, testing::progressiveJpegMarkers(1000, 800, 20000)); }, ""},
        {"png_12mpx_drawn_100_times", [] { return picturesDocument(rt::PictureFormat::png, testing::hugePng(4000, 3000), 100); },
         ""},
        {"png_41mpx", [] { return picturesDocument(rt::PictureFormat::png, testing::hugePng(6400, 6400)); }, ""},
        {"bmp_41mpx", [] { return picturesDocument(rt::PictureFormat::bmp, testing::hugeBmp(6400, 6400)); }, ""},
        {"gif_41mpx", [] { return picturesDocument(rt::PictureFormat::gif, testing::hugeGif(6400, 6400)); }, ""},
        {"svg_preview", nullptr, svg.string()},
    };
    for (const auto& c : heavy) {
      if (onlyLongTables || onlyLayout) break;
      testing::runMainLoopUntil([&] { return viewer->spareWindow() != nullptr; }, 10.0);
      viewer->close();
      runFor(1.0);
      auto document = c.document ? c.document() : nullptr;
      opener.openedURLs.clear();
      malloc_trim(0);
      const double before = statusMiB("VmRSS:");
      resetPeak();
      probe.reset();
      if (document) {
        viewer->showDocument((documents / "heavy.docx").string(), "heavy.docx", std::move(document));
      } else {
        viewer->open(c.file, fs::path(c.file).filename().string());
      }
      const bool done = testing::runMainLoopUntil(
          [&] {
            if (!c.document) return !opener.openedURLs.empty() || (viewer->window() && viewer->window()->get_mapped());
            return viewer->window() && viewer->window()->get_mapped() && viewer->window()->get_opacity() >= 1.0 &&
                   viewer->richTextView() && viewer->richTextView()->finished();
          },
          60.0);
      runFor(1.0);
      if (!done) {
        std::fprintf(stderr, "%s was not shown\n", c.phase.c_str());
        return 1;
      }
      report("heavy_" + c.phase + "_peak_extra_mib", statusMiB("VmHWM:") - before);
      reportPhase("heavy_" + c.phase, probe);
    }
    // Long documents of tables: the longest stall of Select All + Copy
    // until the clipboard's text is read, and of one magnifying step each way.
    struct LongTables {
      std::string phase;
      std::function<std::shared_ptr<const rt::Document>()> document;
    };
    const std::vector<LongTables> longTables = {
        {"tables_1249_of_40_cells", [] { return tablesDocument(1249, 10, 4, 0); }},
        {"nested_tables_590", [] { return tablesDocument(590, 3, 3, 2); }},
        {"small_tables_10000", [] { return tablesDocument(10000, 1, 2, 0); }},
        {"wide_tables_12_of_1000_columns",
         []() -> std::shared_ptr<const rt::Document> {
           auto read = rt::readRtf(testing::wideTablesRtf());
           if (read.status != rt::ReadStatus::ok) return nullptr;
           return std::make_shared<const rt::Document>(std::move(read.document));
         }},
    };
    // A step of scale each way, the longest stall of each within `seconds`.
    const auto magnifyEachWay = [&](const std::string& prefix, const std::string& phase, double seconds) {
      for (const std::string step : {"larger", "smaller"}) {
        auto* button = dynamic_cast<Gtk::Button*>(testing::findNamed(viewer->window(), "orvik-tool-" + step));
        if (!button) return false;
        probe.reset();
        g_signal_emit_by_name(button->gobj(), "clicked");
        runFor(seconds);
        reportPhase(prefix + step + "_" + phase, probe);
      }
      return true;
    };
    for (const auto& c : longTables) {
      if (onlyLayout) break;
      testing::runMainLoopUntil([&] { return viewer->spareWindow() != nullptr; }, 10.0);
      viewer->close();
      runFor(1.0);
      auto document = c.document();
      if (!document) {
        std::fprintf(stderr, "%s was not read\n", c.phase.c_str());
        return 1;
      }
      viewer->showDocument((documents / "tables.docx").string(), "tables.docx", std::move(document));
      const bool done = testing::runMainLoopUntil(
          [&] {
            return viewer->window() && viewer->window()->get_mapped() && viewer->richTextView() &&
                   viewer->richTextView()->finished();
          },
          180.0);
      runFor(1.0);
      auto* view = dynamic_cast<Gtk::TextView*>(testing::findNamed(viewer->window(), "orvik-document-text"));
      if (!done || !view) {
        std::fprintf(stderr, "%s was not shown\n", c.phase.c_str());
        return 1;
      }
      probe.reset();
      auto buffer = view->get_buffer();
      buffer->select_range(buffer->begin(), buffer->end());
      g_signal_emit_by_name(view->gobj(), "copy-clipboard");
      bool read = false;
      gdk_clipboard_read_text_async(
          view->get_clipboard()->gobj(), nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            g_free(gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr));
            *static_cast<bool*>(data) = true;
          },
          &read);
      testing::runMainLoopUntil([&] { return read; }, 180.0);
      runFor(0.5);
      reportPhase("copy_" + c.phase, probe);
      if (!magnifyEachWay("magnify_", c.phase, 3.0)) return 1;
    }
    const auto readXml = [](const std::string& xml) -> std::shared_ptr<const rt::Document> {
      auto read = rt::readDocumentXml(xml);
      if (read.status != rt::ReadStatus::ok) return nullptr;
      return std::make_shared<const rt::Document>(std::move(read.document));
    };
    // The shapes whose layout once held the window for minutes, at the
    // sizes found from outside: the time to first show, and the longest
    // stall of opening until all is in, of scrolling end to end, of a step
    // of scale each way, and of closing.
    const std::vector<LongTables> shapes = {
        {"paragraph_of_20000_runs", [] { return std::make_shared<const rt::Document>(testing::manyRunsParagraph(20000)); }},
        {"paragraph_of_20000_links",
         [] { return std::make_shared<const rt::Document>(testing::manyLinksParagraph(20000)); }},
        {"paragraphs_of_20000_looks",
         [] { return std::make_shared<const rt::Document>(testing::manyLooksParagraphs(20000)); }},
        {"rows_of_10000_cells_as_text",
         [] { return std::make_shared<const rt::Document>(testing::tableDocument(2, 10000)); }},
        {"long_word_in_long_table",
         [] { return std::make_shared<const rt::Document>(testing::tableDocument(167, 3, 80, 1, testing::longWord(10000))); }},
        {"reference_table_of_498_cells",
         [] { return std::make_shared<const rt::Document>(testing::tableDocument(166, 3)); }},
        {"long_word_in_table",
         [] { return std::make_shared<const rt::Document>(testing::tableDocument(166, 3, 80, 1, testing::longWord(10000))); }},
        // The largest tables whose cells all keep their text (kTableCellsAllWithText).
        {"table_of_198_cells", [] { return std::make_shared<const rt::Document>(testing::tableDocument(66, 3)); }},
        {"long_word_in_table_of_198_cells",
         [] { return std::make_shared<const rt::Document>(testing::tableDocument(66, 3, 30, 1, testing::longWord(10000))); }},
        {"cell_of_1_mib",
         [] { return std::make_shared<const rt::Document>(testing::tableDocument(3, 3, 1, 1, testing::muchText(1 << 20))); }},
        // Read from the files as sent, each beside its plain control: a
        // words-only underline (w:u w:val="words") against a whole one, and a
        // family a run against two families.
        {"underlined_words_only_20_of_1000", [&] { return readXml(testing::underlinedWordsXml(20, 1000, "words")); }},
        {"underlined_whole_20_of_1000", [&] { return readXml(testing::underlinedWordsXml(20, 1000, "single")); }},
        {"families_one_a_run_of_20000", [&] { return readXml(testing::familiesParagraphXml(20000, 20000)); }},
        {"families_two_in_20000_runs", [&] { return readXml(testing::familiesParagraphXml(20000, 2)); }},
        // What is drawn over the text at each frame, for the lines in view,
        // each beside the whole underline above: letters outlined, a mark
        // over each letter, each paragraph one run of two lines in one, a
        // ruby over each word.
        {"drawn_outlined_20_of_1000", [&] { return readXml(testing::lookedWordsXml(20, 1000, "<w:outline/>")); }},
        {"drawn_emphasis_20_of_1000", [&] { return readXml(testing::lookedWordsXml(20, 1000, "<w:em w:val=\"dot\"/>")); }},
        {"drawn_two_lines_20_of_1000",
         [&] { return readXml(testing::lookedWordsXml(20, 1000, "<w:eastAsianLayout w:id=\"1\" w:combine=\"1\"/>")); }},
        {"drawn_ruby_20_of_1000", [&] { return readXml(testing::rubyWordsXml(20, 1000)); }},
        // Two lines in one are letters narrowed to a quarter, drawn clear:
        // the same narrowing alone beside them.
        {"narrowed_to_26_percent_20_of_1000", [&] { return readXml(testing::lookedWordsXml(20, 1000, "<w:w w:val=\"26\"/>")); }},
    };
    // MAIN_LOOP_STALLS_SHAPE=<parts of phases' names, between commas>:
    // those shapes alone.
    const char* onlyShape = std::getenv("MAIN_LOOP_STALLS_SHAPE");
    const auto chosen = [&](const std::string& phase) {
      if (!onlyShape) return true;
      for (const auto part : std::views::split(std::string_view(onlyShape), ',')) {
        if (!part.empty() && phase.find(std::string_view(part.begin(), part.end())) != std::string::npos) return true;
      }
      return false;
    };
    for (const auto& c : shapes) {
      if (onlyLongTables) break;
      if (!chosen(c.phase)) continue;
      testing::runMainLoopUntil([&] { return viewer->spareWindow() != nullptr; }, 10.0);
      viewer->close();
      runFor(1.0);
      auto document = c.document();
      if (!document) {
        std::fprintf(stderr, "%s was not read\n", c.phase.c_str());
        return 1;
      }
      malloc_trim(0);
      const double residentBefore = statusMiB("VmRSS:");
      resetPeak();
      probe.reset();
      const auto opened = Clock::now();
      viewer->showDocument((documents / "shape.docx").string(), "shape.docx", std::move(document));
      const bool shown = testing::runMainLoopUntil(
          [&] { return viewer->window() && viewer->window()->get_mapped() && viewer->window()->get_opacity() >= 1.0; },
          600.0);
      report("layout_" + c.phase + "_first_show_ms", millisecondsSince(opened));
      const bool done = shown && testing::runMainLoopUntil(
                                     [&] { return viewer->richTextView() && viewer->richTextView()->finished(); }, 600.0);
      runFor(1.0);
      auto* view = dynamic_cast<Gtk::TextView*>(testing::findNamed(viewer->window(), "orvik-document-text"));
      if (!done || !view) {
        std::fprintf(stderr, "%s was not shown\n", c.phase.c_str());
        return 1;
      }
      reportPhase("layout_opening_" + c.phase, probe);
      probe.reset();
      auto adjustment = view->get_vadjustment();
      for (int step = 1; step <= 10; ++step) {
        adjustment->set_value((adjustment->get_upper() - adjustment->get_page_size()) * step / 10);
        runFor(0.3);
      }
      adjustment->set_value(0);
      runFor(0.5);
      reportPhase("layout_scrolling_" + c.phase, probe);
      if (!magnifyEachWay("layout_magnify_", c.phase, 2.0)) return 1;
      report("layout_" + c.phase + "_peak_extra_mib", statusMiB("VmHWM:") - residentBefore);
      // Its window closed: its text and cells let go while the loop runs.
      probe.reset();
      viewer->close();
      runFor(2.0);
      reportPhase("layout_closing_" + c.phase, probe);
    }
    viewer->close();
    runFor(0.5);
    probe.reset();
  }

  const auto tearDown = [&] {
    bob.reset();
    incomingPanel.reset();
    audioWindow.reset();
    floating.reset();
    ann.reset();
    audio.reset();
    player.reset();
    gtk_window_destroy(mainWindow);
    runFor(0.5);
  };
  if (onlyLongTables || onlyLayout) {
    tearDown();
    return 0;
  }

  // Bob calls; Ann's panel rings with its tone.
  const auto mark = server->reportCount();
  bob->manager->makeCall(CallUser{"4711", "Ann", std::nullopt, "4711", false}, CallType::audio);
  if (!server->runMainLoopUntilFrame("4712", "offer", mark)) {
    std::fprintf(stderr, "Bob's offer never reached the server\n");
    return 1;
  }
  // What Bob's engine did in this process is not Ann's.
  reportPhase("caller_placing", probe);
  ann->manager->incomingCall().prepareSignalingForIncoming("4712", std::optional<std::string>("Bob"), true, "PUSH-B1",
                                                           "", true, false, true, false);
  runFor(1.0);
  reportPhase("ringtone_starting", probe);
  IncomingCallRequest request;
  request.callerName = "Bob";
  request.userNumber = "4712";
  request.isAudio = true;
  incomingPanel->show(request, {[] {}, [] {}, {}});
  runFor(3.0);
  report("ringing_tone_playing", audio->hasLoopSound() && !pulse.sinksWithStreams().empty() ? 1 : 0);
  reportPhase("ringing", probe);

  // Ann accepts; the call connects.
  const auto start = Clock::now();
  ann->manager->incomingCall().acceptFromPanel("4712", "Bob", true, "PUSH-B1", true);
  const bool connected = testing::runMainLoopUntil(
      [&] {
        return ann->manager->callState().kind() == Kind::connected &&
               bob->manager->callState().kind() == Kind::connected;
      },
      40.0);
  report("accept_to_connected_ms", millisecondsSince(start));
  if (!connected) {
    std::fprintf(stderr, "the call did not connect\n");
    return 1;
  }
  reportPhase("accepting_and_connecting", probe);
  runFor(3.0);
  reportPhase("connected", probe);

  // Bob hangs up; Ann's end tone plays and her windows close.
  bob->manager->endCall();
  testing::runMainLoopUntil([&] { return ann->manager->callState().kind() == Kind::idle; }, 20.0);
  runFor(2.0);
  reportPhase("ending", probe);

  tearDown();
  return 0;
}
