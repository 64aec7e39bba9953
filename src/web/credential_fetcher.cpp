/*
 * Asks the page for the user record by running a script, whose answer comes back later as a
 * message, so one fetch spans several turns of the queue. fetchCredentials guards its starts with
 * authFetchInFlight_ and lastAuthFetchAt_, while fetchAfterLoad and the login message run the
 * script without those guards. Whatever started the script, the answer ends in
 * handleNativeAuthData, which accepts it, schedules another run or gives up. Sign-out goes the
 * other way: it clears the credentials and empties the documents folder.
 */
#include "web/credential_fetcher.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>

#include "core/native_logger.h"
#include "files/documents_folder.h"
#include "platform/base/base64.h"
#include "platform/base/json_limits.h"
#include "platform/dispatch/queue_checker.h"
#include "platform/page/message_routes.h"
#include "platform/page/page_payload.h"

namespace orvik {
namespace {

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts matter too: tolower is undefined for a negative char other than EOF.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Reads the signed-in user from the web application's database and posts it
// as "nativeAuthData"; every outcome is posted, failures with a "_debug"
// reason. A database that does not exist is not created: the upgrade that
// opening would start is aborted, and the open fails.
constexpr const char* kAuthDataScript = R"JS((function () {
  function post(result) {
    try { window.webkit.messageHandlers.nativeApp.postMessage(result); } catch (e) {}
  }
  function postEmpty(debug) {
    post({ eventType: 'nativeAuthData', userNumber: '', deviceUdid: '', authToken: '', _debug: debug });
  }
  function firstOf(values) {
    for (var i = 0; i < values.length; i++) {
      var v = values[i];
      if (v !== undefined && v !== null && v !== '') return String(v);
    }
    return '';
  }
  async function decryptedProfileImage(field) {
    try {
      if (typeof field !== 'string' || !field) return '';
      var text = field.indexOf('v2:') === 0 ? field.slice(3) : field;
      var udid = localStorage.getItem('orvik_udid');
      if (!udid) return '';
      var bytes = Uint8Array.from(atob(text), function (c) { return c.charCodeAt(0); });
      if (bytes.length <= 12) return '';
      var salt = [navigator.vendor || '', navigator.language || '', navigator.doNotTrack || ''].join('|') +
        '|orvik-profile-v2';
      var encoder = new TextEncoder();
      var base = await crypto.subtle.importKey('raw', encoder.encode(udid), 'PBKDF2', false, ['deriveKey']);
      var key = await crypto.subtle.deriveKey(
        { name: 'PBKDF2', hash: 'SHA-256', salt: encoder.encode(salt), iterations: 100000 },
        base, { name: 'AES-GCM', length: 256 }, false, ['decrypt']);
      var plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: bytes.slice(0, 12) }, key, bytes.slice(12));
      return new TextDecoder().decode(plain);
    } catch (e) {
      return '';
    }
  }
  async function postUser(u) {
    var avatar = firstOf([u.imageUrl, u.imageURL, u.profileImage, u.profileImageUrl, u.avatar, u.avatarUrl,
      u.thumbLocalUrl]);
    if (!avatar) {
      var images = document.getElementsByTagName('img');
      for (var i = 0; i < images.length; i++) {
        if (images[i].alt === 'Profile') { avatar = images[i].currentSrc || images[i].src || ''; break; }
      }
    }
    if (!avatar) avatar = await decryptedProfileImage(u.oihsnsuei);
    var fresh = null;
    if (typeof window.__orvikGetAuthToken === 'function') {
      try { fresh = await window.__orvikGetAuthToken(); } catch (e) { fresh = null; }
    }
    if (!fresh || typeof fresh !== 'object') fresh = {};
    post({
      eventType: 'nativeAuthData',
      fresh: !!(fresh.authToken),
      userNumber: firstOf([fresh.userNumber, u.userNumber, u.OrvikID]),
      deviceUdid: firstOf([fresh.deviceUdid, u.udid, u.deviceUdid, u.deviceUDID]),
      authToken: firstOf([fresh.authToken, u.authToken, u.token]),
      displayName: firstOf([u.name, u.fullName, u.userName, u.username]),
      avatarURL: avatar
    });
  }
  var request;
  try { request = indexedDB.open('OrvikDb13'); } catch (e) { postEmpty('db_open_error'); return; }
  request.onupgradeneeded = function () { try { request.transaction.abort(); } catch (e) {} };
  request.onerror = function () { postEmpty('db_open_error'); };
  request.onsuccess = function () {
    var db = request.result;
    var stores = Array.prototype.join.call(db.objectStoreNames, ',');
    try {
      var all = db.transaction('user', 'readonly').objectStore('user').getAll();
      all.onerror = function () { db.close(); postEmpty('getAll_error stores=' + stores); };
      all.onsuccess = function () {
        db.close();
        var records = all.result || [];
        if (!records.length) { postEmpty('empty stores=' + stores); return; }
        postUser(records[0] || {});
      };
    } catch (e) {
      db.close();
      postEmpty('tx_error=' + (e && e.message) + ' stores=' + stores);
    }
  };
})();)JS";

}  // namespace

