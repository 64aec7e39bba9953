/*
 * Performs a GET in which the updater's own trust rule, not the system's, decides whether a server
 * may be talked to. The TLS handshake calls verifyChain, which passes host and chain to
 * decideHandshake, and the verdict is added to decisions_ under mutex_. get() empties that list,
 * then loops once per address: check the address, send, judge the certificate on the connection,
 * and either follow a redirect or hand the response to the callbacks. Its exits go through finish,
 * which copies the decisions into the result. The one cancellable serves all requests of a client
 * and is not reset between them.
 */
#include "updater/update_http_client.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include "platform/trust/tls_anchor_database.h"

namespace orvik {
namespace {

// A certificate database that trusts a chain only when the update server
// trust accepts it. Every verification of the update sessions comes here.
struct UpdateTlsDatabase {
  // Must stay the first member: GObject uses a pointer to this struct as a GTlsDatabase, and
  // verifyChain casts it back.
  GTlsDatabase parent;
  // Borrowed. It is null until get() sets it, which has to happen before the session sends,
  // because verifyChain uses it unchecked.
  UpdateHttpClient* client;
};
struct UpdateTlsDatabaseClass {
  GTlsDatabaseClass parent;
};

// Defines update_tls_database_get_type() and finds the class_init and init functions below by this
// prefix, so renaming one means renaming all.
G_DEFINE_TYPE(UpdateTlsDatabase, update_tls_database, G_TYPE_TLS_DATABASE)

std::vector<CertificateDer> derChain(GTlsCertificate* certificate) {
  std::vector<CertificateDer> chain;
  // Leaf first, then each issuer. The walk ends after 16 certificates, so a circular issuer link
  // cannot keep it running; a null certificate gives an empty chain.
  for (GTlsCertificate* at = certificate; at && chain.size() < 16; at = g_tls_certificate_get_issuer(at)) {
    GByteArray* bytes = nullptr;
    g_object_get(at, "certificate", &bytes, nullptr);
    if (!bytes) break;
    chain.emplace_back(bytes->data, bytes->data + bytes->len);
    // g_object_get handed over a reference to the bytes, while the issuer pointers are borrowed
    // and must not be released.
    g_byte_array_unref(bytes);
  }
  return chain;
}

// GIO reads the returned flags as the list of problems: zero lets the handshake go on, any flag
// counts as a refusal. The GError stays unset.
GTlsCertificateFlags verifyChain(GTlsDatabase* database, GTlsCertificate* chain, const char*,
                                 GSocketConnectable* identity, GTlsInteraction*, GTlsDatabaseVerifyFlags,
                                 GCancellable*, GError**) {
  auto* self = reinterpret_cast<UpdateTlsDatabase*>(database);
  switch (self->client->decideHandshake(platform::tlsIdentityHost(identity), derChain(chain))) {
    case UpdateTrustVerdict::accepted:
      return static_cast<GTlsCertificateFlags>(0);
    case UpdateTrustVerdict::unknownHost:
      return G_TLS_CERTIFICATE_BAD_IDENTITY;
    case UpdateTrustVerdict::untrusted:
      break;
  }
  // Also reached by a verdict without a case above, so a newly added one refuses until it is
  // handled.
  return G_TLS_CERTIFICATE_UNKNOWN_CA;
}

void update_tls_database_class_init(UpdateTlsDatabaseClass* klass) {
  auto* database = G_TLS_DATABASE_CLASS(klass);
  database->verify_chain = verifyChain;
  platform::setNoCertificateLookups(database);
}
void update_tls_database_init(UpdateTlsDatabase*) {}

struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

// Other 3xx codes, such as 304, are not followed and reach onResponse as the final response.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

UpdateHttpClient::UpdateHttpClient(UpdateConnectionSettings settings)
    : settings_(std::move(settings)), cancellable_(g_cancellable_new()) {}

UpdateHttpClient::~UpdateHttpClient() { g_object_unref(cancellable_); }

void UpdateHttpClient::cancel() { g_cancellable_cancel(cancellable_); }

UpdateTrustVerdict UpdateHttpClient::decideHandshake(const std::string& host,
                                                     const std::vector<CertificateDer>& chain) {
  // Without anchors each chain is untrusted, so a client set up without them completes no request.
  // settings_ is const, so the judging needs no lock; only the list does.
  const UpdateTrustVerdict verdict =
      settings_.anchors ? decideUpdateServerTrust(host, chain, settings_.allowedHosts, settings_.pins, *settings_.anchors)
                        : UpdateTrustVerdict::untrusted;
  std::lock_guard lock(mutex_);
  decisions_.push_back({host, verdict});
  return verdict;
}

UpdateHttpClient::Result UpdateHttpClient::get(const std::string& url, const OnResponse& onResponse,
                                               const OnData& onData) {
  Result result;
  {
    std::lock_guard lock(mutex_);
    decisions_.clear();
  }
  auto finish = [this, &result](Outcome outcome) {
    result.outcome = outcome;
    // mutex_ is not recursive: a caller still holding it here would deadlock, which is why the
    // blocks below release it before they call finish.
    std::lock_guard lock(mutex_);
    result.decisions.insert(result.decisions.begin(), decisions_.begin(), decisions_.end());
    if (outcome == Outcome::refused && !result.refusal) {
      for (const auto& decision : decisions_) {
        // Reached without a refusal only after a bad-certificate error. The loop runs to the end,
        // so the last refused decision is the one reported.
        if (decision.verdict != UpdateTrustVerdict::accepted) result.refusal = decision;
      }
    }
    return result;
  };

  // A session of its own for each request: no connection outlives it, and
  // nothing is cached.
  Owned<SoupSession> session(soup_session_new_with_options("timeout", settings_.timeoutSeconds, "idle-timeout",
                                                           settings_.timeoutSeconds, nullptr));
  auto* database = static_cast<UpdateTlsDatabase*>(g_object_new(update_tls_database_get_type(), nullptr));
  database->client = this;
  soup_session_set_tls_database(session.get(), G_TLS_DATABASE(database));
  // The session holds its own reference now and keeps the database alive.
  g_object_unref(database);

  std::string current = url;
  // Counts the redirects already followed. With a limit of 5, the sixth request may still be
  // answered, but a redirect in that answer ends the call as failed.
  for (int redirects = 0;; ++redirects) {
    if (decideUpdateAddress(current, settings_.allowedHosts) != UpdateTrustVerdict::accepted) {
      // Recorded as a decision so that the caller's log and alert name it.
      result.refusal = UpdateTrustEvent{updateAddressHostForAlert(current), UpdateTrustVerdict::unknownHost};
      {
        std::lock_guard lock(mutex_);
        decisions_.push_back(*result.refusal);
      }
      result.error = "refused address " + current;
      return finish(Outcome::refused);
    }
    Owned<SoupMessage> message(soup_message_new(SOUP_METHOD_GET, current.c_str()));
    if (!message) {
      result.error = "unusable address " + current;
      return finish(Outcome::failed);
    }
    // Without this flag libsoup would request the redirect's target itself, bypassing the address
    // check at the top of the loop.
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    GError* error = nullptr;
    // Returns once the headers are in; the body is still unread in the stream.
    Owned<GInputStream> stream(soup_session_send(session.get(), message.get(), cancellable_, &error));
    if (!stream) {
      result.error = error ? error->message : "unknown";
      // Both matches must come before g_clear_error, which frees the error. They accept a null
      // error and yield false.
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      const bool badCertificate = g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE);
      g_clear_error(&error);
      if (cancelled) return finish(Outcome::cancelled);
      if (badCertificate) return finish(Outcome::refused);
      // A refusal may also surface as another TLS error.
      {
        std::lock_guard lock(mutex_);
        // A time-out after accepted handshakes finds nothing here and stays a plain failure.
        for (const auto& decision : decisions_) {
          if (decision.verdict != UpdateTrustVerdict::accepted) {
            result.refusal = decision;
          }
        }
      }
      return finish(result.refusal ? Outcome::refused : Outcome::failed);
    }
    // The server's certificate judged on the connection itself: GIO resumes
    // a TLS session the process kept from another connection to the same
    // server (a caller's picture, trusting the system's authorities alone)
    // without asking the session's database. Recorded only when it refuses,
    // as no server was asked.
    GTlsCertificate* shown = soup_message_get_tls_peer_certificate(message.get());
    const char* shownHost = g_uri_get_host(soup_message_get_uri(message.get()));
    // A missing certificate or missing anchors count as untrusted. decideHandshake is not used
    // here because it would record an acceptance as well.
    const UpdateTrustEvent onConnection{
        shownHost ? shownHost : "",
        shown && settings_.anchors ? decideUpdateServerTrust(shownHost ? shownHost : "", derChain(shown),
                                                             settings_.allowedHosts, settings_.pins, *settings_.anchors)
                                   : UpdateTrustVerdict::untrusted};
    if (onConnection.verdict != UpdateTrustVerdict::accepted) {
      g_input_stream_close(stream.get(), nullptr, nullptr);
      {
        std::lock_guard lock(mutex_);
        decisions_.push_back(onConnection);
      }
      result.refusal = onConnection;
      result.error = "the server's certificate on the connection is not trusted";
      return finish(Outcome::refused);
    }
    const int status = static_cast<int>(soup_message_get_status(message.get()));
    // Overwritten on each hop. If the request after a 302 gets no answer, the result still carries
    // 302.
    result.status = status;
    SoupMessageHeaders* headers = soup_message_get_response_headers(message.get());
    if (isRedirect(status)) {
      const char* location = soup_message_headers_get_one(headers, "Location");
      g_input_stream_close(stream.get(), nullptr, nullptr);
      if (!location || redirects >= settings_.maxRedirects) {
        result.error = location ? "too many redirects" : "redirect without a location";
        return finish(Outcome::failed);
      }
      // Location may be relative: "b.dmg" against a path of /a/feed becomes /a/b.dmg. The new
      // address is checked at the top of the loop like the first one.
      char* next = g_uri_resolve_relative(current.c_str(), location, G_URI_FLAGS_NONE, nullptr);
      if (!next) {
        result.error = "unusable redirect location";
        return finish(Outcome::failed);
      }
      current = next;
      g_free(next);
      continue;
    }
    Response response{status, std::nullopt};
    // A chunked response has no length up front, so contentLength stays empty and the callback
    // must cope with that.
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
      response.contentLength = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
    }
    if (!onResponse(response)) {
      g_input_stream_close(stream.get(), nullptr, nullptr);
      return finish(Outcome::stopped);
    }
    // Reused for each read, so onData has to copy whatever it wants to keep.
    std::vector<char> buffer(256 * 1024);
    for (;;) {
      const gssize read = g_input_stream_read(stream.get(), buffer.data(), buffer.size(), cancellable_, &error);
      if (read < 0) {
        result.error = error ? error->message : "read failed";
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        return finish(cancelled ? Outcome::cancelled : Outcome::failed);
      }
      if (read == 0) break;
      if (!onData(buffer.data(), static_cast<std::size_t>(read))) {
        g_input_stream_close(stream.get(), nullptr, nullptr);
        // error stays empty on a stop; a caller that needs the reason must note it in its
        // callback.
        return finish(Outcome::stopped);
      }
    }
    g_input_stream_close(stream.get(), nullptr, nullptr);
    return finish(Outcome::completed);
  }
}

}  // namespace orvik
