// A transaction handle of the built shared library as a test holds it, with one call per exported
// method the tests use. Like Engine, every call passes a clone of the handle, as a binding does.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "ffi/ffi_graph.h"

namespace vekdb::ffi::testing {

// Pastes the method name onto the transaction prefix: TXN_EXPORT(commit) names
// pontix_vekdb_ffi_fn_method_vekdbtransaction_commit.
#define TXN_EXPORT(method) EXPORT(pontix_vekdb_ffi_fn_method_vekdbtransaction_##method)

// The copy operations are deleted, which also suppresses the implicit move, so one Transaction
// object alone frees its reference.
class Transaction {
 public:
  explicit Transaction(void* handle) : handle_(handle) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() { release(); }

  void* clone() const {
    DalmCallStatus st{};
    // The call status is not inspected here.
    return EXPORT(pontix_vekdb_ffi_fn_clone_vekdbtransaction)(handle_, &st);
  }
  // Frees the test's own reference; the last one ends an open transaction (rolled back).
  void release() {
    // The null check makes release a no-op on the second call, including the one the destructor
    // makes after an explicit release.
    if (handle_ == nullptr) return;
    DalmCallStatus st{};
    // std::exchange clears handle_ before the free runs, so valid() turns false and the handle is
    // never freed twice.
    EXPORT(pontix_vekdb_ffi_fn_free_vekdbtransaction)(std::exchange(handle_, nullptr), &st);
    // A failing free is reported without stopping the test.
    EXPECT_EQ(st.code, 0);
  }
  bool valid() const { return handle_ != nullptr; }

  // Only the outcome is kept; the reply's scalar is dropped.
  Outcome commit() const { return call(TXN_EXPORT(commit)).outcome; }
  Outcome rollback() const { return call(TXN_EXPORT(rollback)).outcome; }
  bool is_active() const {
    Reply r = call(TXN_EXPORT(is_active));
    EXPECT_EQ(r.outcome.code, 0);
    // Only a scalar of exactly 1 counts as active.
    return r.scalar == 1;
  }

  // positional defaults to a zero i32 count, and named, when absent, is encoded through
  // optional_arg.
  Reply sql(std::string_view query, const Bytes& positional = Be().i32(0),
            const std::optional<Bytes>& named = std::nullopt) const {
    return call(TXN_EXPORT(sql), lib().text(query), lib().buffer(positional),
                lib().buffer(optional_arg(named)));
  }
  Reply create_table(const Bytes& schema) const {
    return call(TXN_EXPORT(create_table), lib().buffer(schema));
  }
  Reply ensure_table(const Bytes& schema) const {
    return call(TXN_EXPORT(ensure_table), lib().buffer(schema));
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
  Reply upsert_many(std::string_view table, const Bytes& rows) const {
    return call(TXN_EXPORT(upsert_many), lib().text(table), lib().buffer(rows));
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

  // Takes the same argument forms as sql: a zero-count default for positional and an optional
  // named buffer.
  Reply graph_query(std::string_view query, const Bytes& positional = Be().i32(0),
                    const std::optional<Bytes>& named = std::nullopt) const {
    return call(TXN_EXPORT(graph_query), lib().text(query), lib().buffer(positional),
                lib().buffer(optional_arg(named)));
  }
  Reply create_node(std::string_view label, const Bytes& props = kNoProps) const {
    return call(TXN_EXPORT(create_node), lib().text(label), lib().buffer(props));
  }
  Reply create_edge(std::uint64_t from, std::string_view type, std::uint64_t to,
                    const Bytes& props = kNoProps) const {
    return call(TXN_EXPORT(create_edge), from, lib().text(type), to, lib().buffer(props));
  }
  Reply create_nodes_bulk(const std::vector<Bytes>& nodes) const {
    return call(TXN_EXPORT(create_nodes_bulk), lib().buffer(row_list(nodes)));
  }
  Reply update_node_properties(std::uint64_t id, const Bytes& set, const Bytes& unset) const {
    return call(TXN_EXPORT(update_node_properties), id, lib().buffer(set), lib().buffer(unset));
  }
  Reply delete_node(std::uint64_t id) const { return call(TXN_EXPORT(delete_node), id); }
  Reply delete_edge(std::uint64_t id) const { return call(TXN_EXPORT(delete_edge), id); }
  Reply get_node(std::uint64_t id) const { return call(TXN_EXPORT(get_node), id); }
  Reply get_edge(std::uint64_t id) const { return call(TXN_EXPORT(get_edge), id); }
  Reply nodes_by_label(std::string_view label) const {
    return call(TXN_EXPORT(nodes_by_label), lib().text(label));
  }
  Reply find_nodes(std::string_view label, std::string_view property, const Bytes& value) const {
    return call(TXN_EXPORT(find_nodes), lib().text(label), lib().text(property),
                lib().buffer(value));
  }
  Reply neighbors(std::uint64_t node, const Bytes& dir, const Bytes& type = no_text()) const {
    return call(TXN_EXPORT(neighbors), node, lib().buffer(dir), lib().buffer(type));
  }

 private:
  template <class Fn, class... Args>
  Reply call(Fn* fn, Args... args) const {
    // Every call takes a fresh clone(), so handle_ itself is never handed to an export and stays
    // held across calls.
    return call_on(clone(), fn, args...);
  }

  // Holds the test's own reference, and becomes nullptr once release() has freed it.
  void* handle_;
};

// The error a call gives while another transaction of the same engine is open.
inline const Bytes kTransactionInProgress = ffi_error(13);

}  // namespace vekdb::ffi::testing