// The queue, the clock and the sink are held by reference and must outlive the fetcher. The page
// is held weakly, so a pending retry does not keep a closed page alive.
CredentialFetcher::CredentialFetcher(platform::TaskQueue& queue, platform::Clock& clock, CallCredentialsSink& calls,
                                     std::weak_ptr<platform::PageScriptSink> page, Collaborators collaborators)
    : queue_(queue), clock_(clock), calls_(calls), page_(std::move(page)), collaborators_(std::move(collaborators)) {}

// Both delayed items capture a bare this and may still be waiting in the queue, so they are
// cancelled before the object goes.
CredentialFetcher::~CredentialFetcher() {
  if (retry_) retry_->cancel();
  if (deferred_) deferred_->cancel();
}

namespace {

// The handler is a plain function pointer, to which a lambda without captures converts. That lets
// the table be constexpr; the fetcher is passed in at each call.
struct CredentialMessage {
  std::string_view name;
  void (*handle)(CredentialFetcher& fetcher, const nlohmann::json& body);
};
// The credential messages of the page: the one table of their names.
constexpr std::array<CredentialMessage, 3> kCredentialMessages = {{
    {"nativeAuthData", [](CredentialFetcher& f, const nlohmann::json& body) { f.handleNativeAuthData(body); }},
    {"userLoggedIn", [](CredentialFetcher& f, const nlohmann::json&) { f.handleUserLoggedIn(); }},
    {"userSignedOut", [](CredentialFetcher& f, const nlohmann::json&) { f.handleUserSignedOut(); }},
}};

// Built from the table at compile time, so a message added there appears here too. The array has
// static storage, which keeps the span from messageNames() valid for the whole run.
constexpr std::array<std::string_view, kCredentialMessages.size()> kCredentialMessageNames = [] {
  std::array<std::string_view, kCredentialMessages.size()> names{};
  for (std::size_t i = 0; i < kCredentialMessages.size(); ++i) names[i] = kCredentialMessages[i].name;
  return names;
}();

}  // namespace

std::span<const std::string_view> CredentialFetcher::messageNames() { return kCredentialMessageNames; }

// Each route captures this, so it must not be called once the fetcher is destroyed.
void CredentialFetcher::publishRoutes(platform::MessageRoutes& routes) {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  for (const auto& message : kCredentialMessages) {
    [[maybe_unused]] const bool known =
        routes.route(message.name, [this, handle = message.handle](const nlohmann::json& body) { handle(*this, body); });
  }
}

// The string is built on the first call and reused by later runs, so the reference stays valid.
const std::string& CredentialFetcher::authDataScript() {
  static const std::string script = kAuthDataScript;
  return script;
}

void CredentialFetcher::log(const std::string& line) const {
  if (collaborators_.log) {
    collaborators_.log(line);
  } else {
    nativeLog(line);
  }
}

// Locking keeps the page alive during the call; with the page gone nothing happens. No fetch state
// changes here, so callers that need the flag or the start time set them themselves.
void CredentialFetcher::runAuthDataScript() {
  if (auto page = page_.lock()) page->evaluateScript(authDataScript());
}

