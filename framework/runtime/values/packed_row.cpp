/*
 * Encodes a row's values as a run of tag-prefixed bytes and decodes them again. PackedValues
 * appends each value to a growing buffer that keeps its room across clear(). A PackedRow copies
 * that run after a four-byte header holding its length, whose high bit marks bytes borrowed from a
 * PackedRowArena rather than owned through malloc. Reading a column walks the tags from the start
 * with packed_size and decodes the one reached with value_at, and set repacks the whole row into a
 * new owned allocation.
 */
#include "framework/runtime/values/packed_row.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace shenbao {
namespace {

using namespace packed;

// Values follow a one-byte tag, so they are rarely aligned; copying through memcpy reads them at
// any address.
template <typename T>
T read(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The bytes of the value whose tag is at `p`, its tag included.
size_t packed_size(const unsigned char* p) {
  const unsigned char tag = *p;
  // A short text's tag carries its length: a tag of 0x85 is five bytes of text, six bytes in all.
  if (tag & kShortText) return 1 + (tag & kShortTextMax);
  switch (tag) {
    case kLong1: return 2;
    case kLong2: return 3;
    case kLong4:
    case kDate4: return 5;
    case kLong8:
    case kNumber:
    case kDate8: return 9;
    // A long text is its tag, a four-byte length and that many bytes: 200 bytes of text take 205.
    case kLongText: return 1 + sizeof(uint32_t) + read<uint32_t>(p + 1);
    default: return 1;
  }
}

}  // namespace

PackedRow::PackedRow(std::string_view packed) { assign(packed.data(), packed.size()); }

PackedRow::PackedRow(const PackedRow& other) {
  // Only the payload is copied and a fresh header written, so a copy of an arena row owns its
  // bytes; copying an empty row leaves this one empty.
  if (other.data_) assign(reinterpret_cast<const char*>(other.data_ + kHeader), other.length());
}

PackedRow& PackedRow::operator=(const PackedRow& other) {
  if (this != &other) {
    // Copying first and then moving leaves this row as it was when the allocation in the copy
    // throws.
    PackedRow copy(other);
    *this = std::move(copy);
  }
  return *this;
}

PackedRow& PackedRow::operator=(PackedRow&& other) noexcept {
  if (this != &other) {
    // The bytes held until now are freed only when owned; the source is emptied so the bytes taken
    // over are released once.
    release();
    data_ = other.data_;
    other.data_ = nullptr;
  }
  return *this;
}

PackedRow::~PackedRow() { release(); }

void PackedRow::release() {
  // Borrowed bytes lie in the arena's blocks and go when the arena is cleared or destroyed.
  if (data_ && owns_bytes()) std::free(data_);
  data_ = nullptr;
}

void PackedRow::assign(const char* packed, size_t length) {
  // A length with the high bit set could not be told apart from the borrowed flag in the header.
  if (length >= kBorrowed) throw std::length_error("packed row too long");
  auto* data = static_cast<unsigned char*>(std::malloc(kHeader + length));
  if (!data) throw std::bad_alloc();
  const auto n = static_cast<uint32_t>(length);
  std::memcpy(data, &n, sizeof n);
  std::memcpy(data + kHeader, packed, length);
  // The old bytes are released only once the new ones are written, so a failed allocation leaves
  // the row as it was.
  release();
  data_ = data;
}

// The borrowed flag is masked off, so owned and arena rows report their length alike.
uint32_t PackedRow::length() const { return read<uint32_t>(data_) & ~kBorrowed; }

bool PackedRow::owns_bytes() const { return (read<uint32_t>(data_) & kBorrowed) == 0; }

void PackedValues::append(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null: append_null(); return;
    case ValueKind::Long: append_long(value.as_long()); return;
    case ValueKind::Number: append_number(value.as_number()); return;
    case ValueKind::DateTime: append_datetime(value.as_datetime()); return;
    case ValueKind::Text: append_text(value.as_text()); return;
  }
}

void PackedValues::append_datetime(DateTime v) {
  const int64_t seconds = v.seconds_since_epoch();
  // A date-time whose seconds fit in 32 bits takes five bytes instead of nine.
  if (seconds >= INT32_MIN && seconds <= INT32_MAX) return put(kDate4, static_cast<int32_t>(seconds));
  put(kDate8, seconds);
}

void PackedValues::append_long_text(std::string_view text) {
  // The length goes out through put as a four-byte payload, and the text follows it directly.
  put(kLongText, static_cast<uint32_t>(text.size()));
  std::memcpy(room(text.size()), text.data(), text.size());
  commit(text.size());
}

void PackedValues::append_packed(std::string_view bytes) {
  // Nothing is copied and no room asked for when the run is empty, so the buffer need not exist
  // yet.
  if (bytes.empty()) return;
  std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
  commit(bytes.size());
}

