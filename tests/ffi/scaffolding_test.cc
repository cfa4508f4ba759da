// The scaffolding around every constructor and method export: lifting texts with the argument's
// name, errors of the bodies, internal failures, zero values, and the reference a call consumes.
// The exports are called by their C names, with objects made in C++.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "engine/engine.h"
#include "engine/transaction.h"
#include "ffi/ffi_test_util.h"
#include "ffi/scaffolding.h"
#include "vekdb.h"

namespace vekdb::ffi {

using engine::ffi_fail;
using engine::FfiResult;
using engine::FfiVekError;
using engine::make_ref;
using engine::Object;
using engine::Ref;
using engine::VekDbEngine;
using engine::VekDbTransaction;

// A counted object whose teardown can be made to fail.
struct Probe final : Object {
  // Live Probe count shared by all tests. The teardown tests expect it back at 0 once the last
  // reference goes, including when last_release throws.
  static inline int alive = 0;
  bool fail_teardown = false;
  Probe() { ++alive; }
  ~Probe() override { --alive; }
  // Runs when the last reference is released. A throw here is reported by the call as status 2
  // with this message, and the Probe is still destroyed.
  void last_release() override {
    if (fail_teardown) throw std::runtime_error("teardown failed");
  }
};

// Lets the scaffolding handle Probe as an object type; name supplies the text of the null-handle
// error, 'null Probe handle'.
template <>
struct ObjectInfo<Probe> {
  static constexpr std::string_view name = "Probe";
  static constexpr std::string_view module = "test";
  static constexpr std::string_view handle_c_type = "void*";
};

namespace {

using testing::Be;
using testing::Bytes;

// Copies b into a buffer made by the library's own export, as a binding would. The buffers made
// here are handed to exports and are not freed by the test.
DalmBuffer buf(const Bytes& b) {
  DalmCallStatus st{};
  DalmBuffer out = ffi_vekdb_ffi_dalmbuffer_from_bytes(
      BorrowedBytes{static_cast<std::int32_t>(b.size()), b.data()}, &st);
  EXPECT_EQ(st.code, 0);
  return out;
}
DalmBuffer text(std::string_view s) {
  return buf(Bytes(s.begin(), s.end()));
}

// Copies a returned buffer's bytes, then frees the buffer through the library's export. A zeroed
// buffer, as failed calls return, yields no bytes.
Bytes take(DalmBuffer b) {
  Bytes out = b.data == nullptr ? Bytes() : Bytes(b.data, b.data + b.len);
  DalmCallStatus st{};
  ffi_vekdb_ffi_dalmbuffer_free(b, &st);
  EXPECT_EQ(st.code, 0);
  return out;
}

struct Outcome {
  std::int8_t code;
  Bytes error;
  std::string text() const { return testing::as_text(error); }
};
// Reads the error buffer only for a nonzero code, then zeroes the status. This lets one status be
// reused across calls, as ConversionFailuresAreInvalidArgument does.
Outcome outcome(DalmCallStatus& st) {
  Outcome out{st.code, st.code != 0 ? take(st.error_buf) : Bytes()};
  st = DalmCallStatus{};
  return out;
}

// The all-zero buffer that a call returns when it fails.
bool is_zero(const DalmBuffer& b) {
  return b.capacity == 0 && b.len == 0 && b.data == nullptr;
}

// The serialized error expected for an InvalidArgument failure: an i32 tag of 16 followed by the
// message string. With message "x" this is 0 0 0 0x10, then 0 0 0 1 'x'. OutcomesOfTheBody checks
// exactly those bytes for ffi_fail(FfiVekError::invalid_argument("x")).
Bytes invalid_argument(std::string_view message) {
  return Be().i32(16).str(message);
}

// ---- The exports, on engine and transaction objects ----

class EngineExports : public ::testing::Test {
 protected:
  // Each call is passed a clone, as a binding does; the fixture keeps its own reference.
  void* engine() { return pontix_vekdb_ffi_fn_clone_vekdbengine(engine_.get(), &status_); }
  void* transaction() {
    return pontix_vekdb_ffi_fn_clone_vekdbtransaction(transaction_.get(), &status_);
  }
  // Each export received a clone from engine() or transaction(). A count other than 1 means the
  // call kept or released more than that one reference.
  void TearDown() override {
    EXPECT_EQ(engine_->reference_count(), 1) << "a call kept or dropped a reference";
    EXPECT_EQ(transaction_->reference_count(), 1) << "a call kept or dropped a reference";
  }

