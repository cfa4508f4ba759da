// The exported functions of the library. Every constructor and method export, and its checksum
// function, is expanded from its row of the method table; the declarations they must match are in
// include/vekdb.h, generated from the same rows.
#include "vekdb.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "ffi/contract_version.h"
#include "ffi/dalm_buffer.h"
#include "ffi/futures.h"
#include "ffi/method_meta.h"
#include "ffi/scaffolding.h"

namespace vekdb::ffi {
namespace {

// The text every complete function reports, since no call of this library hands out a future.
constexpr std::string_view kNoSuchFuture =
    "invalid future handle: this library has no asynchronous calls";

// Runs a buffer or handle operation, turning an internal failure into call status 2.
template <class Op, class R>
R guarded(DalmCallStatus* status, R zero, Op op) noexcept {
  // Catches every exception, standard or not, so that none crosses the C boundary; a standard one
  // passes its what() text to set_failure_status, any other the fixed unknown-panic text.
  try {
    return op();
  } catch (const std::exception& e) {
    set_failure_status(status, e.what());
  } catch (...) {
    set_failure_status(status, scaffold::kUnknownPanic);
  }
  // Reached only after a catch, so the caller must read the status to tell this zero value apart
  // from a real result.
  return zero;
}

// A null handle comes back unchanged and no count is touched; otherwise the object is retained and
// the same pointer is returned, so the clone names the same object.
void* clone_object(void* handle) noexcept {
  if (handle != nullptr) engine::Object::from_handle(handle)->retain();
  return handle;
}

// Freeing null returns at once and leaves status untouched.
void free_object(void* handle, DalmCallStatus* status) noexcept {
  if (handle == nullptr) return;
  // Release runs under guarded so that a throw while tearing the object down becomes a failure
  // status; the lambda returns 0 only because guarded needs a value to give back.
  guarded(status, 0, [handle] {
    engine::Object::release(engine::Object::from_handle(handle));
    return 0;
  });
}

}  // namespace
}  // namespace vekdb::ffi

using namespace vekdb::ffi;
// The method table's rows, expanded out here, name the engine's types as engine::...
namespace engine = vekdb::engine;

extern "C" {

// ---- Byte buffers ----

VEKDB_API DalmBuffer ffi_vekdb_ffi_dalmbuffer_alloc(uint64_t size, DalmCallStatus* status) {
  // Each buffer export wraps its operation in guarded, with the empty buffer from zero_buffer as
  // the value a failure returns.
  return guarded(status, zero_buffer(), [size] { return buffer_alloc(size); });
}

VEKDB_API DalmBuffer ffi_vekdb_ffi_dalmbuffer_from_bytes(BorrowedBytes bytes,
                                                         DalmCallStatus* status) {
  // The bytes are captured by reference, which holds because guarded runs the lambda before this
  // function returns.
  return guarded(status, zero_buffer(), [&bytes] { return buffer_from_bytes(bytes); });
}

VEKDB_API void ffi_vekdb_ffi_dalmbuffer_free(DalmBuffer buffer, DalmCallStatus* status) {
  // Free has no result, so 0 serves as both the lambda's return and the failure value.
  guarded(status, 0, [&buffer] {
    buffer_free(buffer);
    return 0;
  });
}

VEKDB_API DalmBuffer ffi_vekdb_ffi_dalmbuffer_reserve(DalmBuffer buffer, uint64_t additional,
                                                      DalmCallStatus* status) {
  // Reserve gives back a buffer, which on failure is the empty one rather than the buffer passed
  // in.
  return guarded(status, zero_buffer(),
                 [&buffer, additional] { return buffer_reserve(buffer, additional); });
}

// Needs neither status nor guard: it only returns a compile-time constant.
VEKDB_API uint32_t ffi_vekdb_ffi_pontix_contract_version(void) {
  return kContractVersion;
}

// ---- Handles ----

// Both objects share one reference count scheme, so one body serves both clone exports.
VEKDB_API VekDbEngineHandle pontix_vekdb_ffi_fn_clone_vekdbengine(VekDbEngineHandle handle,
                                                                  DalmCallStatus* /*status*/) {
  // The status is not written: clone_object reports nothing and has no failure path of its own.
  return clone_object(handle);
}

VEKDB_API VekDbTransactionHandle pontix_vekdb_ffi_fn_clone_vekdbtransaction(
    VekDbTransactionHandle handle, DalmCallStatus* /*status*/) {
  return clone_object(handle);
}

VEKDB_API void pontix_vekdb_ffi_fn_free_vekdbengine(VekDbEngineHandle handle,
                                                    DalmCallStatus* status) {
  free_object(handle, status);
}

VEKDB_API void pontix_vekdb_ffi_fn_free_vekdbtransaction(VekDbTransactionHandle handle,
                                                         DalmCallStatus* status) {
  free_object(handle, status);
}

// ---- Constructors and methods, from the method table ----

#define VEKDB_FFI_C_PARAM(arg, T, ...) CArg<T> arg,
// VEKDB_FFI_C_PARAM turns each row argument into a C parameter followed by a comma, so the list
// ends just before status; COMMA_TYPE and COMMA_ARG put a comma before each type or name,
// appending to a list that already holds the meta type or the lambda.
#define VEKDB_FFI_COMMA_TYPE(arg, T, ...) , T
#define VEKDB_FFI_COMMA_ARG(arg, T, ...) , arg

// For one table row, defines the constructor export, whose C parameters are the row's arguments
// then status, and its checksum export. scaffold::call gets a null handle, since no object exists
// yet, and the lambda calls the static engine constructor of the same name. For example, a row
// named open with one argument path gives pontix_vekdb_ffi_fn_constructor_vekdbengine_open(CArg<T>
// path, DalmCallStatus* status).
#define VEKDB_FFI_EXPORT_CONSTRUCTOR(m_name, m_NAME, m_module, m_result, m_doc, ...)    \
  VEKDB_API CReturn<m_result> pontix_vekdb_ffi_fn_constructor_vekdbengine_##m_name(     \
      VEKDB_FOR_EACH(VEKDB_FFI_C_PARAM, __VA_ARGS__) DalmCallStatus* status) {          \
    return scaffold::call<meta::constructor::m_name VEKDB_FOR_EACH(                     \
        VEKDB_FFI_COMMA_TYPE, __VA_ARGS__)>(nullptr, status, [](auto&&... args) {       \
      return engine::VekDbEngine::m_name(std::move(args)...);                           \
    } VEKDB_FOR_EACH(VEKDB_FFI_COMMA_ARG, __VA_ARGS__));                                \
  }                                                                                     \
  VEKDB_API uint16_t pontix_vekdb_ffi_checksum_constructor_vekdbengine_##m_name(void) { \
    return kCallableChecksum<meta::constructor::m_name>;                                \
  }

