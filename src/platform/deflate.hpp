// Raw DEFLATE decompression (RFC 1951, no zlib header or trailer) over zlib.
// The program never compresses.
//
// The output grows as the stream yields bytes and is capped: a small input
// can describe an enormous output, so more than `limit` bytes, or a buffer
// that cannot be allocated, fail the inflate instead of ending the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "platform/io_error.hpp"

namespace ulno::platform {

// The most bytes one inflate may produce: 1 GiB.
inline constexpr std::size_t kInflateLimit = std::size_t{1} << 30;

// A heap byte buffer whose growth keeps the contents in place where the
// allocator can (realloc) and leaves new bytes uninitialised, so that a large
// inflate neither copies nor clears what it has written. Its capacity is
// counted in the memory account (memory_account.hpp), which may refuse a
// growth as the allocator may. Move-only; frees itself.
class GrowableBytes {
 public:
  GrowableBytes() noexcept = default;
  GrowableBytes(GrowableBytes&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        cap_(std::exchange(o.cap_, 0)) {}
  GrowableBytes& operator=(GrowableBytes&& o) noexcept;
  GrowableBytes(const GrowableBytes&) = delete;
  GrowableBytes& operator=(const GrowableBytes&) = delete;
  ~GrowableBytes();

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return cap_; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

  // Sets the size to n; bytes past the old size are uninitialised. False
  // when the memory cannot be had (the buffer is then unchanged).
  bool resize(std::size_t n) noexcept;
  // Room for n bytes in all, the size unchanged; false as resize.
  bool reserve(std::size_t n) noexcept;
  // Gives back the allocation past the size (best effort).
  void shrink_to_fit() noexcept;

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

// Inflates the raw DEFLATE stream at the front of `in` and appends its bytes
// to `out`; returns the number of bytes appended. Bytes after the end of the
// stream are ignored.
// Errors (IoError; `out` is left as it was):
//   InvalidData    the bytes are not a DEFLATE stream ("corrupt deflate stream")
//   UnexpectedEof  the input ends inside the stream
//   Other          more than `limit` bytes ("inflated data too large"),
//                  memory ran out ("out of memory"), or the cancel flag
//                  (cancel.hpp), polled every few MiB of output (the
//                  output grows by no more between two polls, though its
//                  room doubles), was raised ("cancelled")
std::expected<std::size_t, IoError> inflate_raw(std::span<const std::uint8_t> in,
                                                std::vector<std::uint8_t>& out,
                                                std::size_t limit = kInflateLimit);
std::expected<std::size_t, IoError> inflate_raw(std::span<const std::uint8_t> in,
                                                GrowableBytes& out,
                                                std::size_t limit = kInflateLimit);

}  // namespace ulno::platform
