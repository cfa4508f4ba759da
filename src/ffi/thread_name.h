// Naming the current thread, so that a debugger or a process listing shows what a thread of the
// library is for. The one platform call of the interface layer outside the file layer: the POSIX
// and the Windows bodies sit side by side in thread_name.cc, and no other file of this layer
// includes a platform header for it.
//
// Linux keeps at most 15 bytes of a thread's name, so a longer name is set as its first 15 bytes;
// Windows keeps the whole name.
#pragma once

#include <string>
#include <string_view>

namespace vekdb::ffi {

// Best effort: a name the system refuses leaves the thread unnamed, it is no failure.
void set_current_thread_name(std::string_view name);

// The name the system holds for the current thread, empty when it has none or will not say.
std::string current_thread_name();

}  // namespace vekdb::ffi
