/*
 * Checks the tunnel's request parser against a table of whole proxy heads, each with the refusal
 * it must get. Every row goes through parseTunnelRequest with the same expected credentials, and
 * host and port are compared only where the parser has accepted the authority. The call after the
 * table passes an empty expected value: the header's value is empty too once trimmed, so a bare
 * comparison would match, and only the parser's test for an empty expected value refuses it.
 */
#include "web/tunnel/tunnel_request.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvik {
namespace {

// Base64 turns the 12 bytes of user, colon and password into 16 characters, 22 with "Basic ". The
// "wrong secret" row has that same length and so reaches the byte comparison; the "secret's
// prefix" row has 20 and is refused on size.
const std::string kAuth = basicProxyAuthorization("orvik", "secret");

TEST(TunnelRequest, OnlyAWellFormedConnectWithTheTunnelsOwnCredentialsIsOpened) {
  struct Case {
    // A std::string keeps its length, so a head built with an explicit size can carry a NUL byte
    // through to the parser.
    std::string name, head;
    TunnelRefusal refusal;
    std::string host;
    int port;
  };
  // Holds one line end only: a row adds the blank line that ends the head, and "head not ended"
  // leaves it out.
  const std::string auth = "Proxy-Authorization: " + kAuth + "\r\n";
  // The malformed rows all carry the right credentials, so their refusal comes from the fault they
  // show. "two spaces", for one, makes the authority empty and leaves "a.b:443 HTTP/1.1" as the
  // version, while "unbracketed IPv6" splits at the last colon into "::1" and 443, and a colon is
  // no name byte.
  const std::vector<Case> cases = {
      {"libsoup's", "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n" + auth + "\r\n",
       TunnelRefusal::none, "example.org", 443},
      {"GIO's", "CONNECT 127.0.0.1:8443 HTTP/1.0\r\n" + auth + "\r\n", TunnelRefusal::none, "127.0.0.1", 8443},
      {"IPv6", "CONNECT [::1]:443 HTTP/1.1\r\n" + auth + "\r\n", TunnelRefusal::none, "::1", 443},
      {"header name in any case", "CONNECT a.b:1 HTTP/1.1\r\nproxy-authorization:  " + kAuth + " \r\n\r\n",
       TunnelRefusal::none, "a.b", 1},
      {"no credentials", "CONNECT a.b:443 HTTP/1.1\r\nHost: a.b\r\n\r\n", TunnelRefusal::noCredentials, "a.b", 443},
      {"wrong secret", "CONNECT a.b:443 HTTP/1.1\r\nProxy-Authorization: " +
                           basicProxyAuthorization("orvik", "secreT") + "\r\n\r\n",
       TunnelRefusal::wrongCredentials, "a.b", 443},
      {"secret's prefix", "CONNECT a.b:443 HTTP/1.1\r\nProxy-Authorization: " + kAuth.substr(0, kAuth.size() - 2) +
                              "\r\n\r\n",
       TunnelRefusal::wrongCredentials, "a.b", 443},
      {"empty credentials", "CONNECT a.b:443 HTTP/1.1\r\nProxy-Authorization:\r\n\r\n",
       TunnelRefusal::wrongCredentials, "a.b", 443},
      {"two credentials", "CONNECT a.b:443 HTTP/1.1\r\n" + auth + auth + "\r\n", TunnelRefusal::malformed, "", 0},
      {"plain request", "GET http://a.b/ HTTP/1.1\r\n" + auth + "\r\n", TunnelRefusal::notConnect, "", 0},
      {"lower-case method", "connect a.b:443 HTTP/1.1\r\n" + auth + "\r\n", TunnelRefusal::notConnect, "", 0},
      {"no port", "CONNECT a.b HTTP/1.1\r\n" + auth + "\r\n", TunnelRefusal::malformed, "", 0},
      {"port 0", "CONNECT a.b:0 HTTP/1.1\r\n" + auth + "\r\n", TunnelRefusal::malformed, "", 0},
      {"port too big", "CONNECT a.b:65536 HTTP/1.1\r\n" + auth + "\r\n", TunnelRefusal::malformed, "", 0},
      {"signed port", "CONNECT a.b:+443 HTTP/1.1\r\n" + auth + "\r\n", TunnelRefusal::malformed, "", 0},
      {"user in authority", "CONNECT u@a.b:443 HTTP/1.1\r\n" + auth + "\r\n", TunnelRefusal::malformed, "", 0},
      {"escape in host", "CONNECT a%2eb:443 HTTP/1.1\r\n" + auth + "\r\n", TunnelRefusal::malformed, "", 0},
      {"unbracketed IPv6", "CONNECT ::1:443 HTTP/1.1\r\n" + auth + "\r\n", TunnelRefusal::malformed, "", 0},
      {"IPv4 in IPv6", "CONNECT [::ffff:10.0.0.1]:443 HTTP/1.1\r\n" + auth + "\r\n", TunnelRefusal::none,
       "::ffff:10.0.0.1", 443},
      {"colons only", "CONNECT [:::]:443 HTTP/1.1\r\n" + auth + "\r\n", TunnelRefusal::malformed, "", 0},
      {"literal past any address", "CONNECT [" + std::string(300, '0') + "::1]:443 HTTP/1.1\r\n" + auth + "\r\n",
       TunnelRefusal::malformed, "", 0},
      {"bracketed name", "CONNECT [a.b]:443 HTTP/1.1\r\n" + auth + "\r\n", TunnelRefusal::malformed, "", 0},
      {"two spaces", "CONNECT  a.b:443 HTTP/1.1\r\n" + auth + "\r\n", TunnelRefusal::malformed, "", 0},
      {"other version", "CONNECT a.b:443 HTTP/2\r\n" + auth + "\r\n", TunnelRefusal::malformed, "", 0},
      {"no version", "CONNECT a.b:443\r\n" + auth + "\r\n", TunnelRefusal::malformed, "", 0},
      {"folded header", "CONNECT a.b:443 HTTP/1.1\r\nX: y\r\n " + auth + "\r\n", TunnelRefusal::malformed, "", 0},
      {"header without colon", "CONNECT a.b:443 HTTP/1.1\r\nX\r\n" + auth + "\r\n", TunnelRefusal::malformed, "", 0},
      {"bare LF", "CONNECT a.b:443 HTTP/1.1\nX: y\r\n" + auth + "\r\n", TunnelRefusal::malformed, "", 0},
      {"bare CR", "CONNECT a.b:443 HTTP/1.1\rX: y\r\n" + auth + "\r\n", TunnelRefusal::malformed, "", 0},
      {"NUL byte", std::string("CONNECT a.b:443 HTTP/1.1\r\nX: \0\r\n", 30) + auth + "\r\n",
       TunnelRefusal::malformed, "", 0},
      {"high byte", "CONNECT a.b:443 HTTP/1.1\r\nX: \xff\r\n" + auth + "\r\n", TunnelRefusal::malformed, "", 0},
      {"bytes after the head", "CONNECT a.b:443 HTTP/1.1\r\n" + auth + "\r\n\x16\x03", TunnelRefusal::malformed,
       "", 0},
      {"head not ended", "CONNECT a.b:443 HTTP/1.1\r\n" + auth, TunnelRefusal::malformed, "", 0},
      {"huge head", "CONNECT a.b:443 HTTP/1.1\r\nX: " + std::string(kMaxTunnelHeadBytes, 'a') + "\r\n" + auth + "\r\n",
       TunnelRefusal::malformed, "", 0},
      {"too many headers", "CONNECT a.b:443 HTTP/1.1\r\n" + [] {
         std::string many;
         // Six bytes a line, 600 in all, stay far below kMaxTunnelHeadBytes, so the line count
         // refuses this head: 102 lines with the request line and the credentials, where 65 are
         // allowed.
         for (int i = 0; i < 100; ++i) many += "X: y\r\n";
         return many;
       }() + auth + "\r\n",
       TunnelRefusal::malformed, "", 0},
  };
  for (const auto& c : cases) {
    // Names the row in a failure's message, since all rows share the same expectations.
    SCOPED_TRACE(c.name);
    const auto request = parseTunnelRequest(c.head, kAuth);
    EXPECT_EQ(request.refusal, c.refusal);
    // A malformed result may still hold a host and port: "two credentials" fails after a.b and 443
    // were stored. Callers must look at the refusal first, so nothing is expected of the two
    // fields there.
    if (c.refusal == TunnelRefusal::none || c.refusal == TunnelRefusal::noCredentials ||
        c.refusal == TunnelRefusal::wrongCredentials) {
      EXPECT_EQ(request.host, c.host);
      EXPECT_EQ(request.port, c.port);
    }
  }
  // A tunnel without credentials of its own opens nothing.
  EXPECT_EQ(parseTunnelRequest("CONNECT a.b:443 HTTP/1.1\r\nProxy-Authorization: \r\n\r\n", "").refusal,
            TunnelRefusal::wrongCredentials);
}

}  // namespace
}  // namespace orvik
