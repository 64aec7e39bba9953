/*
 * Runs one Socket.IO connection as a state machine on the main queue. connect() opens a transport,
 * the open packet starts the heartbeat, and the "40" packet makes the client connected. Time-outs,
 * bad handshakes and closes all end in connectionLost(), which drops the transport and either
 * schedules another openTransport() or stops. generation_ changes whenever a transport is opened
 * or dropped, so callbacks tagged with an older number do nothing. Handlers and waiting acks
 * belong to the client, not to a connection, and outlive a reconnect.
 */
#include "calls/signaling/socketio/socket_io_client.h"

#include <utility>

#include "calls/signaling/socketio/packet_codec.h"
#include "platform/dispatch/queue_checker.h"

namespace orvik::socketio {
namespace {

// Works byte by byte, so a UTF-8 character becomes several escapes: "é" gives "%C3%A9". The
// unsigned type matters: a negative char would index outside kHex.
std::string percentEncode(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string buildSocketURL(std::string server, const SocketIOOptions& options) {
  if (server.rfind("https://", 0) == 0) {
    server = "wss://" + server.substr(8);
  } else if (server.rfind("http://", 0) == 0) {
    server = "ws://" + server.substr(7);
  }
  while (!server.empty() && server.back() == '/') server.pop_back();
  std::string path = options.path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  std::string url = server + path + "/?EIO=3&transport=websocket";
  for (const auto& [key, value] : options.connectParams) {
    url += "&" + percentEncode(key) + "=" + percentEncode(value);
  }
  return url;
}

// The engine sits behind a shared pointer so that copies of the returned function draw from one
// sequence instead of repeating each other's numbers. Values lie in [0, 1).
std::function<double()> defaultRandomSource() {
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

}  // namespace

const char* statusName(SocketStatus status) {
  switch (status) {
    case SocketStatus::notConnected: return "notConnected";
    case SocketStatus::disconnected: return "disconnected";
    case SocketStatus::connecting: return "connecting";
    case SocketStatus::connected: return "connected";
  }
  return "notConnected";
}

std::shared_ptr<SocketIOClient> SocketIOClient::make(std::string serverURL, SocketIOOptions options,
                                                     TransportFactory transportFactory) {
  return std::shared_ptr<SocketIOClient>(
      new SocketIOClient(std::move(serverURL), std::move(options), std::move(transportFactory)));
}

// socketURL_ is built from `options` before options_ moves it away. That order comes from the
// member declarations in the class, so keep socketURL_ declared ahead of options_.
SocketIOClient::SocketIOClient(std::string serverURL, SocketIOOptions options, TransportFactory transportFactory)
    : socketURL_(buildSocketURL(std::move(serverURL), options)),
      options_(std::move(options)),
      transportFactory_(std::move(transportFactory)),
      random01_(defaultRandomSource()) {}

// Ends without a "41" packet and without a "disconnect" event; only the waiting acks are still
// answered. weak_from_this() no longer locks at this point, so nothing called here may rely on it.
SocketIOClient::~SocketIOClient() {
  cancelTimers();
  if (reconnectTimer_) reconnectTimer_->cancel();
  failPendingAcks();
  if (transport_) transport_->close();
}

void SocketIOClient::failPendingAcks() {
  // Emptying the map first means a time-out that still fires finds no entry and cannot answer a
  // second time.
  auto pending = std::exchange(pendingAcks_, {});
  if (pending.empty()) return;
  for (auto& [id, ack] : pending) ack.timeout->cancel();
  // Never inside the caller's own disconnect(): the answers come in a later
  // turn, in the order the acks were asked for.
  platform::mainQueue().post([pending = std::move(pending)] {
    // The map is ordered by id and ids only grow, which gives the order of asking. The task owns
    // the entries and does not touch the client, which may be gone by now.
    for (const auto& [id, ack] : pending) {
      if (ack.callback) ack.callback(nlohmann::json::array({kNoAck}));
    }
  });
}

SocketIOClient::HandlerId SocketIOClient::on(const std::string& event, EventHandler handler) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  handlers_.push_back(std::make_shared<Handler>(Handler{++lastHandlerId_, event, std::move(handler), false, true}));
  return lastHandlerId_;
}

SocketIOClient::HandlerId SocketIOClient::once(const std::string& event, EventHandler handler) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  handlers_.push_back(std::make_shared<Handler>(Handler{++lastHandlerId_, event, std::move(handler), true, true}));
  return lastHandlerId_;
}

void SocketIOClient::off(HandlerId id) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  std::erase_if(handlers_, [id](const auto& handler) {
    if (handler->id != id) return false;
    // A dispatch() in progress walks its own list of shared pointers, so erasing the entry does
    // not reach it; the flag does.
    handler->live = false;
    return true;
  });
}

