#include "os/thread_name.h"

#include <cstddef>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace vekdb::os {

#ifdef _WIN32
namespace {

// Looked up rather than linked: Windows has them from Windows 10 on, and a library that names
// them cannot be loaded where they are missing.
template <class Function>
Function kernel32_function(const char* name) {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const FARPROC found = kernel ? GetProcAddress(kernel, name) : nullptr;
  // Through a pointer to a function of no arguments, the cast the compiler accepts silently.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

// Looked up as the library loads, as every process-wide object of the library is made, so that no
// call waits for another thread's first lookup; none until then.
const auto set_description =
    kernel32_function<HRESULT(WINAPI*)(HANDLE, PCWSTR)>("SetThreadDescription");
const auto get_description =
    kernel32_function<HRESULT(WINAPI*)(HANDLE, PWSTR*)>("GetThreadDescription");

}  // namespace

void set_current_thread_name(std::string_view name) {
  if (!set_description) return;
  const std::wstring wide(name.begin(), name.end());  // the engine's names are ASCII
  (void)set_description(GetCurrentThread(), wide.c_str());
}

std::string current_thread_name() {
  PWSTR wide = nullptr;
  if (!get_description || FAILED(get_description(GetCurrentThread(), &wide)) || !wide) return {};
  std::string name;
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n > 1) {
    name.resize(static_cast<std::size_t>(n));
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, name.data(), n, nullptr, nullptr);
    name.pop_back();  // the terminator
  }
  LocalFree(wide);
  return name;
}
#else
namespace {
constexpr std::size_t kMaxNameBytes = 15;  // the kernel's limit, without the terminator
}  // namespace

void set_current_thread_name(std::string_view name) {
  const std::string cut(name.substr(0, kMaxNameBytes));
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name() {
  char buffer[kMaxNameBytes + 1] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}
#endif

}  // namespace vekdb::os
