// PropMapList: a list of interface maps (a sequence of FfiPropMap on the wire, the rows of a bulk
// write) kept in the argument buffer it arrived in, so that a batch of a million rows is never
// held decoded whole, let alone twice (as interface maps and then as core maps).
//
// Lifting checks the whole list before the method runs, failing where and as reading it into
// FfiPropMaps would (the same reads in the same order, so the same first failure); only the
// positions are kept. The maps are then read one at a time straight into core form: exactly the
// value::PropMap that reading an FfiPropMap and converting it with props_from_ffi gives (of
// repeated keys the last wins, keys in ascending order).
//
// The list owns its buffer (released when the list dies) and is move-only; a Cursor borrows it.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/lifted_args.h"
#include "ffi/dalm_buffer.h"
#include "ffi/ffi_error_wire.h"
#include "ffi/record_wire.h"
#include "ffi/wire.h"
#include "ffi/wire_types.h"
#include "relational/query_types.h"
#include "value/prop_value.h"

namespace vekdb::ffi {

class PropMapList {
 public:
  PropMapList() = default;
  PropMapList(PropMapList&& other) noexcept;
  PropMapList& operator=(PropMapList&& other) noexcept;
  PropMapList(const PropMapList&) = delete;
  PropMapList& operator=(const PropMapList&) = delete;
  ~PropMapList();

  // Checks the bytes of `buffer` as a whole list and takes the buffer over. On a failure the text
  // is the reader's (or the junk-left text) and `buffer` stays with the caller.
  static std::expected<PropMapList, std::string> lift(ArgBuffer& buffer);

  std::size_t size() const { return size_; }

  // Reads the maps in order, from the first.
  class Cursor {
   public:
    explicit Cursor(const PropMapList& list);
    // Decodes the next map into `out` (its old entries dropped, its room kept). At most size()
    // times.
    void next(value::PropMap& out);

   private:
    WireReader reader_;
  };

 private:
  PropMapList(DalmBuffer buffer, std::size_t size) : buffer_(buffer), size_(size) {}

  DalmBuffer buffer_ = zero_buffer();  // owned when its capacity is not 0
  std::size_t size_ = 0;
};

// The rows of a bulk write: the list lifted from `buffer` (which it takes over, as
// PropMapList::lift does), walked as a relational::RowSource that lets the bytes go when the
// walks are done.
std::expected<engine::PropMapRows, std::string> lift_prop_map_rows(ArgBuffer& buffer);

// Described as the sequence of maps it carries; it is only ever a top-level argument.
template <>
struct Wire<engine::PropMapRows> {
  static constexpr void describe(DescSink& s) {
    Wire<std::vector<engine::FfiPropMap>>::describe(s);
  }
};

// Converts to what `make` returns, by calling it: an object made from one (an emplace, an
// in-place constructor) gets the result in its place, without a move on the way.
template <class F>
struct MadeBy {
  F make;
  operator std::invoke_result_t<F&>() { return make(); }
};
template <class F>
MadeBy(F) -> MadeBy<F>;

// The argument types of engine/lifted_args.h lifted from their bytes: Lift<T>::from checks the
// bytes as reading the interface form checks them (the same failure texts), then reads them
// straight into core form.
template <class T>
struct Lift;

// A map: the value::PropMap that props_from_ffi of the FfiPropMap read gives.
template <>
struct Lift<engine::LiftedPropMap> {
  static std::expected<engine::LiftedPropMap, std::string> from(
      std::span<const std::uint8_t> bytes);
};

template <>
struct Wire<engine::LiftedPropMap> {
  static constexpr void describe(DescSink& s) { Wire<engine::FfiPropMap>::describe(s); }
};

// A value: the value::PropValue that prop_value_from_ffi of the FfiPropValue read gives.
template <>
struct Lift<engine::LiftedPropValue> {
  static std::expected<engine::LiftedPropValue, std::string> from(
      std::span<const std::uint8_t> bytes);
};

template <>
struct Wire<engine::LiftedPropValue> {
  static constexpr void describe(DescSink& s) { Wire<engine::FfiPropValue>::describe(s); }
};

// A query: what query_from_ffi of the FfiQuery read gives.
template <>
struct Lift<engine::LiftedQuery> {
  static std::expected<engine::LiftedQuery, std::string> from(std::span<const std::uint8_t> bytes);
};

template <>
struct Wire<engine::LiftedQuery> {
  static constexpr void describe(DescSink& s) { Wire<engine::FfiQuery>::describe(s); }
};

// A text argument is checked as a std::string argument is checked.
template <>
struct Wire<engine::TextArg> {
  static constexpr void describe(DescSink& s) { Wire<std::string>::describe(s); }
};

}  // namespace vekdb::ffi