void SocketIOClient::removeAllHandlers() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  for (auto& handler : handlers_) handler->live = false;
  handlers_.clear();
}

void SocketIOClient::connect() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // `connecting` also covers the wait between two attempts, so calling this during backoff neither
  // opens a second transport nor shortens the delay.
  if (status_ == SocketStatus::connected || status_ == SocketStatus::connecting) return;
  status_ = SocketStatus::connecting;
  reconnectAttempt_ = 0;
  openTransport();
}

void SocketIOClient::disconnect() {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  const bool wasConnected = status_ == SocketStatus::connected;
  // Must go out before the transport is closed below.
  if (wasConnected) send(encodeSocketPacket(SocketPacket{SocketPacketType::disconnect, "/", std::nullopt, {}}));
  cancelTimers();
  if (reconnectTimer_) reconnectTimer_->cancel();
  if (transport_) transport_->close();
  transport_.reset();
  // Reports of the old transport that are already queued now carry an outdated number and are
  // dropped, as are acks for its events.
  ++generation_;
  engineOpen_ = false;
  status_ = SocketStatus::disconnected;
  // No server answers an ack of a connection we closed.
  failPendingAcks();
  // Giving up an attempt that never reached "40" is not reported as a disconnect.
  if (!wasConnected) return;
  // The handlers registered now hear of it, in a later turn of the main queue,
  // even when the caller removes them right after this call.
  auto listeners = std::make_shared<std::vector<std::shared_ptr<Handler>>>();
  for (const auto& handler : handlers_) {
    if (handler->event == "disconnect") listeners->push_back(handler);
  }
  if (listeners->empty()) return;
  // This report uses up the once handlers, so they leave the table now; `listeners` keeps them
  // alive until the task has run.
  std::erase_if(handlers_, [](const auto& handler) { return handler->event == "disconnect" && handler->once; });
  platform::mainQueue().post([listeners] {
    const auto args = nlohmann::json::array({"io client disconnect"});
    for (const auto& handler : *listeners) handler->handler(args, Ack());
  });
}

void SocketIOClient::emit(const std::string& event, const nlohmann::json& args) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  if (status_ != SocketStatus::connected) return;
  send(encodeEvent(event, args, std::nullopt));
}

void SocketIOClient::emitWithAck(const std::string& event, const nlohmann::json& args, double timeout,
                                 AckCallback callback) {
  ORVIK_ASSERT_ON_MAIN_QUEUE();
  // The id is used up even when nothing is sent. Ids are not reset on reconnect, so a reply cannot
  // be matched to a newer request.
  const std::uint64_t id = nextAckId_++;
  auto timer = std::make_shared<platform::WorkItem>([weak = weak_from_this(), id] {
    auto self = weak.lock();
    if (!self) return;
    auto found = self->pendingAcks_.find(id);
    if (found == self->pendingAcks_.end()) return;
    // Taken out and erased before the call, because the callback may itself emit or disconnect and
    // so change the map.
    auto late = std::move(found->second.callback);
    self->pendingAcks_.erase(found);
    if (late) late(nlohmann::json::array({kNoAck}));
  });
  // Registered whatever the status: when not connected the event is not sent, and the timer gives
  // the caller its answer.
  pendingAcks_[id] = PendingAck{std::move(callback), timer};
  platform::mainQueue().postAfter(timeout, timer);
  if (status_ == SocketStatus::connected) send(encodeEvent(event, args, id));
}

void SocketIOClient::openTransport() {
  // This transport's number. The listener and the connect timer carry it, and hold the client
  // weakly so that they do not prolong its life.
  const std::uint64_t generation = ++generation_;
  std::weak_ptr<SocketIOClient> weak = weak_from_this();
  TransportListener listener;
  listener.onOpen = [weak, generation] {
    if (auto self = weak.lock()) self->onTransportOpen(generation);
  };
  listener.onMessage = [weak, generation](std::string text) {
    if (auto self = weak.lock()) self->onTransportMessage(generation, text);
  };
  listener.onClose = [weak, generation](int code, std::string reason) {
    if (auto self = weak.lock()) self->onTransportClose(generation, code, reason);
  };
  engineOpen_ = false;
  transport_ = transportFactory_(std::move(listener));
  transport_->open(socketURL_);
  // Covers everything up to the "40" packet, not just the WebSocket handshake: a server that opens
  // but never joins us to the namespace is abandoned too.
  connectTimer_ = std::make_shared<platform::WorkItem>([weak, generation] {
    auto self = weak.lock();
    if (self && self->generation_ == generation) self->connectionLost("connect timeout", true);
  });
  platform::mainQueue().postAfter(options_.connectTimeout, connectTimer_);
}

