#include "platform/process/lazy_library.h"

#include <dlfcn.h>

#include "platform/base/platform_log.h"

namespace orvik::platform {

void* LazyLibrary::open() {
  std::call_once(opened_, [this] {
    // Local: its symbols must not stand in for anything else loaded later.
    handle_ = ::dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      const char* why = ::dlerror();
      platformLog("[LazyLibrary] ❌ cannot open " + soname_ + ": " + (why ? why : "unknown error"));
    }
  });
  return handle_;
}

void* LazyLibrary::symbol(const char* name) {
  void* handle = open();
  if (!handle) return nullptr;
  ::dlerror();
  void* found = ::dlsym(handle, name);
  if (!found) platformLog("[LazyLibrary] ❌ " + soname_ + " has no " + name);
  return found;
}

bool LazyLibrary::isOpen() const {
  // Asks the loader without opening it.
  void* handle = ::dlopen(soname_.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

}  // namespace orvik::platform
