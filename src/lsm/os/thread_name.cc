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
  const std::wstring wide(name.begin(), name.end());  // the engine's names are ASCII
  (void)SetThreadDescription(GetCurrentThread(), wide.c_str());
}
#else
void set_current_thread_name(std::string_view name) {
  const std::string cut(name.substr(0, 15));
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}
#endif

}  // namespace vekdb::lsm::os
