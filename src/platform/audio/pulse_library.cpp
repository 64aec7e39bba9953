// The program's calls into the sound server's client library (libpulse),
// each handed on to the library opened on first use: the program links this
// stand-in instead of the library, so that a start never loads libpulse and
// the dozen libraries it pulls in (the sound file codecs among them) before
// the audio hardware is first asked for, by a call or its tones. Without the
// library a function fails as it would without a sound server: no object, a
// failed state or an error code, nothing done.
//
// The definitions repeat the declarations of <pulse/pulseaudio.h>, which the
// compiler checks them against; the soname is that of the library the build
// found (ORVIK_PULSE_SONAME).
#include "platform/audio/pulse_library.h"

#include <pulse/pulseaudio.h>

#include "platform/dispatch/serial_queue.h"
#include "platform/process/lazy_library.h"

namespace {

// Builds the one LazyLibrary that the functions below share, on the first call; the language makes
// that initialisation run once even when threads arrive together. It is not deleted, so
// destructors that run at exit can still reach libpulse through it.
orvik::platform::LazyLibrary& pulse() {
  static auto* library = new orvik::platform::LazyLibrary(ORVIK_PULSE_SONAME);
  return *library;
}

}  // namespace

namespace orvik::platform {

bool isPulseLibraryLoaded() { return pulse().isOpen(); }

// Opens as a side effect of looking up one symbol; the pointer is thrown away, since
// pa_context_new_with_proplist below fetches its own. A failed open is not reported here, so a
// caller that needs to know asks isPulseLibraryLoaded afterwards.
void openPulseLibrary() { (void)pulse().symbol("pa_context_new_with_proplist"); }

void openPulseLibraryInBackground() {
  // Never destroyed: its thread ends by itself once the library is open.
  static auto* worker = new SerialQueue("com.orvik.soundServerLibrary");
  worker->post([] { openPulseLibrary(); });
}

}  // namespace orvik::platform

