/*
 * Turns envelope text into a BridgeMessage: text that does not parse to an object gives nothing,
 * while a missing or mistyped field only leaves that member at its default.
 */
#include "web/bridge_message.h"

#include "platform/base/json_limits.h"

namespace orvik {

std::optional<BridgeMessage> bridgeMessageFromEnvelope(std::string handler, std::string_view envelope) {
  auto parsed = platform::parseOutsideJson(envelope, kMaxBridgeMessageBytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  BridgeMessage message;
  message.handler = std::move(handler);
  if (const auto body = parsed->find("body"); body != parsed->end()) message.body = std::move(*body);
  const auto top = parsed->find("top");
  // The type test comes before get<bool>(), which throws on another type; a "top" of 1 or "true"
  // therefore counts as false.
  message.isMainFrame = top != parsed->end() && top->is_boolean() && top->get<bool>();
  const auto origin = parsed->find("origin");
  if (origin != parsed->end() && origin->is_string()) message.origin = origin->get<std::string>();
  const auto href = parsed->find("href");
  if (href != parsed->end() && href->is_string()) message.href = href->get<std::string>();
  const auto view = parsed->find("view");
  if (view != parsed->end() && view->is_string()) message.view = view->get<std::string>();
  // Read as every other origin the program judges; an origin that does not
  // read as one ("null") leaves the fields empty.
  if (const auto origin = webOriginOf(message.origin)) {
    message.protocol = origin->scheme;
    message.host = origin->host;
    // With https, port 443 is stored as 0 and 8443 stays 8443; senderOrigin() turns the 0 back
    // into the default.
    message.port = origin->port == defaultPort(origin->scheme) ? 0 : origin->port;
  }
  return message;
}

}  // namespace orvik
