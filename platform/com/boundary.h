// The module boundary: no exception may leave a module, nor a program's main, because the
// caller on the other side (a script host, another binary) cannot catch C++ exceptions.
//
// Every exported function and every vtable method does all its work, converting its results
// included, inside one Guard:
//
//   HRESULT Thing::Find(BSTR name, BSTR* value) {
//     return com::Guard([&] { ...; return S_OK; });
//   }
//
// An exception becomes E_OUTOFMEMORY when memory ran out and E_UNEXPECTED otherwise; an exit
// that answers something else on failure passes `onException`, which receives that HRESULT and
// gives the exit's own answer (a destructor: nothing; a program: its exit status). onException
// must not throw: Guard is noexcept, so an exception from it ends the process.
#pragma once

#include <new>
#include <type_traits>

#include "com/types.h"

namespace com {

template <class Body, class OnException>
std::invoke_result_t<Body&> Guard(Body&& body, OnException&& onException) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return onException(E_OUTOFMEMORY);
  } catch (...) {
    return onException(E_UNEXPECTED);
  }
}

template <class Body>
HRESULT Guard(Body&& body) noexcept {
  return Guard(body, [](HRESULT failure) { return failure; });
}

}  // namespace com
