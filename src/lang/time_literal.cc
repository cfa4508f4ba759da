/*
 * Turns TIMESTAMP and UUID literal texts into values using only integer arithmetic.
 * parse_timestamp_literal cuts the trimmed text into a fixed 10-byte date, an optional time and an
 * optional zone. It hands them to date_micros, time_micros and zone_seconds, which all read their
 * fields through split, bounded_field and parse_digit_run. It then adds the parts with overflow
 * checks. Any failed step yields nothing rather than an error.
 */
#include "lang/time_literal.h"

#include <array>

#include "lang/ascii.h"
#include "lang/lexer.h"
#include "lang/white_space.h"

namespace vekdb::lang {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
// 86,400,000,000 microseconds; a day count from days_from_civil is multiplied by this with
// checked_mul.
constexpr std::int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;

// Splits at every `sep`, at most N pieces; nothing when there are more.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> split(std::string_view text, char sep,
                                                     std::size_t& count) {
  // count ends as the number of pieces produced, so callers can tell "12:30" (2) from "12:30:05"
  // (3). Pieces may be empty, as in "2024--1"; later field parsing rejects them.
  std::array<std::string_view, N> pieces{};
  count = 0;
  while (true) {
    // Reached only after a separator was consumed with N pieces already stored. For split<3>,
    // "1-2-3-4" therefore gives nothing instead of dropping the tail.
    if (count == N) return std::nullopt;
    const std::size_t at = text.find(sep);
    pieces[count++] = text.substr(0, at);
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// A digit run no larger than `max`.
std::optional<std::int64_t> bounded_field(std::string_view text, std::int64_t max) {
  auto v = parse_digit_run(text);
  // Only the upper bound is checked here; callers that need a lower bound, such as month 1, test
  // it themselves.
  if (!v || *v > max) return std::nullopt;
  return v;
}

bool is_leap_year(std::int64_t y) {
  // 2000 is a leap year, 1900 is not.
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

std::int64_t days_in_month(std::int64_t year, std::int64_t month) {
  static constexpr std::int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must already be 1 to 12, or the table read goes out of range.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

// Microseconds of the midnight that starts the date 'Y-M-D'.
std::optional<std::int64_t> date_micros(std::string_view date) {
  std::size_t count = 0;
  const auto pieces = split<3>(date, '-', count);
  // count != 3 rejects "2024-01", which split still accepts.
  if (!pieces || count != 3) return std::nullopt;
  const auto year = parse_digit_run((*pieces)[0]);
  const auto month = bounded_field((*pieces)[1], 12);
  const auto day = parse_digit_run((*pieces)[2]);
  // The month and day lower bounds are tested before days_in_month is called, so it never sees
  // month 0. The year needs no bound: the 10-byte date leaves it at most six digits.
  if (!year || !month || !day || *month < 1 || *day < 1 || *day > days_in_month(*year, *month)) {
    return std::nullopt;
  }
  // Years before 1970 give negative day counts and so negative micros.
  return checked_mul(
      days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)),
      kMicrosPerDay);
}

// Seconds east of UTC of a zone 'h:m' after its sign.
std::optional<std::int64_t> zone_seconds(std::string_view zone) {
  const std::size_t colon = zone.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Zone hours reach 23, so an offset is at most 86,340 seconds and negating it below cannot
  // overflow. For "+05:30" this gives 19800.
  const auto hours = bounded_field(zone.substr(0, colon), 23);
  const auto minutes = bounded_field(zone.substr(colon + 1), 59);
  if (!hours || !minutes) return std::nullopt;
  return *hours * 3600 + *minutes * 60;
}

// Microseconds since midnight of 'h:m[:s[.fraction]]'.
std::optional<std::int64_t> time_micros(std::string_view time) {
  std::size_t count = 0;
  const auto pieces = split<3>(time, ':', count);
  // Hours and minutes are required: "12" alone fails, while "12:30" means 12:30:00.
  if (!pieces || count < 2) return std::nullopt;
  const auto hours = bounded_field((*pieces)[0], 23);
  const auto minutes = bounded_field((*pieces)[1], 59);
  std::optional<std::int64_t> seconds = 0;
  std::int64_t fraction = 0;
  if (count == 3) {
    std::string_view sec = (*pieces)[2];
    const std::size_t dot = sec.find('.');
    if (dot != std::string_view::npos) {
      const std::string_view digits = sec.substr(dot + 1);
      // Each fraction digit divides scale by ten: ".5" adds 500000 micros and ".25" adds 250000.
      // From the seventh digit on, scale is 0, so those digits add nothing while still being
      // checked as digits.
      std::int64_t scale = kMicrosPerSecond;
      for (char c : digits) {
        if (!is_ascii_digit(static_cast<unsigned char>(c))) return std::nullopt;
        // Digits past the sixth are dropped, not rounded.
        scale /= 10;
        fraction += (c - '0') * scale;
      }
      sec = sec.substr(0, dot);
    }
    seconds = bounded_field(sec, 59);
  }
  // All three fields are tested together only here, so a bad hour still lets the seconds be parsed
  // first.
  if (!hours || !minutes || !seconds) return std::nullopt;
  // The largest result is 23:59:59.999999, well inside 64 bits, so no checked arithmetic is
  // needed.
  return (*hours * 3600 + *minutes * 60 + *seconds) * kMicrosPerSecond + fraction;
}

}  // namespace

std::optional<std::int64_t> parse_digit_run(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : text) {
    if (!is_ascii_digit(static_cast<unsigned char>(c))) return std::nullopt;
    // Both steps are checked, so a 19-digit run above the int64 maximum fails instead of wrapping.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, c - '0', &v)) {
      return std::nullopt;
    }
  }
  return v;
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // Years are counted from March, so that February's leap day falls at the end of a year. Tracing
  // 1970-01-01 through the sum gives exactly 0.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * ((month + 9) % 12) + 2) / 5;
  return std::int64_t{day} + era * 146097 + doy + yoe / 4 + yoe * 365 - yoe / 100 - 719469;
}

