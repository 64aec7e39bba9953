#include "core/file_security.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <gio/gio.h>
#include <glib.h>
#include <unicode/bytestream.h>
#include <unicode/idna.h>

#include "core/web_host.h"
#include "platform/identity/app_folders.h"
#include "platform/identity/app_info.h"

namespace orvik {
namespace fs = std::filesystem;

const std::set<std::string, std::less<>>& blockedFileExtensions() {
  static const std::set<std::string, std::less<>> extensions = {
      "command", "sh",     "bash", "zsh", "csh", "ksh",      "py",       "rb",  "pl",
      "php",     "scpt",   "scptd", "applescript", "app", "action", "workflow", "term", "terminal",
      "exe",     "bat",    "cmd",  "com", "jar", "dmg",      "pkg",      "mpkg",
      // What a Linux desktop starts or installs when the file is opened.
      "desktop", "appimage", "run", "deb", "rpm", "flatpakref", "snap",
      // What a compatibility layer for another system's programs, or a Java
      // launcher, would run when the desktop hands the file to it.
      "msi", "vbs", "js", "jse", "wsf", "hta", "lnk", "reg", "jnlp", "ps1", "cpl", "scr", "msc", "appref-ms"};
  return extensions;
}

namespace FileSecurity {
namespace {

// Symbolic links and ".." resolved as the file system sees them; a missing
// tail is normalised lexically, which cannot leave a folder that exists.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  return ec ? fs::path() : real;
}

bool isSameOrInside(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (path == folder) return true;
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  return path.starts_with(prefix);
}

}  // namespace

bool isFileInsideAppFolders(std::string_view url) {
  const std::string text(url);
  gchar* host = nullptr;
  gchar* local = g_filename_from_uri(text.c_str(), &host, nullptr);
  // A file URL naming another machine is no file of this one.
  const bool onThisMachine = !host || g_ascii_strcasecmp(host, "localhost") == 0;
  const fs::path path(local && onThisMachine ? local : "");
  g_free(host);
  g_free(local);
  if (path.empty()) return false;
  const std::string real = resolved(path).string();
  if (real.empty()) return false;

  const fs::path documents = platform::documentsFolder();
  platform::ensureFolder(documents);
  for (const fs::path& folder : {platform::AppInfo::current().installFolder, documents}) {
    if (isSameOrInside(real, resolved(folder).string())) return true;
  }
  return false;
}

namespace {

// `name` without control characters: C0 (NUL included), DEL, and C1 as
// UTF-8 encodes it (0xC2 0x80-0x9F). A NUL would end the name the file system
// sees while the name we keep and report goes on. A C1 pair is judged on what
// is kept, so a pair that only meets once a C0 byte or another pair between
// its halves is gone ("\xC2\x04\x98", "\xC2\xC2\x80\x98") goes as well.
std::string withoutControlCharacters(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  for (const char byte : name) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c == 0x7F) continue;
    if (c >= 0x80 && c <= 0x9F && !kept.empty() && static_cast<unsigned char>(kept.back()) == 0xC2) {
      kept.pop_back();
      continue;
    }
    kept.push_back(byte);
  }
  return kept;
}

// Up to `limit` bytes from the start of the regular file `file`.
bool readHead(const fs::path& file, std::size_t limit, std::string& head) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  head.assign(ok ? limit : 0, '\0');
  std::size_t got = 0;
  while (ok && got < limit) {
    const ssize_t n = ::read(fd, head.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  head.resize(got);
  return ok;
}

std::string_view withoutTrailingDotsAndSpaces(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return name;
}

std::string_view lastComponent(std::string_view name) {
  while (name.size() > 1 && name.ends_with('/')) name.remove_suffix(1);
  const std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos || name == "/" ? name : name.substr(slash + 1);
}

}  // namespace

