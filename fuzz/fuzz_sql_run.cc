// Fuzzes SQL execution: each input is one statement, run with a fixed set of parameters against an
// in-memory database holding a small table, once inside a write transaction (dropped afterwards,
// so every input meets the same data) and once on a read snapshot. Any statement must end in a
// result or a clean error, never in a crash, an internal failure or a stack overflow; a snapshot
// must refuse every statement but SELECT.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "kv/mem_store.h"
#include "lang/sql/sql_parser.h"
#include "lang/sql/sql_runner.h"

using namespace vekdb;

namespace {

std::shared_ptr<kv::MemStore> make_store() {
  auto store = kv::new_mem_store();
  auto txn = store->kv_begin_write();
  if (!txn) std::abort();
  for (const char* statement :
       {"CREATE TABLE t (id INT PRIMARY KEY, a INT, b TEXT UNIQUE, m MAP, INDEX (a))",
        "INSERT INTO t VALUES (1, 1, 'x', {k: 1}), (2, NULL, 'y', NULL), (3, 7, NULL, {})",
        "CREATE TABLE u (id INT PRIMARY KEY AUTOINCREMENT, t TIMESTAMP, n FLOAT)",
        "INSERT INTO u (n) VALUES (1.5), (NULL)"}) {
    if (!lang::sql::run_sql(**txn, statement, {})) std::abort();
  }
  if (!(*txn)->kv_commit()) std::abort();
  return store;
}

lang::QueryParams params() {
  lang::QueryParams p;
  p.positional = {value::PropValue::integer(1), value::PropValue::str("x%"),
                  value::PropValue::null(), value::PropValue::floating(2.5),
                  value::PropValue::integer(-1)};
  p.named.insert("a", value::PropValue::integer(7));
  p.named.insert("s", value::PropValue::str("y"));
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::shared_ptr<kv::MemStore> store = make_store();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    auto txn = store->kv_begin_write();
    if (!txn) std::abort();
    (void)lang::sql::run_sql(**txn, text, params());
  }  // dropped: rolled back
  auto snapshot = store->kv_begin_read();
  if (!snapshot) std::abort();
  auto read = lang::sql::run_sql(**snapshot, text, params());
  auto parsed = lang::sql::parse_sql_statement(text);
  if (parsed && !lang::sql::is_select_statement(*parsed) && read.has_value()) __builtin_trap();
  return 0;
}
