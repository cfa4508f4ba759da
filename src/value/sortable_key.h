// Sortable key encoding: byte strings whose unsigned byte order is the order of the values they
// encode, so that the store (which only compares bytes) keeps rows by primary key and index entries
// by column value.
//
// Only Int, Timestamp, Str and Uuid have a sortable form:
//   Int, Timestamp  8 bytes: the signed 64-bit number with its top bit flipped, big-endian
//   Str             the UTF-8 bytes, then one 0x00 (a text holding 0x00 has no form)
//   Uuid            the 16 bytes as they are
//
// Invariants callers rely on:
// - Within one kind, byte order of the forms equals the value order (signed for Int and
//   Timestamp, byte order for Str and Uuid).
// - Every form is self-delimiting (fixed width, or ends at its first 0x00), so a form followed by
//   more bytes can be split again. That is what makes a secondary-index entry key, the column
//   value's form followed by the primary key's form, decodable and ordered by value, then key.
// - The kind is not recorded: Int 5 and Timestamp 5 share their bytes. The decoder is told the
//   kind by whoever owns the key (the table definition).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "value/bound.h"
#include "value/core_error.h"
#include "value/prop_value.h"

namespace vekdb::value {

// The sortable form, or none for a kind without one and for a Str holding 0x00. For callers that
// simply skip such values.
std::optional<std::string> sortable_value_bytes(const PropValue& value);

// The length of the sortable form of `value`, or none when it has none; the form itself need not
// be built where it already lies in a key.
std::optional<std::size_t> sortable_form_size(const PropValue& value);

// Whether `bytes` is the whole sortable form of `value`: the answer of comparing them with
// sortable_value_bytes(value), false when there is none, without building the form.
bool is_sortable_form_of(const PropValue& value, std::string_view bytes);
// is_sortable_form_of of an Int or Timestamp value of number `v`, without the value.
bool is_sortable_form_of_number(std::int64_t v, std::string_view bytes);
// is_sortable_form_of of a Str value of text `text`, without the value.
bool is_sortable_form_of_text(std::string_view text, std::string_view bytes);

// The sortable form of a primary key or indexed value; Encoding error when there is none.
Result<std::string> encode_sortable_value(const PropValue& value);

// The value of kind `kind` whose whole sortable form is `bytes` (nothing may follow it).
Result<PropValue> decode_sortable_value(ValueKind kind, std::string_view bytes);

// The key of a secondary-index entry: the column value's form, then the primary key's form. The
// column value's encoding error is reported first.
Result<std::string> composite_index_key(const PropValue& column_value,
                                        const PropValue& primary_key);

// The primary key of a secondary-index entry key. A key too short to hold its fixed-width column
// part was never written by this system; meeting one throws std::logic_error.
Result<PropValue> primary_key_from_index_key(ValueKind column_kind, ValueKind primary_key_kind,
                                             std::string_view index_key);

// The number of an Int primary key as primary_key_from_index_key reads it, when the entry is an
// Int, Timestamp or Str column part followed by an Int's form and nothing else; none otherwise
// (for primary_key_from_index_key to answer).
std::optional<std::int64_t> int_primary_key_from_index_key(ValueKind column_kind,
                                                           std::string_view index_key);

// The smallest byte string above every string that starts with `bytes`: trailing 0xFF bytes
// dropped, the last remaining byte raised by one. None for an empty or all-0xFF input.
std::optional<std::string> key_successor(std::string_view bytes);

// The key range that holds every index entry (or row key) whose value lies in the value range.
// Excluded(v) at the lower end becomes Unbounded when v's form has no successor; that widens the
// range, which is safe because every scan re-tests its rows against the full filter.
Result<Bound<std::string>> lower_bound_key(const Bound<PropValue>& lower);
Result<Bound<std::string>> upper_bound_key(const Bound<PropValue>& upper);
// Whether `lower` excludes a value whose form has no successor: the greatest form there is, so no
// key of a value lies above it and the range it opens is empty, where lower_bound_key can only
// widen it to unbounded. A plan asks this before it reads, so that no shortcut trusts the widened
// range as the filter's own.
bool lower_bound_excludes_every_key(const Bound<PropValue>& lower);

// (lower, upper) of the keys that start with `prefix`; (Unbounded, Unbounded) for the empty one.
std::pair<Bound<std::string>, Bound<std::string>> prefix_range(std::string_view prefix);

// The key of a table's auto-increment counter in the key space "meta".
std::string relnext_key(std::string_view table_name);

}  // namespace vekdb::value
