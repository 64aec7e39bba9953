// tg_owt's calls into the SRTP library, each handed on to the library opened
// on first use. The distribution's build of it does its cryptography through
// NSS, five more libraries the dynamic loader would otherwise open and
// relocate before main at every start; until a call sets up its media none
// of them is loaded. Without the library every function fails with the
// library's own general error and tg_owt reports the media transport as
// unusable, as it does when the library refuses a key.
//
// The declarations are the library's headers for the version tg_owt was
// built against (the soname is read from the library it links).
#include "calls/media/srtp_library.h"

#include <srtp2/auth.h>
#include <srtp2/srtp.h>

#include "platform/process/lazy_library.h"

namespace {

orvik::platform::LazyLibrary& srtpLibrary() {
  static auto* library = new orvik::platform::LazyLibrary(ORVIK_SRTP_SONAME);
  return *library;
}

}  // namespace

namespace orvik {

bool isSrtpLibraryLoaded() { return srtpLibrary().isOpen(); }

}  // namespace orvik

extern "C" {

srtp_err_status_t srtp_init(void) {
  static const auto real = srtpLibrary().function<decltype(&srtp_init)>("srtp_init");
  return real ? real() : srtp_err_status_fail;
}

srtp_err_status_t srtp_shutdown(void) {
  static const auto real = srtpLibrary().function<decltype(&srtp_shutdown)>("srtp_shutdown");
  return real ? real() : srtp_err_status_fail;
}

srtp_err_status_t srtp_install_event_handler(srtp_event_handler_func_t func) {
  static const auto real = srtpLibrary().function<decltype(&srtp_install_event_handler)>("srtp_install_event_handler");
  return real ? real(func) : srtp_err_status_fail;
}

srtp_err_status_t srtp_replace_auth_type(const srtp_auth_type_t* ct, srtp_auth_type_id_t id) {
  static const auto real = srtpLibrary().function<decltype(&srtp_replace_auth_type)>("srtp_replace_auth_type");
  return real ? real(ct, id) : srtp_err_status_fail;
}

srtp_err_status_t srtp_crypto_policy_set_from_profile_for_rtp(srtp_crypto_policy_t* policy,
                                                              srtp_profile_t profile) {
  static const auto real = srtpLibrary().function<decltype(&srtp_crypto_policy_set_from_profile_for_rtp)>(
      "srtp_crypto_policy_set_from_profile_for_rtp");
  return real ? real(policy, profile) : srtp_err_status_fail;
}

srtp_err_status_t srtp_crypto_policy_set_from_profile_for_rtcp(srtp_crypto_policy_t* policy,
                                                               srtp_profile_t profile) {
  static const auto real = srtpLibrary().function<decltype(&srtp_crypto_policy_set_from_profile_for_rtcp)>(
      "srtp_crypto_policy_set_from_profile_for_rtcp");
  return real ? real(policy, profile) : srtp_err_status_fail;
}

srtp_err_status_t srtp_create(srtp_t* session, const srtp_policy_t* policy) {
  static const auto real = srtpLibrary().function<decltype(&srtp_create)>("srtp_create");
  return real ? real(session, policy) : srtp_err_status_fail;
}

srtp_err_status_t srtp_update(srtp_t session, const srtp_policy_t* policy) {
  static const auto real = srtpLibrary().function<decltype(&srtp_update)>("srtp_update");
  return real ? real(session, policy) : srtp_err_status_fail;
}

srtp_err_status_t srtp_dealloc(srtp_t session) {
  static const auto real = srtpLibrary().function<decltype(&srtp_dealloc)>("srtp_dealloc");
  return real ? real(session) : srtp_err_status_fail;
}

void srtp_set_user_data(srtp_t ctx, void* data) {
  static const auto real = srtpLibrary().function<decltype(&srtp_set_user_data)>("srtp_set_user_data");
  if (real) real(ctx, data);
}

void* srtp_get_user_data(srtp_t ctx) {
  static const auto real = srtpLibrary().function<decltype(&srtp_get_user_data)>("srtp_get_user_data");
  return real ? real(ctx) : nullptr;
}

srtp_err_status_t srtp_protect(srtp_t ctx, void* rtp_hdr, int* len_ptr) {
  static const auto real = srtpLibrary().function<decltype(&srtp_protect)>("srtp_protect");
  return real ? real(ctx, rtp_hdr, len_ptr) : srtp_err_status_fail;
}

srtp_err_status_t srtp_unprotect(srtp_t ctx, void* srtp_hdr, int* len_ptr) {
  static const auto real = srtpLibrary().function<decltype(&srtp_unprotect)>("srtp_unprotect");
  return real ? real(ctx, srtp_hdr, len_ptr) : srtp_err_status_fail;
}

srtp_err_status_t srtp_protect_rtcp(srtp_t ctx, void* rtcp_hdr, int* pkt_octet_len) {
  static const auto real = srtpLibrary().function<decltype(&srtp_protect_rtcp)>("srtp_protect_rtcp");
  return real ? real(ctx, rtcp_hdr, pkt_octet_len) : srtp_err_status_fail;
}

srtp_err_status_t srtp_unprotect_rtcp(srtp_t ctx, void* srtcp_hdr, int* pkt_octet_len) {
  static const auto real = srtpLibrary().function<decltype(&srtp_unprotect_rtcp)>("srtp_unprotect_rtcp");
  return real ? real(ctx, srtcp_hdr, pkt_octet_len) : srtp_err_status_fail;
}

}  // extern "C"
