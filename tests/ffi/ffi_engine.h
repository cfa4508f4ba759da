// An engine handle of the built shared library as a test holds it, with one call per exported
// method the tests use, and a reader that turns interface bytes back into short texts that
// assertions compare ("Int(5)", "Str(ab)", "{a: Int(1), b: Null}"; map entries sorted by key,
// since the interface gives them in no order). Every call passes a clone of the handle, as a
// binding does, since a call consumes the reference it is given.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ffi/ffi_client.h"

namespace vekdb::ffi::testing {

// An export of the library, typed by its declaration in the public header.
#define EXPORT(name) lib().fn<decltype(name)>(#name)

// ---- Errors ----

// FfiVekError wire indexes.
inline constexpr std::int32_t kTableNotFound = 2, kNotFound = 3, kEncoding = 4,
                              kReservedTableName = 5, kDatabaseLocked = 6, kDuplicateKey = 7,
                              kSchemaMismatch = 8, kConstraintViolation = 9, kInvalidQuery = 11;

inline const Bytes kDatabaseClosed{0, 0, 0, 12};

inline Bytes invalid_argument(std::string_view message) {
  return Be().i32(16).str(message);
}
// An FfiVekError of wire index `index` with its string fields in order.
inline Bytes ffi_error(std::int32_t index, std::initializer_list<std::string_view> fields = {}) {
  Be b;
  b.i32(index);
  for (std::string_view f : fields) b.str(f);
  return b;
}

// ---- Reading results ----

// Reads big-endian interface bytes back.
class BeReader {
 public:
  explicit BeReader(Bytes bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t u(int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | at(pos_++);
    return v;
  }
  std::int32_t count() { return static_cast<std::int32_t>(u(4)); }
  std::string str() {
    const std::int32_t n = count();
    if (!fits(n)) return "";
    std::string out(bytes_.begin() + static_cast<std::ptrdiff_t>(pos_),
                    bytes_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }
  bool done() const { return pos_ == bytes_.size(); }

  // One FfiPropValue as a short text.
  std::string value() {
    switch (count()) {
      case 1:
        return "Null";
      case 2:
        return "Str(" + str() + ")";
      case 3:
        return "Int(" + std::to_string(static_cast<std::int64_t>(u(8))) + ")";
      case 4: {
        const double d = std::bit_cast<double>(u(8));
        std::string text = std::to_string(d);
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') text.pop_back();
        return "Float(" + text + ")";
      }
      case 5:
        return u(1) != 0 ? "Bool(true)" : "Bool(false)";
      case 6:
        return "Bytes(" + str() + ")";
      case 7:
        return "Timestamp(" + std::to_string(static_cast<std::int64_t>(u(8))) + ")";
      case 8: {
        const std::uint64_t hi = u(8);
        return "Uuid(" + std::to_string(hi) + "," + std::to_string(u(8)) + ")";
      }
      case 9:
        return "[" + join(list([this] { return value(); })) + "]";
      case 10:
        return map();
    }
    ADD_FAILURE() << "unknown value index";
    return "?";
  }
  // A map from text to FfiPropValue, entries sorted by key.
  std::string map() {
    std::vector<std::string> entries = list([this] {
      std::string key = str();
      return key + ": " + value();
    });
    std::sort(entries.begin(), entries.end());
    return "{" + join(entries) + "}";
  }
  template <class Fn>
  std::vector<std::string> list(Fn item) {
    std::vector<std::string> out;
    const std::int32_t n = count();
    if (!fits(n)) return out;  // every element takes at least one byte
    for (std::int32_t i = 0; i < n && !bad_; ++i) out.push_back(item());
    return out;
  }
  // An FfiRow as "<pk> <values>".
  std::string row() {
    std::string pk = value();
    return pk + " " + map();
  }
  // An FfiColumn as "name Kind [NOT NULL] [UNIQUE] [DEFAULT value]".
  std::string column() {
    static constexpr const char* kKinds[] = {"?",     "Bool",      "Int",  "Float", "Str",
                                             "Bytes", "Timestamp", "Uuid", "List",  "Map"};
    std::string out = str();
    const std::int32_t kind = count();
    out += std::string(" ") + (kind >= 1 && kind <= 9 ? kKinds[kind] : "?");
    if (u(1) == 0) out += " NOT NULL";
    if (u(1) != 0) out += " UNIQUE";
    if (u(1) != 0) out += " DEFAULT " + value();
    return out;
  }
  // An FfiTableSchema as "name(columns; pk KEY [AUTO]; indexed [...])".
  std::string schema() {
    std::string name = str();
    std::vector<std::string> columns = list([this] { return column(); });
    std::string pk = str();
    const bool auto_increment = u(1) != 0;
    std::vector<std::string> indexed = list([this] { return str(); });
    return name + "(" + join(columns) + "; pk " + pk + (auto_increment ? " AUTO" : "") +
           "; indexed [" + join(indexed) + "])";
  }
  // An FfiScoredRow as "<row> @ <score>", the score with every digit it needs.
  std::string scored_row() {
    std::string text = row();
    char score[40];
    std::snprintf(score, sizeof score, "%.17g", std::bit_cast<double>(u(8)));
    return text + " @ " + score;
  }
  // An FfiVectorIndexInfo as "column Metric m=.. ef=.. dim=..|- n=..".
  std::string vector_index_info() {
    static constexpr const char* kMetrics[] = {"?", "Cosine", "Dot", "Euclidean"};
    std::string out = str();
    const std::int32_t metric = count();
    out += std::string(" ") + (metric >= 1 && metric <= 3 ? kMetrics[metric] : "?");
    out += " m=" + std::to_string(u(4));
    out += " ef=" + std::to_string(u(4));
    out += " dim=" + (u(1) != 0 ? std::to_string(u(4)) : std::string("-"));
    out += " n=" + std::to_string(u(8));
    return out;
  }
  // An FfiAggregateRow as "[group] -> [values]".
  std::string aggregate_row() {
    std::vector<std::string> group = list([this] { return value(); });
    std::vector<std::string> values = list([this] { return value(); });
    return "[" + join(group) + "] -> [" + join(values) + "]";
  }

  static std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
  }

 private:
  // A result that does not parse is reported once; reading on yields zeros and empty items.
  std::uint8_t at(std::size_t i) {
    if (i < bytes_.size()) return bytes_[i];
    overrun();
    return 0;
  }
  bool fits(std::int32_t n) {
    if (n >= 0 && static_cast<std::size_t>(n) <= bytes_.size() - std::min(pos_, bytes_.size())) {
      return true;
    }
    overrun();
    return false;
  }
  void overrun() {
    if (!bad_) ADD_FAILURE() << "result bytes end early or hold a bad length";
    bad_ = true;
  }
  Bytes bytes_;
  std::size_t pos_ = 0;
  bool bad_ = false;
};

// A whole result buffer read with one of BeReader's readers; fails the test on leftover bytes.
template <class Fn>
auto read_all(const Bytes& bytes, Fn fn) {
  BeReader r(bytes);
  auto out = fn(r);
  EXPECT_TRUE(r.done()) << "bytes left after the result";
  return out;
}
inline std::string value_text(const Bytes& b) {
  return read_all(b, [](BeReader& r) { return r.value(); });
}
inline std::vector<std::string> values_text(const Bytes& b) {
  return read_all(b, [](BeReader& r) { return r.list([&r] { return r.value(); }); });
}
inline std::vector<std::string> rows_text(const Bytes& b) {
  return read_all(b, [](BeReader& r) { return r.list([&r] { return r.row(); }); });
}
// An optional FfiRow: "none" when absent.
inline std::string optional_row_text(const Bytes& b) {
  return read_all(b, [](BeReader& r) { return r.u(1) == 0 ? std::string("none") : r.row(); });
}
inline std::vector<std::string> schemas_text(const Bytes& b) {
  return read_all(b, [](BeReader& r) { return r.list([&r] { return r.schema(); }); });
}
inline std::string optional_schema_text(const Bytes& b) {
  return read_all(b, [](BeReader& r) { return r.u(1) == 0 ? std::string("none") : r.schema(); });
}
inline std::vector<std::string> scored_rows_text(const Bytes& b) {
  return read_all(b, [](BeReader& r) { return r.list([&r] { return r.scored_row(); }); });
}
inline std::vector<std::string> texts_of(const Bytes& b) {
  return read_all(b, [](BeReader& r) { return r.list([&r] { return r.str(); }); });
}
inline std::vector<std::string> vector_index_infos_text(const Bytes& b) {
  return read_all(b, [](BeReader& r) { return r.list([&r] { return r.vector_index_info(); }); });
}
inline std::vector<std::string> aggregate_text(const Bytes& b) {
  return read_all(b, [](BeReader& r) { return r.list([&r] { return r.aggregate_row(); }); });
}
// An FfiQueryResult as lines: "columns: a, b" (when there are columns), one line per row with its
// values joined by ", ", "affected: N" (when not 0), or "ok" when there is none of these.
inline std::vector<std::string> query_result_text(const Bytes& b) {
  return read_all(b, [](BeReader& r) {
    std::vector<std::string> lines;
    std::vector<std::string> columns = r.list([&r] { return r.str(); });
    if (!columns.empty()) lines.push_back("columns: " + BeReader::join(columns));
    for (const auto& row :
         r.list([&r] { return BeReader::join(r.list([&r] { return r.value(); })); })) {
      lines.push_back(row);
    }
    if (const std::uint64_t affected = r.u(8); affected != 0) {
      lines.push_back("affected: " + std::to_string(affected));
    }
    if (lines.empty()) lines.push_back("ok");
    return lines;
  });
}

// ---- Writing arguments ----

// Interface values beyond those Be has.
inline Bytes float_value(double d) {
  return Be().i32(4).u64(std::bit_cast<std::uint64_t>(d));
}
inline Bytes timestamp_value(std::int64_t micros) {
  return Be().i32(7).i64(micros);
}

// A map from text to encoded values, in the order given.
inline Bytes row(std::initializer_list<std::pair<std::string_view, Bytes>> entries) {
  Be b;
  b.i32(static_cast<std::int32_t>(entries.size()));
  for (const auto& [key, value] : entries) b.str(key).raw(value);
  return b;
}
inline Bytes row_list(const std::vector<Bytes>& rows) {
  Be b;
  b.i32(static_cast<std::int32_t>(rows.size()));
  for (const Bytes& r : rows) b.raw(r);
  return b;
}
inline Bytes text_list(std::initializer_list<std::string_view> texts) {
  Be b;
  b.i32(static_cast<std::int32_t>(texts.size()));
  for (std::string_view t : texts) b.str(t);
  return b;
}

// A sequence of f32, each as its bit pattern.
inline Bytes f32_list(std::initializer_list<float> xs) {
  Be b;
  b.i32(static_cast<std::int32_t>(xs.size()));
  for (float x : xs) b.u32(std::bit_cast<std::uint32_t>(x));
  return b;
}
// An interface List value of Floats.
inline Bytes float_list_value(std::initializer_list<double> xs) {
  Be b;
  b.i32(9).i32(static_cast<std::int32_t>(xs.size()));
  for (double x : xs) b.i32(4).u64(std::bit_cast<std::uint64_t>(x));
  return b;
}

// FfiVectorMetric wire indexes.
inline constexpr std::int32_t kCosine = 1, kDot = 2, kEuclidean = 3;

// FfiColumnKind wire indexes.
enum ColumnKind : std::int32_t {
  kBool = 1,
  kInt = 2,
  kFloat = 3,
  kStr = 4,
  kBytes = 5,
  kTimestamp = 6,
  kUuid = 7,
  kList = 8,
  kMap = 9
};

// One FfiColumn: Column("id", kInt).not_null().unique().with_default(value).
class Column {
 public:
  Column(std::string_view name, std::int32_t kind) : name_(name), kind_(kind) {}
  Column& not_null() {
    nullable_ = false;
    return *this;
  }
  Column& unique() {
    unique_ = true;
    return *this;
  }
  Column& with_default(Bytes value) {
    default_value_ = std::move(value);
    return *this;
  }
  void write(Be& b) const {
    b.str(name_).i32(kind_).u8(nullable_ ? 1 : 0).u8(unique_ ? 1 : 0);
    if (default_value_.empty()) {
      b.u8(0);
    } else {
      b.u8(1).raw(default_value_);
    }
  }

