#include "ffi/c_header.h"

#include <string_view>
#include <utility>
#include <vector>

#include "ffi/futures.h"
#include "ffi/method_meta.h"

namespace vekdb::ffi {

namespace {

constexpr std::size_t kLineWidth = 100;

// A reader over a description record, enough to name its types.
class RecordCursor {
 public:
  explicit RecordCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint8_t byte() { return pos_ < bytes_.size() ? bytes_[pos_++] : 0; }
  std::string name() {
    std::size_t n = byte();
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(byte()));
    return out;
  }
  std::string type() {
    const std::uint8_t code = byte();
    static constexpr std::string_view kScalars[] = {"u8",  "u16", "u32", "u64", "i8",   "i16",
                                                    "i32", "i64", "f32", "f64", "bool", "string"};
    if (code < std::size(kScalars)) return std::string(kScalars[code]);
    switch (code) {
      case desc::kTypeOptional:
        return "optional<" + type() + ">";
      case desc::kTypeRecord:
      case desc::kTypeEnum:
      case desc::kTypeObject:
        name();  // module path
        return name();
      case desc::kTypeSequence:
        return "sequence<" + type() + ">";
      case desc::kTypeMap: {
        std::string key = type();
        return "map<" + key + ", " + type() + ">";
      }
      case desc::kTypeResult: {
        std::string ok = type();
        return ok + " | " + type();
      }
      case desc::kTypeUnit:
        return "nothing";
    }
    return "?";
  }
  std::string doc() {
    std::size_t n = byte();
    n |= static_cast<std::size_t>(byte()) << 8;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(byte()));
    return out;
  }
  std::string default_value() {
    if (byte() == 0) return {};
    if (byte() == 0) return " = empty";
    switch (byte()) {
      case 1:
        return " = " + name();
      case 3:
        return byte() != 0 ? " = true" : " = false";
      case 4:
        return " = absent";
      case 6:
        return " = []";
    }
    return " = ?";
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Lays `pieces` out on lines of at most the line width (a piece longer than that gets a line of
// its own), the first line starting with `first`, the others with `indent`.
std::string fill_lines(std::string_view first, const std::vector<std::string>& pieces,
                       std::string_view indent) {
  std::string out;
  std::string line(first);
  bool line_has_piece = false;
  for (const std::string& piece : pieces) {
    if (line_has_piece && line.size() + 1 + piece.size() > kLineWidth) {
      out += line + "\n";
      line = std::string(indent) + piece;
    } else {
      line += (line_has_piece ? " " : "") + piece;
    }
    line_has_piece = true;
  }
  return out + line;
}

// "a, b, c" as the pieces "a," "b," "c".
std::vector<std::string> split_after_commas(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t comma = text.find(", ", start);
    if (comma == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      break;
    }
    pieces.emplace_back(text.substr(start, comma + 1 - start));
    start = comma + 2;
  }
  return pieces;
}

std::string comment_lines(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    out += line.empty() ? "//\n" : "// " + std::string(line) + "\n";
    start = end + 1;
  }
  return out;
}

// `text` (a doc text, lines joined by line feeds) as comment lines that start with `indent`.
std::string indented_comment(std::string_view text, std::string_view indent) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out += "//" + std::string(indent) + std::string(text.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return out;
}

// The doc texts come from the description records, written for bindings in the terms of the
// library's own sources. A C reader cannot look those names up, so the header says them in its own
// terms: the engine's functions by their short names, an absent optional as absent, and where the
// query languages are described.
std::string in_c_terms(std::string_view doc) {
  static constexpr std::pair<std::string_view, std::string_view> kTerms[] = {
      {"[`vekdb_core::lang::sql`]", "docs/sql.md"},
      {"[`VekDbEngine::", "the engine's `"},
      {"`VekDbEngine::", "the engine's `"},
      {"`]", "`"},
      {"`FfiSyncBatch::rows`", "the batch's `rows`"},
      {"; `None`", "; absent"},
      {"`None`", "Absent"},
      {" (see `LsmStats`)", ""},
  };
  std::string text(doc);
  for (const auto& [from, to] : kTerms) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
      text.replace(at, from.size(), to);
      at += to.size();
    }
  }
  return text;
}

