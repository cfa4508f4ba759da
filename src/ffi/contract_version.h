// The version of the calling contract the exported interface follows, which
// ffi_vekdb_ffi_pontix_contract_version returns. The build reads this line as well: it is the
// shared library's version and soname (libvekdb_ffi.so.<version>), so it stays a plain literal.
#pragma once

#include <cstdint>

namespace vekdb::ffi {

inline constexpr std::uint32_t kContractVersion = 30;

}  // namespace vekdb::ffi
