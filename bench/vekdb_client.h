// What every side-by-side benchmark does to hold an engine of libvekdb_ffi.so as an application
// does: open it (in memory for an empty path) and close it at the end, pass a fresh handle
// reference and freshly made argument buffers to every call, give result buffers back, and end the
// program when a call fails, saying which.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "compare_util.h"
#include "vekdb.h"
#include "vekdb_wire.h"

namespace vekdb::bench {

// Gives a result buffer back.
inline void release(DalmBuffer b) {
  DalmCallStatus ignored{};
  ffi_vekdb_ffi_dalmbuffer_free(b, &ignored);
}

// Ends the program when the call that filled `st` failed, saying which.
inline void check_call(DalmCallStatus& st, const char* what) {
  if (st.code == 0) return;
  std::fprintf(stderr, "vekdb %s failed: ", what);
  vek_print_failure(stderr, &st);
  die("");
}

// One FfiColumn of a table schema: not UNIQUE, no default.
inline void column(VekWriter& w, const char* name, std::int32_t kind, bool nullable) {
  vek_write_str(&w, name);
  vek_write_i32(&w, kind);
  vek_write_bool(&w, nullable);
  vek_write_bool(&w, 0);
  vek_write_none(&w);
}

class VekdbClient {
 public:
  explicit VekdbClient(const std::string& path) {
    db_ = path.empty() ? pontix_vekdb_ffi_fn_constructor_vekdbengine_in_memory(&st_)
                       : pontix_vekdb_ffi_fn_constructor_vekdbengine_open(text(path.c_str()), &st_);
    check("open");
  }
  ~VekdbClient() {
    pontix_vekdb_ffi_fn_method_vekdbengine_close(ref(), &st_);
    check("close");
    pontix_vekdb_ffi_fn_free_vekdbengine(db_, &st_);
  }
  VekdbClient(const VekdbClient&) = delete;
  VekdbClient& operator=(const VekdbClient&) = delete;

 protected:
  // A call consumes the reference it is given.
  VekDbEngineHandle ref() { return pontix_vekdb_ffi_fn_clone_vekdbengine(db_, &st_); }
  // The same for calls from several threads at once, each with a status of its own.
  VekDbEngineHandle ref(DalmCallStatus& st) {
    return pontix_vekdb_ffi_fn_clone_vekdbengine(db_, &st);
  }
  DalmBuffer text(const char* s) { return vek_text(s, &st_); }
  DalmBuffer finish(VekWriter& w) { return vek_writer_finish(&w, &st_); }
  void check(const char* what) { check_call(st_, what); }
  // A buffer holding one enum's variant index, as enum arguments are passed.
  DalmBuffer variant(std::int32_t index) {
    VekWriter w{};
    vek_write_i32(&w, index);
    return finish(w);
  }

  // The table items(id Int primary key, name Str, qty Int or Null), no indexes.
  void create_items_table() {
    VekWriter w{};
    vek_write_str(&w, "items");
    vek_write_count(&w, 3);
    column(w, "id", VEK_COLUMN_INT, false);
    column(w, "name", VEK_COLUMN_STR, false);
    column(w, "qty", VEK_COLUMN_INT, true);
    vek_write_str(&w, "id");
    vek_write_bool(&w, 0);
    vek_write_count(&w, 0);
    pontix_vekdb_ffi_fn_method_vekdbengine_create_table(ref(), finish(w), &st_);
    check("create_table");
  }

  DalmCallStatus st_{};

 private:
  VekDbEngineHandle db_ = nullptr;
};

}  // namespace vekdb::bench