  Ref<VekDbEngine> engine_ = *VekDbEngine::in_memory();
  // On an engine of its own, so that the engine's writers are not held off by it.
  Ref<VekDbTransaction> transaction_ = *(*VekDbEngine::in_memory())->begin_transaction();
  // Status of the clone calls only; each call under test uses a status of its own.
  DalmCallStatus status_{};
};

// Every lift failure is status 2. The text names the failing argument in the prefix and gives the
// lifting error after a newline.
TEST_F(EngineExports, LiftFailuresNameTheArgument) {
  struct Case {
    std::function<void(DalmCallStatus*)> call;
    std::string text;
  };
  // A single Option tag byte 0, read as no edge type. The edge_type case below passes tag 2
  // instead and is rejected.
  const Bytes no_edge_type{0};
  const Bytes empty_map = Be().i32(0);
  const Bytes empty_query(18, 0);
  // Builds a neighbors call in which only the direction varies. -1, 0 and 4 are rejected, while 1
  // lifts: the edge_type case shows this by failing on the later argument.
  auto neighbors = [&](std::int32_t direction) {
    return [this, direction, no_edge_type](DalmCallStatus* st) {
      pontix_vekdb_ffi_fn_method_vekdbengine_neighbors(engine(), 1, buf(Be().i32(direction)),
                                                       buf(no_edge_type), st);
    };
  };
  // A search_vector call with a one-element vector, varying metric and exact. A metric of 0 and an
  // exact byte of 2 are each rejected.
  auto search_vector = [&](Bytes metric, std::int8_t exact) {
    return [this, metric, exact](DalmCallStatus* st) {
      pontix_vekdb_ffi_fn_method_vekdbengine_search_vector(engine(), text("t"), text("c"),
                                                           buf(Be().i32(1).u32(0)), 5, buf(metric),
                                                           buf(Be().i32(0)), exact, buf({0}), st);
    };
  };
  const Bytes bad_column_schema =
      Be().str("t").i32(1).str("id").i32(2).u8(2).u8(0).u8(0).str("id").u8(0).i32(0);
  const Bytes bad_node_ref =
      Be().i32(0).i32(0).i32(0).i32(1).i32(3).u64(1).str("e").i32(1).u64(2).i32(0);
  Case cases[] = {
      {neighbors(-1), "Failed to convert arg 'direction':\nInvalid FfiDirection enum value: -1"},
      {neighbors(0), "Failed to convert arg 'direction':\nInvalid FfiDirection enum value: 0"},
      {neighbors(4), "Failed to convert arg 'direction':\nInvalid FfiDirection enum value: 4"},
      {[&](DalmCallStatus* st) {
         pontix_vekdb_ffi_fn_method_vekdbengine_neighbors(engine(), 1, buf(Be().i32(1)), buf({2}),
                                                          st);
       },
       "Failed to convert arg 'edge_type':\nunexpected tag byte for Option"},
      {[&](DalmCallStatus* st) {
         // An empty map followed by one stray byte. The map lifts, and the leftover byte is
         // reported as junk with count 1.
         pontix_vekdb_ffi_fn_method_vekdbengine_insert(engine(), text("t"), buf(Be().i32(0).u8(0)),
                                                       st);
       },
       "Failed to convert arg 'values':\njunk data left in buffer after lifting (count: 1)"},
      {[&](DalmCallStatus* st) {
         // 0xC0 at index 1 cannot start a valid UTF-8 sequence, so the table name is rejected at
         // that index.
         pontix_vekdb_ffi_fn_method_vekdbengine_insert(engine(), buf({'t', 0xC0, 0x80}),
                                                       buf(empty_map), st);
       },
       "Failed to convert arg 'table':\ninvalid utf-8 sequence of 1 bytes from index 1"},
      {[&](DalmCallStatus* st) {
         // The bad byte is at index 0 of the map value's own string, and that is the index the
         // message reports, not its place in the whole buffer.
         Bytes set = Be().i32(1).str("k").i32(2).i32(1).raw({0xFF});
         pontix_vekdb_ffi_fn_method_vekdbengine_update_rows(engine(), text("t"), buf(empty_query),
                                                            buf(set), st);
       },
       "Failed to convert arg 'set':\ninvalid utf-8 sequence of 1 bytes from index 0"},
      {[&](DalmCallStatus* st) {
         // A count of 0x7FFFFFFF rows backed by the data of far fewer; lifting fails once the
         // bytes run out.
         Bytes rows = Be().i32(0x7FFFFFFF).i32(0).i32(0);
         pontix_vekdb_ffi_fn_method_vekdbengine_insert_many(engine(), text("t"), buf(rows), st);
       },
       "Failed to convert arg 'rows':\nnot enough bytes remaining in buffer (0 < 4)"},
      {[&](DalmCallStatus* st) {
         pontix_vekdb_ffi_fn_method_vekdbengine_get_row(engine(), text("t"), buf(Be().i32(11)), st);
       },
       "Failed to convert arg 'pk':\nInvalid FfiPropValue enum value: 11"},
      // A table name read where it lies is checked as a copied one; it is lifted before the key.
      {[&](DalmCallStatus* st) {
         // Both table and key are malformed here, and only table is reported, since it is lifted
         // first.
         pontix_vekdb_ffi_fn_method_vekdbengine_get_row(engine(), buf({'t', 0xC0, 0x80}),
                                                        buf(Be().i32(11)), st);
       },
       "Failed to convert arg 'table':\ninvalid utf-8 sequence of 1 bytes from index 1"},
      {[&](DalmCallStatus* st) {
         // An error inside a nested field of the record is still reported under the argument name
         // schema.
         pontix_vekdb_ffi_fn_method_vekdbengine_create_table(engine(), buf(bad_column_schema), st);
       },
       "Failed to convert arg 'schema':\nunexpected byte for Boolean"},
      {[&](DalmCallStatus* st) {
         pontix_vekdb_ffi_fn_method_vekdbengine_sync_batch(engine(), buf(bad_node_ref), st);
       },
       "Failed to convert arg 'batch':\nInvalid FfiNodeRef enum value: 3"},
      {search_vector(Be().i32(0), 0),
       "Failed to convert arg 'metric':\nInvalid FfiVectorMetric enum value: 0"},
      {search_vector(Be().i32(1), 2),
       "Failed to convert arg 'exact':\nunexpected byte for Boolean"},
      {[&](DalmCallStatus* st) {
         // The same prefix comes from a transaction export.
         pontix_vekdb_ffi_fn_method_vekdbtransaction_find_nodes(transaction(), text("l"), text("p"),
                                                                buf(Be().i32(2).i32(1)), st);
       },
       "Failed to convert arg 'value':\nnot enough bytes remaining in buffer (0 < 1)"},
  };
  for (Case& c : cases) {
    DalmCallStatus st{};
    c.call(&st);
    Outcome o = outcome(st);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.text(), c.text);
  }
}

// Arguments are lifted in order, and the first failure ends the call. Here match_all is 2, and the
// null filter buffer with length 3 after it is never examined.
TEST_F(EngineExports, ArgumentsAfterAFailedLiftAreNotLifted) {
  // The filter buffer is malformed; had it been lifted, the call would report that instead.
  DalmCallStatus st{};
  DalmBuffer result = pontix_vekdb_ffi_fn_method_vekdbengine_search_text(
      engine(), text("t"), text("c"), text("q"), 10, 2, DalmBuffer{0, 3, nullptr}, &st);
  EXPECT_TRUE(is_zero(result));
  Outcome o = outcome(st);
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.text(), "Failed to convert arg 'match_all':\nunexpected byte for Boolean");
}

