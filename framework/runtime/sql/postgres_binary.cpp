/*
 * Turns PostgreSQL binary result values of the types reads_binary accepts into whole numbers,
 * doubles, DateTimes, or the text the server would send for them in text results. Every multi-byte
 * field goes through read_big_endian. Dates and timestamps go through instant_of, which moves
 * PostgreSQL's 2000 epoch to 1970 and sets the infinities aside. append_text_of_binary picks a
 * writer by OID for booleans, integers, float8, numeric and ISO dates. Callers pass at least the
 * type's full binary length in `bytes`.
 */
#include "framework/runtime/sql/postgres_binary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace shenbao::postgres {
namespace {

// Binary values are big-endian.
template <typename T>
T read_big_endian(const char* p) {
  // Copying first lets `p` be unaligned. The value is built in the unsigned type so that the
  // shifts cannot overflow, and the final cast gives two's complement: the bytes FF FE read as
  // int16 are 0xFFFE, that is -2.
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, p, sizeof(T));
  std::make_unsigned_t<T> v = 0;
  for (unsigned char b : bytes) v = static_cast<std::make_unsigned_t<T>>((v << 8) | b);
  return static_cast<T>(v);
}

// PostgreSQL counts dates from 2000-01-01; DateTime from 1970-01-01.
constexpr int64_t kEpoch2000 = 946684800;
constexpr int64_t kMicroseconds = 1000000;

// Rounds toward minus infinity rather than toward zero: -1500000 / 1000000 gives -1, the remainder
// is nonzero and the signs differ, so the answer is -2.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Seconds from 1970 and the microseconds after them, of a date or timestamp that is not infinity.
struct Instant {
  int64_t seconds;
  int64_t microseconds;
};

std::optional<Instant> instant_of(unsigned oid, std::string_view bytes) {
  if (oid == kDate) {
    const int32_t days = read_big_endian<int32_t>(bytes.data());
    // The int32 extremes are how PostgreSQL stores -infinity and infinity for dates; the int64
    // extremes below do the same for timestamps.
    if (days == std::numeric_limits<int32_t>::max() || days == std::numeric_limits<int32_t>::min())
      return std::nullopt;
    return Instant{kEpoch2000 + int64_t{days} * 86400, 0};
  }
  const int64_t since_2000 = read_big_endian<int64_t>(bytes.data());
  if (since_2000 == std::numeric_limits<int64_t>::max() || since_2000 == std::numeric_limits<int64_t>::min())
    return std::nullopt;
  // Flooring keeps the microseconds from 0 to 999999: -1500000 gives -2 seconds and 500000
  // microseconds, which is 1999-12-31 23:59:58.5.
  const int64_t seconds = floor_div(since_2000, kMicroseconds);
  return Instant{kEpoch2000 + seconds, since_2000 - seconds * kMicroseconds};
}

void append_padded(int64_t v, int width, std::string& out) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  // Pads with leading zeros up to `width` digits; callers pass only non-negative values.
  for (int n = static_cast<int>(end - digits); n < width; ++n) out += '0';
  out.append(digits, end);
}

// "2009-06-15" or "2009-06-15 10:20:30.5", a year before 1 written as its BC year.
void append_date_text(unsigned oid, std::string_view bytes, std::string& out) {
  const auto instant = instant_of(oid, bytes);
  if (!instant) {
    // For an infinity, the sign of the raw value tells -infinity from infinity.
    const bool before = oid == kDate ? read_big_endian<int32_t>(bytes.data()) < 0
                                     : read_big_endian<int64_t>(bytes.data()) < 0;
    out += before ? "-infinity" : "infinity";
    return;
  }
  const DateTime at = DateTime::from_epoch_seconds(instant->seconds);
  const int year = at.year();
  // A year of 0 is 1 BC and a year of -1 is 2 BC, so 1 - year gives the number that is written
  // before " BC".
  append_padded(year > 0 ? year : 1 - year, 4, out);
  out += at.format(oid == kDate ? "-mm-dd" : "-mm-dd hh:mi:ss");
  if (instant->microseconds != 0) {  // never for a date
    out += '.';
    int64_t fraction = instant->microseconds;
    int width = 6;
    // Drops trailing zeros but keeps leading ones: 500000 becomes ".5", and 50 becomes 5 with
    // width 5, written ".00005".
    for (; fraction % 10 == 0; fraction /= 10) --width;
    append_padded(fraction, width, out);
  }
  if (year <= 0) out += " BC";
}

