#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kv/mem_store.h"
#include "relational/catalog.h"
#include "relational/table_lifecycle.h"
#include "relational_test_support.h"

namespace vekdb::relational::testing {
namespace {

class CatalogTest : public StoreTest {};

TEST(CatalogEntry, DecodeFailures) {
  EXPECT_EQ(decode_catalog_entry("").error(), CoreError::encoding("empty catalog entry"));
  EXPECT_EQ(decode_catalog_entry(std::string("\x02rest", 5)).error(),
            CoreError::encoding("unsupported catalog entry version 2"));
  auto just_version = decode_catalog_entry(std::string("\x01", 1));
  ASSERT_FALSE(just_version.has_value());
  EXPECT_EQ(just_version.error(), CoreError::encoding("io error: unexpected end of file"));
  EXPECT_EQ(catalog_key("users"), "relschema:users");
}

// Definitions are kept between operations by the store, keyed by the committed state they were
// read from: every view still gets the definition registered in it, whether an older snapshot,
// a view after a commit, or a write transaction with its own pending change of the table.
TEST_P(CatalogTest, KeptDefinitionsFollowTheCommittedState) {
  using Indexes = std::vector<std::string>;
  auto indexes = [](const kv::KvRead& view) -> Result<Indexes> {
    auto opened = table_named(view, "t");
    if (!opened) return value::fail(std::move(opened.error()));
    return opened->table.def->indexed_columns;
  };
  auto change = [&](Indexes indexed) {
    return valid(schema("t", {col("id", Kind::Int), col("a", Kind::Int)}, "id", indexed));
  };
  ASSERT_TRUE(create(schema("t", {col("id", Kind::Int), col("a", Kind::Int)})).value());
  auto before = snapshot();
  EXPECT_EQ(indexes(*before).value(), Indexes{});
  EXPECT_EQ(indexes(*snapshot()).value(), Indexes{});

  {
    auto txn = store_->kv_begin_write().value();
    EXPECT_EQ(indexes(*txn).value(), Indexes{});
    ASSERT_TRUE(ensure_table(*txn, change({"a"})).has_value());
    EXPECT_EQ(indexes(*txn).value(), Indexes{"a"});
    EXPECT_EQ(indexes(*snapshot()).value(), Indexes{});
    ASSERT_TRUE(txn->kv_commit().has_value());
  }
  EXPECT_EQ(indexes(*snapshot()).value(), Indexes{"a"});
  // The older snapshot reads its own, and what it read is not kept for later views.
  EXPECT_EQ(indexes(*before).value(), Indexes{});
  EXPECT_EQ(indexes(*snapshot()).value(), Indexes{"a"});
  EXPECT_EQ(indexes(*before).value(), Indexes{});

  // A transaction that drops the table no longer finds it, nor does any view after its commit.
  const CoreError not_found = CoreError::table_not_found("t");
  write([&](kv::KvWrite& w) -> Result<bool> {
    auto dropped = drop_table(w, "t");
    EXPECT_EQ(indexes(w).error(), not_found);
    return dropped;
  });
  EXPECT_EQ(indexes(*snapshot()).error(), not_found);
  EXPECT_EQ(indexes(*before).value(), Indexes{});

  // Created again, then damaged by a raw write of its entry: the damage is what is read.
  ASSERT_TRUE(create(schema("t", {col("id", Kind::Int)})).value());
  EXPECT_EQ(indexes(*snapshot()).value(), Indexes{});
  write([](kv::KvWrite& w) { return w.kv_put("meta", catalog_key("t"), std::string("\x02", 1)); });
  EXPECT_EQ(indexes(*snapshot()).error(),
            CoreError::encoding("unsupported catalog entry version 2"));
}

// A snapshot held across a commit that changes the table, and a view of the state after it, open
// the table in either order, with the table opened before the commit or not: each gets the
// definition of its own state, whatever the other left kept.
TEST_P(CatalogTest, KeptDefinitionsNeverCrossACommit) {
  using Indexes = std::vector<std::string>;
  auto table = [](std::string name, Indexes indexed) {
    return valid(schema(std::move(name), {col("id", Kind::Int), col("a", Kind::Int)}, "id",
                        std::move(indexed)));
  };
  auto indexes = [](const kv::KvRead& view, const std::string& name) -> Result<Indexes> {
    auto opened = table_named(view, name);
    if (!opened) return value::fail(std::move(opened.error()));
    return opened->table.def->indexed_columns;
  };
  struct Case {
    const char* change;
    std::function<Result<void>(kv::KvWrite&, const std::string&)> commit;
    std::optional<Indexes> after;  // what a view after the commit gets; none: not found
  };
  auto recreate = [&](kv::KvWrite& w, const std::string& name) -> Result<void> {
    if (auto r = drop_table(w, name); !r) return value::fail(std::move(r.error()));
    if (auto r = create_table(w, table(name, {"a"})); !r) return value::fail(std::move(r.error()));
    return {};
  };
  const std::vector<Case> cases = {
      {"dropped and created again", recreate, Indexes{"a"}},
      // Written without being read first.
      {"its entry overwritten",
       [&](kv::KvWrite& w, const std::string& name) {
         return store_table_def(w, *table(name, {"a"}).def);
       },
       Indexes{"a"}},
      {"dropped",
       [](kv::KvWrite& w, const std::string& name) -> Result<void> {
         if (auto r = drop_table(w, name); !r) return value::fail(std::move(r.error()));
         return {};
       },
       std::nullopt},
      {"changed among many writes of its key space",
       [&](kv::KvWrite& w, const std::string& name) -> Result<void> {
         for (int i = 0; i < 100; ++i) {
           if (auto r = w.kv_put(kMetaKeyspace, "filler:" + name + std::to_string(i), "x"); !r)
             return r;
         }
         return recreate(w, name);
       },
       Indexes{"a"}},
      {"left alone while another table is made",
       [&](kv::KvWrite& w, const std::string& name) -> Result<void> {
         if (auto r = create_table(w, table(name + "_other", {})); !r)
           return value::fail(std::move(r.error()));
         return {};
       },
       Indexes{}},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (bool opened_before : {false, true}) {
      for (bool old_first : {false, true}) {
        const std::string name = "t" + std::to_string(n++);
        SCOPED_TRACE(std::string(c.change) + (opened_before ? ", opened before" : "") +
                     (old_first ? ", old snapshot first" : ", new view first"));
        ASSERT_TRUE(
            write([&](kv::KvWrite& w) { return create_table(w, table(name, {})); }).value());
        if (opened_before) {
          EXPECT_EQ(indexes(*snapshot(), name).value(), Indexes{});
        }
        auto old = snapshot();
        ASSERT_TRUE(write([&](kv::KvWrite& w) { return c.commit(w, name); }).has_value());
        const Result<Indexes> after =
            c.after ? Result<Indexes>(*c.after) : value::fail(CoreError::table_not_found(name));
        auto fresh = snapshot();
        for (int round = 0; round < 2; ++round) {
          if (old_first) {
            EXPECT_EQ(indexes(*old, name).value(), Indexes{});
          }
          EXPECT_EQ(indexes(*fresh, name), after);
          EXPECT_EQ(indexes(*snapshot(), name), after);
          EXPECT_EQ(indexes(*old, name).value(), Indexes{});
        }
      }
    }
  }
}

// Inside one write transaction, the table opened before and after the transaction's own change
// of it: the transaction gets its change, a snapshot meanwhile and after a rollback the committed
// definition, and every view after the commit the change.
TEST_P(CatalogTest, KeptDefinitionsYieldToTheTransactionsOwnChange) {
  using Indexes = std::vector<std::string>;
  auto table = [](Indexes indexed) {
    return valid(
        schema("t", {col("id", Kind::Int), col("a", Kind::Int)}, "id", std::move(indexed)));
  };
  auto indexes = [](const kv::KvRead& view) -> Result<Indexes> {
    auto opened = table_named(view, "t");
    if (!opened) return value::fail(std::move(opened.error()));
    return opened->table.def->indexed_columns;
  };
  const CoreError not_found = CoreError::table_not_found("t");
  struct Case {
    const char* change;
    bool exists_before;
    std::function<Result<void>(kv::KvWrite&)> change_in;
    Result<Indexes> own;  // what the transaction gets after its change
  };
  const std::vector<Case> cases = {
      {"created", false,
       [&](kv::KvWrite& w) -> Result<void> {
         if (auto r = create_table(w, table({"a"})); !r) return value::fail(std::move(r.error()));
         return {};
       },
       Indexes{"a"}},
      {"dropped and created again", true,
       [&](kv::KvWrite& w) -> Result<void> {
         if (auto r = drop_table(w, "t"); !r) return value::fail(std::move(r.error()));
         if (auto r = create_table(w, table({"a"})); !r) return value::fail(std::move(r.error()));
         return {};
       },
       Indexes{"a"}},
      {"created and dropped", false,
       [&](kv::KvWrite& w) -> Result<void> {
         if (auto r = create_table(w, table({"a"})); !r) return value::fail(std::move(r.error()));
         if (auto r = drop_table(w, "t"); !r) return value::fail(std::move(r.error()));
         return {};
       },
       value::fail(not_found)},
  };
  for (const Case& c : cases) {
    for (bool commit : {false, true}) {
      SCOPED_TRACE(std::string(c.change) + (commit ? ", committed" : ", rolled back"));
      write([](kv::KvWrite& w) -> Result<bool> { return drop_table(w, "t"); });
      if (c.exists_before) {
        ASSERT_TRUE(create(schema("t", {col("id", Kind::Int)})).value());
      }
      const Result<Indexes> committed =
          c.exists_before ? Result<Indexes>(Indexes{}) : value::fail(not_found);
      EXPECT_EQ(indexes(*snapshot()), committed);
      {
        auto txn = begin();
        EXPECT_EQ(indexes(*txn), committed);
        ASSERT_TRUE(c.change_in(*txn).has_value());
        for (int round = 0; round < 2; ++round) {
          EXPECT_EQ(indexes(*txn), c.own);
          EXPECT_EQ(indexes(*snapshot()), committed);
        }
        if (commit) {
          ASSERT_TRUE(txn->kv_commit().has_value());
        }
      }
      EXPECT_EQ(indexes(*snapshot()), commit ? c.own : committed);
    }
  }
}

// Two stores with a table of the same name, read in turns on one thread: each view gets its own
// store's definition, also after one of them drops the table.
TEST(KeptDefinitions, EachStoreKeepsItsOwn) {
  auto a = kv::new_mem_store();
  auto b = kv::new_mem_store();
  auto commit = [](kv::KvStore& store, auto&& op) {
    auto txn = store.kv_begin_write().value();
    ASSERT_TRUE(op(*txn).has_value());
    ASSERT_TRUE(txn->kv_commit().has_value());
  };
  auto make = [&](kv::KvStore& store, std::vector<std::string> indexed) {
    commit(store, [&](kv::KvWrite& w) {
      return create_table(w, valid(schema("t", {col("id", Kind::Int), col("a", Kind::Int)}, "id",
                                          std::move(indexed))));
    });
  };
  auto indexes = [](kv::KvStore& store) -> Result<std::vector<std::string>> {
    auto snap = store.kv_begin_read().value();
    auto opened = table_named(*snap, "t");
    if (!opened) return value::fail(std::move(opened.error()));
    return opened->table.def->indexed_columns;
  };
  make(*a, {});
  make(*b, {"a"});
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(indexes(*a).value(), std::vector<std::string>{});
    EXPECT_EQ(indexes(*b).value(), std::vector<std::string>{"a"});
  }
  commit(*b, [](kv::KvWrite& w) { return drop_table(w, "t"); });
  EXPECT_EQ(indexes(*a).value(), std::vector<std::string>{});
  EXPECT_EQ(indexes(*b).error(), CoreError::table_not_found("t"));
  EXPECT_EQ(indexes(*a).value(), std::vector<std::string>{});
}

// Many readers, each opening the table in its own snapshots while a writer drops it and creates it
// again with other indexes in one commit: every snapshot gets the definition stored in it.
TEST(KeptDefinitions, EachThreadGetsTheDefinitionOfItsSnapshot) {
  auto store = kv::new_mem_store();
  auto recreate = [&](std::vector<std::string> indexed) {
    auto txn = store->kv_begin_write().value();
    ASSERT_TRUE(drop_table(*txn, "t").has_value());
    ASSERT_TRUE(create_table(*txn, valid(schema("t", {col("id", Kind::Int), col("a", Kind::Int)},
                                                "id", std::move(indexed))))
                    .has_value());
    ASSERT_TRUE(txn->kv_commit().has_value());
  };
  recreate({});
  std::atomic<bool> done{false};
  auto read = [&] {
    for (int i = 0; i < 50 || !done.load(); ++i) {
      auto snap = store->kv_begin_read().value();
      auto stored = snap->kv_get(kMetaKeyspace, catalog_key("t")).value();
      ASSERT_TRUE(stored.has_value());
      auto opened = table_named(*snap, "t");
      ASSERT_TRUE(opened.has_value());
      ASSERT_EQ(opened->table.def->indexed_columns,
                decode_catalog_entry(*stored).value().indexed_columns);
    }
  };
  std::vector<std::thread> readers;
  for (int t = 0; t < 68; ++t) readers.emplace_back(read);
  for (int round = 0; round < 100; ++round) {
    recreate(round % 2 == 0 ? std::vector<std::string>{"a"} : std::vector<std::string>{});
  }
  done = true;
  for (std::thread& r : readers) r.join();
}

// A store's first reader keeps the definition it read while a commit that changes the table, and
// another that writes only rows, are made: every later view still gets the changed definition.
TEST(KeptDefinitions, AFirstReaderRacingAChangeKeepsNothingStale) {
  auto def = [](std::vector<std::string> indexed) {
    return valid(
        schema("t", {col("id", Kind::Int), col("a", Kind::Int)}, "id", std::move(indexed)));
  };
  auto commit = [](kv::KvStore& store, auto&& op) {
    auto txn = store.kv_begin_write().value();
    ASSERT_TRUE(op(*txn).has_value());
    ASSERT_TRUE(txn->kv_commit().has_value());
  };
  auto indexes = [](kv::KvStore& store) {
    auto snap = store.kv_begin_read().value();
    return table_named(*snap, "t").value().table.def->indexed_columns;
  };
  for (int round = 0; round < 300; ++round) {
    auto store = kv::new_mem_store();
    commit(*store, [&](kv::KvWrite& w) { return create_table(w, def({})); });
    std::thread reader([&] {
      auto snap = store->kv_begin_read().value();
      auto stored = snap->kv_get(kMetaKeyspace, catalog_key("t")).value();
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(table_named(*snap, "t").value().table.def->indexed_columns,
                decode_catalog_entry(*stored).value().indexed_columns);
    });
    commit(*store, [](kv::KvWrite& w) { return w.kv_put("rows", "k", "v"); });
    commit(*store, [&](kv::KvWrite& w) -> Result<void> {
      if (auto r = drop_table(w, "t"); !r) return value::fail(std::move(r.error()));
      if (auto r = create_table(w, def({"a"})); !r) return value::fail(std::move(r.error()));
      return {};
    });
    reader.join();
    for (int again = 0; again < 2; ++again) {
      ASSERT_EQ(indexes(*store), std::vector<std::string>{"a"}) << "round " << round;
    }
  }
}

TEST_P(CatalogTest, ListTablesInNameByteOrder) {
  for (const char* name : {"b", "A", "a_b", "a"}) {
    ASSERT_TRUE(create(schema(name, {col("id", Kind::Int)})).value());
  }
  auto snap = snapshot();
  auto tables = list_tables(*snap);
  ASSERT_TRUE(tables.has_value());
  std::vector<std::string> names;
  for (const auto& t : *tables) names.push_back(t.def->name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "a_b", "b"}));

  // One damaged entry fails the whole listing.
  write([](kv::KvWrite& w) { return w.kv_put("meta", catalog_key("a"), std::string("\x02", 1)); });
  auto snap2 = snapshot();
  EXPECT_EQ(list_tables(*snap2).error(),
            CoreError::encoding("unsupported catalog entry version 2"));
}

