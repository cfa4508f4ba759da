// The method table (method_table.h) expanded into one compile-time description per constructor and
// method: its names, module, argument names and C types, result, doc text, its description record
// bytes and their checksum. The exports, the description-record symbols, the checksum functions and
// the C header are all generated from these; kCallables lists them for code that iterates.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/engine.h"
#include "engine/for_each.h"
#include "engine/transaction.h"
#include "ffi/description.h"
#include "ffi/ffi_error_wire.h"
#include "ffi/method_table.h"
#include "ffi/record_wire.h"

namespace vekdb::ffi {

// ---- Objects ----

template <class O>
struct ObjectInfo;

// The interface names no module for the VekDbEngine object itself; it is declared in the module of
// its constructors and lifecycle methods.
template <>
struct ObjectInfo<engine::VekDbEngine> {
  // Written into the object record by describe_object, into each callable record after its module,
  // and into the object-result description of ResultType<engine::Ref<O>>; copied to
  // CallableInfo::object_name.
  static constexpr std::string_view name = "VekDbEngine";
  // Copied to CallableInfo::object_lower_name, the form used in the export names.
  static constexpr std::string_view lower_name = "vekdbengine";
  // Copied to CallableInfo::object_upper_name, the form used in the record symbols.
  static constexpr std::string_view upper_name = "VEKDBENGINE";
  // Written ahead of the name in the object record and in every object-result description of this
  // type.
  static constexpr std::string_view module = module_path::kEngine;
  // The C type text of a returned engine handle: ResultType<engine::Ref<O>>::c_name and
  // CallableInfo::handle_c_type both take it, though the value itself crosses as void*.
  static constexpr std::string_view handle_c_type = "VekDbEngineHandle";
  // Written last in the object record by describe_object.
  static constexpr std::string_view doc =
      "The main entrypoint for VekDb, thread-safe and exported via pontix.";
};

// The same fields as for the engine. The transaction's module is the one its method rows name
// (kTransaction), not the engine's.
template <>
struct ObjectInfo<engine::VekDbTransaction> {
  static constexpr std::string_view name = "VekDbTransaction";
  static constexpr std::string_view lower_name = "vekdbtransaction";
  static constexpr std::string_view upper_name = "VEKDBTRANSACTION";
  static constexpr std::string_view module = module_path::kTransaction;
  static constexpr std::string_view handle_c_type = "VekDbTransactionHandle";
  static constexpr std::string_view doc =
      "An explicit write transaction. Every operation runs inside it and sees\n"
      "its earlier writes; nothing is visible to others or durable until\n"
      "[`VekDbTransaction::commit`]. If any operation fails, the transaction is\n"
      "aborted: later operations and `commit` fail, and it must be rolled back.\n"
      "Dropping an unfinished transaction rolls it back.";
};

// Writes the object record in a fixed field order: tag, module, object name, a zero byte, doc. The
// order is part of the record bytes, so changing it changes them.
template <class O>
constexpr void describe_object(DescSink& s) {
  s.byte(desc::kObject);
  s.name(ObjectInfo<O>::module);
  s.name(ObjectInfo<O>::name);
  s.byte(0);
  s.doc(ObjectInfo<O>::doc);
}

// The namespace record is its tag followed by the same name twice.
constexpr void describe_namespace(DescSink& s) {
  s.byte(desc::kNamespace);
  s.name("vekdb_ffi");
  s.name("vekdb_ffi");
}

// ---- Result types ----

// The value a call produces: T for Fallible<T> and for a plain T.
template <class R>
struct ValueOfResult {
  using Type = R;
};
// Unwraps a fallible result to its value, so Fallible<void> gives void and Fallible<Written<X>>
// gives Written<X>; a plain bool row stays bool.
template <class T>
struct ValueOfResult<Fallible<T>> {
  using Type = T;
};

// Every value type not matched below, such as records, strings, vectors, optionals and Written<T>,
// is returned as a DalmBuffer and described by its Wire<T>. For example stats (FfiDbStats) returns
// a DalmBuffer.
template <class T>
struct ResultType {
  static constexpr void describe(DescSink& s) { Wire<T>::describe(s); }
  using CType = DalmBuffer;
  static constexpr std::string_view c_name = "DalmBuffer";
};
// A call with no value is described by the unit tag and returns nothing in C.
template <>
struct ResultType<void> {
  static constexpr void describe(DescSink& s) { s.byte(desc::kTypeUnit); }
  using CType = void;
  static constexpr std::string_view c_name = "void";
};
// Integers pass by their own C type, and their C text comes from CForm<T>. For example count, a
// Fallible<std::uint64_t>, returns the integer itself and not a buffer.
template <WireInteger T>
struct ResultType<T> {
  static constexpr void describe(DescSink& s) { Wire<T>::describe(s); }
  using CType = T;
  static constexpr std::string_view c_name = CForm<T>::name;
};
// bool crosses the C boundary as int8_t, but it is described with Wire<bool>, so the record still
// says bool.
template <>
struct ResultType<bool> {
  static constexpr void describe(DescSink& s) { Wire<bool>::describe(s); }
  using CType = std::int8_t;
  static constexpr std::string_view c_name = "int8_t";
};
// An object result is described by the object tag plus the object's module and name. It crosses as
// void*, and the header names it by the handle type; for begin_transaction that is
// VekDbTransactionHandle.
template <class O>
struct ResultType<engine::Ref<O>> {
  static constexpr void describe(DescSink& s) {
    s.byte(desc::kTypeObject);
    s.name(ObjectInfo<O>::module);
    s.name(ObjectInfo<O>::name);
  }
  using CType = void*;
  static constexpr std::string_view c_name = ObjectInfo<O>::handle_c_type;
};

// A result that cannot fail is described by its value type alone.
template <class R>
struct ResultDescription {
  static constexpr void describe(DescSink& s) { ResultType<R>::describe(s); }
};
// A fallible result is written as the result tag, the value type, then the error type.
// Fallible<void>, for example, becomes kTypeResult, kTypeUnit, then FfiVekError's description.
template <class T>
struct ResultDescription<Fallible<T>> {
  static constexpr void describe(DescSink& s) {
    s.byte(desc::kTypeResult);
    ResultType<T>::describe(s);
    Wire<engine::FfiVekError>::describe(s);
  }
};

// The C form a call returns for the row result R.
template <class R>
using CReturn = typename ResultType<typename ValueOfResult<R>::Type>::CType;

// ---- Constructors and methods ----

template <class Meta>
constexpr void describe_callable(DescSink& s) {
  // The first byte tells a constructor record from a method record. Every other field follows in
  // the same order for both.
  s.byte(Meta::is_constructor ? desc::kConstructor : desc::kMethod);
  s.name(Meta::module);
  // Each callable names its owning object; constructors name VekDbEngine.
  s.name(ObjectInfo<typename Meta::Object>::name);
  s.name(Meta::name);
  s.byte(0);  // not async
  s.byte(0);
  // The argument count fits one byte here; the most any row has is eight (search_vector).
  s.byte(static_cast<std::uint8_t>(Meta::arg_count));
  // Writes one argument entry per row argument, in declaration order, defaults included.
  Meta::describe_args(s);
  ResultDescription<typename Meta::Result>::describe(s);
  s.doc(Meta::doc);
}

// Runs describe_callable once at compile time, giving one byte array per row struct. The exports
// and the record symbols share the same bytes through CallableInfo::record.
template <class Meta>
inline constexpr auto kCallableRecord = described_bytes<&describe_callable<Meta>>();
// Computed over the whole record, so changing a row's name, module, argument, type, default or doc
// changes the checksum.
template <class Meta>
inline constexpr std::uint16_t kCallableChecksum = description_checksum(kCallableRecord<Meta>);

// Declaration records of records, enums and the error type come from each Wire<T>'s
// describe_declaration.
template <class T>
inline constexpr auto kDeclarationRecord = described_bytes<&Wire<T>::describe_declaration>();
template <class O>
inline constexpr auto kObjectRecord = described_bytes<&describe_object<O>>();
inline constexpr auto kNamespaceRecord = described_bytes<&describe_namespace>();

// Compares per character and converts only ASCII a–z. Other characters, such as '_' and digits,
// must be equal. For example "open_with_options" against "OPEN_WITH_OPTIONS" is true; strings of
// different length are false; two empty strings are true.
constexpr bool is_upper_case_of(std::string_view lower, std::string_view upper) {
  if (lower.size() != upper.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    const char c = lower[i];
    const char up = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper[i] != up) return false;
  }
  return true;
}