std::optional<std::int64_t> parse_timestamp_literal(std::string_view raw) {
  const auto text = trim_white_space(raw);
  // Fewer than 10 bytes cannot hold the fixed-width date.
  if (!text || text->size() < 10) return std::nullopt;
  // The date part must end on a character boundary.
  if (text->size() > 10 && (static_cast<unsigned char>((*text)[10]) & 0xC0) == 0x80) {
    return std::nullopt;
  }
  const auto date = date_micros(text->substr(0, 10));
  if (!date) return std::nullopt;
  const std::string_view rest = text->substr(10);
  // A bare date means midnight UTC of that day.
  if (rest.empty()) return date;
  if (rest[0] != ' ' && rest[0] != 'T' && rest[0] != 't') return std::nullopt;

  std::string_view time = rest.substr(1);
  std::int64_t offset_seconds = 0;
  // After 'Z', no sign is searched, so "Z" means offset 0.
  if (!time.empty() && (time.back() == 'Z' || time.back() == 'z')) {
    time.remove_suffix(1);
  } else if (const std::size_t sign = time.find_last_of("+-"); sign != std::string_view::npos) {
    const auto zone = zone_seconds(time.substr(sign + 1));
    if (!zone) return std::nullopt;
    offset_seconds = time[sign] == '+' ? *zone : -*zone;
    time = time.substr(0, sign);
  }
  const auto since_midnight = time_micros(time);
  if (!since_midnight) return std::nullopt;
  // Local time minus the zone offset gives UTC.
  auto local = checked_add(*date, *since_midnight);
  if (!local) return std::nullopt;
  // "2024-01-01T01:00+01:00" gives date + 3600 s - 3600 s, which is midnight UTC.
  return checked_add(*local, -offset_seconds * kMicrosPerSecond);
}

std::optional<value::Uuid> parse_uuid_literal(std::string_view raw) {
  auto text = trim_white_space(raw);
  if (!text) return std::nullopt;
  while (!text->empty() && text->front() == '{') text->remove_prefix(1);
  while (!text->empty() && text->back() == '}') text->remove_suffix(1);
  value::Uuid out{};
  std::size_t digits = 0;
  char high = 0;
  for (char c : *text) {
    if (c == '-') continue;
    // Tested before the next digit is stored, so out[digits / 2] never goes past the 16th byte.
    if (digits == 32) return std::nullopt;
    if (digits % 2 == 0) {
      // The first digit of each pair is held until its partner arrives; decode_hex_pair then
      // checks both.
      high = c;
    } else {
      const auto byte = decode_hex_pair(high, c);
      if (!byte) return std::nullopt;
      out[digits / 2] = *byte;
    }
    ++digits;
  }
  // An odd digit count, or fewer than 32 digits, ends here.
  if (digits != 32) return std::nullopt;
  return out;
}

}  // namespace vekdb::lang