extern "C" {

// The functions from here on share one shape. The first call looks the symbol up and keeps the
// pointer in a static; later calls go straight through it. A null is kept too, so a function whose
// first lookup failed gives its fallback until the process ends, whatever happens to the library
// later. Each function has a static of its own, so one missing symbol leaves the others working.
pa_channel_map* pa_channel_map_init_extend(pa_channel_map *m, unsigned channels, pa_channel_map_def_t def) {
  // decltype takes the pointer's type from the declaration in the libpulse header, so the compiler
  // checks arguments and result. The name in quotes goes unchecked: it must repeat the function's
  // name exactly, or a different symbol is called through this type.
  static const auto real = pulse().function<decltype(&pa_channel_map_init_extend)>("pa_channel_map_init_extend");
  return real ? real(m, channels, def) : nullptr;
}

int pa_context_connect(pa_context *c, const char *server, pa_context_flags_t flags, const pa_spawn_api *api) {
  static const auto real = pulse().function<decltype(&pa_context_connect)>("pa_context_connect");
  return real ? real(c, server, flags, api) : -1;
}

void pa_context_disconnect(pa_context *c) {
  static const auto real = pulse().function<decltype(&pa_context_disconnect)>("pa_context_disconnect");
  if (real) real(c);
}

// Must not be 0, which is PA_OK: a caller asking why something failed would read it as no error.
int pa_context_errno(const pa_context *c) {
  static const auto real = pulse().function<decltype(&pa_context_errno)>("pa_context_errno");
  return real ? real(c) : PA_ERR_NOTSUPPORTED;
}

// With a null operation the callback does not run, so a caller that waits for the answer has to
// check the returned pointer first.
pa_operation* pa_context_get_server_info(pa_context *c, pa_server_info_cb_t cb, void *userdata) {
  static const auto real = pulse().function<decltype(&pa_context_get_server_info)>("pa_context_get_server_info");
  return real ? real(c, cb, userdata) : nullptr;
}

// The list callback normally runs once for each sink and once more to mark the end. With the
// fallback neither comes, so code that finishes on the end mark needs the null check.
pa_operation* pa_context_get_sink_info_list(pa_context *c, pa_sink_info_cb_t cb, void *userdata) {
  static const auto real = pulse().function<decltype(&pa_context_get_sink_info_list)>("pa_context_get_sink_info_list");
  return real ? real(c, cb, userdata) : nullptr;
}

pa_operation* pa_context_get_source_info_list(pa_context *c, pa_source_info_cb_t cb, void *userdata) {
  static const auto real =
      pulse().function<decltype(&pa_context_get_source_info_list)>("pa_context_get_source_info_list");
  return real ? real(c, cb, userdata) : nullptr;
}

// FAILED is a final state, so a loop that waits for READY and also watches for failure ends, where
// a state such as CONNECTING would keep it waiting.
pa_context_state_t pa_context_get_state(const pa_context *c) {
  static const auto real = pulse().function<decltype(&pa_context_get_state)>("pa_context_get_state");
  return real ? real(c) : PA_CONTEXT_FAILED;
}

pa_context* pa_context_new_with_proplist(pa_mainloop_api *mainloop, const char *name, const pa_proplist *proplist) {
  static const auto real = pulse().function<decltype(&pa_context_new_with_proplist)>("pa_context_new_with_proplist");
  return real ? real(mainloop, name, proplist) : nullptr;
}

pa_operation* pa_context_set_default_sink(pa_context *c, const char *name, pa_context_success_cb_t cb, void *userdata) {
  static const auto real = pulse().function<decltype(&pa_context_set_default_sink)>("pa_context_set_default_sink");
  return real ? real(c, name, cb, userdata) : nullptr;
}

// Without the library the callback is dropped and no state change is announced; a caller learns of
// the failure by reading pa_context_get_state.
void pa_context_set_state_callback(pa_context *c, pa_context_notify_cb_t cb, void *userdata) {
  static const auto real = pulse().function<decltype(&pa_context_set_state_callback)>("pa_context_set_state_callback");
  if (real) real(c, cb, userdata);
}

void pa_context_set_subscribe_callback(pa_context *c, pa_context_subscribe_cb_t cb, void *userdata) {
  static const auto real =
      pulse().function<decltype(&pa_context_set_subscribe_callback)>("pa_context_set_subscribe_callback");
  if (real) real(c, cb, userdata);
}

// cb reports just whether the subscription was made; the events themselves arrive at the callback
// given to pa_context_set_subscribe_callback.
pa_operation* pa_context_subscribe(pa_context *c, pa_subscription_mask_t m, pa_context_success_cb_t cb, void *userdata) {
  static const auto real = pulse().function<decltype(&pa_context_subscribe)>("pa_context_subscribe");
  return real ? real(c, m, cb, userdata) : nullptr;
}

void pa_context_unref(pa_context *c) {
  static const auto real = pulse().function<decltype(&pa_context_unref)>("pa_context_unref");
  if (real) real(c);
}

// CANCELLED rather than RUNNING, so that a loop waiting while an operation runs comes to its end.
pa_operation_state_t pa_operation_get_state(const pa_operation *o) {
  static const auto real = pulse().function<decltype(&pa_operation_get_state)>("pa_operation_get_state");
  return real ? real(o) : PA_OPERATION_CANCELLED;
}

void pa_operation_unref(pa_operation *o) {
  static const auto real = pulse().function<decltype(&pa_operation_unref)>("pa_operation_unref");
  if (real) real(o);
}

void pa_proplist_free(pa_proplist *p) {
  static const auto real = pulse().function<decltype(&pa_proplist_free)>("pa_proplist_free");
  if (real) real(p);
}

// libpulse also answers null for a key that is absent, so callers need the null check whether or
// not the library opened.
const char* pa_proplist_gets(const pa_proplist *p, const char *key) {
  static const auto real = pulse().function<decltype(&pa_proplist_gets)>("pa_proplist_gets");
  return real ? real(p, key) : nullptr;
}

// Null is the end mark of the iteration, so the usual loop until null runs zero times; state is
// left as the caller set it.
const char* pa_proplist_iterate(const pa_proplist *p, void * *state) {
  static const auto real = pulse().function<decltype(&pa_proplist_iterate)>("pa_proplist_iterate");
  return real ? real(p, state) : nullptr;
}

pa_proplist* pa_proplist_new(void) {
  static const auto real = pulse().function<decltype(&pa_proplist_new)>("pa_proplist_new");
  return real ? real() : nullptr;
}

int pa_proplist_sets(pa_proplist *p, const char *key, const char *value) {
  static const auto real = pulse().function<decltype(&pa_proplist_sets)>("pa_proplist_sets");
  return real ? real(p, key, value) : -1;
}

// On the fallback neither data nor nbytes is written, so the caller must look at the result before
// using them.
int pa_stream_begin_write(pa_stream *p, void * *data, size_t *nbytes) {
  static const auto real = pulse().function<decltype(&pa_stream_begin_write)>("pa_stream_begin_write");
  return real ? real(p, data, nbytes) : -1;
}

int pa_stream_cancel_write(pa_stream *p) {
  static const auto real = pulse().function<decltype(&pa_stream_cancel_write)>("pa_stream_cancel_write");
  return real ? real(p) : -1;
}

int pa_stream_connect_playback(pa_stream *s, const char *dev, const pa_buffer_attr *attr, pa_stream_flags_t flags, const pa_cvolume *volume, pa_stream *sync_stream) {
  static const auto real = pulse().function<decltype(&pa_stream_connect_playback)>("pa_stream_connect_playback");
  return real ? real(s, dev, attr, flags, volume, sync_stream) : -1;
}

int pa_stream_connect_record(pa_stream *s, const char *dev, const pa_buffer_attr *attr, pa_stream_flags_t flags) {
  static const auto real = pulse().function<decltype(&pa_stream_connect_record)>("pa_stream_connect_record");
  return real ? real(s, dev, attr, flags) : -1;
}

pa_operation* pa_stream_cork(pa_stream *s, int b, pa_stream_success_cb_t cb, void *userdata) {
  static const auto real = pulse().function<decltype(&pa_stream_cork)>("pa_stream_cork");
  return real ? real(s, b, cb, userdata) : nullptr;
}

int pa_stream_disconnect(pa_stream *s) {
  static const auto real = pulse().function<decltype(&pa_stream_disconnect)>("pa_stream_disconnect");
  return real ? real(s) : -1;
}

int pa_stream_drop(pa_stream *p) {
  static const auto real = pulse().function<decltype(&pa_stream_drop)>("pa_stream_drop");
  return real ? real(p) : -1;
}

// Index 0 can belong to a real device, so the fallback is the value libpulse reserves for an
// invalid index.
uint32_t pa_stream_get_device_index(const pa_stream *s) {
  static const auto real = pulse().function<decltype(&pa_stream_get_device_index)>("pa_stream_get_device_index");
  return real ? real(s) : PA_INVALID_INDEX;
}

pa_stream_state_t pa_stream_get_state(const pa_stream *p) {
  static const auto real = pulse().function<decltype(&pa_stream_get_state)>("pa_stream_get_state");
  return real ? real(p) : PA_STREAM_FAILED;
}

pa_stream* pa_stream_new(pa_context *c, const char *name, const pa_sample_spec *ss, const pa_channel_map *map) {
  static const auto real = pulse().function<decltype(&pa_stream_new)>("pa_stream_new");
  return real ? real(c, name, ss, map) : nullptr;
}

// A negative result keeps this apart from an empty buffer, where libpulse returns 0 and sets data
// to null and nbytes to 0. The fallback leaves both outputs untouched.
int pa_stream_peek(pa_stream *p, const void * *data, size_t *nbytes) {
  static const auto real = pulse().function<decltype(&pa_stream_peek)>("pa_stream_peek");
  return real ? real(p, data, nbytes) : -1;
}

// libpulse signals an error here with (size_t)-1. The fallback is 0 instead, which reads as no
// bytes waiting and not as a huge count.
size_t pa_stream_readable_size(const pa_stream *p) {
  static const auto real = pulse().function<decltype(&pa_stream_readable_size)>("pa_stream_readable_size");
  return real ? real(p) : 0;
}

void pa_stream_set_read_callback(pa_stream *p, pa_stream_request_cb_t cb, void *userdata) {
  static const auto real = pulse().function<decltype(&pa_stream_set_read_callback)>("pa_stream_set_read_callback");
  if (real) real(p, cb, userdata);
}

void pa_stream_set_state_callback(pa_stream *s, pa_stream_notify_cb_t cb, void *userdata) {
  static const auto real = pulse().function<decltype(&pa_stream_set_state_callback)>("pa_stream_set_state_callback");
  if (real) real(s, cb, userdata);
}

void pa_stream_set_write_callback(pa_stream *p, pa_stream_request_cb_t cb, void *userdata) {
  static const auto real = pulse().function<decltype(&pa_stream_set_write_callback)>("pa_stream_set_write_callback");
  if (real) real(p, cb, userdata);
}

void pa_stream_unref(pa_stream *s) {
  static const auto real = pulse().function<decltype(&pa_stream_unref)>("pa_stream_unref");
  if (real) real(s);
}

// 0 leaves a writer no room, so one that fills what is free writes nothing.
size_t pa_stream_writable_size(const pa_stream *p) {
  static const auto real = pulse().function<decltype(&pa_stream_writable_size)>("pa_stream_writable_size");
  return real ? real(p) : 0;
}

// On the fallback free_cb is not called, so the buffer behind data still belongs to the caller.
int pa_stream_write(pa_stream *p, const void *data, size_t nbytes, pa_free_cb_t free_cb, int64_t offset, pa_seek_mode_t seek) {
  static const auto real = pulse().function<decltype(&pa_stream_write)>("pa_stream_write");
  return real ? real(p, data, nbytes, free_cb, offset, seek) : -1;
}

void pa_threaded_mainloop_free(pa_threaded_mainloop *m) {
  static const auto real = pulse().function<decltype(&pa_threaded_mainloop_free)>("pa_threaded_mainloop_free");
  if (real) real(m);
}

pa_mainloop_api* pa_threaded_mainloop_get_api(pa_threaded_mainloop *m) {
  static const auto real = pulse().function<decltype(&pa_threaded_mainloop_get_api)>("pa_threaded_mainloop_get_api");
  return real ? real(m) : nullptr;
}

// 0 says the caller is not on the loop's thread, so code that locks unless it is on that thread
// goes on to pa_threaded_mainloop_lock, whose fallback returns at once.
int pa_threaded_mainloop_in_thread(pa_threaded_mainloop *m) {
  static const auto real =
      pulse().function<decltype(&pa_threaded_mainloop_in_thread)>("pa_threaded_mainloop_in_thread");
  return real ? real(m) : 0;
}

// The fallback excludes nobody. With the library unopened pa_threaded_mainloop_new gives no loop
// either, so there is no loop thread to keep out.
void pa_threaded_mainloop_lock(pa_threaded_mainloop *m) {
  static const auto real = pulse().function<decltype(&pa_threaded_mainloop_lock)>("pa_threaded_mainloop_lock");
  if (real) real(m);
}

pa_threaded_mainloop* pa_threaded_mainloop_new(void) {
  static const auto real = pulse().function<decltype(&pa_threaded_mainloop_new)>("pa_threaded_mainloop_new");
  return real ? real() : nullptr;
}

void pa_threaded_mainloop_set_name(pa_threaded_mainloop *m, const char *name) {
  static const auto real = pulse().function<decltype(&pa_threaded_mainloop_set_name)>("pa_threaded_mainloop_set_name");
  if (real) real(m, name);
}

void pa_threaded_mainloop_signal(pa_threaded_mainloop *m, int wait_for_accept) {
  static const auto real = pulse().function<decltype(&pa_threaded_mainloop_signal)>("pa_threaded_mainloop_signal");
  if (real) real(m, wait_for_accept);
}

int pa_threaded_mainloop_start(pa_threaded_mainloop *m) {
  static const auto real = pulse().function<decltype(&pa_threaded_mainloop_start)>("pa_threaded_mainloop_start");
  return real ? real(m) : -1;
}

void pa_threaded_mainloop_stop(pa_threaded_mainloop *m) {
  static const auto real = pulse().function<decltype(&pa_threaded_mainloop_stop)>("pa_threaded_mainloop_stop");
  if (real) real(m);
}

void pa_threaded_mainloop_unlock(pa_threaded_mainloop *m) {
  static const auto real = pulse().function<decltype(&pa_threaded_mainloop_unlock)>("pa_threaded_mainloop_unlock");
  if (real) real(m);
}

// Blocks on the real loop until it is signalled, but returns at once on the fallback. A caller's
// wait loop therefore has to test its condition each round, and the FAILED and CANCELLED fallbacks
// above are what let such a loop finish instead of spinning.
void pa_threaded_mainloop_wait(pa_threaded_mainloop *m) {
  static const auto real = pulse().function<decltype(&pa_threaded_mainloop_wait)>("pa_threaded_mainloop_wait");
  if (real) real(m);
}

}  // extern "C"