// Like the constructor export but with the object handle as the first C parameter; scaffold::call
// turns the handle into the m_object reference the lambda receives, and the arguments are
// forwarded on to the method. m_lower names both the export and the meta namespace of its
// checksum.
#define VEKDB_FFI_EXPORT_METHOD(m_object, m_lower, m_name, m_NAME, m_module, m_result, m_doc, ...) \
  VEKDB_API CReturn<m_result> pontix_vekdb_ffi_fn_method_##m_lower##_##m_name(                     \
      void* handle, VEKDB_FOR_EACH(VEKDB_FFI_C_PARAM, __VA_ARGS__) DalmCallStatus* status) {       \
    return scaffold::call<meta::m_lower::m_name VEKDB_FOR_EACH(                                    \
        VEKDB_FFI_COMMA_TYPE, __VA_ARGS__)>(handle, status, [](m_object& self, auto&&... args) {   \
      return self.m_name(std::forward<decltype(args)>(args)...);                                   \
    } VEKDB_FOR_EACH(VEKDB_FFI_COMMA_ARG, __VA_ARGS__));                                           \
  }                                                                                                \
  VEKDB_API uint16_t pontix_vekdb_ffi_checksum_method_##m_lower##_##m_name(void) {                 \
    return kCallableChecksum<meta::m_lower::m_name>;                                               \
  }

// Fixes the object type and the lower-case name for engine rows, and for transaction rows below,
// so the shared rows need not carry them.
#define VEKDB_FFI_EXPORT_ENGINE_METHOD(...) \
  VEKDB_FFI_EXPORT_METHOD(engine::VekDbEngine, vekdbengine, __VA_ARGS__)
#define VEKDB_FFI_EXPORT_TRANSACTION_METHOD(...) \
  VEKDB_FFI_EXPORT_METHOD(engine::VekDbTransaction, vekdbtransaction, __VA_ARGS__)

// Expands every constructor row, then every engine method row, then every transaction method row,
// each into its call export and its checksum export.
VEKDB_FFI_ENGINE_CONSTRUCTORS(VEKDB_FFI_EXPORT_CONSTRUCTOR)
VEKDB_FFI_ENGINE_METHODS(VEKDB_FFI_EXPORT_ENGINE_METHOD)
VEKDB_FFI_TRANSACTION_METHODS(VEKDB_FFI_EXPORT_TRANSACTION_METHOD)

// ---- Asynchronous calls ----

#define VEKDB_FFI_EXPORT_FUTURE(suffix, C)                                                    \
  VEKDB_API void ffi_vekdb_ffi_dalm_future_poll_##suffix(                                     \
      DalmFutureHandle /*handle*/, DalmFutureContinuation callback, uint64_t callback_data) { \
    /* Ready at once, so that a waiting caller moves on to complete and learns the handle     \
       is not valid. */                                                                       \
    if (callback != nullptr) callback(callback_data, 0);                                      \
  }                                                                                           \
  VEKDB_API void ffi_vekdb_ffi_dalm_future_cancel_##suffix(DalmFutureHandle /*handle*/) {}    \
  VEKDB_API C ffi_vekdb_ffi_dalm_future_complete_##suffix(DalmFutureHandle /*handle*/,        \
                                                          DalmCallStatus* status) {           \
    set_failure_status(status, kNoSuchFuture);                                                \
    return C();                                                                               \
  }                                                                                           \
  VEKDB_API void ffi_vekdb_ffi_dalm_future_free_##suffix(DalmFutureHandle /*handle*/) {}

VEKDB_FFI_FUTURE_KINDS(VEKDB_FFI_EXPORT_FUTURE)

}  // extern "C"
