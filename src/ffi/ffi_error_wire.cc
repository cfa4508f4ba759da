/*
 * Writes an FfiVekError as the variant index taken from its kind's position, then one string for
 * each field that VEKDB_FFI_ERROR_VARIANTS lists for that kind; a kind without fields writes only
 * the index.
 */
#include "ffi/ffi_error_wire.h"

namespace vekdb::ffi {

namespace {

using ErrorKind = engine::FfiVekError::Kind;

}  // namespace

#define VEKDB_FFI_ERROR_FIELD_WRITE(field) w.string(e.field);
#define VEKDB_FFI_ERROR_VARIANT_WRITE(variant, ...) \
  case ErrorKind::variant:                          \
    VEKDB_FOR_EACH(VEKDB_FFI_ERROR_FIELD_WRITE, __VA_ARGS__) break;

void Wire<engine::FfiVekError>::write(WireWriter& w, const engine::FfiVekError& e) {
  w.variant(static_cast<std::size_t>(e.kind));
  switch (e.kind) { VEKDB_FFI_ERROR_VARIANTS(VEKDB_FFI_ERROR_VARIANT_WRITE) }
}

}  // namespace vekdb::ffi
