// A shared library opened the first time one of its functions is needed
// instead of by the dynamic loader at start: a library only some features
// use (and the libraries it pulls in) then costs nothing to a run that never
// uses them.
//
//   LazyLibrary codecs("libexample.so.3");
//   auto* open = reinterpret_cast<int (*)(int)>(codecs.symbol("example_open"));
//   if (!open) … // fail the way the call fails
//
// A library that cannot be opened, or a function it lacks, is said once in
// the log; callers fail as the function would.
// THREAD-SAFETY: symbol() from any thread; the library is opened once.
#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace orvik::platform {

class LazyLibrary {
 public:
  // `soname`: the name the dynamic loader finds the library by
  // ("libexample.so.3").
  explicit LazyLibrary(std::string soname) : soname_(std::move(soname)) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The address of `name` in the library, opening it first if needed; null
  // when the library or the function is not there. Resolve once and keep the
  // address: the library stays open for the rest of the process.
  void* symbol(const char* name);
  // symbol() as a pointer to a function of type `Function` (decltype of the
  // declaration the library's header gives), or null.
  template <typename Function>
  Function function(const char* name) {
    return reinterpret_cast<Function>(symbol(name));
  }
  // Whether the process has the library loaded, by this object or any
  // other way (for tests).
  bool isOpen() const;

 private:
  void* open();

  const std::string soname_;
  std::once_flag opened_;
  void* handle_ = nullptr;
};

}  // namespace orvik::platform