void SocketIOClient::onTransportOpen(std::uint64_t generation) {
  // The server speaks first (the open packet); nothing to do until then.
  (void)generation;
}

void SocketIOClient::onTransportMessage(std::uint64_t generation, const std::string& text) {
  if (generation != generation_) return;
  const auto packet = decodeEnginePacket(text);
  // An unreadable frame is skipped and the connection goes on.
  if (!packet) return;
  switch (packet->type) {
    case EnginePacketType::open: {
      const auto open = parseOpenHandshake(packet->payload);
      if (!open) {
        // Without a usable open packet there is no session to keep alive, so this counts as a loss
        // and is retried.
        connectionLost("bad handshake", true);
        return;
      }
      engineOpen_ = true;
      pingInterval_ = open->pingInterval;
      pingTimeout_ = open->pingTimeout;
      armHeartbeat();
      schedulePing();
      break;
    }
    case EnginePacketType::ping:
      send(encodeEnginePacket(EnginePacketType::pong, packet->payload));
      break;
    case EnginePacketType::pong:
      // Only a pong moves the deadline; other traffic does not. Before the open packet the
      // server's timings are unknown, so a pong then arms nothing.
      if (engineOpen_) armHeartbeat();
      break;
    case EnginePacketType::message:
      handleSocketPacket(packet->payload);
      break;
    case EnginePacketType::close:
      connectionLost("transport close", true);
      break;
    default:
      break;
  }
}

void SocketIOClient::onTransportClose(std::uint64_t generation, int code, const std::string& reason) {
  (void)reason;
  if (generation != generation_) return;
  // The transport's own reason text is not passed on; handlers of "disconnect" see one of these
  // two fixed strings.
  connectionLost(code == 0 ? "transport error" : "transport close", true);
}

void SocketIOClient::handleSocketPacket(const std::string& payload) {
  auto packet = decodeSocketPacket(payload);
  // Packets for other namespaces are dropped along with malformed ones.
  if (!packet || packet->nsp != "/") return;
  switch (packet->type) {
    case SocketPacketType::connect:
      // A repeated connect packet must not raise a second "connect" event.
      if (status_ == SocketStatus::connected) return;
      if (connectTimer_) connectTimer_->cancel();
      // Set before dispatch() so that a "connect" handler can emit at once.
      status_ = SocketStatus::connected;
      // Only a completed join restarts the backoff; a socket that opens and then fails keeps
      // counting.
      reconnectAttempt_ = 0;
      dispatch("connect", nlohmann::json::array({"/"}), Ack());
      break;
    case SocketPacketType::disconnect:
      // The server sent us away on purpose, so no retry follows.
      connectionLost("io server disconnect", false);
      break;
    case SocketPacketType::event: {
      const std::string name = packet->data[0].get<std::string>();
      // Handlers get the arguments alone: ["call",{...}] becomes [{...}]. The name was copied out
      // above, before its element goes.
      packet->data.erase(packet->data.begin());
      dispatch(name, packet->data, packet->id ? makeAck(*packet->id) : Ack());
      break;
    }
    case SocketPacketType::ack: {
      // The decoder rejects an ack without an id, so the dereference holds.
      auto found = pendingAcks_.find(*packet->id);
      if (found == pendingAcks_.end()) return;  // late or unknown: ignored
      auto pending = std::move(found->second);
      pendingAcks_.erase(found);
      pending.timeout->cancel();
      if (pending.callback) pending.callback(packet->data);
      break;
    }
    case SocketPacketType::error:
      dispatch("error", nlohmann::json::array({packet->data}), Ack());
      break;
    default:
      break;
  }
}

