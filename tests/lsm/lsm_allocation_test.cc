// A write that runs out of memory fails as a whole, even when it is the write that makes its
// transaction put the writes gathered so far in order: the transaction then holds what it held
// before the write. This program replaces the global allocation functions, and checks every block
// of the slab allocator (which takes the small blocks of the store's maps without operator new),
// so that any one allocation fails on request.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "kv/slabs.h"
#include "lsm/lsm_store.h"
#include "lsm_store_test_util.h"
#include "os/fault_file_system.h"

// The replacements below pair malloc with free, which GCC cannot see through once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Allocations left before one fails; negative while none is to fail.
std::atomic<long> allocations_left{-1};

// Whether this allocation is the one to fail.
bool fails_now() {
  return allocations_left.load(std::memory_order_relaxed) >= 0 &&
         allocations_left.fetch_sub(1) == 0;
}

void* take(std::size_t size) {
  if (fails_now()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void check_slab_block(std::size_t) {
  if (fails_now()) throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = take(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = take(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return take(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return take(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace vekdb::lsm {
namespace {

using namespace testing;

TEST(LsmAllocation, AWriteThatFailsWhileItsTransactionSortsItsWritesLeavesNothingOfItself) {
  // A transaction puts its gathered writes in order once there are 65,536 of them: the write after
  // 65,535 or 65,536 others is the one that does it, or the one after it. Each round fails a later
  // allocation of that write, until the write goes through. A key written before holds its old
  // value exactly when the write failed.
  kv::set_slab_allocation_check(&check_slab_block);
  os::FaultFileSystem fs;
  auto store = open_ok(fs, "db");
  constexpr int kKeys = 1 << 16;
  auto key = [](int i) { return std::to_string(i * 7919 % kKeys); };
  for (int gathered : {kKeys - 1, kKeys}) {
    for (long fail_at : {0L, 1L, 2L, 10L, 100L, 1000L, 10000L, 1L << 40}) {
      SCOPED_TRACE(::testing::Message()
                   << gathered << " writes gathered, allocation " << fail_at << " fails");
      auto txn = std::move(*store->kv_begin_write());
      for (int i = 0; i < gathered; ++i) ASSERT_TRUE(txn->kv_put("t", key(i), "old"));
      bool failed = false;
      allocations_left = fail_at;
      try {
        (void)txn->kv_put("t", key(0), "new");
      } catch (const std::bad_alloc&) {
        failed = true;
      }
      allocations_left = -1;
      if (fail_at == 0) {
        EXPECT_TRUE(failed);
      } else if (fail_at == 1L << 40) {
        EXPECT_FALSE(failed);
      }
      auto got = txn->kv_get("t", key(0));
      ASSERT_TRUE(got);
      EXPECT_EQ(got->value_or("(none)"), failed ? "old" : "new");
      EXPECT_EQ(txn->kv_get("t", key(gathered - 1))->value_or("(none)"), "old");
    }
  }
  kv::set_slab_allocation_check(nullptr);
}

}  // namespace
}  // namespace vekdb::lsm
