// What the page's side hands the call engine: the signed-in user's call
// credentials, read out of the page by the credential fetcher, and the
// page's security state, set by the application's bridge messages. The call
// manager implements it and the composition root hands it to those two. The
// call messages of the bridge (placing, answering, the call windows) reach
// the manager through their own operations, not through this.
//
// THREAD-SAFETY: main queue only.
#pragma once

#include <string>

namespace orvik {

struct CallCredentials {
  std::string userNumber;
  std::string deviceUdid;
  std::string authToken;
  std::string displayName;
  std::string avatarURL;
};

class CallCredentialsSink {
 public:
  virtual ~CallCredentialsSink() = default;
  // True only while a user number, a device identifier and a token are all
  // held: a token the server rejected is dropped while the user stays.
  virtual bool hasCredentials() const = 0;
  // Also resumes what waited for them: an incoming call parked until now, a
  // call socket waiting for a fresh token.
  virtual void setCredentials(const CallCredentials& credentials) = 0;
  // Sign-out: hangs up a call in progress while the credentials still
  // address the peer (the peer is told), then forgets them.
  virtual void clearCredentials() = 0;
  // The page's decoy (masked data) and wipe-out (reverse PIN) modes.
  virtual void setSecurityState(bool maskData, bool isReversePinTriggered) = 0;
};

}  // namespace orvik
