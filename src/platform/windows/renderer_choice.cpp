/*
 * Decides at start-up whether GTK's windows and the web pages do without OpenGL, working through
 * environment variables that are changed briefly and then put back.
 * keepSoftwareOpenGlOutOfThisProcess() looks only at device nodes, before any GL is loaded, and
 * notes its result in keptOut. chooseRendererForMachine() goes by that note, or else asks the
 * display's GL for its name. Both can set softwareWebContent, which nothing here clears again.
 */
#include "platform/windows/renderer_choice.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/base/platform_log.h"

namespace orvik::platform {
namespace {

std::atomic<bool> softwareWebContent{false};

// What keepSoftwareOpenGlOutOfThisProcess() found in the variables it
// changed, for giveOpenGlBackToChildProcesses() to put back.
struct KeptOut {
  // Stays true after the variables are restored, as the later renderer choice and repeated calls
  // still depend on it.
  bool active = false;
  bool restored = false;
  std::optional<std::string> gdkDebug;
  std::optional<std::string> eglVendors;
};
KeptOut keptOut;

// Copies the value, because a later setenv may invalidate the pointer getenv returned. Unset and
// empty stay distinct, so restore() can bring back either.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

}  // namespace

bool isSoftwareGlRenderer(const std::string& glRenderer) {
  for (const char* software : {"llvmpipe", "softpipe", "swrast"}) {
    if (glRenderer.find(software) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> rendererFor(const std::optional<std::string>& userChoice, const std::string& glRenderer) {
  if (userChoice) return std::nullopt;
  if (isSoftwareGlRenderer(glRenderer)) return "cairo";
  return std::nullopt;
}

std::string defaultDisplayGlRenderer() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  GError* error = nullptr;
  GdkGLContext* context = gdk_display_create_gl_context(display, &error);
  // Without a context or a realised one the name stays empty, which isSoftwareGlRenderer() takes
  // as no software rasteriser, so no renderer is forced.
  if (!context) {
    g_clear_error(&error);
    return {};
  }
  std::string name;
  if (gdk_gl_context_realize(context, &error)) {
    // glGetString answers only for a current context, and may return null even then.
    gdk_gl_context_make_current(context);
    if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) name = text;
    gdk_gl_context_clear_current();
  }
  g_clear_error(&error);
  g_object_unref(context);
  return name;
}

std::optional<std::string> chooseRendererForMachine() {
  std::string gl;
  std::optional<std::string> chosen;
  if (keptOut.active) {
    // GTK would try its GL renderer for every window, and say at each that
    // it cannot.
    chosen = std::getenv("GSK_RENDERER") ? std::nullopt : std::optional<std::string>("cairo");
  } else if (const char* set = std::getenv("GSK_RENDERER")) {
    platformLog(std::string("[Renderer] GSK_RENDERER=") + set + " set by the user — kept");
    return std::nullopt;
  } else {
    gl = defaultDisplayGlRenderer();
    // No user choice is passed because the branch above has already returned for one.
    chosen = rendererFor(std::nullopt, gl);
    if (chosen) softwareWebContent = true;
  }
  if (chosen) {
    // GTK reads the variable once, when it makes its first renderer: make
    // that one now and take the variable back, so that the programs we
    // start (a file manager, an archive application) keep their own choice.
    setenv("GSK_RENDERER", chosen->c_str(), 1);
    if (GdkDisplay* display = gdk_display_get_default()) {
      // The surface is never shown; it exists only so that a renderer can be made for it.
      GdkSurface* probe = gdk_surface_new_toplevel(display);
      if (GskRenderer* renderer = gsk_renderer_new_for_surface(probe)) {
        // A renderer has to be unrealised before its last reference goes, and before its surface
        // is destroyed.
        gsk_renderer_unrealize(renderer);
        g_object_unref(renderer);
      }
      gdk_surface_destroy(probe);
    }
    // The variable was unset whenever a renderer was chosen, so unsetting it restores the earlier
    // state exactly.
    unsetenv("GSK_RENDERER");
  }
  if (keptOut.active) {
    platformLog("[Renderer] no graphics device — OpenGL kept out of the program: windows drawn with cairo, "
                "web pages in software");
  } else if (chosen) {
    platformLog("[Renderer] OpenGL is the software rasteriser '" + gl + "' — drawing with " + *chosen +
                ", web pages in software");
  } else {
    platformLog("[Renderer] OpenGL is '" + (gl.empty() ? std::string("not available") : gl) + "' — GTK's own choice");
  }
  return chosen;
}

bool hasGraphicsDevice(const std::filesystem::path& devices) {
  std::error_code error;
  if (std::filesystem::exists(devices / "nvidiactl", error)) return true;
  // If the directory is missing or unreadable, the error overload yields an end iterator, so the
  // loop is skipped and the answer is false.
  for (const auto& entry : std::filesystem::directory_iterator(devices / "dri", error)) {
    const std::string name = entry.path().filename().string();
    // Matches the start of the name only: "card0" and "renderD128" count, "by-path" does not.
    if (name.rfind("card", 0) == 0 || name.rfind("renderD", 0) == 0) return true;
  }
  return false;
}

bool keepSoftwareOpenGlOutOfThisProcess(const std::filesystem::path& devices) {
  // A second call must not save the variables again, or it would record this function's own
  // changes as the user's values.
  if (keptOut.active) return true;
  const auto userRenderer = environment("GSK_RENDERER");
  // An empty GSK_RENDERER counts as a choice too and leaves OpenGL alone, in line with
  // rendererFor().
  if (userRenderer && *userRenderer != "cairo") return false;
  if (hasGraphicsDevice(devices)) return false;
  keptOut.active = true;
  keptOut.gdkDebug = environment("GDK_DEBUG");
  keptOut.eglVendors = environment("__EGL_VENDOR_LIBRARY_FILENAMES");
  // Options already there are kept: "vulkan-disable" becomes "vulkan-disable,gl-disable".
  const std::string gdkDebug =
      keptOut.gdkDebug && !keptOut.gdkDebug->empty() ? *keptOut.gdkDebug + ",gl-disable" : "gl-disable";
  setenv("GDK_DEBUG", gdkDebug.c_str(), 1);
  // An empty list: libglvnd then loads no EGL driver at all.
  setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "", 1);
  softwareWebContent = true;
  return true;
}

void giveOpenGlBackToChildProcesses() {
  // The exchange lets the restore happen once, so a later call cannot overwrite changes made to
  // the variables since.
  if (!keptOut.active || std::exchange(keptOut.restored, true)) return;
  restore("GDK_DEBUG", keptOut.gdkDebug);
  restore("__EGL_VENDOR_LIBRARY_FILENAMES", keptOut.eglVendors);
}

bool webContentDrawnInSoftware() { return softwareWebContent; }

}  // namespace orvik::platform