TEST_P(CatalogTest, OpeningByName) {
  ASSERT_TRUE(create(schema("t", {col("id", Kind::Int)})).value());
  // A catalog entry under a reserved name is never opened by name, though it loads.
  write([](kv::KvWrite& w) {
    auto entry = encode_catalog_entry(*valid(schema("meta2", {col("id", Kind::Int)})).def);
    return w.kv_put("meta", catalog_key("meta"), *entry);
  });
  auto snap = snapshot();
  EXPECT_EQ(get_table_def(*snap, "meta").error(), CoreError::reserved_table_name("meta"));
  EXPECT_TRUE(load_table_def(*snap, "meta").value().has_value());
  EXPECT_EQ(table_named(*snap, "nope").error(), CoreError::table_not_found("nope"));
  auto tv = table_named(*snap, "t");
  ASSERT_TRUE(tv.has_value());
  EXPECT_TRUE(tv->table.by_name);
  EXPECT_EQ(tv->view, snap.get());
}

TEST_P(CatalogTest, ResolveTableDefDecisionTable) {
  const TableHandle declared = valid(schema("t", {col("id", Kind::Int), col("a", Kind::Int)}));
  const TableHandle other =
      valid(schema("t", {col("id", Kind::Int), col("a", Kind::Int, true, false, I(1))}));
  auto txn = begin();

  // Not registered: a by-name handle is refused, a declared one is used as it stands.
  TableHandle by_name = declared;
  by_name.by_name = true;
  EXPECT_EQ(resolve_table_def(*txn, by_name).error(), CoreError::table_not_found("t"));
  auto own = resolve_table_def(*txn, declared);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->def, declared.def);

  ASSERT_TRUE(create_table(*txn, declared).value());
  auto same = resolve_table_def(*txn, declared);
  ASSERT_TRUE(same.has_value());
  EXPECT_NE(same->def, declared.def);  // freshly loaded
  EXPECT_TRUE(table_def_eq(*same->def, *declared.def));
  EXPECT_EQ(resolve_table_def(*txn, other).error(),
            CoreError::schema_mismatch(
                "t",
                "the table is registered with a different definition; use table_named() or "
                "ensure_table() first"));

  // By name: whatever is registered now, even after a migration in the same transaction.
  ASSERT_TRUE(ensure_table(*txn, other).has_value());
  auto migrated = resolve_table_def(*txn, by_name);
  ASSERT_TRUE(migrated.has_value());
  EXPECT_TRUE(table_def_eq(*migrated->def, *other.def));
  ASSERT_TRUE(drop_table(*txn, "t").value());
  EXPECT_EQ(resolve_table_def(*txn, by_name).error(), CoreError::table_not_found("t"));
}

INSTANTIATE_TEST_SUITE_P(Stores, CatalogTest, ::testing::ValuesIn(store_factories()), factory_name);

}  // namespace
}  // namespace vekdb::relational::testing
