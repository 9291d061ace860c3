#pragma once

// windows.h with its lean settings, and an owning kernel handle. Windows-only files include this.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <memory>

namespace qil::win32 {

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Owns what a Create... call returned; INVALID_HANDLE_VALUE becomes an empty Handle.
inline Handle own(HANDLE h) {
  return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

}  // namespace qil::win32
