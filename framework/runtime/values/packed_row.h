#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/runtime/values/value.h"

namespace shenbao {

// The values of one row packed one after the other in a single allocation: per value a tag
// byte, then only the bytes the value needs. A null is its tag alone, a text of up to 127 bytes
// is its tag (holding the length) and its bytes, a whole number takes 1, 2, 4 or 8 bytes by its
// size, a date-time 4 or 8. Rows are many and mostly read: a row of 20 columns takes about the
// size of its values instead of 16 bytes per cell plus a heap block per long text.
//
//   std::string packed;
//   for (const Value& v : values) PackedRow::append(packed, v);
//   PackedRow row(packed);
//   Value third = row.get(2);
//
// Reading a value walks the tags before it. An empty PackedRow holds no values. A row placed in
// a PackedRowArena borrows its bytes from the arena (see there); any other row owns them.
class PackedRow {
 public:
  PackedRow() = default;
  // The row whose packed values (appended with append()) are `packed`.
  explicit PackedRow(const std::string& packed);
  PackedRow(const PackedRow& other);
  PackedRow(PackedRow&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
  // A copy owns its bytes, whether or not the original borrows them.
  PackedRow& operator=(const PackedRow& other);
  PackedRow& operator=(PackedRow&& other) noexcept;
  ~PackedRow();

  static void append(std::string& packed, const Value& value);
  // The same for a value of a known kind, without making a Value of it.
  static void append_null(std::string& packed);
  static void append_long(std::string& packed, int64_t value);
  static void append_number(std::string& packed, double value);
  static void append_text(std::string& packed, std::string_view text);
  static void append_datetime(std::string& packed, DateTime value);

  explicit operator bool() const { return data_ != nullptr; }
  Value get(size_t column) const;
  // Every value, in column order.
  std::vector<Value> unpack() const;
  // The same into `into`, whose room is kept: for a loop over many rows.
  void unpack(std::vector<Value>& into) const;
  // Replaces the value of a column: the row is packed again.
  void set(size_t column, const Value& value);
  // Bytes allocated for the row, with the allocator's own header; 0 for a row whose bytes its
  // arena holds (the arena counts them).
  size_t memory_used() const;

 private:
  friend class PackedRowArena;
  // The header: the length of what follows, its high bit set when the bytes are borrowed.
  static constexpr size_t kHeader = sizeof(uint32_t);
  static constexpr uint32_t kBorrowed = 0x80000000u;
  explicit PackedRow(unsigned char* borrowed) : data_(borrowed) {}
  uint32_t length() const;
  bool owns_bytes() const;
  void release();
  const unsigned char* at(size_t column) const;
  static Value value_at(const unsigned char* p);
  void assign(const char* packed, size_t length);

  unsigned char* data_ = nullptr;
};

// The rows of one read kept in a few large blocks instead of an allocation each: a hundred
// thousand rows are a few hundred allocations, written one after the other. A row placed here
// borrows its bytes, which last until the arena is cleared or destroyed: whoever holds the
// arena drops its rows first. Copying such a row, or setting one of its values, gives a row
// that owns its bytes, so rows that change leave the arena behind.
class PackedRowArena {
 public:
  PackedRowArena() = default;
  PackedRowArena(const PackedRowArena&) = delete;
  PackedRowArena& operator=(const PackedRowArena&) = delete;
  PackedRowArena(PackedRowArena&&) noexcept = default;
  PackedRowArena& operator=(PackedRowArena&&) noexcept = default;

  // A row of the packed values `packed` (appended with PackedRow::append), its bytes here.
  PackedRow place(std::string_view packed);
  void clear();
  // Bytes allocated for the blocks.
  size_t memory_used() const { return allocated_; }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  unsigned char* next_ = nullptr;  // free room in the last block
  size_t room_ = 0;
  size_t allocated_ = 0;
};

}  // namespace shenbao
