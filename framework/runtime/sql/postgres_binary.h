#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/runtime/values/value.h"

// Values of PostgreSQL's binary results, for the types the driver reads in binary: each reads
// as the same value the type's text reads as, so that a statement answers the same whichever
// form its result came in.
namespace shenbao::postgres {

// PostgreSQL type OIDs that the driver reads.
enum Oid : unsigned {
  kBool = 16, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kUnknown = 705, kFloat4 = 700,
  kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTimestamp = 1114, kTimestampTz = 1184,
  kNumeric = 1700,
};

// Whether a value of this type is read from binary as it is from text. Not float4 (its binary
// value widens to another double than its text reads as), timestamptz (its text is in the
// session's time zone) or any type whose binary form the driver does not know.
bool reads_binary(unsigned oid);

// Types whose binary value is its text.
inline bool binary_is_text(unsigned oid) {
  return oid == kText || oid == kVarchar || oid == kBpchar || oid == kName || oid == kUnknown;
}

// A whole number of type int2, int4 or int8.
int64_t binary_integer(unsigned oid, std::string_view bytes);
double binary_float8(std::string_view bytes);
// A date or timestamp as a DateTime, to the second, when its text would read as one: nothing
// for infinity and for years outside 1 to 9999 (written with BC or five digits).
std::optional<DateTime> binary_datetime(unsigned oid, std::string_view bytes);

// Appends the text the server sends for the value in text results (DateStyle ISO): a reads_binary
// type's value, given in its binary form.
void append_text_of_binary(unsigned oid, std::string_view bytes, std::string& out);

}  // namespace shenbao::postgres