void PackedValues::grow(size_t n) {
  // The buffer at least doubles, starting at 256 bytes: with 300 bytes held in 512 and 250 more
  // needed, the new capacity is max(550, 1024, 256) = 1024.
  const size_t capacity = std::max({size_ + n, 2 * capacity_, size_t{256}});
  // The bytes are left uninitialised: the first size_ are copied in, and the rest are written
  // before commit counts them.
  auto data = std::make_unique_for_overwrite<unsigned char[]>(capacity);
  if (size_) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

const unsigned char* PackedRow::at(size_t column) const {
  const unsigned char* p = data_ + kHeader;
  // Each earlier column is skipped by its size, so reaching a column costs a walk over all the
  // columns before it.
  for (size_t c = 0; c < column; ++c) p += packed_size(p);
  return p;
}

// An empty row answers a null Value for any column.
Value PackedRow::get(size_t column) const { return data_ ? value_at(at(column)) : Value(); }

std::vector<Value> PackedRow::unpack() const {
  std::vector<Value> values;
  unpack(values);
  return values;
}

void PackedRow::unpack(std::vector<Value>& into) const {
  into.clear();
  append_values(into);
}

void PackedRow::append_values(std::vector<Value>& into) const {
  if (!data_) return;
  const unsigned char* end = data_ + kHeader + length();
  // The end comes from the header's length, so the loop decodes exactly the values packed.
  for (const unsigned char* p = data_ + kHeader; p < end; p += packed_size(p)) into.push_back(value_at(p));
}

Value PackedRow::value_at(const unsigned char* p) {
  const unsigned char tag = *p++;
  // Text goes through Value's text constructor, which copies it, so the Value returned does not
  // refer to the row's bytes.
  if (tag & kShortText) return Value(std::string_view(reinterpret_cast<const char*>(p), tag & kShortTextMax));
  switch (tag) {
    // Each width is read as signed and widened, so a one-byte -3 comes back as -3.
    case kLong1: return Value(static_cast<long long>(read<int8_t>(p)));
    case kLong2: return Value(static_cast<long long>(read<int16_t>(p)));
    case kLong4: return Value(static_cast<long long>(read<int32_t>(p)));
    case kLong8: return Value(static_cast<long long>(read<int64_t>(p)));
    case kNumber: return Value(read<double>(p));
    case kDate4: return Value(DateTime::from_epoch_seconds(read<int32_t>(p)));
    case kDate8: return Value(DateTime::from_epoch_seconds(read<int64_t>(p)));
    case kLongText:
      return Value(std::string_view(reinterpret_cast<const char*>(p + sizeof(uint32_t)), read<uint32_t>(p)));
    default: return {};
  }
}

void PackedRow::set(size_t column, const Value& value) {
  const auto* begin = reinterpret_cast<const char*>(data_ + kHeader);
  const auto* cell = reinterpret_cast<const char*>(at(column));
  // The bytes before the column, the new value and the bytes after it are packed afresh: setting
  // column 1 of (long 5, text "ab", null) to 7 keeps the two bytes of 5, writes two for 7 in place
  // of the three of "ab", and keeps the one of null, five bytes in all.
  const size_t before = static_cast<size_t>(cell - begin);
  const size_t old_size = packed_size(reinterpret_cast<const unsigned char*>(cell));
  PackedValues packed;
  packed.append_packed({begin, before});
  packed.append(value);
  packed.append_packed({cell + old_size, length() - before - old_size});
  const std::string_view bytes = packed.bytes();
  // assign allocates owned bytes, so a row placed in an arena leaves it once a value is set.
  assign(bytes.data(), bytes.size());
}

size_t PackedRow::memory_used() const {
  // The allocator's usable size plus one word for its own header.
  return data_ && owns_bytes() ? malloc_usable_size(data_) + sizeof(size_t) : 0;
}

PackedRow PackedRowArena::place(std::string_view packed) {
  if (packed.size() >= PackedRow::kBorrowed) throw std::length_error("packed row too long");
  const size_t size = PackedRow::kHeader + packed.size();
  unsigned char* at;
  if (size > kLargestBlock) {
    // A row longer than a block has a block of its own; the current block keeps its room.
    at = blocks_.emplace_back(std::make_unique_for_overwrite<unsigned char[]>(size)).get();
    allocated_ += size;
  } else {
    if (size > room_) {
      while (block_size_ < size) block_size_ *= 2;
      next_ = blocks_.emplace_back(std::make_unique_for_overwrite<unsigned char[]>(block_size_)).get();
      room_ = block_size_;
      allocated_ += block_size_;
      block_size_ = std::min(block_size_ * 2, kLargestBlock);
    }
    at = next_;
    next_ += size;
    room_ -= size;
  }
  // The borrowed flag keeps the row's release from freeing memory inside a block.
  const uint32_t header = static_cast<uint32_t>(packed.size()) | PackedRow::kBorrowed;
  std::memcpy(at, &header, sizeof header);
  std::memcpy(at + PackedRow::kHeader, packed.data(), packed.size());
  return PackedRow(at);
}

void PackedRowArena::clear() {
  // Freeing the blocks ends every row placed here; the block size starts small again for the next
  // read.
  blocks_.clear();
  next_ = nullptr;
  room_ = 0;
  allocated_ = 0;
  block_size_ = kFirstBlock;
}

}  // namespace shenbao
