// The exfil guard: the content-blocker rule list "orvik-exfil-guard" that
// stops scripts of the main page from sending data anywhere but to our own
// URL schemes, blob and data URLs, and a fixed set of trusted hosts. Only
// script-initiated ("raw") loads are affected; documents, images, scripts,
// style sheets, media and fonts load as usual, except that no load of any
// kind may carry user information ("user:pass@") in its address.
//
// Local files (orvikfile:) load only for a frame whose own address is a
// trusted page's (https on a trusted host): image, media, preload and object
// loads carry neither Origin nor Referer, so the scheme's handler cannot tell
// a foreign frame's load from the page's, and the frame would learn from the
// answer whether a file exists. The rules see the frame that made the load;
// the handler's own header checks stay behind them. A frame whose address is
// not an https one (about:blank, srcdoc, data:, blob:) loads no local file,
// whoever made it.
//
// A trusted host must stand right after "scheme://", end there or at a port,
// and be followed by the path: "https://trusted.example:pw@evil.example/"
// names evil.example and is blocked. WebKit matches the rules against the
// canonical URL, whose host is lower-case and always followed by "/".
//
// WebViewHost compiles the list with WebKitUserContentFilterStore and adds it
// before the first load. THREAD-SAFETY: pure functions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvik::web_content_filter {

inline constexpr const char* kIdentifier = "orvik-exfil-guard";
// Any address with "@" before the end of its authority.
inline constexpr const char* kUserInfoFilter = "^[a-z][-a-z0-9+.]*://[^/?#]*@";

// The local schemes whose loads are always allowed, in rule order.
extern const std::vector<std::string> localSchemes;
// The 14 trusted host patterns: an optional run of subdomain labels and the
// host with escaped dots, matching the host and any subdomain. A label holds
// none of "/?#@:", so the pattern cannot reach into user information.
extern const std::vector<std::string> trustedHostPatterns;

// The start URL's host, lower-cased, with "\." for each dot, when it is not
// empty and only of [a-z0-9.-]; none otherwise (no host, other characters).
std::optional<std::string> startHostPattern(const std::optional<std::string>& startURL);

// The frame-address patterns of the pages that may load local files: one per
// https origin of `fileLoadOrigins` ("https://host[:port]") whose host is
// plain ([a-z0-9.-] once lower-cased), on that very port (none written for
// 443, as WebKit writes a frame's address). Other origins (http, IPv6
// literals, odd characters) get none: the trusted host on another port is
// another site.
std::vector<std::string> fileLoadFramePatterns(const std::vector<std::string>& fileLoadOrigins);

// The address patterns of the service's origins (`fileLoadOrigins`, read as
// fileLoadFramePatterns reads them) for any scheme: raw loads there
// (WebSockets are wss:// ones) come only from the service's own pages.
std::vector<std::string> serviceOriginPatterns(const std::vector<std::string>& serviceOrigins);

// The rule list as JSON text: block every raw load, then lift the block for
// each local scheme, each trusted host and the start URL's host; then block
// raw loads to the service's origins (`fileLoadOrigins`) unless the frame
// that makes them is one of its pages, and every orvikfile: load unless the
// frame that makes it is of one of `fileLoadOrigins` (every one when there
// is none), and last every load whose address carries user information.
std::string rulesJSON(const std::optional<std::string>& startURL, const std::vector<std::string>& fileLoadOrigins);

// The compiled list is kept in WebKit's filter store; beside it, the digest
// of the rules it was compiled from ("<identifier>.rules-sha256"), so that a
// later start uses it again only for the very same rules.
std::string rulesDigest(const std::string& rules);
// The digest kept in `storeFolder`; empty when there is none or it cannot
// be read.
std::string storedRulesDigest(const std::filesystem::path& storeFolder);
// Written whole or not at all.
void keepStoredRulesDigest(const std::filesystem::path& storeFolder, const std::string& digest);
void forgetStoredRulesDigest(const std::filesystem::path& storeFolder);

}  // namespace orvik::web_content_filter
