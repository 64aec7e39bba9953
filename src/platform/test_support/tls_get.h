// One https request to 127.0.0.1:`port` over GIO's TLS, trusting only the
// authorities in `anchors` (no pin, no proxy), as a part of the program that
// trusts the system's authorities alone would make it: what the server
// answered, whole; empty when no connection was made. GIO keeps the TLS
// session for the process, so a second call resumes the first's.
// Blocking: call it where nothing the server needs waits on the caller.
#pragma once

#include <filesystem>
#include <string>

namespace orvik::testing {

std::string tlsGet(int port, const std::filesystem::path& anchors, const std::string& path);

}  // namespace orvik::testing
