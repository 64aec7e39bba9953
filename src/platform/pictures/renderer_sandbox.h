// The system calls left to the renderer process (orvik-svg-renderer) once it
// has its bounds and before it reads a byte of a sender's picture: librsvg,
// gdk-pixbuf's loaders, libwmf and libemf2svg parse what a sender wrote, and
// a fault in any of them must reach nothing beyond the drawing. Left: reading
// files (fonts, loaders, their configuration), memory, threads of its own,
// time, signals to itself, and talking over the descriptors it was given.
// Refused: sockets and connections, opening a file to write or create,
// removing, renaming or making files and folders, links, changes of owner or
// mode, running another program, new processes, tracing one.
//
// A refused call fails with EPERM rather than killing the process: fontconfig
// tries to write its cache where it finds one stale, and gdk-pixbuf and GLib
// probe what they may use; each goes on without it. A drawing that cannot go
// on fails as any unreadable picture does, and the program shows its
// placeholder.
//
// THREAD-SAFETY: call once, on the renderer's only thread, before any other
// thread starts (a filter covers the threads started after it).
#pragma once

namespace orvik::platform {

// Installs the filter; false when the kernel refused it (the renderer then
// must draw nothing).
[[nodiscard]] bool enterRendererSandbox();

}  // namespace orvik::platform
