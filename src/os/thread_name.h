// Names the calling thread, so that a profiler or a debugger shows what each thread of the
// engine is for. Best effort: a name the platform refuses is left unset.
#pragma once

#include <string>
#include <string_view>

namespace vekdb::os {

// Linux keeps the first 15 bytes of `name`.
void set_current_thread_name(std::string_view name);

// The name the system holds for the calling thread; empty when it has none or will not say.
std::string current_thread_name();

}  // namespace vekdb::os
