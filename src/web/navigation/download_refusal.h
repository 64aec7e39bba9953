// No web view of the program downloads on its own. Files reach the disk only
// through the page's bridge messages (transfers, saves the user confirms);
// WebKit left to itself would save any frame's attachment, or any link with
// a `download` attribute a script clicks, into the user's download folder
// (or the home folder), with no prompt and no quarantine mark, and would
// delete a file of the same name there when its no-overwrite write fails.
//
// Two walls:
//   - every frame's response, in every view, is decided here: an attachment
//     or a type the view cannot show ends that frame's load (the main frame's
//     ends as cancelled, so the page on screen stays);
//   - the network session cancels every download the program did not start
//     (a `download` link never reaches a response decision) as it starts,
//     before WebKit picks a destination, so nothing is written or removed.
// Each refusal logs one line.
//
// THREAD-SAFETY: main thread only (WebKit's signals).
#pragma once

#include <string_view>

typedef struct _WebKitNetworkSession WebKitNetworkSession;
typedef struct _WebKitResponsePolicyDecision WebKitResponsePolicyDecision;

namespace orvik {

// Whether a Content-Disposition header's value asks for an attachment: its
// disposition type (before the first ';', blanks trimmed, any case), or that
// of any comma-joined value, is "attachment".
bool isAttachmentDisposition(std::string_view value);

// Uses the response of any frame's load, unless it is an attachment or of a
// type the view cannot show: then the load is ignored and the refusal logged
// with `who` ("[WebView]" or "[WebView] call window:").
void decideFrameResponse(WebKitResponsePolicyDecision* decision, std::string_view who);

// Cancels on `session` every download as it starts, before it has a
// destination. The program starts none of its own.
void refuseDownloads(WebKitNetworkSession* session);

}  // namespace orvik