void CredentialFetcher::fetchCredentials(const std::string& reason) {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  if (page_.expired()) {
    log("[WebView] credential fetch (" + reason + ") skipped — no webView");
    return;
  }
  // This comes before the interval check, so a request made during a running fetch is dropped, not
  // deferred: the running fetch will serve it.
  if (calls_.hasCredentials() || authFetchInFlight_) return;
  const auto now = clock_.monotonicNow();
  // No value means that nothing has started yet or that resetForNewLoad cleared it; the fetch then
  // starts without waiting.
  if (lastAuthFetchAt_) {
    const double since = std::chrono::duration<double>(now - *lastAuthFetchAt_).count();
    if (since < kMinFetchIntervalSeconds) {
      // Dropping it could leave a call waiting for credentials that nobody
      // fetches (a token rejected just after a fetch found none): it runs
      // once the 2 s are over.
      if (deferred_ && !deferred_->isCancelled()) return;
      log("[WebView] credential fetch (" + reason + ") deferred — the last began " + std::to_string(since) +
          "s ago");
      // The item clears deferred_ first; otherwise a rerun that still found itself too early would
      // take itself for a pending one and return. It then passes all the guards again, so
      // credentials that came meanwhile stop it. The reason logged is that of the first request
      // deferred.
      deferred_ = std::make_shared<platform::WorkItem>([this, reason] {
        deferred_.reset();
        fetchCredentials(reason);
      });
      // Only the rest of the interval is waited: a request 1.5 s after the last start runs 0.5 s
      // later.
      queue_.postAfter(kMinFetchIntervalSeconds - since, deferred_);
      return;
    }
  }
  // This start serves the deferred request as well. One can still be pending here, for example
  // when resetForNewLoad cleared the last start while it waited.
  if (deferred_) deferred_->cancel();
  deferred_.reset();
  // The state is set before the script runs, so the answer finds a fetch in progress. Zeroing the
  // counter gives each fetch its full number of retries.
  lastAuthFetchAt_ = now;
  authFetchRetries_ = 0;
  authFetchInFlight_ = true;
  log("[WebView] credential fetch requested — reason=" + reason);
  runAuthDataScript();
}

// With the last start forgotten, a new page need not wait out an interval that began on the old
// one.
void CredentialFetcher::resetForNewLoad() {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  authFetchRetries_ = 0;
  lastAuthFetchAt_.reset();
}

void CredentialFetcher::fetchAfterLoad() {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  if (calls_.hasCredentials()) return;
  log("[WebView] didFinish — fetching credentials (session restore)");
  // Recording the start makes a fetchCredentials call in the next 2 s wait. The in-flight flag is
  // not set here; an empty answer sets it when handleNativeAuthData begins to retry.
  lastAuthFetchAt_ = clock_.monotonicNow();
  runAuthDataScript();
}

void CredentialFetcher::handleUserLoggedIn() {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  // The callback is copied into the task, which therefore does not touch the fetcher and can run
  // after it is gone. Posting also means that it runs after this handler has returned.
  queue_.post([setUserLoggedIn = collaborators_.setUserLoggedIn] {
    if (setUserLoggedIn) setUserLoggedIn(true);
  });
  log("[WebView] userLoggedIn — fetching credentials");
  // Outside the fetch's guards and state: the page has just told us.
  runAuthDataScript();
}