 private:
  std::string_view name_;
  std::int32_t kind_;
  bool nullable_ = true;
  bool unique_ = false;
  Bytes default_value_;  // empty: none
};

inline Bytes table_schema(std::string_view name, std::initializer_list<Column> columns,
                          std::string_view primary_key, bool auto_increment = false,
                          std::initializer_list<std::string_view> indexed = {}) {
  Be b;
  b.str(name).i32(static_cast<std::int32_t>(columns.size()));
  for (const Column& c : columns) c.write(b);
  b.str(primary_key).u8(auto_increment ? 1 : 0).raw(text_list(indexed));
  return b;
}

// An FfiQuery: Query().where(node).order_by("age", true).offset(1).limit(2).columns({...}).
class Query {
 public:
  Query& where(Bytes node) {
    filter_.push_back(std::move(node));
    return *this;
  }
  Query& order_by(std::string_view column, bool descending = false) {
    order_by_.emplace_back(column, descending);
    return *this;
  }
  Query& offset(std::uint64_t n) {
    offset_ = n;
    return *this;
  }
  Query& limit(std::uint64_t n) {
    limit_ = n;
    return *this;
  }
  Query& columns(std::vector<std::string_view> names) {
    columns_ = std::move(names);
    return *this;
  }
  operator Bytes() const {
    Be b;
    b.i32(static_cast<std::int32_t>(filter_.size()));
    for (const Bytes& n : filter_) b.raw(n);
    b.i32(static_cast<std::int32_t>(order_by_.size()));
    for (const auto& [column, descending] : order_by_) b.str(column).u8(descending ? 1 : 0);
    b.u64(offset_);
    if (limit_) {
      b.u8(1).u64(*limit_);
    } else {
      b.u8(0);
    }
    if (columns_) {
      b.u8(1).i32(static_cast<std::int32_t>(columns_->size()));
      for (std::string_view c : *columns_) b.str(c);
    } else {
      b.u8(0);
    }
    return b;
  }

