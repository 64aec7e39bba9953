// The call engine behind the signalling and connection ports: the call
// server's client and the peer connection, each made when a call first needs
// it (so the engine loads only when a call is made or taken) and kept for the
// rest of the process.
//
// Owner: NativeCallManager, which hands the ports to its parts.
// THREAD-SAFETY: main queue only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "calls/control/shared/call_ports.h"

namespace orvik {

class CallSignalingService;

class CallEngineSignals final : public CallSignals {
 public:
  using Maker = std::function<std::shared_ptr<CallSignalingService>()>;
  // `made`: one made already (tests); null: `make` makes it on first use.
  CallEngineSignals(std::shared_ptr<CallSignalingService> made, Maker make);
  ~CallEngineSignals() override;

  CallSignalingService& service();
  // Null before one was made.
  CallSignalingService* existing() const { return service_.get(); }

  void emitCall(const nlohmann::json& frame) override;
  bool sendToMyDevices(const std::string& action) override;
  void sendAnswer(const std::string& toUser, const std::string& toDevice, const std::string& from,
                  const std::string& sdp) override;
  void sendIceRestartRequest(const std::string& toUser, const std::string& toDevice, const std::string& from) override;
  void connect(const CallingSocketParams& params) override;

 private:
  std::shared_ptr<CallSignalingService> service_;
  Maker make_;
};

class CallEngineConnection final : public CallConnection {
 public:
  using Maker = std::function<std::shared_ptr<PeerConnection>()>;
  CallEngineConnection(std::shared_ptr<PeerConnection> made, Maker make)
      : connection_(std::move(made)), make_(std::move(make)) {}

  PeerConnection& connection() override {
    if (!connection_) connection_ = make_();
    return *connection_;
  }
  PeerConnection* existing() override { return connection_.get(); }
  PeerConnection* made() const { return connection_.get(); }

 private:
  std::shared_ptr<PeerConnection> connection_;
  Maker make_;
};

}  // namespace orvik