// A null buffer with a nonzero length is reported by itself, with no 'Failed to convert arg'
// prefix.
TEST_F(EngineExports, MalformedBufferFailsWithoutThePrefix) {
  std::function<void(DalmCallStatus*)> calls[] = {
      [&](DalmCallStatus* st) {
        pontix_vekdb_ffi_fn_method_vekdbengine_insert(engine(), text("t"),
                                                      DalmBuffer{0, 3, nullptr}, st);
      },
      // A name read in place: the malformed buffer is neither read nor released.
      [&](DalmCallStatus* st) {
        pontix_vekdb_ffi_fn_method_vekdbengine_get_row(engine(), DalmBuffer{0, 3, nullptr},
                                                       buf(Be().int_value(1)), st);
      },
  };
  for (auto& call : calls) {
    DalmCallStatus st{};
    call(&st);
    Outcome o = outcome(st);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.text(), "null DalmBuffer had non-zero length");
  }
}

// Values that lift but fail the conversion on the library side give status 1 with a serialized
// InvalidArgument error, not status 2 with text.
TEST_F(EngineExports, ConversionFailuresAreInvalidArgument) {
  const Bytes bad_filter = testing::query_with_filter({testing::expr_node(13, nullptr, {}, {0})});
  const Bytes message =
      invalid_argument("filter node 0 refers to child 0, which is not an earlier node");
  DalmCallStatus st{};

  DalmBuffer rows =
      pontix_vekdb_ffi_fn_method_vekdbengine_select(engine(), text("t"), buf(bad_filter), &st);
  EXPECT_TRUE(is_zero(rows));
  Outcome o = outcome(st);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.error, message);

  // A failed call that returns a count returns 0.
  EXPECT_EQ(
      pontix_vekdb_ffi_fn_method_vekdbengine_delete_rows(engine(), text("t"), buf(bad_filter), &st),
      0u);
  EXPECT_EQ(outcome(st).error, message);

  const Bytes filter_nodes = Be().i32(1).raw(testing::expr_node(1, nullptr, {}, {}));
  pontix_vekdb_ffi_fn_method_vekdbengine_search_text(engine(), text("t"), text("c"), text("q"), 10,
                                                     0, buf(filter_nodes), &st);
  EXPECT_EQ(outcome(st).error, invalid_argument("filter node 0 (Eq) needs a column"));

  const Bytes sum_without_column = Be().i32(1).i32(3).u8(0);
  pontix_vekdb_ffi_fn_method_vekdbengine_aggregate(engine(), text("t"), buf(Bytes(18, 0)),
                                                   buf(Be().i32(0)), buf(sum_without_column), &st);
  EXPECT_EQ(outcome(st).error, invalid_argument("aggregate Sum needs a column"));

  // The transaction converts its query on the caller's side too.
  pontix_vekdb_ffi_fn_method_vekdbtransaction_count(transaction(), text("t"), buf(bad_filter), &st);
  EXPECT_EQ(outcome(st).error, message);
}