// One field of a record or an enum variant, as "name: type = default"; an unnamed field is its
// type alone.
struct FieldText {
  std::string text;
  std::string doc;
};

FieldText read_field(RecordCursor& r) {
  std::string name = r.name();
  r.byte();
  std::string type = r.type();
  std::string text = name.empty() ? type : name + ": " + type;
  text += r.default_value();
  return FieldText{std::move(text), in_c_terms(r.doc())};
}

// The comment block of one interface record or enum, read from its description record: the
// fields (or the variants with their indexes and fields) in wire order, with types, defaults and
// doc texts.
std::string declaration_comment(std::span<const std::uint8_t> record) {
  RecordCursor r(record);
  const std::uint8_t kind = r.byte();
  r.name();  // module path
  const std::string name = r.name();
  r.byte();
  std::string out;
  if (kind == desc::kRecord) {
    const std::size_t fields = r.byte();
    std::string lines;
    for (std::size_t i = 0; i < fields; ++i) {
      FieldText f = read_field(r);
      lines += "//     " + f.text + "\n" + indented_comment(f.doc, "         ");
    }
    out += "\n// " + name + " (record)\n";
    out += indented_comment(in_c_terms(r.doc()), "   ");
    return out + "//   fields, in order:\n" + lines;
  }
  r.byte();  // shape: the interface error or another enum
  r.byte();
  const std::size_t variants = r.byte();
  std::string lines;
  for (std::size_t v = 1; v <= variants; ++v) {
    std::string variant = r.name();
    r.byte();
    r.byte();
    const std::size_t fields = r.byte();
    std::vector<std::string> field_docs;
    if (fields > 0) {
      variant += "(";
      for (std::size_t i = 0; i < fields; ++i) {
        FieldText f = read_field(r);
        variant += (i ? ", " : "") + f.text;
        if (!f.doc.empty()) field_docs.push_back(f.doc);
      }
      variant += ")";
    }
    lines += "//     " + std::to_string(v) + " " + variant + "\n";
    for (const std::string& d : field_docs) lines += indented_comment(d, "         ");
    lines += indented_comment(in_c_terms(r.doc()), "         ");
  }
  r.byte();
  out += "\n// " + name + " (enum)\n";
  out += indented_comment(in_c_terms(r.doc()), "   ");
  return out + "//   variants, as an i32 index and then the variant's fields:\n" + lines;
}

std::string declaration(std::string_view result, std::string_view name,
                        const std::vector<std::string>& params) {
  std::string head = "VEKDB_API " + std::string(result) + " " + std::string(name) + "(";
  std::string joined;
  for (std::size_t i = 0; i < params.size(); ++i) joined += (i ? ", " : "") + params[i];
  if (head.size() + joined.size() + 2 <= kLineWidth) return head + joined + ");\n";
  return head + "\n" + fill_lines("    ", split_after_commas(joined + ");"), "    ") + "\n";
}

std::string callable_export_name(const CallableInfo& c) {
  return std::string(c.is_constructor ? "pontix_vekdb_ffi_fn_constructor_"
                                      : "pontix_vekdb_ffi_fn_method_") +
         std::string(c.object_lower_name) + "_" + std::string(c.name);
}

std::string callable_checksum_name(const CallableInfo& c) {
  return std::string(c.is_constructor ? "pontix_vekdb_ffi_checksum_constructor_"
                                      : "pontix_vekdb_ffi_checksum_method_") +
         std::string(c.object_lower_name) + "_" + std::string(c.name);
}

std::string callable_record_symbol(const CallableInfo& c) {
  return std::string(c.is_constructor ? "PONTIX_META_VEKDB_FFI_CONSTRUCTOR_"
                                      : "PONTIX_META_VEKDB_FFI_METHOD_") +
         std::string(c.object_upper_name) + "_" + std::string(c.upper_name);
}

