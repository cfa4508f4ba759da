#include "lsm/os/thread_name.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace vekdb::lsm::os {

#ifdef _WIN32
void set_current_thread_name(std::string_view name) {
  // Looked up rather than linked: Windows has it from Windows 10 on, and a library that names
  // it cannot be loaded where it is missing.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = [] {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    // Through a pointer to a function of no arguments, the cast the compiler accepts silently.
    return reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(found));
  }();
  if (!set_description) return;
  const std::wstring wide(name.begin(), name.end());  // the engine's names are ASCII
  (void)set_description(GetCurrentThread(), wide.c_str());
}
#else
void set_current_thread_name(std::string_view name) {
  const std::string cut(name.substr(0, 15));
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}
#endif

}  // namespace vekdb::lsm::os
