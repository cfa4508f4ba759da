// VekDbEngine: constructors, lifecycle and the query languages.
#include "ffi/engine.h"

#include "ffi/conversions.h"
#include "ffi/dalm_buffer.h"
#include "ffi/transaction.h"
#include "value/text_format.h"

namespace vekdb::ffi {

// Throws instead of returning, and is declared [[noreturn]], so a body with a non-void result type
// can end on this call without a return statement.
void method_not_available(std::string_view method) {
  throw InternalFailure(value::fmt("method '{}' is not available yet", method));
}

void constructor_not_available(std::string_view constructor) {
  throw InternalFailure(value::fmt("constructor '{}' is not available yet", constructor));
}

// ---- Constructors ----

FfiResult<Ref<VekDbEngine>> VekDbEngine::in_memory() {
  // The failure text here reads "constructor 'in_memory' is not available yet"; no engine object
  // is created.
  constructor_not_available("in_memory");
}

FfiResult<Ref<VekDbEngine>> VekDbEngine::open(std::string /*path*/) {
  constructor_not_available("open");
}

// Path and options are ignored, so any values, even an empty path, give the same failure.
FfiResult<Ref<VekDbEngine>> VekDbEngine::open_with_options(std::string /*path*/,
                                                           FfiLsmOptions /*options*/) {
  constructor_not_available("open_with_options");
}

// ---- Lifecycle ----

FfiResult<void> VekDbEngine::backup(std::string /*dest*/) {
  method_not_available("backup");
}

FfiResult<Ref<VekDbTransaction>> VekDbEngine::begin_transaction() {
  method_not_available("begin_transaction");
}

FfiResult<void> VekDbEngine::close() {
  method_not_available("close");
}

FfiResult<void> VekDbEngine::compact() {
  method_not_available("compact");
}

// The result is a plain bool rather than FfiResult, so this body can only fail by the throw, which
// the exported call reports as status 2.
bool VekDbEngine::is_closed() {
  method_not_available("is_closed");
}

FfiResult<FfiDbStats> VekDbEngine::stats() {
  method_not_available("stats");
}

FfiResult<FfiIntegrityReport> VekDbEngine::verify_integrity() {
  method_not_available("verify_integrity");
}

// ---- Query languages ----

FfiResult<FfiQueryResult> VekDbEngine::sql(std::string /*query*/,
                                           std::vector<FfiPropValue> /*positional*/,
                                           std::optional<FfiPropMap> /*named*/) {
  // The query and both argument lists are never read, so a malformed query still yields this
  // internal failure rather than an FfiVekError.
  method_not_available("sql");
}

FfiResult<FfiQueryResult> VekDbEngine::graph_query(std::string /*query*/,
                                                   std::vector<FfiPropValue> /*positional*/,
                                                   std::optional<FfiPropMap> /*named*/) {
  method_not_available("graph_query");
}

}  // namespace vekdb::ffi