std::string callable_declaration(const CallableInfo& c) {
  std::string out = "\n";
  out += fill_lines("// ", split_after_commas(describe_signature(c.record)), "//     ") + "\n";
  if (!c.doc.empty()) out += "//\n" + comment_lines(in_c_terms(c.doc));
  std::vector<std::string> params;
  if (!c.is_constructor) params.push_back(std::string(c.handle_c_type) + " handle");
  for (std::size_t i = 0; i < c.arg_names.size(); ++i) {
    params.push_back(std::string(c.arg_c_types[i]) + " " + std::string(c.arg_names[i]));
  }
  params.push_back("DalmCallStatus* status");
  out += declaration(c.result_c_type, callable_export_name(c), params);
  return out;
}

constexpr std::string_view kPreamble =
    R"(// vekdb: the C interface of the embedded database library (libvekdb_ffi.so, vekdb_ffi.dll).
//
// Generated from the library's method table (src/ffi/method_table.h) by the vekdb_header target;
// do not edit by hand.
//
// What an application calls:
// - the constructors pontix_vekdb_ffi_fn_constructor_vekdbengine_* (in_memory, open,
//   open_with_options), which give an engine handle;
// - the methods pontix_vekdb_ffi_fn_method_vekdbengine_* on an engine handle, and
//   pontix_vekdb_ffi_fn_method_vekdbtransaction_* on the handle that begin_transaction gives;
// - pontix_vekdb_ffi_fn_clone_* and pontix_vekdb_ffi_fn_free_* for both kinds of handle;
// - the buffer functions ffi_vekdb_ffi_dalmbuffer_alloc, _from_bytes, _reserve and _free;
// - ffi_vekdb_ffi_pontix_contract_version: the version of the calling contract these declarations
//   follow, also the number at the end of the Linux library's name (libvekdb_ffi.so.<version>).
// What serves generators of bindings, and which an application need not call:
// - the checksum functions pontix_vekdb_ffi_checksum_* and the description records PONTIX_META_*,
//   which describe every constructor, method, record and enum in bytes, so that a generated
//   binding can check that it matches the library;
// - the asynchronous-call exports ffi_vekdb_ffi_dalm_future_*: no method is asynchronous, every
//   call completes before it returns, and these exports exist only for the calling contract.
// include/vekdb_wire.h has header-only helpers that write arguments and read results. The query
// languages of the sql and graph_query methods are described in docs/sql.md and
// docs/graph-query.md.
//
// Conventions:
// - Scalars travel as C values (a bool as an int8_t 0 or 1); every other value travels as a
//   DalmBuffer holding its big-endian interface encoding. A top-level string argument is the
//   buffer's UTF-8 bytes alone, without a length prefix. A top-level optional string
//   (optional<string>, such as the edge_type of degree) is not: it is a tag byte, 0 absent or 1
//   present, then, when present, the i32 byte length and the bytes, as every nested string is.
// - Every argument is encoded and passed, also one that has a default ("= ..." in the signatures
//   below): the default is what a binding may fill in, and an empty buffer does not stand for it
//   (the call fails with status 2, "Failed to convert arg ..."). Write the default's bytes: an
//   empty sequence or map as the i32 count 0, an absent optional as the tag byte 0.
// - Argument buffers are made only with ffi_vekdb_ffi_dalmbuffer_alloc, _from_bytes and _reserve.
//   A buffer passed to any other function belongs to that call whatever its outcome; every buffer
//   received (results, error buffers) is returned with ffi_vekdb_ffi_dalmbuffer_free.
// - Every function that can fail takes a DalmCallStatus* last. Pass it with code 0 and an empty
//   error_buf; success leaves it unwritten. Code 1: error_buf holds an FfiVekError. Code 2: it
//   holds a UTF-8 message. A failed call returns 0, a null handle or an all-zero buffer. A null
//   status pointer is allowed: the call runs as it would with one, and a failure's error is freed
//   unread, so only a zero result (which may also be a real answer) tells of the failure, and a
//   function without a result gives no sign of it.
// - A handle stands for one counted reference. Every method call consumes the reference it is
//   passed: clone the handle before each call to keep using it, and free it when done. Cloning or
//   freeing a null handle is allowed and does nothing (the clone is null); a method called on a
//   null handle fails with code 2, "null VekDbEngine handle" (or VekDbTransaction).
#ifndef VEKDB_H
#define VEKDB_H

