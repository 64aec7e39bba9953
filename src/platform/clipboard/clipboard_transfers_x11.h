// Our clipboard's content served to other X11 programs by us, not by GTK.
//
// GTK's X11 transfer of a large paste (in increments) waits for the pasting
// program to delete the property it wrote on that program's window, and
// listens for that by the window's id alone, for as long as it waits. A
// program that dies mid-paste never deletes it; the X server hands its ids
// to the next program that connects, whose window then often has the same
// id and the same property, and the abandoned transfer answers its deletes
// too: its bytes and its end go into the next paste, which stops short as
// if whole.
//
// So the requests for content of ours on the CLIPBOARD are taken off GTK's
// display connection before GTK sees them (Xlib's event filters, which GDK
// runs for every event first), and answered on that same connection, where
// every event about the pasting window comes in the server's order:
// - a new request on a window's property ends any transfer there, so two
//   transfers never write one property;
// - each pasting window is watched (its destruction, and top-level windows'
//   destruction through the root window) from before the answer; a window
//   destroyed between its request and our answer, whose id a new program
//   may have by then, gets no answer;
// - a transfer whose reader stops deleting for kStalledTransferSeconds
//   ends, and at most kMaxX11Transfers run at once (more are refused), so
//   what another program asks costs bounded memory and never holds the loop.
// TIMESTAMP and SAVE_TARGETS stay with GTK; pastes in this process and on
// Wayland go through ClipboardContent's provider as before.
// THREAD-SAFETY: GTK's thread.
#pragma once

#include <gdk/gdk.h>

#include <cstddef>

namespace orvik::platform {

inline constexpr unsigned kStalledTransferSeconds = 60;
inline constexpr std::size_t kMaxX11Transfers = 32;

// From now on, serves `clipboard`'s display's CLIPBOARD to other X11
// programs whenever it holds content of ours. Nothing on other displays.
void serveClipboardToX11Programs(GdkClipboard* clipboard);

// For tests: transfers to other X11 programs under way (answered or waiting
// for the text), and those ended because their reader's window went.
std::size_t x11TransfersUnderWay();
std::size_t x11TransfersEndedByTheirReader();

}  // namespace orvik::platform