bool hasBlockedExtension(std::string_view name) {
  const std::string_view last = withoutTrailingDotsAndSpaces(lastComponent(name));
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(last.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return blockedFileExtensions().contains(extension);
}

namespace {

// Types that run, install or launch something when the desktop opens them,
// their subclasses included. Binary programs are also caught by
// g_content_type_can_be_executable; text types are not, because it says yes
// for all text.
constexpr const char* kRunnableTypes[] = {
    "application/x-executable",  // scripts of every kind are its subclasses
    "application/x-shellscript",
    "application/x-desktop",
    "application/x-sharedlib",
    "application/x-pie-executable",
    "application/x-msdownload",
    "application/x-msdos-program",
    "application/x-ms-dos-executable",
    "application/vnd.microsoft.portable-executable",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/x-java-archive",
    "application/x-java-jnlp-file",
    "application/vnd.appimage",
    "application/x-appimage",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/vnd.flatpak.ref",
    "application/x-perl",
    "application/x-php",
    "application/x-ruby",
    "text/x-python",
    "text/vbscript",
    "text/x-ms-regedit",
};

bool isRunnableType(const char* type) {
  if (g_content_type_can_be_executable(type) && !g_content_type_is_a(type, "text/plain")) return true;
  for (const char* runnable : kRunnableTypes) {
    if (g_content_type_is_a(type, runnable)) return true;
  }
  return false;
}

bool guessesRunnable(const char* name, const std::string& head) {
  const auto* data = reinterpret_cast<const guchar*>(head.data());
  std::unique_ptr<gchar, decltype(&g_free)> type(g_content_type_guess(name, data, head.size(), nullptr), &g_free);
  return type && isRunnableType(type.get());
}

// More than the desktop's own sniffing reads, so it sees nothing we missed.
constexpr std::size_t kSniffBytes = 64 * 1024;

}  // namespace

bool isRunnableFile(const fs::path& file) {
  std::string head;
  if (!readHead(file, kSniffBytes, head)) return true;
  const std::string name = file.filename().string();
  return guessesRunnable(name.c_str(), head) || guessesRunnable(nullptr, head);
}

std::string sanitizedFileName(std::string_view original) {
  const std::string cleaned = withoutControlCharacters(original);
  const std::string_view last = lastComponent(cleaned);
  if (last == "/") return "file";
  const std::string_view kept = withoutTrailingDotsAndSpaces(last);
  if (kept.empty()) return "file";
  return std::string(kept);
}

std::string quarantineValue(platform::Clock::WallTime now) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<std::uint32_t>(seconds));
  return std::string("0001;") + hex + ";OrvikReveraraz;";
}

void markQuarantined(const fs::path& file) {
  const std::string value = quarantineValue(platform::systemClock().now());
  (void)::setxattr(file.c_str(), quarantineAttribute, value.data(), value.size(), 0);
}

}  // namespace FileSecurity

