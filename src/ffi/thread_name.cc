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

namespace {

// Looked up at run time: kernel32 has them from Windows 10 1607 on, and not every SDK declares
// them. Where they are missing the thread simply stays unnamed.
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <class Fn>
Fn kernel32_function(const char* name) {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  // Through a generic function pointer type, which is how a looked-up address is retyped.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(kernel32, name)));
}

}  // namespace

void set_current_thread_name(std::string_view name) {
  static const auto set = kernel32_function<SetThreadDescriptionFn>("SetThreadDescription");
  if (set == nullptr) return;
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), n);
  }
  set(GetCurrentThread(), wide.c_str());
}

std::string current_thread_name() {
  static const auto get = kernel32_function<GetThreadDescriptionFn>("GetThreadDescription");
  PWSTR wide = nullptr;
  if (get == nullptr || FAILED(get(GetCurrentThread(), &wide)) || wide == nullptr) return {};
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
