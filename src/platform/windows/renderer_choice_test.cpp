/*
 * Checks the renderer decision in layers: first the pure string rule, then device detection on
 * made-up directories, then the calls that must leave the environment alone, and last the real
 * choice on a live display. The order within the later tests matters, because a successful choice
 * changes state that lasts for the process. The live test goes on only where GL is a software
 * rasteriser, and otherwise skips.
 */
#include "platform/windows/renderer_choice.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/test_support/gtk_started.h"
#include "platform/test_support/scoped_environment.h"
#include "platform/test_support/temp_dir.h"
#include "platform/windows/window_teardown.h"

namespace orvik::platform {
namespace {

TEST(RendererChoice, CairoOnlyForASoftwareRasteriserTheUserDidNotOverrule) {
  struct Case {
    std::optional<std::string> user;
    std::string gl;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {std::nullopt, "llvmpipe (LLVM 15.0.6, 256 bits)", "cairo"},
      {std::nullopt, "softpipe", "cairo"},
      {std::nullopt, "Mesa swrast", "cairo"},
      {std::nullopt, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", std::nullopt},
      {std::nullopt, "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", std::nullopt},
      {std::nullopt, "", std::nullopt},  // no GL: GTK draws with cairo by itself
      {std::string("gl"), "llvmpipe (LLVM 15.0.6, 256 bits)", std::nullopt},
      {std::string(""), "llvmpipe (LLVM 15.0.6, 256 bits)", std::nullopt},
  };
  // The two rows with a user value use a software GL string, so only the user's choice can explain
  // the missing "cairo". The Radeon row names LLVM without being a rasteriser, which guards
  // against matching on that word.
  for (const Case& c : cases) {
    EXPECT_EQ(rendererFor(c.user, c.gl), c.chosen) << c.gl << " / " << c.user.value_or("(unset)");
  }
}

TEST(RendererChoice, AGraphicsDeviceIsADrmCardOrRenderNodeOrNvidiasControlNode) {
  struct Case {
    std::vector<std::string> nodes;
    bool device;
  };
  const Case cases[] = {
      {{}, false},
      {{"dri/"}, false},
      {{"dri/by-path/", "null", "fb0"}, false},
      {{"dri/card0"}, true},
      {{"dri/renderD128"}, true},
      {{"dri/by-path/", "dri/card1"}, true},
      {{"nvidiactl", "nvidia0"}, true},
      {{"nvidia0"}, false},
  };
  for (const Case& c : cases) {
    orvik::testing::TempDir devices;
    std::string named;
    for (const std::string& node : c.nodes) {
      named += node + " ";
      // A trailing slash asks for a directory, anything else for a file: "dri/" alone gives an
      // empty directory, "dri/card0" a file within one.
      if (node.back() == '/') {
        std::filesystem::create_directories(devices / node);
      } else {
        // An output stream does not create missing directories, so the parent comes first.
        std::filesystem::create_directories((devices / node).parent_path());
        // An ordinary file can play a device node, because the check looks at names and existence,
        // not at the node's type.
        std::ofstream(devices / node).put('\0');
      }
    }
    EXPECT_EQ(hasGraphicsDevice(devices.path()), c.device) << named;
  }
  // A directory that does not exist has to answer false rather than throw.
  EXPECT_FALSE(hasGraphicsDevice("/nonexistent-devices"));
}

// Only the calls that change nothing: keeping OpenGL out holds for the
// process, and is the integration tests' (web view host) to see.
TEST(RendererChoice, OpenGlStaysWhereAGpuIsOrTheUserChoseARendererThatNeedsIt) {
  orvik::testing::TempDir withGpu;
  std::filesystem::create_directories(withGpu / "dri");
  std::ofstream(withGpu / "dri" / "renderD128").put('\0');
  orvik::testing::TempDir withoutGpu;
  orvik::testing::ScopedEnvironment env;
  // With no renderer chosen, the first call gets past the user's choice and can be stopped only by
  // the render node.
  env.unset("GSK_RENDERER");
  env.set("GDK_DEBUG", "vulkan-disable");
  env.unset("__EGL_VENDOR_LIBRARY_FILENAMES");
  EXPECT_FALSE(keepSoftwareOpenGlOutOfThisProcess(withGpu.path()));
  for (const char* chosen : {"gl", "ngl", "vulkan"}) {
    env.set("GSK_RENDERER", chosen);
    // Here the directory holds no device, so the refusal can come only from the chosen renderer.
    // Were one call to succeed, keptOut.active would make the following ones return true as well.
    EXPECT_FALSE(keepSoftwareOpenGlOutOfThisProcess(withoutGpu.path())) << chosen;
  }
  // A refused call leaves both variables as they were: no "gl-disable" added to the one, and the
  // other still unset rather than empty.
  EXPECT_STREQ(std::getenv("GDK_DEBUG"), "vulkan-disable");
  EXPECT_EQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr);
  EXPECT_FALSE(webContentDrawnInSoftware());
}

// Its own process (each test runs alone): GTK settles its renderer once.
TEST(RendererChoiceIntegration, ThisMachinesSoftwareGlGetsCairoUnlessTheUserChose) {
  ASSERT_TRUE(orvik::testing::gtkStarted()) << "needs a display: run under xvfb-run";
  const std::string gl = defaultDisplayGlRenderer();
  if (!isSoftwareGlRenderer(gl)) GTEST_SKIP() << "GL here is '" << gl << "', not a software rasteriser";
  orvik::testing::ScopedEnvironment env;
  env.set("GSK_RENDERER", "gl");
  // This call returns before it makes a renderer, so GTK's one-time choice is still open for the
  // second half of the test.
  EXPECT_EQ(chooseRendererForMachine(), std::nullopt);
  EXPECT_STREQ(std::getenv("GSK_RENDERER"), "gl");
  EXPECT_FALSE(webContentDrawnInSoftware()) << "the user's GL renderer leaves the web views WebKit's own choice";

  env.unset("GSK_RENDERER");
  // Makes the process's first renderer, so it must come before any window is realised.
  EXPECT_EQ(chooseRendererForMachine(), std::optional<std::string>("cairo"));
  EXPECT_TRUE(webContentDrawnInSoftware()) << "a software rasteriser draws no web page either";
  // Taken back, and still what the windows are drawn with.
  EXPECT_EQ(std::getenv("GSK_RENDERER"), nullptr);
  Gtk::init_gtkmm_internals();
  auto window = std::make_unique<Gtk::Window>();
  // Realising gives the window its surface and renderer without showing it.
  gtk_widget_realize(GTK_WIDGET(window->gobj()));
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window->gobj()));
  EXPECT_NE(renderer, nullptr);
  // The null check is not fatal, so that the window still reaches retireWindow() when there is no
  // renderer.
  if (renderer) {
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(renderer), "GskCairoRenderer");
  }
  // Destroyed at once, the window just realized would be asked for its size
  // after it was freed, by whichever test runs the main loop next.
  retireWindow(std::move(window));
  // Runs the loop without blocking until nothing is ready, which includes the low-priority idle
  // that frees the window.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace
}  // namespace orvik::platform