// engine() adds one reference, making 2. The clone returns the same handle and adds another,
// making 3. The two frees bring the count back to 1 for TearDown.
TEST_F(EngineExports, CloneAndFreeCountReferences) {
  DalmCallStatus st{};
  void* extra = engine();
  EXPECT_EQ(engine_->reference_count(), 2);
  EXPECT_EQ(pontix_vekdb_ffi_fn_clone_vekdbengine(extra, &st), extra);
  EXPECT_EQ(engine_->reference_count(), 3);
  pontix_vekdb_ffi_fn_free_vekdbengine(extra, &st);
  pontix_vekdb_ffi_fn_free_vekdbengine(extra, &st);
  EXPECT_EQ(st.code, 0);
}

// ---- The scaffolding itself, with bodies that succeed, fail and throw ----

struct EchoMeta {
  using Object = Probe;
  using Result = Fallible<std::vector<std::string>>;
  // A method, so the scaffolding is given a handle. arg_names supply the names in lift errors, as
  // in "Failed to convert arg 'flag'".
  static constexpr bool is_constructor = false;
  static constexpr std::array<std::string_view, 2> arg_names{"text", "flag"};
};

struct MakeMeta {
  using Object = Probe;
  using Result = Fallible<Ref<Probe>>;
  // A constructor: it is called with a null handle and returns the new object's handle instead of
  // a buffer.
  static constexpr bool is_constructor = true;
  static constexpr std::array<std::string_view, 1> arg_names{"ok"};
};

// Thrown by echo as something that is not a std::exception; the scaffolding reports it as 'Unknown
// panic!'.
struct Panic {};

// Picks the outcome by text: an FfiVekError, a std::runtime_error, a Panic, or success returning
// the text followed by yes or no for flag.
FfiResult<std::vector<std::string>> echo(Probe&, std::string text, bool flag) {
  if (text == "error") return ffi_fail(FfiVekError::invalid_argument("x"));
  if (text == "throw") throw std::runtime_error("boom");
  if (text == "panic") throw Panic{};
  return std::vector<std::string>{text, flag ? "yes" : "no"};
}

