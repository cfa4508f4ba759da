// Wire<T>: for every type that crosses the interface, its reader, its writer and its type code in
// the description records, so that the byte form and the description of a type come from one
// place. The interface types are spelled as the C++ types that hold them:
//
//   std::uint8_t ... std::int64_t, float, double, bool   the scalars
//   std::string                                          string
//   std::vector<std::uint8_t>                            bytes (a sequence of u8)
//   std::optional<T>, std::vector<T>                     optional, sequence
//   FfiPropMap                                           map from string to FfiPropValue
//   FfiPropValue, the records and enums (record_wire.h)  records and enums
//
// CForm<T> is the C form of a top-level argument: a scalar as itself (a bool as an i8), every
// other type as a DalmBuffer.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/ffi_prop_value.h"
#include "ffi/description.h"
#include "ffi/wire.h"

namespace vekdb::ffi {

template <class T>
struct Wire;

namespace module_path {
inline constexpr std::string_view kEngine = "vekdb_ffi::engine";
inline constexpr std::string_view kEngineRelational = "vekdb_ffi::engine::relational";
inline constexpr std::string_view kEngineGraph = "vekdb_ffi::engine::graph";
inline constexpr std::string_view kEngineSearch = "vekdb_ffi::engine::search";
inline constexpr std::string_view kTransaction = "vekdb_ffi::transaction";
inline constexpr std::string_view kTypes = "vekdb_ffi::types";
inline constexpr std::string_view kRelational = "vekdb_ffi::relational";
inline constexpr std::string_view kRelationalSearch = "vekdb_ffi::relational::search";
inline constexpr std::string_view kLang = "vekdb_ffi::lang";
inline constexpr std::string_view kError = "vekdb_ffi::error";
}  // namespace module_path

// ---- Scalars ----

template <class T>
concept WireInteger = std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> ||
    std::same_as<T, std::uint32_t> || std::same_as<T, std::uint64_t> ||
    std::same_as<T, std::int8_t> || std::same_as<T, std::int16_t> ||
    std::same_as<T, std::int32_t> || std::same_as<T, std::int64_t>;

template <WireInteger T>
struct Wire<T> {
  static T read(WireReader& r) {
    if constexpr (std::same_as<T, std::uint8_t>) return r.u8();
    if constexpr (std::same_as<T, std::uint16_t>) return r.u16();
    if constexpr (std::same_as<T, std::uint32_t>) return r.u32();
    if constexpr (std::same_as<T, std::uint64_t>) return r.u64();
    if constexpr (std::same_as<T, std::int8_t>) return r.i8();
    if constexpr (std::same_as<T, std::int16_t>) return r.i16();
    if constexpr (std::same_as<T, std::int32_t>) return r.i32();
    if constexpr (std::same_as<T, std::int64_t>) return r.i64();
  }
  static void write(WireWriter& w, T v) {
    if constexpr (std::same_as<T, std::uint8_t>) w.u8(v);
    if constexpr (std::same_as<T, std::uint16_t>) w.u16(v);
    if constexpr (std::same_as<T, std::uint32_t>) w.u32(v);
    if constexpr (std::same_as<T, std::uint64_t>) w.u64(v);
    if constexpr (std::same_as<T, std::int8_t>) w.i8(v);
    if constexpr (std::same_as<T, std::int16_t>) w.i16(v);
    if constexpr (std::same_as<T, std::int32_t>) w.i32(v);
    if constexpr (std::same_as<T, std::int64_t>) w.i64(v);
  }
  static constexpr void describe(DescSink& s) {
    constexpr std::uint8_t width_code = sizeof(T) == 1   ? 0
                                        : sizeof(T) == 2 ? 1
                                        : sizeof(T) == 4 ? 2
                                                         : 3;
    s.byte(std::is_signed_v<T> ? width_code + 4 : width_code);
  }
};

template <>
struct Wire<float> {
  static float read(WireReader& r) { return r.f32(); }
  static void write(WireWriter& w, float v) { w.f32(v); }
  static constexpr void describe(DescSink& s) { s.byte(8); }
};

template <>
struct Wire<double> {
  static double read(WireReader& r) { return r.f64(); }
  static void write(WireWriter& w, double v) { w.f64(v); }
  static constexpr void describe(DescSink& s) { s.byte(9); }
};

template <>
struct Wire<bool> {
  static bool read(WireReader& r) { return r.boolean(); }
  static void write(WireWriter& w, bool v) { w.boolean(v); }
  static constexpr void describe(DescSink& s) { s.byte(10); }
};

template <>
struct Wire<std::string> {
  static std::string read(WireReader& r) { return r.string(); }
  static void write(WireWriter& w, const std::string& v) { w.string(v); }
  static constexpr void describe(DescSink& s) { s.byte(11); }
};

// ---- Compound types ----

template <class T>
struct Wire<std::optional<T>> {
  static std::optional<T> read(WireReader& r) {
    if (!r.option_tag()) return std::nullopt;
    return Wire<T>::read(r);
  }
  static void write(WireWriter& w, const std::optional<T>& v) {
    w.boolean(v.has_value());
    if (v) Wire<T>::write(w, *v);
  }
  static constexpr void describe(DescSink& s) {
    s.byte(desc::kTypeOptional);
    Wire<T>::describe(s);
  }
};

template <class T>
struct Wire<std::vector<T>> {
  static std::vector<T> read(WireReader& r) {
    if constexpr (std::same_as<T, std::uint8_t>) {
      return r.byte_sequence();
    } else {
      // Room for a short list up front (a query's few nodes, a node's children), so that it is not
      // regrown item by item; a count the bytes do not bear out reserves no more than that.
      constexpr std::size_t kReservedItems = 8;
      const std::size_t n = r.count();
      std::vector<T> out;
      out.reserve(std::min(n, kReservedItems));
      for (std::size_t i = 0; i < n && r.ok(); ++i) out.push_back(Wire<T>::read(r));
      return out;
    }
  }
  static void write(WireWriter& w, const std::vector<T>& v) {
    w.count(v.size());
    if constexpr (std::same_as<T, std::uint8_t>) {
      w.raw(v);
    } else {
      for (const T& item : v) Wire<T>::write(w, item);
    }
  }
  static constexpr void describe(DescSink& s) {
    s.byte(desc::kTypeSequence);
    Wire<T>::describe(s);
  }
};

template <>
struct Wire<engine::FfiPropValue> {
  static engine::FfiPropValue read(WireReader& r);
  static void write(WireWriter& w, const engine::FfiPropValue& v);
  static constexpr void describe(DescSink& s) {
    s.byte(desc::kTypeEnum);
    s.name(module_path::kTypes);
    s.name("FfiPropValue");
  }
  static constexpr void describe_declaration(DescSink& s);
};

template <>
struct Wire<engine::FfiPropMap> {
  static engine::FfiPropMap read(WireReader& r);
  // Lists the entries in an order drawn at random for each map written, so that no caller comes to
  // rely on an order the interface does not promise.
  static void write(WireWriter& w, const engine::FfiPropMap& v);
  static constexpr void describe(DescSink& s) {
    s.byte(desc::kTypeMap);
    Wire<std::string>::describe(s);
    Wire<engine::FfiPropValue>::describe(s);
  }
};

// ---- Fields, arguments, variants ----

template <class T, class Default>
constexpr void describe_field(DescSink& s, std::string_view name, std::string_view doc) {
  s.name(name);
  s.byte(0);
  Wire<T>::describe(s);
  Default::describe(s);
  s.doc(doc);
}

template <class T, class Default>
constexpr void describe_argument(DescSink& s, std::string_view name) {
  s.name(name);
  Wire<T>::describe(s);
  s.byte(0);
  Default::describe(s);
}

// The head of a variant of an enum record; its fields follow, then describe_variant_end.
constexpr void describe_variant_begin(DescSink& s, std::string_view name, std::size_t field_count) {
  s.name(name);
  s.byte(0);
  s.byte(0);
  s.byte(static_cast<std::uint8_t>(field_count));
}

constexpr void describe_enum_begin(DescSink& s, std::string_view module, std::string_view name,
                                   bool is_error, std::size_t variant_count) {
  s.byte(desc::kEnum);
  s.name(module);
  s.name(name);
  s.byte(0);
  s.byte(is_error ? 1 : 0);
  s.byte(0);
  s.byte(static_cast<std::uint8_t>(variant_count));
}

constexpr void describe_enum_end(DescSink& s, std::string_view doc) {
  s.byte(0);
  s.doc(doc);
}

constexpr void Wire<engine::FfiPropValue>::describe_declaration(DescSink& s) {
  describe_enum_begin(s, module_path::kTypes, "FfiPropValue", false, 10);
  describe_variant_begin(s, "Null", 0);
  s.doc("");
  describe_variant_begin(s, "Str", 1);
  describe_field<std::string, NoDefault>(s, "", "");
  s.doc("");
  describe_variant_begin(s, "Int", 1);
  describe_field<std::int64_t, NoDefault>(s, "", "");
  s.doc("");
  describe_variant_begin(s, "Float", 1);
  describe_field<double, NoDefault>(s, "", "");
  s.doc("");
  describe_variant_begin(s, "Bool", 1);
  describe_field<bool, NoDefault>(s, "", "");
  s.doc("");
  describe_variant_begin(s, "Bytes", 1);
  describe_field<std::vector<std::uint8_t>, NoDefault>(s, "", "");
  s.doc("");
  describe_variant_begin(s, "Timestamp", 1);
  describe_field<std::int64_t, NoDefault>(s, "", "");
  s.doc("Microseconds since the Unix epoch, UTC.");
  describe_variant_begin(s, "Uuid", 2);
  describe_field<std::uint64_t, NoDefault>(s, "hi", "");
  describe_field<std::uint64_t, NoDefault>(s, "lo", "");
  s.doc("A UUID as two big-endian halves (`hi` = first 8 bytes).");
  describe_variant_begin(s, "List", 1);
  describe_field<std::vector<engine::FfiPropValue>, NoDefault>(s, "", "");
  s.doc("");
  describe_variant_begin(s, "Map", 1);
  describe_field<engine::FfiPropMap, NoDefault>(s, "", "");
  s.doc("");
  describe_enum_end(s, "");
}

// ---- C forms ----

template <class T>
struct CForm {
  using Type = DalmBuffer;
  static constexpr std::string_view name = "DalmBuffer";
};
template <WireInteger T>
struct CForm<T> {
  using Type = T;
  static constexpr std::string_view name = std::same_as<T, std::uint8_t>    ? "uint8_t"
                                           : std::same_as<T, std::uint16_t> ? "uint16_t"
                                           : std::same_as<T, std::uint32_t> ? "uint32_t"
                                           : std::same_as<T, std::uint64_t> ? "uint64_t"
                                           : std::same_as<T, std::int8_t>   ? "int8_t"
                                           : std::same_as<T, std::int16_t>  ? "int16_t"
                                           : std::same_as<T, std::int32_t>  ? "int32_t"
                                                                            : "int64_t";
};
template <>
struct CForm<float> {
  using Type = float;
  static constexpr std::string_view name = "float";
};
template <>
struct CForm<double> {
  using Type = double;
  static constexpr std::string_view name = "double";
};
template <>
struct CForm<bool> {
  using Type = std::int8_t;
  static constexpr std::string_view name = "int8_t";
};

template <class T>
using CArg = typename CForm<T>::Type;

}  // namespace vekdb::ffi
