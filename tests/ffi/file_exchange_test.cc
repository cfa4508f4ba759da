// A database file written by one build of the library opens, reads, verifies and takes more
// writes under another: the Linux library and the Windows DLL exchange files in CI.
//
//   file_exchange_test write <path>   writes the reference database at <path>
//   file_exchange_test check <path>   checks a reference database, then appends to it
//
// Without arguments it writes and checks in a temporary folder. The database holds flushed and
// compacted segments with compressed blocks, a deleted row and an updated one, and commits that
// are still only in the write-ahead log, so every structure of the file crosses over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffi/ffi_engine.h"
#include "lsm/lsm_test_util.h"

namespace vekdb::ffi::testing {
namespace {

std::string g_mode;
std::string g_path;

constexpr int kRows = 240;
constexpr int kDeleted = 17;
constexpr int kUpdated = 42;

const Bytes kItems = table_schema("items",
                                  {Column("id", kInt).not_null(), Column("name", kStr).not_null(),
                                   Column("note", kStr), Column("qty", kInt)},
                                  "id", /*auto_increment=*/false, {"qty"});

std::string name_of(int i) {
  return "item-" + std::to_string(i);
}
// Repetitive, so that blocks compress.
std::string note_of(int i) {
  return "a note that repeats itself, a note that repeats itself #" + std::to_string(i % 7);
}

Bytes item(int i, int qty) {
  return row({{"id", Be().int_value(i)},
              {"name", Be().str_value(name_of(i))},
              {"note", Be().str_value(note_of(i))},
              {"qty", Be().int_value(qty)}});
}

std::string item_text(int i, int qty) {
  return "Int(" + std::to_string(i) + ") {name: Str(" + name_of(i) + "), note: Str(" +
         note_of(i) + "), qty: Int(" + std::to_string(qty) + ")}";
}

std::vector<std::string> expected_rows() {
  std::vector<std::string> rows;
  for (int i = 1; i <= kRows; ++i) {
    if (i == kDeleted) continue;
    rows.push_back(item_text(i, i == kUpdated ? 1000 : i % 10));
  }
  return rows;
}

void* open_small(const std::string& path) {
  // Small flushes, blocks and compaction trigger: a few hundred rows make several segments.
  const Bytes options = Be().u64(2048).u32(3).u8(1).u32(256).u8(1).u8(1);
  DalmCallStatus st{};
  void* h = EXPORT(pontix_vekdb_ffi_fn_constructor_vekdbengine_open_with_options)(
      lib().text(path), lib().buffer(options), &st);
  Outcome o = lib().outcome(st);
  EXPECT_EQ(o.code, 0) << o.text();
  return h;
}

void write_reference(const std::string& path) {
  Engine db(open_small(path));
  ASSERT_TRUE(db.valid());
  ASSERT_EQ(db.create_table(kItems).scalar, 1u);
  for (int first = 1; first <= kRows; first += 20) {
    std::vector<Bytes> batch;
    for (int i = first; i < first + 20; ++i) batch.push_back(item(i, i % 10));
    Reply r = db.insert_many("items", row_list(batch));
    ASSERT_TRUE(r.ok()) << r.outcome.text();
  }
  const Bytes deleted = Query().where(expr_node(kOpEq, "id", {Be().int_value(kDeleted)}, {}));
  ASSERT_TRUE(db.delete_rows("items", deleted).ok());
  // The last commit stays in the log: far below a flush.
  ASSERT_TRUE(db.upsert("items", item(kUpdated, 1000)).ok());
  ASSERT_EQ(db.close().code, 0);
}

void check_reference(const std::string& path) {
  Engine db(open_small(path));
  ASSERT_TRUE(db.valid());
  Bytes report;
  ASSERT_EQ(db.verify(&report).code, 0);
  BeReader r(report);
  EXPECT_GE(r.u(4), 1u);  // segments
  EXPECT_GT(r.u(8), 1u);  // blocks checked
  r.u(8);                 // legacy blocks
  EXPECT_GT(r.u(8), 0u);  // entries
  EXPECT_GE(r.u(8), 1u);  // log frames
  EXPECT_EQ(rows_text(db.select("items", Query().order_by("id")).bytes), expected_rows());
  const Bytes qty_ten = Query().where(expr_node(kOpEq, "qty", {Be().int_value(1000)}, {}));
  EXPECT_EQ(rows_text(db.select("items", qty_ten).bytes),
            std::vector<std::string>{item_text(kUpdated, 1000)});

  // Writes made here land after the other build's log and survive a reopen.
  ASSERT_TRUE(db.insert("items", item(kRows + 1, 5)).ok());
  ASSERT_EQ(db.close().code, 0);
  Engine again(open_small(path));
  EXPECT_EQ(again.count("items", Query()).scalar, static_cast<std::uint64_t>(kRows));
  EXPECT_EQ(again.verify().code, 0);
}

TEST(FileExchange, ReferenceDatabase) {
  if (g_mode.empty()) {
    lsm::testing::TempDir dir;
    write_reference(dir.file("db"));
    check_reference(dir.file("db"));
  } else if (g_mode == "write") {
    write_reference(g_path);
  } else if (g_mode == "check") {
    check_reference(g_path);
  } else {
    FAIL() << "unknown mode " << g_mode;
  }
}

}  // namespace
}  // namespace vekdb::ffi::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc == 3) {
    vekdb::ffi::testing::g_mode = argv[1];
    vekdb::ffi::testing::g_path = argv[2];
  }
  return RUN_ALL_TESTS();
}
