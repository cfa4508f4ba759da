/*
 * Builds the debug text of values. append_debug recurses over Lists and Maps. Strings and map keys
 * go through append_quoted, which decodes the UTF-8 and escapes characters that do not print as
 * themselves. Floats go through debug_double, which reshapes the shortest scientific digits from
 * to_chars into either plain or exponent form.
 */
#include "value/value_debug.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "value/text_format.h"
#include "value/unicode.h"
#include "value/utf8.h"

namespace vekdb::value {

namespace {

void append_hex_escape(std::string& out, char32_t c) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
  out.append(buf, static_cast<std::size_t>(n));
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    // decode_utf8_at does no checking, so `text` must already be valid UTF-8.
    const char32_t c = decode_utf8_at(text, pos);
    switch (c) {
      // The continue belongs to the enclosing while, so it skips the generic handling below.
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    // Grapheme_Extend characters are hex-escaped even when is_printable accepts them.
    if (unicode::is_grapheme_extend(c) || !unicode::is_printable(c)) {
      append_hex_escape(out, c);
    } else {
      append_utf8(out, c);
    }
  }
  out.push_back('"');
}

template <class Bytes>
void append_byte_list(std::string& out, const Bytes& bytes) {
  out.push_back('[');
  bool first = true;
  // Each byte prints as a decimal number, so 0xFF shows as 255.
  for (std::uint8_t b : bytes) {
    if (!first) out += ", ";
    first = false;
    fmt_detail::append(out, static_cast<unsigned>(b));
  }
  out.push_back(']');
}

void append_debug(std::string& out, const PropValue& v) {
  switch (v.kind()) {
    case ValueKind::Null: out += "Null"; return;
    case ValueKind::Bool: out += v.as_bool() ? "Bool(true)" : "Bool(false)"; return;
    case ValueKind::Int: out += fmt("Int({})", v.as_int()); return;
    case ValueKind::Float: out += "Float(" + debug_double(v.as_float()) + ")"; return;
    case ValueKind::Str:
      out += "Str(";
      append_quoted(out, v.as_str());
      out += ")";
      return;
    case ValueKind::Bytes:
      out += "Bytes(";
      append_byte_list(out, v.as_bytes());
      out += ")";
      return;
    case ValueKind::Timestamp: out += fmt("Timestamp({})", v.as_timestamp()); return;
    case ValueKind::Uuid:
      out += "Uuid(";
      append_byte_list(out, v.as_uuid());
      out += ")";
      return;
    case ValueKind::List: {
      out += "List([";
      bool first = true;
      for (const PropValue& item : v.as_list()) {
        if (!first) out += ", ";
        first = false;
        append_debug(out, item);
      }
      out += "])";
      return;
    }
    case ValueKind::Map: {
      out += "Map({";
      bool first = true;
      // Keys are quoted and escaped exactly as Str payloads are.
      for (const PropMap::Entry& e : v.as_map()) {
        if (!first) out += ", ";
        first = false;
        append_quoted(out, e.key);
        out += ": ";
        append_debug(out, e.value);
      }
      out += "})";
      return;
    }
  }
}

}  // namespace

std::string debug_double(double d) {
  // NaN, the infinities and the zeros are answered up front; handling zero here keeps the sign of
  // -0.0 visible.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";

  // Shortest round-trip digits in scientific form, "d.ddde±XX", split into digits and exponent.
  char buf[64];
  // Scientific format with no precision gives the shortest digits that round-trip: 1.5e-7 yields
  // "1.5e-07", split into the digits "15" and the exponent -7.
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  // The '+' of "e+05" is stripped before from_chars parses the exponent.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const double magnitude = std::fabs(d);
  if (magnitude >= 1e16 || magnitude < 1e-4) {
    // Example: the digits "15" with exponent -7 become "1.5e-7", and 1e16 (digits "1") becomes
    // "1e16", with no point.
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out += fmt("e{}", exponent);
    return out;
  }
  // Plain form: the point sits after digit number exponent + 1.
  const int int_digits = exponent + 1;
  // Example: 0.0001 has digits "1" and exponent -4, so int_digits is -3, giving "0." + "000" +
  // "1".
  if (int_digits <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-int_digits), '0');
    out += digits;
  } else if (static_cast<std::size_t>(int_digits) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(int_digits) - digits.size(), '0');
    out += ".0";
  } else {
    // Example: 1234.5 has digits "12345" and int_digits 4, giving "1234" + "." + "5".
    out.append(digits, 0, static_cast<std::size_t>(int_digits));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(int_digits));
  }
  return out;
}

std::string debug_quoted_str(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

std::string debug_prop_value(const PropValue& v) {
  std::string out;
  append_debug(out, v);
  return out;
}

}  // namespace vekdb::value