void CredentialFetcher::handleNativeAuthData(const nlohmann::json& payload) {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  // A field without a usable value becomes an empty string, so the checks below need only test for
  // empty.
  auto text = [&payload](const char* key) { return platform::payloadString(payload, key).value_or(""); };
  CallCredentials credentials{text("userNumber"), text("deviceUdid"), text("authToken"), text("displayName"),
                              text("avatarURL")};
  const auto claim = decodeTokenDeviceUdid(credentials.authToken);
  // A mismatch needs both sides: without a claim or a device id there is nothing to compare and
  // the answer passes. The claim "ABCDEF" matches the device "abcdef", while "other" does not.
  const bool tokenMatches =
      !claim || credentials.deviceUdid.empty() || equalIgnoringCase(*claim, credentials.deviceUdid);
  // Only the user number is required; an empty token or device id does not stop the credentials
  // from being handed over.
  if (!credentials.userNumber.empty() && tokenMatches) {
    authFetchRetries_ = 0;
    authFetchInFlight_ = false;
    calls_.setCredentials(credentials);
    log("[WebView] nativeAuthData — credentials SET ✅");
    return;
  }
  // A bad answer never replaces known credentials; it just ends the fetch. Otherwise the counter
  // decides: the first run and 12 retries make 13 runs, and the thirteenth bad answer finds the
  // counter at 12 and stops.
  if (calls_.hasCredentials() || authFetchRetries_ >= kMaxAuthFetchRetries) {
    authFetchInFlight_ = false;
    return;
  }
  ++authFetchRetries_;
  authFetchInFlight_ = true;
  // Two answers can arrive close together, for instance when a login ran the script during a
  // fetch. Cancelling the earlier item leaves one timer, though both answers count as retries.
  if (retry_) retry_->cancel();
  // Both conditions are tested again when the item fires, since credentials may arrive or the page
  // may close during the delay.
  retry_ = std::make_shared<platform::WorkItem>([this] {
    if (!calls_.hasCredentials() && !page_.expired()) runAuthDataScript();
  });
  queue_.postAfter(kRetryDelaySeconds, retry_);
}

void CredentialFetcher::handleUserSignedOut() {
  ORVIK_ASSERT_ON_QUEUE(queue_);
  // The credentials go first, because the folder work below can return early.
  calls_.clearCredentials();
  const auto folder = collaborators_.documentsFolder ? collaborators_.documentsFolder() : documentsDirectory();
  std::error_code error;
  // Only what lies in the folder itself goes; a folder that is a link leads
  // somewhere else and is left alone.
  if (folder.empty() || std::filesystem::is_symlink(folder, error)) return;
  // With the error_code overload, a missing or unreadable folder ends the sign-out quietly instead
  // of throwing.
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  for (const auto& entry : entries) {
    // Each entry has its own error, so one that cannot be removed does not stop the loop.
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);  // links are removed, never followed
  }
}

std::optional<std::string> CredentialFetcher::decodeTokenDeviceUdid(std::string_view token) {
  std::vector<std::string_view> pieces;
  // Splits at the dots and skips empty pieces: "a..b" gives "a" and "b". The last piece ends at
  // token.size(), so start moves one past it and the loop ends.
  for (std::size_t start = 0; start <= token.size();) {
    const auto dot = token.find('.', start);
    const auto end = dot == std::string_view::npos ? token.size() : dot;
    if (end > start) pieces.push_back(token.substr(start, end - start));
    start = end + 1;
  }
  // The claims are in the second piece; a third one is not needed.
  if (pieces.size() < 2) return std::nullopt;
  std::string payload(pieces[1]);
  // Tokens use the URL-safe base64 alphabet without padding. The two differing characters are
  // swapped back and "=" is added up to a multiple of four: 10 characters become 12.
  std::replace(payload.begin(), payload.end(), '-', '+');
  std::replace(payload.begin(), payload.end(), '_', '/');
  while (payload.size() % 4 != 0) payload.push_back('=');
  const auto bytes = platform::decodeBase64Strict(payload);
  if (!bytes) return std::nullopt;
  // Failed parsing yields a JSON null, which the object test below rejects together with arrays
  // and plain values.
  const auto claims = platform::parseOutsideJson(*bytes, bytes->size()).value_or(nullptr);
  if (!claims.is_object()) return std::nullopt;
  auto claim = platform::payloadString(claims, "deviceUdid");
  // "Udid" is tried only when "deviceUdid" gives no value. An empty claim counts as none, so the
  // caller skips the comparison instead of rejecting the answer.
  if (!claim) claim = platform::payloadString(claims, "Udid");
  if (!claim || claim->empty()) return std::nullopt;
  return claim;
}

}  // namespace orvik
