// The texts of the TIMESTAMP and UUID literals of both query languages. Each routine gives the
// value or nothing; the literal parser turns nothing into "invalid {} literal '{}'". They are pure
// functions: no time zone database, no clock, no locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "value/prop_value.h"

namespace vekdb::lang {

// Microseconds since 1970-01-01T00:00:00 UTC (proleptic Gregorian, no leap seconds) of a date
// 'Y-M-D' (exactly 10 bytes, fields of any width: '2024-1-001') optionally followed by one of
// ' ', 'T', 't' and a time 'h:m[:s[.fraction]]' with an optional zone ('Z', 'z' or '+h:m' /
// '-h:m'; none means UTC). Unicode White_Space around the text is ignored. Nothing for any other
// text, and for an instant outside the signed 64-bit count.
std::optional<std::int64_t> parse_timestamp_literal(std::string_view text);

// 32 hexadecimal digits, two per byte in text order. Leading '{' and trailing '}' (any number at
// either end), every '-' and surrounding White_Space are ignored.
std::optional<value::Uuid> parse_uuid_literal(std::string_view text);

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar (negative before
// it). `month` is 1 to 12; `year` may be any value whose day count fits easily in 64 bits (the
// literal parser passes at most six digits).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// The value of a text made only of ASCII digits (at least one); nothing for an empty text, any
// other character (signs included) or a value above 9223372036854775807.
std::optional<std::int64_t> parse_digit_run(std::string_view text);

}  // namespace vekdb::lang