// Leaves the waiting acks alone: each runs to its own time-out, even across a reconnect.
void SocketIOClient::connectionLost(const std::string& reason, bool reconnect) {
  const bool wasConnected = status_ == SocketStatus::connected;
  cancelTimers();
  if (transport_) transport_->close();
  transport_.reset();
  ++generation_;
  engineOpen_ = false;
  // With reconnectAttempts 2, counts 0 and 1 retry and count 2 stops. The negative test comes
  // first because -1 cast to unsigned would be a huge limit, not "none".
  const bool retry = reconnect && options_.reconnects &&
                     (options_.reconnectAttempts < 0 || reconnectAttempt_ < unsigned(options_.reconnectAttempts));
  if (retry) {
    status_ = SocketStatus::connecting;
    scheduleReconnect();
  } else {
    status_ = SocketStatus::disconnected;
  }
  // Comes last, when state and timers are settled, because a handler may call connect() or
  // disconnect() from here.
  if (wasConnected) dispatch("disconnect", nlohmann::json::array({reason}), Ack());
}

void SocketIOClient::scheduleReconnect() {
  // Uses the count before it is raised, so the first retry is computed as attempt 0.
  const double delay = backoffDelay(
      BackoffPolicy{options_.reconnectWait, options_.reconnectWaitMax, options_.randomizationFactor},
      reconnectAttempt_, random01_());
  ++reconnectAttempt_;
  if (reconnectTimer_) reconnectTimer_->cancel();
  reconnectTimer_ = std::make_shared<platform::WorkItem>([weak = weak_from_this()] {
    auto self = weak.lock();
    // Does nothing if the client has been disconnected or already has a transport by the time it
    // fires.
    if (self && self->status_ == SocketStatus::connecting && !self->transport_) self->openTransport();
  });
  platform::mainQueue().postAfter(delay, reconnectTimer_);
}

// Each call pushes the deadline back. With 25 s and 20 s it lies 45 s after the open packet; the
// first ping leaves at 25 s, so the server has 20 s to answer it.
void SocketIOClient::armHeartbeat() {
  if (heartbeatTimer_) heartbeatTimer_->cancel();
  heartbeatTimer_ = std::make_shared<platform::WorkItem>([weak = weak_from_this(), generation = generation_] {
    auto self = weak.lock();
    if (self && self->generation_ == generation) self->connectionLost("ping timeout", true);
  });
  platform::mainQueue().postAfter(pingInterval_ + pingTimeout_, heartbeatTimer_);
}

// The timer re-arms itself after each ping and stops once the generation has moved on. The first
// ping waits a full interval.
void SocketIOClient::schedulePing() {
  if (pingTimer_) pingTimer_->cancel();
  pingTimer_ = std::make_shared<platform::WorkItem>([weak = weak_from_this(), generation = generation_] {
    auto self = weak.lock();
    if (!self || self->generation_ != generation) return;
    self->send(encodeEnginePacket(EnginePacketType::ping));
    self->schedulePing();
  });
  platform::mainQueue().postAfter(pingInterval_, pingTimer_);
}

// Leaves out reconnectTimer_, which belongs to the wait between connections; disconnect() and the
// destructor cancel it themselves.
void SocketIOClient::cancelTimers() {
  for (auto* timer : {&connectTimer_, &pingTimer_, &heartbeatTimer_}) {
    if (*timer) (*timer)->cancel();
    timer->reset();
  }
}

void SocketIOClient::dispatch(const std::string& event, const nlohmann::json& args, const Ack& ack) {
  // A snapshot, since a handler may add or remove handlers and that would invalidate a walk over
  // handlers_. One added during the calls first hears the next event.
  std::vector<std::shared_ptr<Handler>> matching;
  for (const auto& handler : handlers_) {
    if (handler->event == event) matching.push_back(handler);
  }
  // Done before the calls: afterwards it would also sweep away a once handler that a handler has
  // just registered for the same event.
  std::erase_if(handlers_, [&event](const auto& handler) { return handler->event == event && handler->once; });
  // Keep ourselves alive: a handler may drop the last owner.
  auto self = shared_from_this();
  for (const auto& handler : matching) {
    if (!handler->live) continue;
    if (handler->once) handler->live = false;
    handler->handler(args, ack);
  }
}

void SocketIOClient::send(const std::string& text) {
  // Between connections there is no transport, and the text is dropped rather than queued.
  if (transport_) transport_->send(text);
}

Ack SocketIOClient::makeAck(std::uint64_t id) {
  // Shared because a handler may copy the Ack; all copies then count as one answer.
  auto answered = std::make_shared<bool>(false);
  return [weak = weak_from_this(), generation = generation_, id, answered](const nlohmann::json& args) {
    auto self = weak.lock();
    // An answer given after a reconnect is dropped: its id belongs to the connection that asked.
    if (!self || *answered || self->generation_ != generation) return;
    *answered = true;
    self->send(encodeAck(id, args));
  };
}

}  // namespace orvik::socketio