namespace SafeURLOpener {

const std::set<std::string, std::less<>>& allowedSchemes() {
  static const std::set<std::string, std::less<>> schemes = {"https", "http", "mailto", "tel"};
  return schemes;
}

namespace {

bool hasControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// Where the authority of a web address ends: its path, query or fragment,
// or the end.
std::size_t authorityEnd(std::string_view url, std::size_t colon) {
  const std::size_t start = colon + 3;
  if (start > url.size()) return url.size();
  const std::size_t end = url.find_first_of("/?#", start);
  return end == std::string_view::npos ? url.size() : end;
}

// `text` with each "%" and two hexadecimal digits decoded into its byte; any
// other byte as it is.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && g_ascii_isxdigit(text[i + 1]) && g_ascii_isxdigit(text[i + 2])) {
      out.push_back(char(g_ascii_xdigit_value(text[i + 1]) * 16 + g_ascii_xdigit_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Whether `text`, as written or with its escapes decoded, holds a format
// character (Unicode's Cf: bidirectional controls, zero-width and soft
// hyphens, tags) or a line or paragraph separator: each reorders or hides
// what is read, so the address would not show where it goes. The joiners
// (U+200C, U+200D), which Persian, Indic scripts and emoji sequences need in
// a word, are allowed where `joiners` says.
bool hasFormatCharacter(std::string_view text, bool joiners) {
  const std::string decoded = percentDecoded(text);
  const char* p = decoded.data();
  const char* const end = p + decoded.size();
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == gunichar(-1) || c == gunichar(-2)) {
      ++p;  // not UTF-8 (a byte of another encoding, escaped): no character
      continue;
    }
    p = g_utf8_next_char(p);
    if (joiners && (c == 0x200C || c == 0x200D)) continue;
    const GUnicodeType type = g_unichar_type(c);
    if (type == G_UNICODE_FORMAT || type == G_UNICODE_LINE_SEPARATOR || type == G_UNICODE_PARAGRAPH_SEPARATOR) {
      return true;
    }
  }
  return false;
}

// A name as a browser reaches it (the URL standard's "domain to ASCII"):
// escapes decoded, then mapped and checked by UTS #46, non-transitional,
// with the bidi and joiner rules, and each label that is not ASCII in
// punycode. None when no browser would reach a name from it, or when it is
// no name DNS could hold (a label over 63 or a name over 253 characters).
std::optional<std::string> domainToAscii(std::string_view host) {
  const std::string decoded = percentDecoded(host);
  if (decoded.empty() || !g_utf8_validate(decoded.data(), gssize(decoded.size()), nullptr)) return std::nullopt;
  static const icu::IDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    icu::IDNA* made = icu::IDNA::createUTS46Instance(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  if (!idna) return std::nullopt;
  std::string ascii;
  icu::StringByteSink<std::string> sink(&ascii);
  icu::IDNAInfo info;
  UErrorCode status = U_ZERO_ERROR;
  idna->nameToASCII_UTF8(icu::StringPiece(decoded.data(), int32_t(decoded.size())), sink, info, status);
  // Browsers do not check hyphens: "a-.example" and "ab--c.example" open.
  const uint32_t errors =
      info.getErrors() & ~uint32_t(UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4);
  if (U_FAILURE(status) || errors != 0 || ascii.empty()) return std::nullopt;
  // Letters, digits, hyphens, dots and underscores: what a name is made of;
  // anything else (a blank, "%", "<") is no host a browser takes.
  for (const char c : ascii) {
    if (!g_ascii_islower(c) && !g_ascii_isdigit(c) && c != '-' && c != '.' && c != '_') return std::nullopt;
  }
  return ascii;
}

// A web address's host as the browser reaches it: a name as domainToAscii
// maps it, and one ending in a number as the IPv4 address a browser reads
// in it ("2130706433", "0x7f.1", "0177.0.0.1" and "127.1" are all
// 127.0.0.1), or none when it is no address ("example.0x", "1.2.3.4.5").
std::optional<std::string> webHostOf(std::string_view host) {
  auto ascii = domainToAscii(host);
  if (!ascii || !WebHost::endsInANumber(*ascii)) return ascii;
  const auto address = WebHost::ipv4Address(*ascii);
  if (!address) return std::nullopt;
  return WebHost::dottedIPv4(*address);
}

// A mail address's domain as a mail program reaches it: mapped as a web
// host's name is. A number is no domain a mail goes to, however a resolver
// would read it, and neither is an address literal ("[127.0.0.1]").
std::optional<std::string> mailDomainOf(std::string_view domain) {
  if (domain.empty() || domain.front() == '[') return std::nullopt;
  auto ascii = domainToAscii(domain);
  if (!ascii || WebHost::endsInANumber(*ascii)) return std::nullopt;
  return ascii;
}

// The port as a browser keeps it: its number without leading zeros, and
// nothing for the scheme's own port or none at all. None when it is no port.
std::optional<std::string> webPortOf(std::string_view written, bool secure) {
  if (written.empty()) return std::string();
  if (written.front() != ':') return std::nullopt;
  std::string_view digits = written.substr(1);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.empty()) return std::string();
  if (digits.size() > 5) return std::nullopt;
  const int port = std::stoi(std::string(digits));
  if (port > 65535) return std::nullopt;
  if (port == (secure ? 443 : 80)) return std::string();
  return ":" + std::string(digits);
}

// The address with its host and port as the browser reads them, so that
// what is shown and what is opened name the same place; a host that only
// differs in case stays as written. None when the host or port is none.
std::optional<std::string> withAsciiHost(std::string_view url, std::size_t colon, bool secure) {
  const std::size_t start = colon + 3;
  const std::size_t end = authorityEnd(url, colon);
  const std::string_view authority = url.substr(start, end - start);
  std::size_t hostLength = std::min(authority.find(':'), authority.size());
  std::optional<std::string> host;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const auto address = WebHost::canonicalIPv6(authority.substr(1, close - 1));
    if (address) host = "[" + *address + "]";
    hostLength = close + 1;
  } else {
    host = webHostOf(authority.substr(0, hostLength));
  }
  const std::string asWritten(authority.substr(0, hostLength));
  if (!host || asWritten.empty()) return std::nullopt;
  const auto port = webPortOf(authority.substr(hostLength), secure);
  if (!port) return std::nullopt;
  if (g_ascii_strcasecmp(host->c_str(), asWritten.c_str()) == 0) host = asWritten;
  return std::string(url.substr(0, start)) + *host + *port + std::string(url.substr(end));
}

// A web address names its host, with no user information and no backslash
// before its path.
bool isPlainWebAddress(std::string_view url, std::size_t colon) {
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find_first_of("@\\") != std::string_view::npos) return false;
  GUri* parsed = g_uri_parse(std::string(url).c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr);
  if (!parsed) return false;
  const char* host = g_uri_get_host(parsed);
  const bool plain = host && *host && !g_uri_get_userinfo(parsed);
  g_uri_unref(parsed);
  return plain;
}