// Each argument contributes "+1" after a leading 0, so open_with_options's two arguments give 0 +1
// +1 = 2, and a row with none gives 0.
#define VEKDB_FFI_ARG_COUNT(arg, T, ...) +1
#define VEKDB_FFI_ARG_NAME(arg, T, ...) std::string_view(#arg)
#define VEKDB_FFI_ARG_C_TYPE(arg, T, ...) CForm<T>::name
// Passes NoDefault and whatever follows the type to VEKDB_FIRST_OR, so a row default such as
// LitInt<16> for m is used when present. Each expansion ends in its own semicolon, so the results
// form a statement list.
#define VEKDB_FFI_ARG_DESCRIBE(arg, T, ...) \
  describe_argument<T, VEKDB_FIRST_OR(NoDefault, __VA_ARGS__)>(s, #arg);

// One struct per row, named after the method. The three arrays and describe_args are all built
// from the same argument list, so their order and length agree. The s parameter is
// [[maybe_unused]] because a row with no arguments expands to an empty body. The static_assert
// fails compilation when the two names of a row differ in more than case.
#define VEKDB_FFI_META(m_object, m_is_constructor, m_name, m_NAME, m_module, m_result, m_doc, ...) \
  struct m_name {                                                                                  \
    using Object = m_object;                                                                       \
    using Result = m_result;                                                                       \
    static constexpr bool is_constructor = m_is_constructor;                                       \
    static constexpr std::string_view name = #m_name;                                              \
    static constexpr std::string_view upper_name = #m_NAME;                                        \
    static constexpr std::string_view module = module_path::m_module;                              \
    static constexpr std::string_view doc = m_doc;                                                 \
    static constexpr std::size_t arg_count = 0 VEKDB_FOR_EACH(VEKDB_FFI_ARG_COUNT, __VA_ARGS__);   \
    static constexpr std::array<std::string_view, arg_count> arg_names{                            \
        VEKDB_FOR_EACH_LIST(VEKDB_FFI_ARG_NAME, __VA_ARGS__)};                                     \
    static constexpr std::array<std::string_view, arg_count> arg_c_types{                          \
        VEKDB_FOR_EACH_LIST(VEKDB_FFI_ARG_C_TYPE, __VA_ARGS__)};                                   \
    static constexpr void describe_args([[maybe_unused]] DescSink& s) {                            \
      VEKDB_FOR_EACH(VEKDB_FFI_ARG_DESCRIBE, __VA_ARGS__)                                          \
    }                                                                                              \
  };                                                                                               \
  static_assert(is_upper_case_of(#m_name, #m_NAME), "the upper-case name must match");

// The wrappers supply the object and the constructor flag in front of each row's own fields;
// constructors belong to VekDbEngine.
#define VEKDB_FFI_CONSTRUCTOR_META(...) VEKDB_FFI_META(engine::VekDbEngine, true, __VA_ARGS__)
#define VEKDB_FFI_ENGINE_META(...) VEKDB_FFI_META(engine::VekDbEngine, false, __VA_ARGS__)
#define VEKDB_FFI_TRANSACTION_META(...) VEKDB_FFI_META(engine::VekDbTransaction, false, __VA_ARGS__)

namespace meta {
namespace constructor {
// Each constructor row becomes a struct such as meta::constructor::in_memory.
VEKDB_FFI_ENGINE_CONSTRUCTORS(VEKDB_FFI_CONSTRUCTOR_META)
}
namespace vekdbengine {
// Separate namespaces per object keep rows with the same name on both objects distinct, such as
// meta::vekdbengine::sql and meta::vekdbtransaction::sql.
VEKDB_FFI_ENGINE_METHODS(VEKDB_FFI_ENGINE_META)
}
namespace vekdbtransaction {
VEKDB_FFI_TRANSACTION_METHODS(VEKDB_FFI_TRANSACTION_META)
}
}  // namespace meta

// ---- Iteration ----

struct CallableInfo {
  bool is_constructor;
  std::string_view object_name;        // "VekDbEngine"
  std::string_view object_lower_name;  // "vekdbengine", as in the export names
  std::string_view object_upper_name;  // "VEKDBENGINE", as in the record symbols
  // The handle type of the owning object, not of the result.
  std::string_view handle_c_type;
  std::string_view name;
  std::string_view upper_name;
  std::string_view doc;
  // The C return type of the unwrapped result, as chosen by ResultType.
  std::string_view result_c_type;
  // Views the row struct's static constexpr array, so it stays valid for the whole program; it is
  // empty for rows without arguments.
  std::span<const std::string_view> arg_names;
  std::span<const std::string_view> arg_c_types;
  // Views kCallableRecord<Meta>, the same bytes the checksum is computed over.
  std::span<const std::uint8_t> record;
  std::uint16_t checksum;
};

// Gathers one row's constants into a plain value, so that rows of different struct types can sit
// in a single array. Fallible is unwrapped before the C return type is looked up.
template <class Meta>
constexpr CallableInfo callable_info() {
  using O = ObjectInfo<typename Meta::Object>;
  // Aggregate initialization follows the field order of CallableInfo, so reordering those fields
  // requires reordering this list.
  return CallableInfo{Meta::is_constructor,
                      O::name,
                      O::lower_name,
                      O::upper_name,
                      O::handle_c_type,
                      Meta::name,
                      Meta::upper_name,
                      Meta::doc,
                      ResultType<typename ValueOfResult<typename Meta::Result>::Type>::c_name,
                      Meta::arg_names,
                      Meta::arg_c_types,
                      kCallableRecord<Meta>,
                      kCallableChecksum<Meta>};
}

// Uses only the row's name and drops the rest, yielding a call followed by a comma; the trailing
// comma is allowed in the array initializer.
#define VEKDB_FFI_CONSTRUCTOR_INFO(m_name, ...) callable_info<meta::constructor::m_name>(),
#define VEKDB_FFI_ENGINE_INFO(m_name, ...) callable_info<meta::vekdbengine::m_name>(),
#define VEKDB_FFI_TRANSACTION_INFO(m_name, ...) callable_info<meta::vekdbtransaction::m_name>(),

// Every constructor and method, in table order: constructors, engine methods, transaction methods.
inline constexpr CallableInfo kCallables[] = {
    VEKDB_FFI_ENGINE_CONSTRUCTORS(VEKDB_FFI_CONSTRUCTOR_INFO)
        VEKDB_FFI_ENGINE_METHODS(VEKDB_FFI_ENGINE_INFO)
            VEKDB_FFI_TRANSACTION_METHODS(VEKDB_FFI_TRANSACTION_INFO)};

// The description records that are not of a constructor or method: records, enums, the error,
// the objects and the namespace, by the name of their data symbol.
struct DeclarationInfo {
  // The symbol name under which the record is exported.
  std::string_view symbol;
  // Views a compile-time record variable, so it stays valid for the program's lifetime.
  std::span<const std::uint8_t> record;
};

// The adjacent string literals join, so the symbol is the prefix followed by the row's upper-case
// name.
#define VEKDB_FFI_RECORD_DECLARATION(R, UPPER, ...) \
  DeclarationInfo{"PONTIX_META_VEKDB_FFI_RECORD_" #UPPER, kDeclarationRecord<engine::R>},
#define VEKDB_FFI_ENUM_DECLARATION(E, UPPER, ...) \
  DeclarationInfo{"PONTIX_META_VEKDB_FFI_ENUM_" #UPPER, kDeclarationRecord<engine::E>},

// Entries appear in this order: the record rows, FfiPropValue, the plain enum rows, FfiNodeRef,
// the error, the two objects, then the namespace. FfiPropValue and FfiNodeRef are listed by hand
// between the macro expansions and use the ENUM prefix.
inline constexpr DeclarationInfo kDeclarations[] = {
    VEKDB_FFI_RECORDS(VEKDB_FFI_RECORD_DECLARATION) DeclarationInfo{
        "PONTIX_META_VEKDB_FFI_ENUM_FFIPROPVALUE", kDeclarationRecord<engine::FfiPropValue>},
    VEKDB_FFI_PLAIN_ENUMS(VEKDB_FFI_ENUM_DECLARATION) DeclarationInfo{
        "PONTIX_META_VEKDB_FFI_ENUM_FFINODEREF", kDeclarationRecord<engine::FfiNodeRef>},
    DeclarationInfo{"PONTIX_META_VEKDB_FFI_ERROR_FFIVEKERROR",
                    kDeclarationRecord<engine::FfiVekError>},
    DeclarationInfo{"PONTIX_META_VEKDB_FFI_INTERFACE_VEKDBENGINE",
                    kObjectRecord<engine::VekDbEngine>},
    DeclarationInfo{"PONTIX_META_VEKDB_FFI_INTERFACE_VEKDBTRANSACTION",
                    kObjectRecord<engine::VekDbTransaction>},
    DeclarationInfo{"PONTIX_META_NAMESPACE_VEKDB_FFI", kNamespaceRecord},
};

}  // namespace vekdb::ffi