#include <stdint.h>

// On Windows the DLL's exports are listed by its module-definition file; a program that links
// the library statically defines VEKDB_STATIC.
#if defined(_WIN32)
#if defined(VEKDB_BUILDING_LIBRARY) || defined(VEKDB_STATIC)
#define VEKDB_API
#else
#define VEKDB_API __declspec(dllimport)
#endif
#elif defined(VEKDB_BUILDING_LIBRARY) && defined(__GNUC__)
#define VEKDB_API __attribute__((visibility("default")))
#else
#define VEKDB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// A byte buffer of the library's allocator; len <= capacity. data is null only in an all-zero
// buffer, such as a failed call returns. An empty buffer can have data not null: alloc(0),
// from_bytes of no bytes and reserve of an empty buffer by 0 give len and capacity 0 with data
// set. So test len, not data, for an empty buffer; free every buffer received either way.
typedef struct DalmBuffer {
  uint64_t capacity;
  uint64_t len;
  uint8_t* data;
} DalmBuffer;

// Bytes that stay the caller's, copied by ffi_vekdb_ffi_dalmbuffer_from_bytes.
typedef struct BorrowedBytes {
  int32_t len;
  const uint8_t* data;
} BorrowedBytes;

// The outcome of a call: 0 success, 1 error (an FfiVekError in error_buf), 2 unexpected error (a
// UTF-8 message in error_buf), 3 cancelled (asynchronous calls only).
typedef struct DalmCallStatus {
  int8_t code;
  DalmBuffer error_buf;
} DalmCallStatus;

typedef void* VekDbEngineHandle;
typedef void* VekDbTransactionHandle;

typedef uint64_t DalmFutureHandle;
typedef void (*DalmFutureContinuation)(uint64_t callback_data, int8_t poll_result);

// ---- Byte buffers ----

VEKDB_API DalmBuffer ffi_vekdb_ffi_dalmbuffer_alloc(uint64_t size, DalmCallStatus* status);
VEKDB_API DalmBuffer ffi_vekdb_ffi_dalmbuffer_from_bytes(BorrowedBytes bytes,
                                                         DalmCallStatus* status);
VEKDB_API void ffi_vekdb_ffi_dalmbuffer_free(DalmBuffer buffer, DalmCallStatus* status);
VEKDB_API DalmBuffer ffi_vekdb_ffi_dalmbuffer_reserve(DalmBuffer buffer, uint64_t additional,
                                                      DalmCallStatus* status);

// The version of the calling contract these declarations follow.
VEKDB_API uint32_t ffi_vekdb_ffi_pontix_contract_version(void);

// ---- Handles ----

VEKDB_API VekDbEngineHandle pontix_vekdb_ffi_fn_clone_vekdbengine(VekDbEngineHandle handle,
                                                                  DalmCallStatus* status);
VEKDB_API void pontix_vekdb_ffi_fn_free_vekdbengine(VekDbEngineHandle handle,
                                                    DalmCallStatus* status);
VEKDB_API VekDbTransactionHandle pontix_vekdb_ffi_fn_clone_vekdbtransaction(
    VekDbTransactionHandle handle, DalmCallStatus* status);
VEKDB_API void pontix_vekdb_ffi_fn_free_vekdbtransaction(VekDbTransactionHandle handle,
                                                         DalmCallStatus* status);
)";

constexpr std::string_view kEpilogue = R"(
#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // VEKDB_H
)";

}  // namespace

