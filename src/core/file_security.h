// The small, stateless checks that keep files and links from the page from
// doing harm: a containment test for file URLs the page hands over, a
// file-name cleaner for received files, the quarantine mark on received
// files, the file types never opened or accepted, and the opener that lets
// only web, mail and telephone links leave the program, and those only in a
// shape that opens what they show.
//
// The quarantine mark is the extended attribute "user.orvik.quarantine"
// ("0001;" + seconds since 1970 as 8 hexadecimal digits + ";OrvikReveraraz;").
//
// THREAD-SAFETY: every function may be called from any thread, except
// SafeURLOpener::open, which runs on the main queue as its opener does.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/desktop/system_opener.h"
#include "platform/dispatch/clock.h"

namespace orvik {

// The 47 lower-case extensions of files that are never opened or accepted
// (the macOS set, the Linux launchables and installers, and what a
// compatibility layer or a Java launcher would run);
// callers lower-case an extension before they look it up.
const std::set<std::string, std::less<>>& blockedFileExtensions();

namespace FileSecurity {

inline constexpr const char* quarantineAttribute = "user.orvik.quarantine";

// Whether the last component of `name` has a blocked extension, judged as
// the file system's users see it: without the trailing dots and spaces a
// desktop drops or ignores ("setup.exe.", "invoice.desktop ").
bool hasBlockedExtension(std::string_view name);

// Whether the desktop would run `file` rather than show it: a program, a
// shared library, a script, a desktop launcher or an installer, by the GIO
// content type guessed from its name with its first bytes and from those
// bytes alone (a desktop picks the handler by content, so a harmless name
// proves nothing). Text that is no script, documents and pictures are not.
// A file that cannot be read counts as runnable: it cannot be judged.
bool isRunnableFile(const std::filesystem::path& file);

// Whether the file URL names the install folder or the documents folder, or
// something inside them, once symbolic links and ".." are resolved. Anything
// but a local file URL is outside. The install folder is AppInfo's: the
// program's own folder, never a shared one such as the launcher's /usr/bin.
bool isFileInsideAppFolders(std::string_view url);

// The last path component of `name` once its control characters (NUL, the
// rest of C0, DEL, C1) and its trailing dots and spaces are removed; "file"
// when that is empty or "/". A trailing dot or space would hide the
// extension the file is opened by from every check that reads the name.
std::string sanitizedFileName(std::string_view name);

// Sets the quarantine attribute on `file`; a failure is ignored.
void markQuarantined(const std::filesystem::path& file);
// The attribute's value for the time `now`.
std::string quarantineValue(platform::Clock::WallTime now);

}  // namespace FileSecurity

namespace SafeURLOpener {

// "https", "http", "mailto", "tel".
const std::set<std::string, std::less<>>& allowedSchemes();

// The address as it may leave the program, or none when it may not:
// - its scheme must be allowed, and it must be UTF-8 without a control
//   character (C0 with tab and line break, DEL, C1): a desktop may cut or
//   join the address there, so it would open something else than it shows;
// - a web address must name its host, with no user name or password before
//   it ("http://trusted-bank.example:secret@evil.example/" opens
//   evil.example) and no backslash in it (browsers read it as a slash), and
//   goes with its host and port as a browser's URL parser reads them: a
//   name mapped by UTS #46 and in punycode where it is not ASCII (a name
//   no DNS could hold is refused), a host ending in a number as the IPv4
//   address it is ("http://0x7f.1/" goes as "http://127.0.0.1/", and one
//   that is no address is refused), an IPv6 address in its short form, a
//   port without leading zeros and without the scheme's own;
// - a mail address keeps only its "to", "cc", "bcc", "subject" and "body"
//   fields, however their names are written; every other field ("attach",
//   "attachment", which some mail programs attach a local file by) and the
//   fragment are dropped, and a raw "&" in the addressees or "?", ";" in a
//   field kept are escaped, so that no mail program reads another field out
//   of them; every addressee's domain, in the address and in those fields,
//   goes as a web host's name does (a Cyrillic "а" in "pаypal.example" goes
//   in punycode), and one that no DNS name could be, a number or an address
//   literal refuses the address.
std::optional<std::string> openableURL(std::string_view url);

// How much of an address openableURL gave says where it goes, in bytes: a
// web address's scheme and authority (its host and port), a mail address's
// addressees and its fields naming more of them; all of any other. What is
// shown of an address is never cut within it.
std::size_t destinationLength(std::string_view openable);

// Opens openableURL(url) in the user's default application. True when it
// was handed over and the desktop took it; false for an address that may
// not leave, for text without a scheme, and when no application took it.
bool open(std::string_view url, platform::SystemOpener& opener);
// The same with the program's desktop opener.
bool open(std::string_view url);

}  // namespace SafeURLOpener

}  // namespace orvik
