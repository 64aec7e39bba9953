// Which of GTK's renderers draws the program's windows. Where OpenGL is a
// software rasteriser (Mesa's llvmpipe, softpipe or swrast: no GPU, or no
// driver for it), GTK's GL renderer redraws whole windows on the CPU for
// every change and holds about 170 MiB more per process; its cairo renderer
// redraws only what changed. So at start-up, before the first window, the
// program asks for cairo there. GTK reads its choice once per process, and
// it also decides how video and the web view are drawn; a GSK_RENDERER the
// user set always wins.
//
// A machine without a graphics device (a virtual machine, a remote desktop)
// has only that software rasteriser, and merely loading it costs each
// process that asks for OpenGL Mesa's and LLVM's libraries (about 21 MiB of
// the UI process and 40 ms of its start), and web pages composited with it
// about 75 MiB more in their web process and a slower first paint. There
// the program keeps OpenGL out of its UI process and has WebKit draw pages
// without it:
//
//   keepSoftwareOpenGlOutOfThisProcess();   // first thing, before gtk_init
//   chooseRendererForMachine();             // after gtk_init, before any window
//   ... the web context is made ...
//   giveOpenGlBackToChildProcesses();       // before any other process starts
//   webContentDrawnInSoftware()             // → the web views' settings
//
// THREAD-SAFETY: main thread, at start-up; webContentDrawnInSoftware() from
// any thread.
#pragma once

#include <filesystem>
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

// Whether `devices` (the system's /dev) holds a node a GPU driver draws
// through: a DRM card or render node, or NVIDIA's control node.
bool hasGraphicsDevice(const std::filesystem::path& devices);

// Where `devices` holds no graphics device and the user asked for no
// renderer but cairo (GSK_RENDERER unset or "cairo"): turns GTK's OpenGL
// off for its initialisation (GDK_DEBUG gains "gl-disable") and hides the
// EGL drivers from this process (__EGL_VENDOR_LIBRARY_FILENAMES empty), so
// that neither GTK nor WebKit's check of the display loads them; both read
// their variable once, and giveOpenGlBackToChildProcesses() restores both
// afterwards. Web content is then drawn in software. Returns whether it did.
bool keepSoftwareOpenGlOutOfThisProcess(const std::filesystem::path& devices = "/dev");

// Restores what keepSoftwareOpenGlOutOfThisProcess() changed in the
// environment, so that the web processes and the programs started later
// find their drivers. Call it once WebKit's first web context exists: WebKit
// checks the display's EGL as it is made. Does nothing otherwise.
void giveOpenGlBackToChildProcesses();

// Whether web views are to draw without OpenGL: the machine has no graphics
// device, or its OpenGL is a software rasteriser (chooseRendererForMachine).
bool webContentDrawnInSoftware();

}  // namespace orvik::platform
