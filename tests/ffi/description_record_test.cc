// The description records and checksums the built library exports, against records built here
// from the independently written interface table.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <map>
#include <string>

#include "ffi/ffi_client.h"
#include "ffi/interface_table.h"

namespace vekdb::ffi::testing {
namespace {

// The two object types map to fixed modules. Every other name is looked up in
// kExpectedDeclarations. An unknown name fails the test and yields an empty module, so the record
// built from it will not match.
std::string_view module_of(std::string_view name) {
  if (name == "VekDbEngine") return "vekdb_ffi::engine";
  if (name == "VekDbTransaction") return "vekdb_ffi::transaction";
  for (const ExpectedDeclaration& d : kExpectedDeclarations) {
    if (d.name == name) return d.module;
  }
  ADD_FAILURE() << "unknown type " << name;
  return "";
}

// Encodes description-record elements from the notation of interface_table.h.
class Record {
 public:
  Record& byte(std::uint8_t b) {
    out_.push_back(b);
    return *this;
  }
  // A name is one length byte followed by its bytes, so lengths are taken modulo 256.
  Record& name(std::string_view s) {
    byte(static_cast<std::uint8_t>(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
  }
  // A doc text has a two-byte length, low byte first. A 45-byte doc gives 0x2D 0x00, which the
  // delete_edge record checks.
  Record& doc(std::string_view s) {
    byte(static_cast<std::uint8_t>(s.size() & 0xFF)).byte(static_cast<std::uint8_t>(s.size() >> 8));
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
  }
  // The scalars take the single-byte codes 0 to 11. opt<...> writes 12 and seq<...> writes 17,
  // each followed by its inner type, which inner() gets by stripping the prefix and the closing
  // '>'. For example, "opt<seq<string>>" gives 12, 17, 11.
  Record& type(std::string_view t) {
    static const std::map<std::string_view, std::uint8_t> kScalars = {
        {"u8", 0},  {"u16", 1}, {"u32", 2}, {"u64", 3}, {"i8", 4},    {"i16", 5},
        {"i32", 6}, {"i64", 7}, {"f32", 8}, {"f64", 9}, {"bool", 10}, {"string", 11}};
    if (auto it = kScalars.find(t); it != kScalars.end()) return byte(it->second);
    auto inner = [&t](std::string_view prefix) {
      return t.substr(prefix.size(), t.size() - prefix.size() - 1);
    };
    if (t.starts_with("opt<")) return byte(12).type(inner("opt<"));
    if (t.starts_with("seq<")) return byte(17).type(inner("seq<"));
    // A map is written as code 18, the string key code 11, then the FfiPropValue enum as the value
    // type.
    if (t == "map") return byte(18).byte(11).type("E:FfiPropValue");
    // Names written "R:" take code 13, "E:" take 14 and any other prefix takes 16. Each is
    // followed by the module and the bare type name after the two-character prefix.
    const std::uint8_t code = t[0] == 'R' ? 13 : t[0] == 'E' ? 14 : 16;
    std::string_view n = t.substr(2);
    return byte(code).name(module_of(n)).name(n);
  }
  // A leading '!' marks a fallible result. It writes 23, then 255 when nothing else follows or the
  // success type otherwise, then the FfiVekError enum. For example, "!bool" gives 0x17 0x0A 0x0E
  // and the two names.
  Record& result(std::string_view r) {
    if (!r.starts_with("!")) return type(r);
    byte(23);
    if (r.size() == 1) {
      byte(255);
    } else {
      type(r.substr(1));
    }
    return byte(14).name("vekdb_ffi::error").name("FfiVekError");
  }
  // An empty default writes 0. Each other form writes 1 and then the listed bytes. A literal such
  // as the offset's "0" is written as 1, 1, 1 followed by the literal as a name.
  Record& default_value(std::string_view d) {
    if (d.empty()) return byte(0);
    if (d == "empty") return byte(1).byte(0);
    if (d == "[]") return byte(1).byte(1).byte(6);
    if (d == "None") return byte(1).byte(1).byte(4);
    if (d == "false" || d == "true") return byte(1).byte(1).byte(3).byte(d == "true");
    return byte(1).byte(1).byte(1).name(d);
  }
  const Bytes& bytes() const { return out_; }

 private:
  Bytes out_;
};

// The header byte is 7 for constructors and 1 for methods. It is followed by the module, the
// object, the callable name and two zero bytes. Arguments are split on "; ", and each
// "name:type=default" writes its name, its type, a zero byte and its default. The result and the
// doc come last.
Bytes expected_record(const ExpectedCallable& c) {
  Record r;
  r.byte(c.owner == Owner::Constructor ? 7 : 1)
      .name(c.module)
      .name(c.owner == Owner::Transaction ? "VekDbTransaction" : "VekDbEngine")
      .name(c.name)
      .byte(0)
      .byte(0);
  std::vector<std::string_view> args;
  for (std::string_view rest = c.args; !rest.empty();) {
    std::size_t end = rest.find("; ");
    args.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
  }
  r.byte(static_cast<std::uint8_t>(args.size()));
  for (std::string_view arg : args) {
    const std::size_t colon = arg.find(':');
    const std::size_t eq = arg.find('=');
    r.name(arg.substr(0, colon));
    // With no '=' the type runs to the end of the argument. Otherwise it stops just before the
    // '='.
    r.type(arg.substr(colon + 1,
                      eq == std::string_view::npos ? std::string_view::npos : eq - colon - 1));
    r.byte(0);
    r.default_value(eq == std::string_view::npos ? std::string_view() : arg.substr(eq + 1));
  }
  r.result(c.result).doc(c.doc);
  return r.bytes();
}

// The bytes of an exported data symbol, as long as the symbol table says it is.
Bytes symbol_bytes(const std::string& name) {
  // The symbol comes from the loaded library through lib().
  const auto* p = static_cast<const std::uint8_t*>(lib().symbol(name));
  if (p == nullptr) {
    ADD_FAILURE() << "missing symbol " << name;
    return {};
  }
  Dl_info info;
  void* entry = nullptr;
  // With RTLD_DL_SYMENT, dladdr1 returns the ELF symbol entry, whose st_size gives the record's
  // length. A missing symbol or entry records a failure and yields empty bytes, so the comparisons
  // that follow also fail.
  if (dladdr1(p, &info, &entry, RTLD_DL_SYMENT) == 0 || entry == nullptr) {
    ADD_FAILURE() << "no symbol entry for " << name;
    return {};
  }
  return Bytes(p, p + static_cast<const ElfW(Sym)*>(entry)->st_size);
}

::testing::AssertionResult starts_with(const Bytes& bytes, const Bytes& prefix) {
  // This returns an AssertionResult so that EXPECT_TRUE prints the mismatch message and not just
  // false.
  if (bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin())) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the record does not begin with the expected bytes";
}

// Searches for part as a contiguous run anywhere in bytes. It is used where only part of a record
// is built here.
bool contains(const Bytes& bytes, const Bytes& part) {
  return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// For example, is_closed on the engine gives PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_IS_CLOSED,
// with the callable name upper-cased.
std::string record_symbol(const ExpectedCallable& c) {
  const char* object = c.owner == Owner::Transaction ? "VEKDBTRANSACTION" : "VEKDBENGINE";
  return std::string(c.owner == Owner::Constructor ? "PONTIX_META_VEKDB_FFI_CONSTRUCTOR_"
                                                   : "PONTIX_META_VEKDB_FFI_METHOD_") +
         object + "_" + upper(c.name);
}

// The checksum function's name keeps the callable name as written, in lower case after the object.
std::string checksum_function(const ExpectedCallable& c) {
  const char* object = c.owner == Owner::Transaction ? "vekdbtransaction" : "vekdbengine";
  return std::string(c.owner == Owner::Constructor ? "pontix_vekdb_ffi_checksum_constructor_"
                                                   : "pontix_vekdb_ffi_checksum_method_") +
         object + "_" + std::string(c.name);
}

TEST(DescriptionRecords, EveryConstructorAndMethodRecordAndChecksum) {
  for (const ExpectedCallable& c : kExpectedCallables) {
    SCOPED_TRACE(std::string(c.name));
    const Bytes expected = expected_record(c);
    const Bytes exported = symbol_bytes(record_symbol(c));
    EXPECT_EQ(exported, expected);
    // A checksum function is optional. When it is exported, it must equal fnv_fold of both the
    // exported and the built record, which pins the fold to the very bytes compared above.
    auto checksum = lib().fn<std::uint16_t()>(checksum_function(c));
    if (checksum != nullptr) {
      EXPECT_EQ(checksum(), fnv_fold(exported.data(), exported.size()));
      EXPECT_EQ(checksum(), fnv_fold(expected.data(), expected.size()));
    }
  }
}

TEST(DescriptionRecords, IsClosedAndDeleteEdgeByteForByte) {
  // 0x11 is the 17-byte module name. The final six bytes are the two zero bytes, an argument count
  // of 0, the bool result 0x0A and an empty doc length. That gives 1+1+17+1+11+1+9+6 = 47 bytes.
  Bytes is_closed = Be().u8(0x01)
                        .u8(0x11)
                        .raw("vekdb_ffi::engine")
                        .u8(0x0B)
                        .raw("VekDbEngine")
                        .u8(0x09)
                        .raw("is_closed")
                        .raw({0x00, 0x00, 0x00, 0x0A, 0x00, 0x00});
  ASSERT_EQ(is_closed.size(), 47u);
  EXPECT_EQ(symbol_bytes("PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_IS_CLOSED"), is_closed);

  const std::string doc = "Deletes one edge; returns whether it existed.";
  // 24 is the length of the graph module name. The raw run holds the two zero bytes, one argument
  // "id" of type u64 with no default, and a fallible bool result. 0x2D is the doc's 45-byte
  // length.
  Bytes delete_edge =
      Be().u8(0x01)
          .u8(24)
          .raw("vekdb_ffi::engine::graph")
          .u8(0x0B)
          .raw("VekDbEngine")
          .u8(11)
          .raw("delete_edge")
          .raw({0x00, 0x00, 0x01, 0x02, 'i', 'd', 0x03, 0x00, 0x00, 0x17, 0x0A, 0x0E})
          .u8(16)
          .raw("vekdb_ffi::error")
          .u8(11)
          .raw("FfiVekError")
          .raw({0x2D, 0x00})
          .raw(doc);
  EXPECT_EQ(symbol_bytes("PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_DELETE_EDGE"), delete_edge);

  // A multi-line doc text: its lines joined by line feeds, none at the end.
  Bytes backup = symbol_bytes("PONTIX_META_VEKDB_FFI_METHOD_VEKDBENGINE_BACKUP");
  const std::string tail =
      "to\na new file at `dest` (which must not exist), without blocking readers\n"
      "or writers. On-disk databases only.";
  // Only the doc's last lines are checked. Matching them at the very end of the record shows the
  // lines are joined by single line feeds with none trailing.
  ASSERT_GT(backup.size(), tail.size());
  EXPECT_EQ(as_text(Bytes(backup.end() - static_cast<std::ptrdiff_t>(tail.size()), backup.end())),
            tail);
}

TEST(DescriptionRecords, RecordsEnumsObjectsAndNamespace) {
  // A record: field defaults (integer literal, [], absent) and a field doc text.
  Record query;
  // A record starts with 2, its module, its name, a zero byte and the field count. Each field is
  // its name, a zero byte, its type, its default and its doc, and the record's own doc closes it.
  query.byte(2).name("vekdb_ffi::relational").name("FfiQuery").byte(0).byte(5);
  query.name("filter").byte(0).type("seq<R:FfiExprNode>").default_value("[]").doc("");
  query.name("order_by").byte(0).type("seq<R:FfiOrder>").default_value("[]").doc("");
  query.name("offset").byte(0).type("u64").default_value("0").doc("");
  query.name("limit").byte(0).type("opt<u64>").default_value("None").doc("");
  query.name("columns")
      .byte(0)
      .type("opt<seq<string>>")
      .default_value("None")
      .doc("Projection; `None` returns every column.");
  query.doc("");
  EXPECT_EQ(symbol_bytes("PONTIX_META_VEKDB_FFI_RECORD_FFIQUERY"), query.bytes());

  // The type's own default (kind 0) and a map field.
  Record linked;
  linked.byte(2).name("vekdb_ffi::types").name("FfiLinkedEdgeInput").byte(0).byte(4);
  linked.name("from").byte(0).type("E:FfiNodeRef").default_value("").doc("");
  linked.name("edge_type").byte(0).type("string").default_value("").doc("");
  linked.name("to").byte(0).type("E:FfiNodeRef").default_value("").doc("");
  linked.name("properties").byte(0).type("map").default_value("empty").doc("");
  linked.doc("");
  EXPECT_EQ(symbol_bytes("PONTIX_META_VEKDB_FFI_RECORD_FFILINKEDEDGEINPUT"), linked.bytes());

  // An enum with named variant fields and its own doc text.
  Record node_ref;
  // An enum starts with 3, its module, its name and three zero bytes, then the variant count. Each
  // variant is its name, two zero bytes and a field count. Its fields follow, and then the
  // variant's own doc, which is the second doc("") on each field line.
  node_ref.byte(3).name("vekdb_ffi::types").name("FfiNodeRef").byte(0).byte(0).byte(0).byte(2);
  node_ref.name("Existing").byte(0).byte(0).byte(1);
  node_ref.name("id").byte(0).type("u64").default_value("").doc("").doc("");
  node_ref.name("New").byte(0).byte(0).byte(1);
  node_ref.name("index").byte(0).type("u32").default_value("").doc("").doc("");
  // A zero byte sits between the last variant and the enum's own doc.
  node_ref.byte(0).doc(
      "An edge endpoint in a sync batch: an existing node, or the node at\n"
      "`index` (0-based) in the batch's `nodes`.");
  EXPECT_EQ(symbol_bytes("PONTIX_META_VEKDB_FFI_ENUM_FFINODEREF"), node_ref.bytes());

  // Unnamed variant fields, a two-field variant and variant docs.
  Bytes prop_value = symbol_bytes("PONTIX_META_VEKDB_FFI_ENUM_FFIPROPVALUE");
  Record pv_head;
  pv_head.byte(3).name("vekdb_ffi::types").name("FfiPropValue").byte(0).byte(0).byte(0).byte(10);
  pv_head.name("Null").byte(0).byte(0).byte(0).doc("");
  pv_head.name("Str")
      .byte(0)
      .byte(0)
      .byte(1)
      .name("")
      .byte(0)
      .type("string")
      .default_value("")
      .doc("")
      .doc("");
  EXPECT_TRUE(starts_with(prop_value, pv_head.bytes()));
  Record pv_uuid;
  pv_uuid.name("Uuid").byte(0).byte(0).byte(2);
  pv_uuid.name("hi").byte(0).type("u64").default_value("").doc("");
  pv_uuid.name("lo").byte(0).type("u64").default_value("").doc("");
  pv_uuid.doc("A UUID as two big-endian halves (`hi` = first 8 bytes).");
  EXPECT_TRUE(contains(prop_value, pv_uuid.bytes()));

  // The error: shape 1, sixteen variants, no doc texts.
  Record error_head;
  // The third byte after the name is 1 here, where the other enums have 0. The record ends with
  // three zero bytes.
  error_head.byte(3).name("vekdb_ffi::error").name("FfiVekError").byte(0).byte(1).byte(0).byte(16);
  error_head.name("Backend").byte(0).byte(0).byte(1).name("message").byte(0).type("string");
  error_head.default_value("").doc("").doc("");
  Bytes error = symbol_bytes("PONTIX_META_VEKDB_FFI_ERROR_FFIVEKERROR");
  EXPECT_TRUE(starts_with(error, error_head.bytes()));
  Record duplicate_key;
  duplicate_key.name("DuplicateKey").byte(0).byte(0).byte(2);
  duplicate_key.name("table").byte(0).type("string").default_value("").doc("");
  duplicate_key.name("key").byte(0).type("string").default_value("").doc("").doc("");
  EXPECT_TRUE(contains(error, duplicate_key.bytes()));
  EXPECT_EQ(Bytes(error.end() - 3, error.end()), (Bytes{0, 0, 0}));

  Record engine;
  // An interface record is 4, its module, its name, a zero byte and its doc.
  engine.byte(4)
      .name("vekdb_ffi::engine")
      .name("VekDbEngine")
      .byte(0)
      .doc("The main entrypoint for VekDb, thread-safe and exported via pontix.");
  EXPECT_EQ(symbol_bytes("PONTIX_META_VEKDB_FFI_INTERFACE_VEKDBENGINE"), engine.bytes());

  Record transaction;
  transaction.byte(4)
      .name("vekdb_ffi::transaction")
      .name("VekDbTransaction")
      .byte(0)
      .doc(
          "An explicit write transaction. Every operation runs inside it and sees\n"
          "its earlier writes; nothing is visible to others or durable until\n"
          "[`VekDbTransaction::commit`]. If any operation fails, the transaction is\n"
          "aborted: later operations and `commit` fail, and it must be rolled back.\n"
          "Dropping an unfinished transaction rolls it back.");
  EXPECT_EQ(symbol_bytes("PONTIX_META_VEKDB_FFI_INTERFACE_VEKDBTRANSACTION"), transaction.bytes());

  Record ns;
  // A namespace record is 6 followed by the name written twice.
  ns.byte(6).name("vekdb_ffi").name("vekdb_ffi");
  EXPECT_EQ(symbol_bytes("PONTIX_META_NAMESPACE_VEKDB_FFI"), ns.bytes());
}

}  // namespace
}  // namespace vekdb::ffi::testing