// `text` with each of `characters` percent-encoded.
std::string escaped(std::string_view text, std::string_view characters) {
  std::string out;
  for (const char c : text) {
    if (characters.find(c) == std::string_view::npos) {
      out.push_back(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    }
  }
  return out;
}

// `text` as it may stand in a mail address's addressees: what would end an
// addressee, a field or the address (",", "&", "?", "#", ";"), what a mail
// program reads as a quote, a bracket or a blank, "%" itself and control
// characters escaped; other letters, of any script, as they are.
std::string mailEscaped(std::string_view text) {
  constexpr std::string_view kEnds = "%?#&,; \"<>[\\]^`{|}";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1 || kEnds.find(char(c)) != std::string_view::npos) {
      const std::size_t bytes = c1 ? 2 : 1;
      for (std::size_t k = 0; k < bytes; ++k) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(text[i + k]));
        out += hex;
      }
      i += bytes - 1;
    } else {
      out.push_back(char(c));
    }
  }
  return out;
}

// One addressee with its domain as the mail program reaches it
// (mailDomainOf), "Name <ann@example.org>" included; a name without a
// domain, which the mail program completes with its own, as it is.
std::optional<std::string> mailAddressee(std::string_view addressee) {
  std::string_view address = addressee, closing;
  if (address.ends_with('>') && address.find('<') != std::string_view::npos) {
    closing = address.substr(address.size() - 1);
    address.remove_suffix(1);
  }
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return mailEscaped(addressee);
  // Two: mail programs differ on which one the domain follows.
  if (address.find('@') != at) return std::nullopt;
  const std::string written(address.substr(at + 1));
  auto domain = mailDomainOf(written);
  if (!domain) return std::nullopt;
  // One that only differs in case stays as written, as a web host does.
  if (g_ascii_strcasecmp(domain->c_str(), written.c_str()) == 0) domain = written;
  return mailEscaped(address.substr(0, at)) + "@" + *domain + mailEscaped(closing);
}