 private:
  std::vector<Bytes> filter_;
  std::vector<std::pair<std::string_view, bool>> order_by_;
  std::uint64_t offset_ = 0;
  std::optional<std::uint64_t> limit_;
  std::optional<std::vector<std::string_view>> columns_;
};

// FfiExprOp wire indexes of the operators the tests use.
inline constexpr std::int32_t kOpEq = 1, kOpGe = 6, kOpLt = 3, kOpAnd = 11, kOpNot = 13;

// FfiAgg list entries: function index (1 Count .. 6 Avg) and an optional column.
inline Bytes aggregates(std::initializer_list<std::pair<std::int32_t, const char*>> aggs) {
  Be b;
  b.i32(static_cast<std::int32_t>(aggs.size()));
  for (const auto& [func, column] : aggs) {
    b.i32(func);
    if (column == nullptr) {
      b.u8(0);
    } else {
      b.u8(1).str(column);
    }
  }
  return b;
}

// ---- The handle ----

// The outcome of one call and what it returned: a result buffer's bytes or a scalar.
struct Reply {
  Outcome outcome;
  Bytes bytes;
  std::uint64_t scalar = 0;
  bool ok() const { return outcome.code == 0; }
};

// Calls `fn` on `handle` (a reference the call consumes) with the arguments and the status; a
// buffer result is taken into Reply::bytes, a scalar into Reply::scalar.
template <class Fn, class... Args>
Reply call_on(void* handle, Fn* fn, Args... args) {
  DalmCallStatus st{};
  Reply reply;
  using R = decltype(fn(nullptr, args..., &st));
  if constexpr (std::is_void_v<R>) {
    fn(handle, args..., &st);
  } else if constexpr (std::is_same_v<R, DalmBuffer>) {
    reply.bytes = lib().take(fn(handle, args..., &st));
  } else {
    reply.scalar = static_cast<std::uint64_t>(fn(handle, args..., &st));
  }
  reply.outcome = lib().outcome(st);
  return reply;
}

// An optional argument: a presence byte and the encoded value.
inline Bytes optional_arg(const std::optional<Bytes>& v) {
  return v ? Be().u8(1).raw(*v).bytes() : Be().u8(0).bytes();
}

// One engine handle owned by the test, released at the end unless given away.
class Engine {
 public:
  explicit Engine(void* handle) : handle_(handle) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine() { release(); }

