/* Runs single-row durable inserts, each its own commit, through the exported functions, so that a
 * profiler can list the library functions one insert runs. Only inserts() is meant to be
 * profiled: opening, creating the table and the warm-up rounds fall outside it. */
#include <stdio.h>
#include <stdlib.h>

#include "vekdb.h"
#include "vekdb_wire.h"

/* Every library call writes its outcome here and check reads only the code, so check must directly
   follow the call it reports on. */
static DalmCallStatus st;

static void check(const char* what) {
  if (st.code == 0) return;
  fprintf(stderr, "%s failed: ", what);
  vek_print_failure(stderr, &st);
  exit(1);
}

/* Writes the column's name and kind, its nullable flag, then false and none for the two fields
   after it. */
static void column(VekWriter* w, const char* name, int32_t kind, int nullable) {
  vek_write_str(w, name);
  vek_write_i32(w, kind);
  vek_write_bool(w, nullable);
  vek_write_bool(w, 0);
  vek_write_none(w);
}

static void insert_one(VekDbEngineHandle db, int64_t id) {
  /* Row values depend only on id, so they repeat on every run: category falls in 0..999, price in
     0.00..999.99 and qty in 0..499. */
  uint64_t h = (uint64_t)id * 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  char name[32];
  snprintf(name, sizeof name, "item-%lld", (long long)id);
  VekWriter w = {0};
  /* The count must equal the five name and value pairs that follow. */
  vek_write_count(&w, 5);
  vek_write_str(&w, "id");
  vek_write_int_value(&w, id);
  vek_write_str(&w, "name");
  vek_write_str_value(&w, name);
  vek_write_str(&w, "category");
  vek_write_int_value(&w, (int64_t)(h % 1000));
  vek_write_str(&w, "price");
  vek_write_float_value(&w, (double)(h % 100000) / 100.0);
  vek_write_str(&w, "qty");
  vek_write_int_value(&w, (int64_t)((h >> 20) % 500));
  DalmBuffer table = vek_text("single", &st);
  DalmBuffer values = vek_writer_finish(&w, &st);
  /* Each insert is given a fresh clone of db, and db itself stays open for the next row. */
  DalmBuffer out = pontix_vekdb_ffi_fn_method_vekdbengine_insert(
      pontix_vekdb_ffi_fn_clone_vekdbengine(db, &st), table, values, &st);
  check("insert");
  ffi_vekdb_ffi_dalmbuffer_free(out, &st);
}

/* Kept out of line so the profiler shows the measured rounds as a frame of their own: ids 101 to
   400, which is 300 rows. */
__attribute__((noinline)) void inserts(VekDbEngineHandle db, int64_t from, int64_t to) {
  for (int64_t id = from; id < to; ++id) insert_one(db, id);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <new database file>\n", argv[0]);
    return 2;
  }
  remove(argv[1]);
  VekDbEngineHandle db = pontix_vekdb_ffi_fn_constructor_vekdbengine_open(vek_text(argv[1], &st), &st);
  check("open");
  VekWriter w = {0};
  vek_write_str(&w, "single");
  vek_write_count(&w, 5);
  column(&w, "id", VEK_COLUMN_INT, 0);
  column(&w, "name", VEK_COLUMN_STR, 0);
  column(&w, "category", VEK_COLUMN_INT, 1);
  column(&w, "price", VEK_COLUMN_FLOAT, 1);
  column(&w, "qty", VEK_COLUMN_INT, 1);
  /* After the columns come the primary key id, a false flag, and a list of one column name,
     category. */
  vek_write_str(&w, "id");
  vek_write_bool(&w, 0);
  vek_write_count(&w, 1);
  vek_write_str(&w, "category");
  pontix_vekdb_ffi_fn_method_vekdbengine_create_table(
      pontix_vekdb_ffi_fn_clone_vekdbengine(db, &st), vek_writer_finish(&w, &st), &st);
  check("create_table");
  for (int64_t id = 1; id <= 100; ++id) insert_one(db, id);
  inserts(db, 101, 401);
  pontix_vekdb_ffi_fn_method_vekdbengine_close(pontix_vekdb_ffi_fn_clone_vekdbengine(db, &st), &st);
  check("close");
  pontix_vekdb_ffi_fn_free_vekdbengine(db, &st);
  remove(argv[1]);
  return 0;
}
