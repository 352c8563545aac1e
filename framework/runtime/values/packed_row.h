#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/runtime/values/value.h"

namespace shenbao {

namespace packed {
// Tag bytes. A tag with its high bit set is a short text whose length is the low seven bits.
enum Tag : unsigned char {
  kNull = 0,
  kLong1,
  kLong2,
  kLong4,
  kLong8,
  kNumber,
  kDate4,
  kDate8,
  kLongText,  // a four-byte length, then the bytes
};
inline constexpr unsigned char kShortText = 0x80;
inline constexpr size_t kShortTextMax = 0x7f;
}  // namespace packed

// The values of one row being packed (see PackedRow), appended one after the other. Cleared
// and used again for the next row, it keeps its room: a large read packs millions of values
// through one, so the appends of the common kinds are written out here, to be inlined.
class PackedValues {
 public:
  void clear() { size_ = 0; }
  std::string_view bytes() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

  void append(const Value& value);
  // The same for a value of a known kind, without making a Value of it.
  void append_null() { *room(1) = packed::kNull; commit(1); }
  void append_long(int64_t v) {
    if (v >= INT8_MIN && v <= INT8_MAX) return put(packed::kLong1, static_cast<int8_t>(v));
    if (v >= INT16_MIN && v <= INT16_MAX) return put(packed::kLong2, static_cast<int16_t>(v));
    if (v >= INT32_MIN && v <= INT32_MAX) return put(packed::kLong4, static_cast<int32_t>(v));
    put(packed::kLong8, v);
  }
  void append_number(double v) { put(packed::kNumber, v); }
  void append_text(std::string_view text) {
    if (text.size() > packed::kShortTextMax) return append_long_text(text);
    unsigned char* at = room(1 + text.size());
    *at = static_cast<unsigned char>(packed::kShortText | text.size());
    std::memcpy(at + 1, text.data(), text.size());
    commit(1 + text.size());
  }
  void append_datetime(DateTime v);
  // Values packed already: a run of another row's bytes.
  void append_packed(std::string_view bytes);

 private:
  // A tag and the bytes of `v`.
  template <typename T>
  void put(unsigned char tag, T v) {
    unsigned char* at = room(1 + sizeof v);
    *at = tag;
    std::memcpy(at + 1, &v, sizeof v);
    commit(1 + sizeof v);
  }
  void append_long_text(std::string_view text);
  // Where the next `n` bytes go; commit(n) counts them written.
  unsigned char* room(size_t n) {
    if (capacity_ - size_ < n) grow(n);
    return data_.get() + size_;
  }
  void commit(size_t n) { size_ += n; }
  void grow(size_t n);

  std::unique_ptr<unsigned char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The values of one row packed one after the other in a single allocation: per value a tag
// byte, then only the bytes the value needs. A null is its tag alone, a text of up to 127 bytes
// is its tag (holding the length) and its bytes, a whole number takes 1, 2, 4 or 8 bytes by its
// size, a date-time 4 or 8. Rows are many and mostly read: a row of 20 columns takes about the
// size of its values instead of 16 bytes per cell plus a heap block per long text.
//
//   PackedValues packed;
//   for (const Value& v : values) packed.append(v);
//   PackedRow row(packed.bytes());
//   Value third = row.get(2);
//
// Reading a value walks the tags before it. An empty PackedRow holds no values. A row placed in
// a PackedRowArena borrows its bytes from the arena (see there); any other row owns them.
class PackedRow {
 public:
  PackedRow() = default;
  // The row whose packed values are `packed` (PackedValues::bytes()).
  explicit PackedRow(std::string_view packed);
  PackedRow(const PackedRow& other);
  PackedRow(PackedRow&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
  // A copy owns its bytes, whether or not the original borrows them.
  PackedRow& operator=(const PackedRow& other);
  PackedRow& operator=(PackedRow&& other) noexcept;
  ~PackedRow();

  explicit operator bool() const { return data_ != nullptr; }
  Value get(size_t column) const;
  // Every value, in column order.
  std::vector<Value> unpack() const;
  // The same into `into`, whose room is kept: for a loop over many rows.
  void unpack(std::vector<Value>& into) const;
  // Every value appended to `into`, after what it holds.
  void append_values(std::vector<Value>& into) const;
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
  // The arena moved from is left empty and may be used again.
  PackedRowArena(PackedRowArena&& other) noexcept { *this = std::move(other); }
  PackedRowArena& operator=(PackedRowArena&& other) noexcept {
    blocks_ = std::move(other.blocks_);
    next_ = other.next_;
    room_ = other.room_;
    allocated_ = other.allocated_;
    block_size_ = other.block_size_;
    other.clear();
    return *this;
  }

  // A row of the packed values `packed` (PackedValues::bytes()), its bytes here.
  PackedRow place(std::string_view packed);
  void clear();
  // Bytes allocated for the blocks.
  size_t memory_used() const { return allocated_; }

 private:
  // Blocks double from the first size to the largest: a read of a few rows takes little more
  // than its rows, one of many rows few allocations.
  static constexpr size_t kFirstBlock = 1024;
  static constexpr size_t kLargestBlock = 64 * 1024;
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  unsigned char* next_ = nullptr;  // free room in the last block
  size_t room_ = 0;
  size_t allocated_ = 0;
  size_t block_size_ = kFirstBlock;  // of the next block
};

}  // namespace shenbao
