/*
 * Forwards each signalling call to one call server client, which is made lazily. A client given to
 * the constructor is used as it is; otherwise the first call through service() runs the maker and
 * keeps the result, so even a plain send can create the client.
 */
#include "calls/control/shared/call_connections.h"

#include "calls/signaling/call_signaling_service.h"

namespace orvik {

CallEngineSignals::CallEngineSignals(std::shared_ptr<CallSignalingService> made, Maker make)
    : service_(std::move(made)), make_(std::move(make)) {}

CallEngineSignals::~CallEngineSignals() = default;

CallSignalingService& CallEngineSignals::service() {
  // The maker must return a client, since its result is dereferenced straight away.
  if (!service_) service_ = make_();
  return *service_;
}

void CallEngineSignals::emitCall(const nlohmann::json& frame) { service().emitCall(frame); }

bool CallEngineSignals::sendToMyDevices(const std::string& action) { return service().sendToMyDevices(action); }

void CallEngineSignals::sendAnswer(const std::string& toUser, const std::string& toDevice, const std::string& from,
                                   const std::string& sdp) {
  service().sendAnswer(toUser, toDevice, from, sdp);
}

void CallEngineSignals::sendIceRestartRequest(const std::string& toUser, const std::string& toDevice,
                                              const std::string& from) {
  service().sendIceRestartRequest(toUser, toDevice, from);
}

void CallEngineSignals::connect(const CallingSocketParams& params) { service().connect(params); }

}  // namespace orvik
