/*
 * Checks the timestamp, digit-run and UUID literal parsers against texts each one accepts or
 * refuses. Timestamps are compared as signed microseconds from 1970-01-01, formed as
 * days_from_civil times kDay, plus the time of day, minus the offset.
 */
#include <gtest/gtest.h>

#include "lang/time_literal.h"

namespace vekdb::lang {
namespace {

// Microseconds per day: 86,400 seconds times 1,000,000.
constexpr std::int64_t kDay = 86'400'000'000;
constexpr std::int64_t kHour = 3'600'000'000;

TEST(TimestampLiteral, AcceptedTexts) {
  // The cases also pin this value directly, as 19724 days.
  const std::int64_t jan2 = days_from_civil(2024, 1, 2) * kDay;
  // In "+02:00" the local time is two hours ahead, so 2 hours are subtracted, and "-00:30" adds 30
  // minutes. 245'000'000 is 4 min 5 s in microseconds. Fractions are truncated to microseconds:
  // ".1234567" gives 123456, ".12" gives 120000, and a bare "." adds nothing. A one-digit month is
  // accepted in "2024-1-001".
  const std::pair<const char*, std::int64_t> cases[] = {
      {"1970-01-01", 0},
      {"1970-01-02", kDay},
      {"1969-12-31", -kDay},
      {"2024-01-02", 19724 * kDay},
      {"0000-03-01", -719468 * kDay},  // year 0 is a leap year: 29 February comes before
      {"0000-02-29", -719469 * kDay},
      {"2000-02-29", days_from_civil(2000, 2, 29) * kDay},
      {"2024-1-001", days_from_civil(2024, 1, 1) * kDay},
      {"10000-1-01", days_from_civil(10000, 1, 1) * kDay},
      {"2024-01-02T03:04:05.5Z", jan2 + 3 * kHour + 4LL * 60'000'000 + 5'500'000},
      {"2024-01-02 03:04:05+02:00", jan2 + 3 * kHour + 245'000'000 - 2 * kHour},
      {"2024-01-02 03:04-00:30", jan2 + 3 * kHour + 4LL * 60'000'000 + 30LL * 60'000'000},
      {"2024-01-02t03:04", jan2 + 3 * kHour + 4LL * 60'000'000},
      {"2024-01-02T03:04z", jan2 + 3 * kHour + 4LL * 60'000'000},
      {" 2024-01-02 ", jan2},
      {"\xE2\x80\x83\t2024-01-02\xC2\xA0", jan2},  // Unicode White_Space on both ends
      {"2024-01-02T12:00:00.", jan2 + 12 * kHour},
      {"2024-01-02T12:00:00.1234567", jan2 + 12 * kHour + 123456},
      {"2024-01-02T12:00:00.12", jan2 + 12 * kHour + 120000},
      {"2024-01-02T12:00:00.1234567890123456789012345", jan2 + 12 * kHour + 123456},
      {"0000-01-01T00:00-23:59", days_from_civil(0, 1, 1) * kDay + 23 * kHour + 59LL * 60'000'000},
  };
  for (const auto& [text, micros] : cases) {
    // Compared as an optional, so a refused text shows as nullopt in the failure.
    EXPECT_EQ(parse_timestamp_literal(text), std::optional<std::int64_t>(micros)) << text;
  }
}

TEST(TimestampLiteral, RefusedTexts) {
  // Covers impossible dates, hour 24, minute or second 60, offsets without a colon or of 24 hours,
  // two spaces before the time, an offset followed by Z, trailing bytes, "2024-1-1", and years too
  // large to accept.
  for (const char* text : {"1900-02-29",
                           "2024-02-30",
                           "2024-13-01",
                           "2024-00-10",
                           "2024-01-00",
                           "2024-1-1",
                           "300000-1-1",
                           "2024/01/02",
                           "2024-01-02x",
                           "+024-01-02",
                           "2024-01-02T24:00",
                           "2024-01-02T12:60",
                           "2024-01-02T12:00:60",
                           "2024-01-02T12:00+0530",
                           "2024-01-02T12:00+24:00",
                           "2024-01-02T",
                           "2024-01-02  12:00",
                           "2024-01-02T12:00+01:00Z",
                           "2024-01-02T12",
                           "2024-01-02T1:2:3:4",
                           "2024-01-02T12:00:00.5x",
                           "2024-01-0\xC3\xA9",
                           "",
                           "2024-01-02\xFF",
                           "99999999",
                           "999999-9-9T00:00"}) {
    EXPECT_EQ(parse_timestamp_literal(text), std::nullopt) << text;
  }
}

TEST(TimestampLiteral, DigitRuns) {
  // Leading zeros are accepted, and INT64_MAX is the largest value; one more overflows and is
  // refused, as are empty text, signs, a trailing space and non-ASCII bytes.
  EXPECT_EQ(parse_digit_run("007"), 7);
  EXPECT_EQ(parse_digit_run("9223372036854775807"), INT64_MAX);
  for (const char* text : {"", "9223372036854775808", "+1", "-1", "1 ", "\xD9\xA3"}) {
    EXPECT_EQ(parse_digit_run(text), std::nullopt) << text;
  }
}

TEST(UuidLiteral, SpellingsAndRefusals) {
  const value::Uuid expected = {0x55, 0x0e, 0x84, 0x00, 0xe2, 0x9b, 0x41, 0xd4,
                                0xa7, 0x16, 0x44, 0x66, 0x55, 0x44, 0x00, 0x00};
  // Every spelling here gives the same bytes: hyphens at any position, either letter case,
  // unbalanced braces and surrounding spaces are all accepted.
  for (const char* text :
       {"550e8400-e29b-41d4-a716-446655440000", "{550E8400E29B41D4A716446655440000}",
        "550e8400e29b41d4a716446655440000}}", " {{550e-8400e29b41d4a7164466554400-00 "}) {
    EXPECT_EQ(parse_uuid_literal(text), std::optional<value::Uuid>(expected)) << text;
  }
  // Refused: 31 or 33 hex digits, a leading sign, an inner space, braces placed around the wrong
  // way, empty text and an invalid byte.
  for (const char* text : {"550e8400e29b41d4a71644665544000", "550e8400e29b41d4a716446655440000a",
                           "+50e8400e29b41d4a716446655440000", "550e8400 e29b41d4a716446655440000",
                           "}550e8400e29b41d4a716446655440000{", "", "\xFF"}) {
    EXPECT_EQ(parse_uuid_literal(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace vekdb::lang
