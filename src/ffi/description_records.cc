// The exported description records: one read-only data symbol per constructor, method, record,
// enum, the error, each object and the namespace, holding the bytes computed at compile time from
// the record and method tables (method_meta.h). Each symbol is defined through an assembler name
// so that its C++ type (a std::array of the exact length) need not match the header's unsized
// declaration.
#include <array>
#include <cstdint>
#include <type_traits>

#include "ffi/method_meta.h"
#include "vekdb.h"

namespace vekdb::ffi {

#define VEKDB_FFI_DATA_SYMBOL(cpp_name, symbol, bytes)                                  \
  VEKDB_API extern const std::remove_cvref_t<decltype(bytes)> cpp_name __asm__(symbol); \
  const std::remove_cvref_t<decltype(bytes)> cpp_name = bytes;

#define VEKDB_FFI_CONSTRUCTOR_SYMBOL(m_name, m_NAME, ...)                         \
  VEKDB_FFI_DATA_SYMBOL(constructor_##m_name,                                     \
                        "PONTIX_META_VEKDB_FFI_CONSTRUCTOR_VEKDBENGINE_" #m_NAME, \
                        kCallableRecord<meta::constructor::m_name>)
#define VEKDB_FFI_ENGINE_SYMBOL(m_name, m_NAME, ...)                                          \
  VEKDB_FFI_DATA_SYMBOL(engine_##m_name, "PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_" #m_NAME, \
                        kCallableRecord<meta::vekdbengine::m_name>)
#define VEKDB_FFI_TRANSACTION_SYMBOL(m_name, m_NAME, ...)                         \
  VEKDB_FFI_DATA_SYMBOL(transaction_##m_name,                                     \
                        "PONTIX_META_VEKDB_FFI_METHOD_VEKDBTRANSACTION_" #m_NAME, \
                        kCallableRecord<meta::vekdbtransaction::m_name>)
#define VEKDB_FFI_RECORD_SYMBOL(R, UPPER, ...)                              \
  VEKDB_FFI_DATA_SYMBOL(record_##R, "PONTIX_META_VEKDB_FFI_RECORD_" #UPPER, \
                        kDeclarationRecord<engine::R>)
#define VEKDB_FFI_ENUM_SYMBOL(E, UPPER, ...)                            \
  VEKDB_FFI_DATA_SYMBOL(enum_##E, "PONTIX_META_VEKDB_FFI_ENUM_" #UPPER, \
                        kDeclarationRecord<engine::E>)

namespace records {

VEKDB_FFI_ENGINE_CONSTRUCTORS(VEKDB_FFI_CONSTRUCTOR_SYMBOL)
VEKDB_FFI_ENGINE_METHODS(VEKDB_FFI_ENGINE_SYMBOL)
VEKDB_FFI_TRANSACTION_METHODS(VEKDB_FFI_TRANSACTION_SYMBOL)
VEKDB_FFI_RECORDS(VEKDB_FFI_RECORD_SYMBOL)
VEKDB_FFI_DATA_SYMBOL(enum_FfiPropValue, "PONTIX_META_VEKDB_FFI_ENUM_FFIPROPVALUE",
                      kDeclarationRecord<engine::FfiPropValue>)
VEKDB_FFI_PLAIN_ENUMS(VEKDB_FFI_ENUM_SYMBOL)
VEKDB_FFI_DATA_SYMBOL(enum_FfiNodeRef, "PONTIX_META_VEKDB_FFI_ENUM_FFINODEREF",
                      kDeclarationRecord<engine::FfiNodeRef>)
VEKDB_FFI_DATA_SYMBOL(error_FfiVekError, "PONTIX_META_VEKDB_FFI_ERROR_FFIVEKERROR",
                      kDeclarationRecord<engine::FfiVekError>)
VEKDB_FFI_DATA_SYMBOL(object_VekDbEngine, "PONTIX_META_VEKDB_FFI_INTERFACE_VEKDBENGINE",
                      kObjectRecord<engine::VekDbEngine>)
VEKDB_FFI_DATA_SYMBOL(object_VekDbTransaction, "PONTIX_META_VEKDB_FFI_INTERFACE_VEKDBTRANSACTION",
                      kObjectRecord<engine::VekDbTransaction>)
VEKDB_FFI_DATA_SYMBOL(namespace_vekdb_ffi, "PONTIX_META_NAMESPACE_VEKDB_FFI", kNamespaceRecord)

}  // namespace records

}  // namespace vekdb::ffi