// The shortest text that reads back as the same double, fixed for exponents -4 to 14, else
// with an exponent of at least two digits ("1e+15", "1.5e-05").
void append_float8_text(double v, std::string& out) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "Infinity" : "-Infinity";
    return;
  }
  char text[64];
  // The shortest scientific form gives the decimal exponent; exponents from -4 to 14 are written
  // again in fixed notation.
  auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific).ptr;
  int exponent = 0;
  const char* e = std::find(text, end, 'e');
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  if (exponent >= -4 && exponent < 15) end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed).ptr;
  out.append(text, end);
}

// A numeric's base-10000 digits written out as its text: the digits before the point, then
// exactly its display scale of digits after it.
void append_numeric_text(std::string_view bytes, std::string& out) {
  // The numeric header holds the digit count, the weight (the base-10000 place of the first
  // digit), the sign and the display scale.
  const int ndigits = read_big_endian<int16_t>(bytes.data());
  const int weight = read_big_endian<int16_t>(bytes.data() + 2);
  const uint16_t sign = read_big_endian<uint16_t>(bytes.data() + 4);
  const int scale = read_big_endian<int16_t>(bytes.data() + 6);
  constexpr uint16_t kNegative = 0x4000, kNaN = 0xC000, kInfinity = 0xD000, kMinusInfinity = 0xF000;
  if (sign == kNaN) return void(out += "NaN");
  if (sign == kInfinity) return void(out += "Infinity");
  if (sign == kMinusInfinity) return void(out += "-Infinity");
  auto digit = [&](int i) -> int {
    return i >= 0 && i < ndigits ? read_big_endian<int16_t>(bytes.data() + 8 + 2 * i) : 0;
  };
  if (sign == kNegative) out += '-';
  if (weight < 0) {
    out += '0';
  } else {
    // The first group is written unpadded and every later group as four digits: weight 1 with the
    // digits {12, 3456} gives "123456".
    for (int i = 0; i <= weight; ++i) append_padded(digit(i), i == 0 ? 1 : 4, out);
  }
  if (scale <= 0) return;
  out += '.';
  const size_t point = out.size();
  // Groups before the first stored digit or past the last read as 0. The digits are filled four at
  // a time and then cut to the scale: weight -2 with {1000} and scale 5 gives "00001000", cut to
  // ".00001".
  for (int i = weight + 1; static_cast<int>(out.size() - point) < scale; ++i) append_padded(digit(i), 4, out);
  out.resize(point + static_cast<size_t>(scale));
}

}  // namespace

bool reads_binary(unsigned oid) {
  switch (oid) {
    case kBool:
    case kInt2:
    case kInt4:
    case kInt8:
    case kFloat8:
    case kNumeric:
    case kDate:
    case kTimestamp: return true;
    default: return binary_is_text(oid);
  }
}

int64_t binary_integer(unsigned oid, std::string_view bytes) {
  if (oid == kInt2) return read_big_endian<int16_t>(bytes.data());
  if (oid == kInt4) return read_big_endian<int32_t>(bytes.data());
  return read_big_endian<int64_t>(bytes.data());
}

double binary_float8(std::string_view bytes) {
  const uint64_t bits = read_big_endian<uint64_t>(bytes.data());
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

std::optional<DateTime> binary_datetime(unsigned oid, std::string_view bytes) {
  const auto instant = instant_of(oid, bytes);
  if (!instant) return std::nullopt;
  // The bounds are computed once; seconds outside years 1 to 9999 give nothing.
  static const int64_t first = DateTime::from_civil(1, 1, 1).seconds_since_epoch();
  static const int64_t after_last = DateTime::from_civil(10000, 1, 1).seconds_since_epoch();
  if (instant->seconds < first || instant->seconds >= after_last) return std::nullopt;
  return DateTime::from_epoch_seconds(instant->seconds);
}

void append_text_of_binary(unsigned oid, std::string_view bytes, std::string& out) {
  char digits[24];
  switch (oid) {
    // Any nonzero byte reads as true.
    case kBool: out += bytes[0] ? 't' : 'f'; return;
    case kInt2:
    case kInt4:
    case kInt8: out.append(digits, std::to_chars(digits, digits + sizeof digits, binary_integer(oid, bytes)).ptr); return;
    case kFloat8: append_float8_text(binary_float8(bytes), out); return;
    case kNumeric: append_numeric_text(bytes, out); return;
    case kDate:
    case kTimestamp: append_date_text(oid, bytes, out); return;
    default: out += bytes; return;
  }
}

}  // namespace shenbao::postgres
