// A small client of the built shared library, as an application's bindings use it: it loads
// libvekdb_ffi.so with dlopen (vekdb_ffi.dll with LoadLibraryW), finds every export by name, and
// makes argument buffers and reads results only through the library's own buffer functions.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "ffi/ffi_test_util.h"
#include "vekdb.h"

namespace vekdb::ffi::testing {

// The outcome of one call: its status code and the bytes of its error buffer.
struct Outcome {
  std::int8_t code = 0;
  Bytes error;
  std::string text() const { return as_text(error); }
};

class FfiClient {
 public:
  // Never unloaded: the leak checker reports with the library's symbols at exit.
#ifdef _WIN32
  // `path` is the DLL's file name, found beside the test program.
  explicit FfiClient(const wchar_t* path) {
    lib_ = ::LoadLibraryW(path);
    if (lib_ == nullptr) ADD_FAILURE() << "LoadLibraryW failed: error " << ::GetLastError();
  }

  void* symbol(const std::string& name) const {
    return lib_ == nullptr ? nullptr
                           : reinterpret_cast<void*>(::GetProcAddress(lib_, name.c_str()));
  }

  // Where the loaded library begins in memory, for reading its headers.
  const unsigned char* image_base() const {
    return reinterpret_cast<const unsigned char*>(lib_);
  }
#else
  explicit FfiClient(const char* path) {
    lib_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (lib_ == nullptr) ADD_FAILURE() << "dlopen failed: " << dlerror();
  }

  void* symbol(const std::string& name) const {
    return lib_ == nullptr ? nullptr : dlsym(lib_, name.c_str());
  }
#endif

  // The export `name`, called as the C function type Fn.
  template <class Fn>
  Fn* fn(const std::string& name) const {
    void* p = symbol(name);
    if (p == nullptr) ADD_FAILURE() << "missing export " << name;
    return reinterpret_cast<Fn*>(p);
  }

  // An argument buffer holding `bytes`, made by the library.
  DalmBuffer buffer(const Bytes& bytes) const {
    DalmCallStatus status{};
    BorrowedBytes borrowed{static_cast<std::int32_t>(bytes.size()), bytes.data()};
    DalmBuffer out = fn<DalmBuffer(BorrowedBytes, DalmCallStatus*)>(
        "ffi_vekdb_ffi_dalmbuffer_from_bytes")(borrowed, &status);
    EXPECT_EQ(status.code, 0);
    return out;
  }
  DalmBuffer text(std::string_view s) const {
    return buffer(Bytes(s.begin(), s.end()));
  }

  // The bytes of a buffer the library handed out, which is then returned to it.
  Bytes take(DalmBuffer b) const {
    Bytes out = b.data == nullptr ? Bytes() : Bytes(b.data, b.data + b.len);
    DalmCallStatus status{};
    fn<void(DalmBuffer, DalmCallStatus*)>("ffi_vekdb_ffi_dalmbuffer_free")(b, &status);
    EXPECT_EQ(status.code, 0);
    return out;
  }

  // Reads and releases the error buffer of a status.
  Outcome outcome(DalmCallStatus& status) const {
    Outcome out{status.code, {}};
    if (status.code != 0) out.error = take(status.error_buf);
    status = DalmCallStatus{};
    return out;
  }

 private:
#ifdef _WIN32
  HMODULE lib_ = nullptr;
#else
  void* lib_ = nullptr;
#endif
};

// The library under test, loaded once per test program.
inline FfiClient& lib() {
  static FfiClient client(VEKDB_FFI_LIBRARY);
  return client;
}

inline std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace vekdb::ffi::testing
