// Wire<T> of the records and enums of engine/records.h: the reader, the writer and the description
// record of each, expanded from the same tables that declare their C++ types, so the wire form and
// the description cannot drift apart from the types. On the wire a record is its fields in table
// order, an enum its variant index (from 1) and the variant's fields; every field is always
// present (a default belongs to the description record only). A reader checks only what the byte
// format requires.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/records.h"
#include "ffi/wire_types.h"

namespace vekdb::ffi {

// ---- The enums without fields ----

#define VEKDB_FFI_ENUM_COUNT(v, v_doc) +1
// Each plain-enum variant is described with no fields (the 0) and then its own doc text, once per
// entry of the enum's variant table.
#define VEKDB_FFI_ENUM_DESCRIBE(v, v_doc) \
  describe_variant_begin(s, #v, 0);       \
  s.doc(v_doc);

// kVariantCount is the variant table expanded into a sum, so three variants give 0 +1 +1 +1 = 3,
// and the reader checks the index against that count. Both read and write cast straight between
// the enum and the variant index, so each enumerator's value is taken to be its position in the
// table. describe writes only a reference (kind, module, name); describe_declaration writes the
// full enum with its variants and doc.
#define VEKDB_FFI_PLAIN_ENUM_WIRE(E, UPPER, module, e_doc)                                       \
  template <>                                                                                    \
  struct Wire<engine::E> {                                                                       \
    static constexpr std::size_t kVariantCount = 0 VEKDB_FFI_VARIANTS_##E(VEKDB_FFI_ENUM_COUNT); \
    static engine::E read(WireReader& r) {                                                       \
      return static_cast<engine::E>(r.variant(#E, kVariantCount));                               \
    }                                                                                            \
    static void write(WireWriter& w, engine::E v) { w.variant(static_cast<std::size_t>(v)); }    \
    static constexpr void describe(DescSink& s) {                                                \
      s.byte(desc::kTypeEnum);                                                                   \
      s.name(module_path::module);                                                               \
      s.name(#E);                                                                                \
    }                                                                                            \
    static constexpr void describe_declaration(DescSink& s) {                                    \
      describe_enum_begin(s, module_path::module, #E, false, kVariantCount);                     \
      VEKDB_FFI_VARIANTS_##E(VEKDB_FFI_ENUM_DESCRIBE) describe_enum_end(s, e_doc);               \
    }                                                                                            \
  };

// One Wire specialization is expanded for each entry of the plain-enum table; its UPPER name goes
// unused here.
VEKDB_FFI_PLAIN_ENUMS(VEKDB_FFI_PLAIN_ENUM_WIRE)

// ---- FfiNodeRef ----

template <>
struct Wire<engine::FfiNodeRef> {
  // Index 0 is read as Existing with a 64-bit id, and any other index the reader lets through is
  // read as New with a 32-bit index; the reader is given 2 as the variant count to check against.
  static engine::FfiNodeRef read(WireReader& r) {
    if (r.variant("FfiNodeRef", 2) == 0)
      return engine::FfiNodeRef{engine::FfiNodeRef::Existing{r.u64()}};
    return engine::FfiNodeRef{engine::FfiNodeRef::New{r.u32()}};
  }
  static void write(WireWriter& w, const engine::FfiNodeRef& v) {
    // The written index is the alternative's position in target, so target must hold Existing
    // first and New second to match what read expects.
    w.variant(v.target.index());
    if (const auto* e = std::get_if<engine::FfiNodeRef::Existing>(&v.target)) {
      w.u64(e->id);
    } else {
      w.u32(std::get<engine::FfiNodeRef::New>(v.target).index);
    }
  }
  // Only a reference to the enum; the variants and docs are written by describe_declaration.
  static constexpr void describe(DescSink& s) {
    s.byte(desc::kTypeEnum);
    s.name(module_path::kTypes);
    s.name("FfiNodeRef");
  }
  // Two variants of one field each, neither with a default; their field and variant docs are
  // empty, and the enum's doc closes the declaration.
  static constexpr void describe_declaration(DescSink& s) {
    describe_enum_begin(s, module_path::kTypes, "FfiNodeRef", false, 2);
    describe_variant_begin(s, "Existing", 1);
    describe_field<std::uint64_t, NoDefault>(s, "id", "");
    s.doc("");
    describe_variant_begin(s, "New", 1);
    describe_field<std::uint32_t, NoDefault>(s, "index", "");
    s.doc("");
    describe_enum_end(s,
                      "An edge endpoint in a sync batch: an existing node, or the node at\n"
                      "`index` (0-based) in the batch's `nodes`.");
  }
};

// ---- The records ----

// A field's type is taken from the record's member, not from the table's spelling of it, which
// names the engine's types as seen from inside the engine.
#define VEKDB_FFI_FIELD_TYPE(field) decltype(Record::field)
// Fields are read in table order into a default-constructed Record, so the record type must be
// default-constructible, and the table's order is the byte order on the wire.
#define VEKDB_FFI_FIELD_READ(field, T, def, f_doc) \
  out.field = Wire<VEKDB_FFI_FIELD_TYPE(field)>::read(r);
// Written in the same table order as they are read, so reordering a table changes the wire format
// for both sides at once.
#define VEKDB_FFI_FIELD_WRITE(field, T, def, f_doc) \
  Wire<VEKDB_FFI_FIELD_TYPE(field)>::write(w, v.field);
// Expands to one +1 per field, so the field count is fixed at compile time from the same table.
#define VEKDB_FFI_FIELD_COUNT(field, T, def, f_doc) +1
// The field's default goes only into the description; the reader and writer above never look at
// def.
#define VEKDB_FFI_FIELD_DESCRIBE(field, T, def, f_doc) \
  describe_field<VEKDB_FFI_FIELD_TYPE(field), def>(s, #field, f_doc);

// describe_declaration writes the record kind, its module and name, a 0 byte, the field count as a
// single byte, each field's description in table order, and finally the record's doc.
#define VEKDB_FFI_RECORD_WIRE(R, UPPER, module, r_doc)                                        \
  template <>                                                                                 \
  struct Wire<engine::R> {                                                                    \
    using Record = engine::R;                                                                 \
    static constexpr std::size_t kFieldCount = 0 VEKDB_FFI_FIELDS_##R(VEKDB_FFI_FIELD_COUNT); \
    static Record read(WireReader& r) {                                                       \
      Record out;                                                                             \
      VEKDB_FFI_FIELDS_##R(VEKDB_FFI_FIELD_READ) return out;                                  \
    }                                                                                         \
    static void write(WireWriter& w, const Record& v) {                                       \
      VEKDB_FFI_FIELDS_##R(VEKDB_FFI_FIELD_WRITE)                                             \
    }                                                                                         \
    static constexpr void describe(DescSink& s) {                                             \
      s.byte(desc::kTypeRecord);                                                              \
      s.name(module_path::module);                                                            \
      s.name(#R);                                                                             \
    }                                                                                         \
    static constexpr void describe_declaration(DescSink& s) {                                 \
      s.byte(desc::kRecord);                                                                  \
      s.name(module_path::module);                                                            \
      s.name(#R);                                                                             \
      s.byte(0);                                                                              \
      s.byte(static_cast<std::uint8_t>(kFieldCount));                                         \
      VEKDB_FFI_FIELDS_##R(VEKDB_FFI_FIELD_DESCRIBE) s.doc(r_doc);                            \
    }                                                                                         \
  };

// One Wire specialization is expanded for each entry of the records table.
VEKDB_FFI_RECORDS(VEKDB_FFI_RECORD_WIRE)

}  // namespace vekdb::ffi