std::string describe_signature(std::span<const std::uint8_t> record) {
  RecordCursor r(record);
  r.byte();  // kind
  r.name();  // module path
  r.name();  // object
  std::string out = r.name() + "(";
  r.byte();  // async
  r.byte();
  const std::size_t args = r.byte();
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < args; ++i) {
    std::string arg = r.name();
    arg += ": " + r.type();
    r.byte();
    arg += r.default_value();
    pieces.push_back(std::move(arg));
  }
  std::string params;
  for (std::size_t i = 0; i < pieces.size(); ++i) params += (i ? ", " : "") + pieces[i];
  return out + params + ") -> " + r.type();
}

std::string render_c_header() {
  std::string out(kPreamble);

  out += R"(
// ---- Records and enums ----
//
// Every value below travels in a DalmBuffer in the interface encoding (big-endian, no gaps):
// integers at their full width, f32/f64 as their IEEE-754 bits, bool as 1 byte 0 or 1, string
// as an i32 byte length and its UTF-8 bytes, optional<T> as a tag byte (0 absent, 1 present) and
// T, sequence<T> as an i32 count and the elements, map<K, V> as an i32 count and each key then
// its value, an enum as its i32 variant index counted from 1 and the variant's fields, a record
// as its fields in order. "= ..." is the default a binding may fill in; on the wire every field
// is present. A result's map may list its pairs in any order.
)";
  for (const DeclarationInfo& d : kDeclarations) {
    if (d.record[0] == desc::kRecord || d.record[0] == desc::kEnum) {
      out += declaration_comment(d.record);
    }
  }

  out += "\n// ---- Constructors of VekDbEngine ----\n";
  for (const CallableInfo& c : kCallables) {
    if (c.is_constructor) out += callable_declaration(c);
  }
  out += "\n// ---- Methods of VekDbEngine ----\n";
  for (const CallableInfo& c : kCallables) {
    if (!c.is_constructor && c.object_name == "VekDbEngine") out += callable_declaration(c);
  }
  out += "\n// ---- Methods of VekDbTransaction ----\n";
  for (const CallableInfo& c : kCallables) {
    if (c.object_name == "VekDbTransaction") out += callable_declaration(c);
  }

  out += "\n// ---- Checksums of the description records of the constructors and methods ----\n\n";
  for (const CallableInfo& c : kCallables) {
    out += declaration("uint16_t", callable_checksum_name(c), {"void"});
  }

  out += "\n// ---- Asynchronous calls (none of this interface's methods is asynchronous) ----\n\n";
#define VEKDB_FFI_FUTURE_DECLARATIONS(suffix, C)                                                 \
  out += declaration(                                                                            \
      "void", "ffi_vekdb_ffi_dalm_future_poll_" #suffix,                                         \
      {"DalmFutureHandle handle", "DalmFutureContinuation callback", "uint64_t callback_data"}); \
  out += declaration("void", "ffi_vekdb_ffi_dalm_future_cancel_" #suffix,                        \
                     {"DalmFutureHandle handle"});                                               \
  out += declaration(#C, "ffi_vekdb_ffi_dalm_future_complete_" #suffix,                          \
                     {"DalmFutureHandle handle", "DalmCallStatus* status"});                     \
  out +=                                                                                         \
      declaration("void", "ffi_vekdb_ffi_dalm_future_free_" #suffix, {"DalmFutureHandle handle"});
  VEKDB_FFI_FUTURE_KINDS(VEKDB_FFI_FUTURE_DECLARATIONS)
#undef VEKDB_FFI_FUTURE_DECLARATIONS

  out += "\n// ---- Description records ----\n\n";
  for (const CallableInfo& c : kCallables) {
    out += "VEKDB_API extern const uint8_t " + callable_record_symbol(c) + "[];\n";
  }
  for (const DeclarationInfo& d : kDeclarations) {
    out += "VEKDB_API extern const uint8_t " + std::string(d.symbol) + "[];\n";
  }

  out += kEpilogue;
  return out;
}

}  // namespace vekdb::ffi
