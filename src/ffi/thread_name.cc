#include "ffi/thread_name.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <algorithm>
#include <cstddef>

namespace vekdb::ffi {

#ifdef _WIN32

void set_current_thread_name(std::string_view name) {
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), n);
  }
  SetThreadDescription(GetCurrentThread(), wide.c_str());
}

std::string current_thread_name() {
  PWSTR wide = nullptr;
  if (FAILED(GetThreadDescription(GetCurrentThread(), &wide)) || wide == nullptr) return {};
  std::string out;
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n > 1) {
    out.resize(static_cast<std::size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
    out.pop_back();  // the terminator
  }
  LocalFree(wide);
  return out;
}

#else

namespace {
constexpr std::size_t kMaxNameBytes = 15;  // the kernel's limit, without the terminator
}  // namespace

void set_current_thread_name(std::string_view name) {
  const std::string kept(name.substr(0, std::min(name.size(), kMaxNameBytes)));
  pthread_setname_np(pthread_self(), kept.c_str());
}

std::string current_thread_name() {
  char buffer[kMaxNameBytes + 1] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

#endif

}  // namespace vekdb::ffi
