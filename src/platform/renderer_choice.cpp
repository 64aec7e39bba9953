/*
 * Reads the OpenGL renderer's name from a short-lived GDK context and, when it is a software
 * rasteriser's, has GTK make its first renderer while GSK_RENDERER says cairo. rendererFor holds
 * the decision alone and touches neither the display nor the environment. Without a default
 * display the name is empty and GTK's own choice stands.
 */
#include "platform/renderer_choice.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "platform/platform_log.h"

namespace orvik::platform {

bool isSoftwareGlRenderer(const std::string& glRenderer) {
  for (const char* software : {"llvmpipe", "softpipe", "swrast"}) {
    // Matches anywhere in the string, as the driver adds its version and other details to the
    // name.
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
  if (!context) {
    g_clear_error(&error);
    return {};
  }
  std::string name;
  if (gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    // glGetString needs the context to be current, and the text is copied before the context goes.
    if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) name = text;
    gdk_gl_context_clear_current();
  }
  g_clear_error(&error);
  g_object_unref(context);
  return name;
}

std::optional<std::string> chooseRendererForMachine() {
  const char* set = std::getenv("GSK_RENDERER");
  // Only an unset variable goes on; one set to the empty string counts as a choice.
  if (set) {
    platformLog(std::string("[Renderer] GSK_RENDERER=") + set + " set by the user — kept");
    return std::nullopt;
  }
  const std::string gl = defaultDisplayGlRenderer();
  const auto chosen = rendererFor(std::nullopt, gl);
  if (chosen) {
    // GTK reads the variable once, when it makes its first renderer: make
    // that one now and take the variable back, so that the programs we
    // start (a file manager, an archive application) keep their own choice.
    setenv("GSK_RENDERER", chosen->c_str(), 1);
    if (GdkDisplay* display = gdk_display_get_default()) {
      // Never presented, so nothing appears on screen; a renderer can only be made for a surface.
      GdkSurface* probe = gdk_surface_new_toplevel(display);
      if (GskRenderer* renderer = gsk_renderer_new_for_surface(probe)) {
        // GSK wants a renderer unrealized before its last reference is dropped.
        gsk_renderer_unrealize(renderer);
        g_object_unref(renderer);
      }
      gdk_surface_destroy(probe);
    }
    unsetenv("GSK_RENDERER");
    platformLog("[Renderer] OpenGL is the software rasteriser '" + gl + "' — drawing with " + *chosen);
  } else {
    platformLog("[Renderer] OpenGL is '" + (gl.empty() ? std::string("not available") : gl) + "' — GTK's own choice");
  }
  return chosen;
}

}  // namespace orvik::platform
