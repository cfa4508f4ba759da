// A transaction handle of the built shared library as a test holds it, with one call per exported
// method the tests use. Like Engine, every call passes a clone of the handle, as a binding does.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "ffi/ffi_engine.h"

namespace vekdb::ffi::testing {

#define TXN_EXPORT(method) EXPORT(pontix_vekdb_ffi_fn_method_vekdbtransaction_##method)

class Transaction {
 public:
  explicit Transaction(void* handle) : handle_(handle) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() { release(); }

  void* clone() const {
    DalmCallStatus st{};
    return EXPORT(pontix_vekdb_ffi_fn_clone_vekdbtransaction)(handle_, &st);
  }
  // Frees the test's own reference; the last one ends an open transaction (rolled back).
  void release() {
    if (handle_ == nullptr) return;
    DalmCallStatus st{};
    EXPORT(pontix_vekdb_ffi_fn_free_vekdbtransaction)(std::exchange(handle_, nullptr), &st);
    EXPECT_EQ(st.code, 0);
  }
  bool valid() const { return handle_ != nullptr; }

  Outcome commit() const { return call(TXN_EXPORT(commit)).outcome; }
  Outcome rollback() const { return call(TXN_EXPORT(rollback)).outcome; }
  bool is_active() const {
    Reply r = call(TXN_EXPORT(is_active));
    EXPECT_EQ(r.outcome.code, 0);
    return r.scalar == 1;
  }

  Reply sql(std::string_view query, const Bytes& positional = Be().i32(0),
            const std::optional<Bytes>& named = std::nullopt) const {
    return call(TXN_EXPORT(sql), lib().text(query), lib().buffer(positional),
                lib().buffer(optional_arg(named)));
  }
  Reply create_table(const Bytes& schema) const {
    return call(TXN_EXPORT(create_table), lib().buffer(schema));
  }
  Reply drop_table(std::string_view name) const {
    return call(TXN_EXPORT(drop_table), lib().text(name));
  }
  Reply insert(std::string_view table, const Bytes& values) const {
    return call(TXN_EXPORT(insert), lib().text(table), lib().buffer(values));
  }
  Reply insert_many(std::string_view table, const Bytes& rows) const {
    return call(TXN_EXPORT(insert_many), lib().text(table), lib().buffer(rows));
  }
  Reply get_row(std::string_view table, const Bytes& pk) const {
    return call(TXN_EXPORT(get_row), lib().text(table), lib().buffer(pk));
  }
  Reply select(std::string_view table, const Bytes& q) const {
    return call(TXN_EXPORT(select), lib().text(table), lib().buffer(q));
  }
  Reply count(std::string_view table, const Bytes& q) const {
    return call(TXN_EXPORT(count), lib().text(table), lib().buffer(q));
  }

 private:
  template <class Fn, class... Args>
  Reply call(Fn* fn, Args... args) const {
    return call_on(clone(), fn, args...);
  }

  void* handle_;
};

}  // namespace vekdb::ffi::testing
