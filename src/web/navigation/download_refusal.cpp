#include "web/navigation/download_refusal.h"

#include <string>

#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include "core/native_logger.h"
#include "web/web_uri_glue.h"

namespace orvik {
namespace {

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool isAttachmentType(std::string_view disposition) {
  const std::string_view type = trimmed(disposition.substr(0, disposition.find(';')));
  return type.size() == 10 && g_ascii_strncasecmp(type.data(), "attachment", type.size()) == 0;
}

// Any Content-Disposition the response carries, however often it is repeated.
bool isAttachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  if (!headers) return false;
  bool attachment = false;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer found) {
        if (g_ascii_strcasecmp(name, "Content-Disposition") == 0 && value && isAttachmentDisposition(value)) {
          *static_cast<bool*>(found) = true;
        }
      },
      &attachment);
  return attachment;
}

std::string hostOfRequest(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string host = uri ? hostOf(uri) : std::string();
  if (!host.empty()) return host;
  // blob:, data: and the like name no host of their own.
  const std::string scheme = uri ? schemeOf(uri) : std::string();
  return scheme.empty() ? "an unnamed address" : "a " + scheme + ": address";
}

// The response's type as the other site wrote it, cut short and kept to
// plain characters for the log.
std::string printableType(WebKitURIResponse* response) {
  const char* type = response ? webkit_uri_response_get_mime_type(response) : nullptr;
  if (!type || !*type) return "no type";
  std::string text;
  for (const char* c = type; *c && text.size() < 64; ++c) text += g_ascii_isgraph(*c) ? *c : '?';
  return text;
}

gboolean onDecideDestination(WebKitDownload* download, char*, gpointer) {
  // Only reached if the cancel at the start did not hold: still no destination.
  webkit_download_cancel(download);
  return TRUE;
}

void onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  // Connected first, so that WebKit's own handler (which names a file in the
  // download folder) never runs for it.
  g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), nullptr);
  nativeLog("[WebView] download refused: " + hostOfRequest(webkit_download_get_request(download)) +
            " (the program did not ask for it)");
  webkit_download_cancel(download);
}

}  // namespace

bool isAttachmentDisposition(std::string_view value) {
  // A header repeated may reach WebKit joined with commas; WebKit reads the
  // first value's type, this any value's.
  for (std::size_t start = 0;;) {
    const std::size_t comma = value.find(',', start);
    if (isAttachmentType(value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start))) {
      return true;
    }
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

void decideFrameResponse(WebKitResponsePolicyDecision* decision, std::string_view who) {
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const bool attachment = isAttachment(response);
  if (!attachment && webkit_response_policy_decision_is_mime_type_supported(decision)) {
    webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
    return;
  }
  const std::string host = hostOfRequest(webkit_response_policy_decision_get_request(decision));
  if (attachment) {
    nativeLog(std::string(who) + " download refused: an attachment from " + host + " (the view saves no file)");
  } else {
    nativeLog(std::string(who) + " download refused: " + host + " sent " + printableType(response) +
              ", which the view cannot show");
  }
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
}

void refuseDownloads(WebKitNetworkSession* session) {
  g_signal_connect(session, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
}

}  // namespace orvik