// A list of addressees, as written with its escapes, each with its domain
// as the mail program reaches it; none when one of them names no domain a
// mail could go to.
std::optional<std::string> mailAddressees(std::string_view written) {
  const std::string decoded = percentDecoded(written);
  if (!g_utf8_validate(decoded.data(), gssize(decoded.size()), nullptr)) return std::nullopt;
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = decoded.find(',', from);
    std::string_view one = std::string_view(decoded).substr(from, comma == std::string::npos ? std::string::npos
                                                                                              : comma - from);
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    while (!one.empty() && one.back() == ' ') one.remove_suffix(1);
    if (!one.empty()) {
      const auto mapped = mailAddressee(one);
      if (!mapped) return std::nullopt;
      if (!out.empty()) out += ',';
      out += *mapped;
    }
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

// A mail address with only the fields that fill in a message's addressees,
// subject and text, the addressees' fields first, every addressee's domain
// as the mail program reaches it. None when an addressee names no domain a
// mail could go to.
std::optional<std::string> plainMailAddress(std::string_view url, std::size_t colon) {
  std::string_view rest = url.substr(colon + 1);
  rest = rest.substr(0, rest.find('#'));
  const std::size_t question = rest.find('?');
  const auto addressees = mailAddressees(rest.substr(0, question));
  if (!addressees) return std::nullopt;
  std::string out = std::string(url.substr(0, colon + 1)) + *addressees;
  if (question == std::string_view::npos) return out;
  std::vector<std::string> addresses, texts;
  std::string_view fields = rest.substr(question + 1);
  while (!fields.empty()) {
    const std::size_t amp = fields.find('&');
    const std::string_view field = fields.substr(0, amp);
    fields = amp == std::string_view::npos ? std::string_view() : fields.substr(amp + 1);
    const std::size_t equals = field.find('=');
    const std::string_view name = field.substr(0, equals);
    std::unique_ptr<char, decltype(&g_free)> decoded(
        g_uri_unescape_segment(name.data(), name.data() + name.size(), nullptr), &g_free);
    if (!decoded) continue;
    std::string lower(decoded.get());
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
    if (lower == "to" || lower == "cc" || lower == "bcc") {
      const auto value =
          mailAddressees(equals == std::string_view::npos ? std::string_view() : field.substr(equals + 1));
      if (!value) return std::nullopt;
      addresses.push_back(escaped(name, "?;") + "=" + *value);
    } else if (lower == "subject" || lower == "body") {
      texts.push_back(escaped(field, "?;"));
    }
  }
  bool first = true;
  for (const auto* kept : {&addresses, &texts}) {
    for (const std::string& field : *kept) {
      out += first ? "?" : "&";
      out += field;
      first = false;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> openableURL(std::string_view url) {
  if (!g_utf8_validate(url.data(), gssize(url.size()), nullptr) || hasControlCharacter(url)) return std::nullopt;
  const std::string text(url);
  std::unique_ptr<gchar, decltype(&g_free)> scheme(g_uri_parse_scheme(text.c_str()), &g_free);
  if (!scheme) return std::nullopt;
  std::string lower(scheme.get());
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  if (!allowedSchemes().contains(lower)) return std::nullopt;
  const std::size_t colon = lower.size();
  const bool web = lower == "http" || lower == "https";
  // Joiners only after the host (a web address's path, a mail's fields).
  const std::size_t named = web ? authorityEnd(url, colon) : lower == "mailto" ? std::min(url.find('?'), url.size())
                                                                                : url.size();
  if (hasFormatCharacter(url.substr(0, named), false) || hasFormatCharacter(url.substr(named), true)) {
    return std::nullopt;
  }
  if (web) {
    if (!isPlainWebAddress(url, colon)) return std::nullopt;
    return withAsciiHost(url, colon, lower == "https");
  }
  if (lower == "mailto") return plainMailAddress(url, colon);
  return text;
}

std::size_t destinationLength(std::string_view openable) {
  const std::size_t colon = openable.find(':');
  if (colon == std::string_view::npos) return openable.size();
  std::string scheme(openable.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  if (scheme == "http" || scheme == "https") return authorityEnd(openable, colon);
  if (scheme != "mailto") return openable.size();
  // The addressees' fields come first: up to the first other field.
  std::size_t end = std::min(openable.find('?'), openable.size());
  while (end < openable.size()) {
    const std::size_t next = std::min(openable.find('&', end + 1), openable.size());
    const std::string_view field = openable.substr(end + 1, next - end - 1);
    std::string name(field.substr(0, field.find('=')));
    std::unique_ptr<char, decltype(&g_free)> decoded(g_uri_unescape_string(name.c_str(), nullptr), &g_free);
    std::string lower(decoded ? decoded.get() : "");
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
    if (lower != "to" && lower != "cc" && lower != "bcc") break;
    end = next;
  }
  return end;
}

bool open(std::string_view url, platform::SystemOpener& opener) {
  const auto openable = openableURL(url);
  return openable && opener.openURL(*openable);
}

bool open(std::string_view url) {
  static auto* opener = platform::makeGioSystemOpener().release();
  return open(url, *opener);
}

}  // namespace SafeURLOpener

}  // namespace orvik