// Passes t in a buffer and flag as a raw byte. The handle's reference is consumed by the call.
DalmBuffer call_echo(void* handle, std::string_view t, std::int8_t flag, DalmCallStatus* st) {
  return scaffold::call<EchoMeta, std::string, bool>(handle, st, echo, text(t), flag);
}

TEST(Scaffolding, OutcomesOfTheBody) {
  Ref<Probe> probe = make_ref<Probe>();
  // Each call consumes one reference, so one is added before every call. The count of 1 at the end
  // shows that every outcome, lift failure included, released exactly the one reference it was
  // given.
  auto handle = [&] {
    probe->retain();
    return Object::to_handle(probe.get());
  };
  DalmCallStatus st{};

  DalmBuffer ok = call_echo(handle(), "hi", 1, &st);
  EXPECT_EQ(st.code, 0);
  // The result is a count of 2 followed by the two strings.
  EXPECT_EQ(take(ok), Be().i32(2).str("hi").str("yes").bytes());

  EXPECT_TRUE(is_zero(call_echo(handle(), "error", 0, &st)));
  Outcome error = outcome(st);
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.error, (Bytes{0, 0, 0, 0x10, 0, 0, 0, 1, 'x'}));

  EXPECT_TRUE(is_zero(call_echo(handle(), "throw", 0, &st)));
  EXPECT_EQ(outcome(st).text(), "boom");
  EXPECT_TRUE(is_zero(call_echo(handle(), "panic", 0, &st)));
  EXPECT_EQ(outcome(st).text(), "Unknown panic!");

  EXPECT_TRUE(is_zero(call_echo(handle(), "hi", 3, &st)));
  EXPECT_EQ(outcome(st).text(), "Failed to convert arg 'flag':\nunexpected byte for Boolean");

  // The message names the object type given by ObjectInfo<Probe>.
  EXPECT_TRUE(is_zero(call_echo(nullptr, "hi", 1, &st)));
  EXPECT_EQ(outcome(st).text(), "null Probe handle");

  EXPECT_EQ(probe->reference_count(), 1);
}

TEST(Scaffolding, TheCallDestroysAnObjectWhoseLastReferenceItHeld) {
  DalmCallStatus st{};
  Probe* probe = new Probe();
  // The handle carries the Probe's only reference, so releasing it inside the call destroys the
  // Probe.
  take(call_echo(Object::to_handle(probe), "hi", 0, &st));
  EXPECT_EQ(Probe::alive, 0);

  // A teardown that fails turns a successful call into status 2, and its result is released.
  probe = new Probe();
  probe->fail_teardown = true;
  EXPECT_TRUE(is_zero(call_echo(Object::to_handle(probe), "hi", 0, &st)));
  Outcome o = outcome(st);
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.text(), "teardown failed");
  EXPECT_EQ(Probe::alive, 0);

  // The same through the exported free.
  probe = new Probe();
  probe->fail_teardown = true;
  // The engine's free export is given a Probe handle; releasing it runs Probe's failing teardown,
  // which is reported the same way.
  pontix_vekdb_ffi_fn_free_vekdbengine(Object::to_handle(probe), &st);
  EXPECT_EQ(outcome(st).text(), "teardown failed");
  EXPECT_EQ(Probe::alive, 0);
}

TEST(Scaffolding, ConstructorsHandOutOneReferenceOrANullHandle) {
  auto make = [](bool ok) -> FfiResult<Ref<Probe>> {
    if (!ok) return ffi_fail(FfiVekError::of(FfiVekError::Kind::DatabaseClosed));
    return make_ref<Probe>();
  };
  DalmCallStatus st{};
  // A constructor takes no object handle. The bool argument is passed as the raw byte 1.
  void* handle = scaffold::call<MakeMeta, bool>(nullptr, &st, make, std::int8_t{1});
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Object::from_handle(handle)->reference_count(), 1);
  pontix_vekdb_ffi_fn_free_vekdbengine(handle, &st);
  EXPECT_EQ(Probe::alive, 0);

  EXPECT_EQ((scaffold::call<MakeMeta, bool>(nullptr, &st, make, std::int8_t{0})), nullptr);
  // A DatabaseClosed error with no message serializes as the i32 tag 12 alone, and the constructor
  // returns a null handle.
  EXPECT_EQ(outcome(st).error, (Bytes{0, 0, 0, 0x0C}));
}

}  // namespace
}  // namespace vekdb::ffi