  static void* in_memory() {
    DalmCallStatus st{};
    void* h = EXPORT(pontix_vekdb_ffi_fn_constructor_vekdbengine_in_memory)(&st);
    EXPECT_EQ(lib().outcome(st).code, 0);
    return h;
  }
  // The handle, or null with the outcome in `failure`.
  static void* open(const std::string& path, Outcome* failure = nullptr) {
    DalmCallStatus st{};
    void* h = EXPORT(pontix_vekdb_ffi_fn_constructor_vekdbengine_open)(lib().text(path), &st);
    Outcome o = lib().outcome(st);
    if (failure != nullptr) {
      *failure = o;
    } else {
      EXPECT_EQ(o.code, 0) << o.text();
    }
    return h;
  }

  void* clone() const {
    DalmCallStatus st{};
    return EXPORT(pontix_vekdb_ffi_fn_clone_vekdbengine)(handle_, &st);
  }
  void release() {
    if (handle_ == nullptr) return;
    DalmCallStatus st{};
    EXPORT(pontix_vekdb_ffi_fn_free_vekdbengine)(std::exchange(handle_, nullptr), &st);
    EXPECT_EQ(st.code, 0);
  }
  bool valid() const { return handle_ != nullptr; }

  // ---- Lifecycle ----

  Outcome close() const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_close)).outcome;
  }
  Outcome compact() const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_compact)).outcome;
  }
  Outcome backup(const std::string& dest) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_backup), lib().text(dest)).outcome;
  }
  Outcome stats(Bytes* result = nullptr) const {
    return keep(call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_stats)), result);
  }
  Outcome verify(Bytes* result = nullptr) const {
    return keep(call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_verify_integrity)), result);
  }
  bool is_closed() const {
    Reply r = call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_is_closed));
    EXPECT_EQ(r.outcome.code, 0);
    return r.scalar == 1;
  }
  // A new transaction's handle, owned by the caller; or null, with the outcome in `failure`.
  void* begin(Outcome* failure = nullptr) const {
    DalmCallStatus st{};
    void* txn = EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_begin_transaction)(clone(), &st);
    Outcome o = lib().outcome(st);
    if (failure != nullptr) {
      *failure = o;
    } else {
      EXPECT_EQ(o.code, 0) << o.text();
    }
    return txn;
  }
  // A begin that is expected to fail.
  Outcome begin_transaction() const {
    Outcome failure;
    EXPECT_EQ(begin(&failure), nullptr);
    return failure;
  }
  Outcome delete_edge() const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_delete_edge), std::uint64_t{1})
        .outcome;
  }
  Outcome get_node() const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_get_node), std::uint64_t{1}).outcome;
  }

  // ---- Relational rows ----

  Reply insert(std::string_view table, const Bytes& values) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_insert), lib().text(table),
                lib().buffer(values));
  }
  Reply upsert(std::string_view table, const Bytes& values) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_upsert), lib().text(table),
                lib().buffer(values));
  }
  Reply insert_many(std::string_view table, const Bytes& rows) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_insert_many), lib().text(table),
                lib().buffer(rows));
  }
  Reply upsert_many(std::string_view table, const Bytes& rows) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_upsert_many), lib().text(table),
                lib().buffer(rows));
  }
  Reply update_rows(std::string_view table, const Bytes& q, const Bytes& set) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_update_rows), lib().text(table),
                lib().buffer(q), lib().buffer(set));
  }
  Reply delete_rows(std::string_view table, const Bytes& q) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_delete_rows), lib().text(table),
                lib().buffer(q));
  }
  Reply get_row(std::string_view table, const Bytes& pk) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_get_row), lib().text(table),
                lib().buffer(pk));
  }
  Reply select(std::string_view table, const Bytes& q) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_select), lib().text(table),
                lib().buffer(q));
  }
  Reply count(std::string_view table, const Bytes& q) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_count), lib().text(table),
                lib().buffer(q));
  }
  Reply aggregate(std::string_view table, const Bytes& q, const Bytes& group_by,
                  const Bytes& aggs) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_aggregate), lib().text(table),
                lib().buffer(q), lib().buffer(group_by), lib().buffer(aggs));
  }

  // ---- Query languages ----

  // `positional`: an encoded list of values; `named`: an encoded map, or none when absent.
  Reply sql(std::string_view query, const Bytes& positional = Be().i32(0),
            const std::optional<Bytes>& named = std::nullopt) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_sql), lib().text(query),
                lib().buffer(positional), lib().buffer(optional_arg(named)));
  }

  Reply graph_query(std::string_view query, const Bytes& positional = Be().i32(0),
                    const std::optional<Bytes>& named = std::nullopt) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_graph_query), lib().text(query),
                lib().buffer(positional), lib().buffer(optional_arg(named)));
  }

  // ---- Relational tables and indexes ----

  Reply list_tables() const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_list_tables));
  }
  Reply table_schema(std::string_view name) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_table_schema), lib().text(name));
  }
  Reply create_table(const Bytes& schema) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_create_table), lib().buffer(schema));
  }
  Reply ensure_table(const Bytes& schema) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_ensure_table), lib().buffer(schema));
  }
  Reply drop_table(std::string_view name) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_drop_table), lib().text(name));
  }
  Reply create_index(std::string_view table, std::string_view column) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_create_index), lib().text(table),
                lib().text(column));
  }
  Reply drop_index(std::string_view table, std::string_view column) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_drop_index), lib().text(table),
                lib().text(column));
  }

  // ---- Search indexes ----

  Reply create_fulltext_index(std::string_view table, std::string_view column) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_create_fulltext_index),
                lib().text(table), lib().text(column));
  }
  Reply drop_fulltext_index(std::string_view table, std::string_view column) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_drop_fulltext_index),
                lib().text(table), lib().text(column));
  }
  Reply list_fulltext_indexes(std::string_view table) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_list_fulltext_indexes),
                lib().text(table));
  }
  Reply create_vector_index(std::string_view table, std::string_view column, std::int32_t metric,
                            std::uint32_t m = 16, std::uint32_t ef_construction = 200) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_create_vector_index),
                lib().text(table), lib().text(column), lib().buffer(Be().i32(metric)), m,
                ef_construction);
  }
  Reply drop_vector_index(std::string_view table, std::string_view column) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_drop_vector_index), lib().text(table),
                lib().text(column));
  }
  Reply list_vector_indexes(std::string_view table) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_list_vector_indexes),
                lib().text(table));
  }
  // `filter`: an encoded list of FfiExprNode.
  Reply search_text(std::string_view table, std::string_view column, std::string_view query,
                    std::uint32_t limit, bool match_all = false,
                    const Bytes& filter = Be().i32(0)) const {
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_search_text), lib().text(table),
                lib().text(column), lib().text(query), limit,
                static_cast<std::int8_t>(match_all ? 1 : 0), lib().buffer(filter));
  }
  // `vector`: an encoded sequence of f32 (f32_list).
  Reply search_vector(std::string_view table, std::string_view column, const Bytes& vector,
                      std::uint32_t limit, std::int32_t metric, const Bytes& filter = Be().i32(0),
                      bool exact = false, std::optional<std::uint32_t> ef_search = {}) const {
    const Bytes ef = ef_search ? Be().u8(1).u32(*ef_search).bytes() : Be().u8(0).bytes();
    return call(EXPORT(pontix_vekdb_ffi_fn_method_vekdbengine_search_vector), lib().text(table),
                lib().text(column), lib().buffer(vector), limit, lib().buffer(Be().i32(metric)),
                lib().buffer(filter), static_cast<std::int8_t>(exact ? 1 : 0), lib().buffer(ef));
  }

 protected:
  template <class Fn, class... Args>
  Reply call(Fn* fn, Args... args) const {
    return call_on(clone(), fn, args...);
  }
  static Outcome keep(Reply reply, Bytes* result) {
    if (result != nullptr) *result = std::move(reply.bytes);
    return reply.outcome;
  }

 private:
  void* handle_;
};

}  // namespace vekdb::ffi::testing
