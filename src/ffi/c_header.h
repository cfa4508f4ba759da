// The public C header of the library (include/vekdb.h), rendered from the method table so that
// it declares exactly what the library exports. The committed header is checked against this in a
// test; the target `vekdb_header` rewrites it after the table changes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vekdb::ffi {

std::string render_c_header();

// The signature a description record of a constructor or method describes, in interface terms:
// "delete_edge(id: u64) -> bool | FfiVekError".
std::string describe_signature(std::span<const std::uint8_t> record);

}  // namespace vekdb::ffi
