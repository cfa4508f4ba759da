// The wire form of FfiVekError (engine/ffi_error.h) and its description record. The error is
// only ever written (call status 1): the wire index as i32, then the variant's fields in order as
// strings.
#pragma once

#include "engine/ffi_error.h"
#include "engine/for_each.h"
#include "ffi/wire_types.h"

namespace vekdb::ffi {

template <>
struct Wire<engine::FfiVekError> {
  static void write(WireWriter& w, const engine::FfiVekError& e);
  static constexpr void describe(DescSink& s) {
    s.byte(desc::kTypeEnum);
    s.name(module_path::kError);
    s.name("FfiVekError");
  }
  static constexpr void describe_declaration(DescSink& s);
};

#define VEKDB_FFI_ERROR_FIELD_COUNT(field) +1
#define VEKDB_FFI_ERROR_FIELD_DESCRIBE(field) describe_field<std::string, NoDefault>(s, #field, "");
#define VEKDB_FFI_ERROR_VARIANT_COUNT(variant, ...) +1
#define VEKDB_FFI_ERROR_VARIANT_DESCRIBE(variant, ...)                                             \
  describe_variant_begin(s, #variant, 0 VEKDB_FOR_EACH(VEKDB_FFI_ERROR_FIELD_COUNT, __VA_ARGS__)); \
  VEKDB_FOR_EACH(VEKDB_FFI_ERROR_FIELD_DESCRIBE, __VA_ARGS__)                                      \
  s.doc("");

constexpr void Wire<engine::FfiVekError>::describe_declaration(DescSink& s) {
  describe_enum_begin(s, module_path::kError, "FfiVekError", true,
                      0 VEKDB_FFI_ERROR_VARIANTS(VEKDB_FFI_ERROR_VARIANT_COUNT));
  VEKDB_FFI_ERROR_VARIANTS(VEKDB_FFI_ERROR_VARIANT_DESCRIBE)
  describe_enum_end(s, "");
}

}  // namespace vekdb::ffi
