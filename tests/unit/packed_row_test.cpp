#include "framework/runtime/values/packed_row.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace shenbao::testing {
namespace {

PackedRow pack(const std::vector<Value>& values) {
  PackedValues packed;
  for (const Value& v : values) packed.append(v);
  return PackedRow(packed.bytes());
}

// Every kind of value at the edges of each width it is packed in comes back as it went in,
// read alone, read with the others, and next to a value replaced by one of another width.
TEST(PackedRow, HoldsEveryValueAsGiven) {
  static const struct {
    const char* name;
    Value value;
  } cases[] = {
      {"null", Value()},
      {"zero", Value(0)},
      {"one byte high", Value(127)},
      {"one byte low", Value(-128)},
      {"two bytes", Value(128)},
      {"two bytes low", Value(-32768)},
      {"four bytes", Value(32768)},
      {"four bytes high", Value(2147483647LL)},
      {"eight bytes", Value(2147483648LL)},
      {"long min", Value(std::numeric_limits<long long>::min())},
      {"long max", Value(std::numeric_limits<long long>::max())},
      {"number", Value(5230.25)},
      {"negative number", Value(-0.5)},
      {"whole number as a number", Value(3.0)},
      {"date before 1970", Value(DateTime::from_civil(1962, 3, 15))},
      {"date and time", Value(DateTime::from_civil(2009, 6, 15, 23, 59, 59))},
      {"date past 2038", Value(DateTime::from_civil(2100, 1, 1))},
      {"empty text", Value("")},
      {"short text", Value("张建国")},
      {"text of 127 bytes", Value(std::string(127, 'a'))},
      {"text of 128 bytes", Value(std::string(128, 'b'))},
      {"long text", Value(std::string(40000, 'c'))},
      {"text holding a NUL", Value(std::string_view("a\0b", 3))},
  };
  std::vector<Value> all;
  for (const auto& c : cases) all.push_back(c.value);
  PackedRow row = pack(all);
  for (size_t i = 0; i < all.size(); ++i) {
    const Value got = row.get(i);
    EXPECT_EQ(got.kind(), all[i].kind()) << cases[i].name;
    EXPECT_EQ(got, all[i]) << cases[i].name;
  }
  EXPECT_EQ(row.unpack(), all);

  // Each value replaced by the next case's (a different width): the others stay as they were.
  for (size_t i = 0; i < all.size(); ++i) {
    PackedRow changed = row;
    const Value next = all[(i + 1) % all.size()];
    changed.set(i, next);
    std::vector<Value> expected = all;
    expected[i] = next;
    EXPECT_EQ(changed.unpack(), expected) << cases[i].name;
    EXPECT_EQ(row.get(i), all[i]) << "the copy changed, not the row: " << cases[i].name;
  }
}

TEST(PackedRow, HoldsARowInAboutTheSizeOfItsValues) {
  std::vector<Value> values = {Value("W0000001"), Value("张建国"), Value("1"), Value(40), Value(5230.5),
                               Value(DateTime::from_civil(1962, 3, 15)), Value()};
  size_t payload = 0;
  for (const Value& v : values) payload += v.payload_size();
  const PackedRow row = pack(values);
  // A tag a value, a length and the allocator's header: within 1.5 times the values' size.
  EXPECT_LE(static_cast<double>(row.memory_used()), 1.5 * static_cast<double>(payload) + 16);
  EXPECT_EQ(PackedRow().memory_used(), 0u);
  EXPECT_TRUE(PackedRow().get(0).is_null());
}

// Rows placed in an arena read as rows of their own do, short and longer than a block; a copy,
// and a row one of whose values was set, own their bytes and outlive the arena.
TEST(PackedRowArena, RowsBorrowTheirBytesUntilTheyChange) {
  auto packed = [](const std::vector<Value>& values) {
    PackedValues out;
    for (const Value& v : values) out.append(v);
    return std::string(out.bytes());
  };
  const std::vector<Value> small = {Value("W0000001"), Value(40), Value()};
  const std::vector<Value> medium = {Value(std::string(5000, 'm'))};
  const std::vector<Value> huge = {Value(std::string(200000, 'x')), Value(7)};
  auto arena = std::make_unique<PackedRowArena>();
  std::vector<PackedRow> rows;
  rows.push_back(arena->place(packed(small)));
  EXPECT_LE(arena->memory_used(), 1024u) << "a read of a few rows takes little room";
  for (int i = 1; i < 2000; ++i) rows.push_back(arena->place(packed(i == 1000 ? huge : i == 3 ? medium : small)));
  EXPECT_EQ(rows[0].unpack(), small);
  EXPECT_EQ(rows[3].unpack(), medium);
  EXPECT_EQ(rows[1000].unpack(), huge);
  EXPECT_EQ(rows[1999].unpack(), small);
  EXPECT_EQ(rows[5].memory_used(), 0u) << "an arena's row is counted by its arena";
  EXPECT_GE(arena->memory_used(), 1998 * packed(small).size() + packed(medium).size() + packed(huge).size());

  // Moved, the arena keeps its rows and its room; the one moved from places rows apart.
  PackedRowArena moved = std::move(*arena);
  {
    const PackedRow apart = arena->place(packed(medium));
    const PackedRow next = moved.place(packed(small));
    EXPECT_EQ(apart.unpack(), medium);
    EXPECT_EQ(next.unpack(), small);
    EXPECT_EQ(rows[1999].unpack(), small);
  }
  *arena = std::move(moved);

  PackedRow copy = rows[1000];
  PackedRow changed = std::move(rows[0]);
  changed.set(1, Value(41));
  EXPECT_GT(copy.memory_used(), 0u);
  rows.clear();
  arena.reset();
  EXPECT_EQ(copy.unpack(), huge);
  EXPECT_EQ(changed.unpack(), (std::vector<Value>{Value("W0000001"), Value(41), Value()}));
}

}  // namespace
}  // namespace shenbao::testing
