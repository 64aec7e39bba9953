// Which of GTK's renderers draws the program's windows. Where OpenGL is a
// software rasteriser (Mesa's llvmpipe, softpipe or swrast: no GPU, or no
// driver for it), GTK's GL renderer redraws whole windows on the CPU for
// every change and holds about 170 MiB more per process; its cairo renderer
// redraws only what changed. So at start-up, before the first window, the
// program asks for cairo there. GTK reads its choice once per process, and
// it also decides how video and the web view are drawn; a GSK_RENDERER the
// user set always wins.
//
//   chooseRendererForMachine();   // after gtk_init, before any window
//
// THREAD-SAFETY: main thread, at start-up.
#pragma once

#include <optional>
#include <string>

namespace orvik::platform {

// Whether an OpenGL renderer string ("llvmpipe (LLVM 15.0.6, 256 bits)")
// names a software rasteriser.
bool isSoftwareGlRenderer(const std::string& glRenderer);

// The renderer to ask GTK for: none when the user chose one (`userChoice`
// set, even empty) or when GL is a real GPU's; "cairo" when `glRenderer` is a
// software rasteriser.
std::optional<std::string> rendererFor(const std::optional<std::string>& userChoice, const std::string& glRenderer);

// The OpenGL renderer string of the default display's GL, empty when GL
// cannot be used there (GTK then draws with cairo by itself).
std::string defaultDisplayGlRenderer();

// Has GTK draw this process's windows with the renderer rendererFor() names
// (GTK reads GSK_RENDERER once, at its first renderer: that one is made here
// and the variable taken back, so programs started later do not inherit
// it), and logs what it chose and why. Returns the renderer asked for, if
// any. Call it before the first window is shown.
std::optional<std::string> chooseRendererForMachine();

}  // namespace orvik::platform
