// The byte reader under the change-column decoders: one column's bytes read
// front to back, one value at a time, and the errors of a single read.
//
// Numbers here are LEB128 read leniently: forms longer than needed are
// accepted (80 80 00 is 0) while they end by the tenth byte, whose only
// allowed values are 00 or 01 (unsigned) and 00 or 7F (signed). The strict
// readers of storage/parse.hpp reject those longer forms; the two are kept
// apart on purpose. The lenient reader is the column layer's
// (tressel/pack.hpp).
//
// Value forms (`Decode<T>`):
//   std::uint64_t   lenient unsigned LEB128          AC 02     -> 300
//   std::int64_t    lenient signed LEB128            7E        -> -2
//   ByteString      unsigned LEB128 length, bytes    03 61 62 63 -> "abc"
//   std::string     a byte string that is UTF-8 (the short string)
//   std::string_view   the same, viewing the column's bytes
// A byte-string length above 1,000,000,000 is refused before anything is
// allocated; one beyond the bytes left is `Io`.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ambrel/storage_format/storage/parse/leb128.hpp"
#include "tressel/run_header.hpp"

namespace ambrel::columnar::encoding {

using Bytes = std::span<const std::uint8_t>;
using ByteString = std::vector<std::uint8_t>;

// The largest byte string a column may hold.
inline constexpr std::uint64_t kMaxByteString = 1000000000;

// The error of reading a single value.
class DecodeError {
 public:
  enum class Kind : std::uint8_t { Io, BadLeb128, Leb128, OverlargeAllocation, InvalidString };

  static DecodeError io() noexcept { return DecodeError(Kind::Io); }
  static DecodeError bad_leb128() noexcept { return DecodeError(Kind::BadLeb128); }
  static DecodeError invalid_string() noexcept { return DecodeError(Kind::InvalidString); }
  static DecodeError overlarge_allocation(std::uint64_t requested, std::uint64_t max) noexcept {
    DecodeError e(Kind::OverlargeAllocation);
    e.requested_ = requested;
    e.max_ = max;
    return e;
  }
  // A strict LEB128 error (value bytes read by the column-range readers).
  DecodeError(storage::parse::leb128::Error e) noexcept  // NOLINT: wraps
      : kind_(Kind::Leb128), leb_(e) {}

  Kind kind() const noexcept { return kind_; }
  storage::parse::leb128::Error leb128() const noexcept { return leb_; }
  std::uint64_t requested() const noexcept { return requested_; }
  std::uint64_t max() const noexcept { return max_; }

  // "failed to fill whole buffer", "bad leb128", the LEB128 message,
  // "attempted to allocate {} which is larger than the maximum of {}",
  // "invalid string encoding".
  std::string message() const;
  std::string debug() const;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;

 private:
  explicit DecodeError(Kind k) noexcept : kind_(k) {}
  Kind kind_;
  storage::parse::leb128::Error leb_{};
  std::uint64_t requested_ = 0;
  std::uint64_t max_ = 0;
};

namespace raw {

// The error of one raw read.
class Error {
 public:
  enum class Kind : std::uint8_t { DecodeError, BufferSizeDidNotChange, TryingToReadPastEnd };

  Error(encoding::DecodeError e) noexcept : kind_(Kind::DecodeError), inner_(e) {}  // NOLINT
  static Error buffer_size_did_not_change() noexcept { return Error(Kind::BufferSizeDidNotChange); }
  static Error trying_to_read_past_end() noexcept { return Error(Kind::TryingToReadPastEnd); }

  Kind kind() const noexcept { return kind_; }
  // REQUIRES: kind() == DecodeError.
  const encoding::DecodeError& decode_error() const noexcept { return inner_; }

  // The inner message, "buffer size did not change" or "trying to read past
  // end".
  std::string message() const;
  std::string debug() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  explicit Error(Kind k) noexcept : kind_(k), inner_(encoding::DecodeError::io()) {}
  Kind kind_;
  encoding::DecodeError inner_;
};

}  // namespace raw

// How one value of type T is read from the front of some bytes: the value
// and the number of bytes it took, or a DecodeError (nothing is consumed).
template <class T>
struct Decode;

template <class T>
struct Decoded {
  T value;
  std::size_t len;
};

template <>
struct Decode<std::uint64_t> {
  static std::expected<Decoded<std::uint64_t>, DecodeError> decode(Bytes in) noexcept;
};
template <>
struct Decode<std::int64_t> {
  static std::expected<Decoded<std::int64_t>, DecodeError> decode(Bytes in) noexcept;
};
template <>
struct Decode<ByteString> {
  static std::expected<Decoded<ByteString>, DecodeError> decode(Bytes in);
};
template <>
struct Decode<std::string> {
  static std::expected<Decoded<std::string>, DecodeError> decode(Bytes in);
};
// The same text viewed in the column's bytes rather than copied.
template <>
struct Decode<std::string_view> {
  static std::expected<Decoded<std::string_view>, DecodeError> decode(Bytes in);
};

template <class T>
concept Decodable = requires(Bytes in) {
  { Decode<T>::decode(in) } -> std::same_as<std::expected<Decoded<T>, DecodeError>>;
};

// A reader over one column's bytes (borrowed). offset() never exceeds the
// length of the bytes; a failed read consumes nothing.
class RawDecoder {
 public:
  RawDecoder() noexcept = default;
  explicit RawDecoder(Bytes data) noexcept : data_(data) {}

  // Decodes one T after the offset.
  template <Decodable T>
  std::expected<T, raw::Error> read() {
    auto r = Decode<T>::decode(data_.subspan(offset_));
    if (!r) return std::unexpected(raw::Error(r.error()));
    if (r->len == 0) return std::unexpected(raw::Error::buffer_size_did_not_change());
    offset_ += r->len;
    return std::move(r->value);
  }

  // The header of a run-length run (tressel/run_header.hpp). Any literal
  // length is taken: a missing value fails when it is read. Any failure is
  // BadLeb128.
  std::expected<tressel::run_header::RunHeader, raw::Error> read_run_header() noexcept {
    auto h = tressel::run_header::read_run_header(data_.subspan(offset_), data_.size(),
                                                  tressel::run_header::LiteralCheck::kNone);
    if (!h) return std::unexpected(raw::Error(DecodeError::bad_leb128()));
    offset_ += h->len;
    return *h;
  }

  // The next n bytes, borrowed; fewer left is TryingToReadPastEnd.
  std::expected<Bytes, raw::Error> read_bytes(std::uint64_t n) noexcept {
    if (n > data_.size() - offset_) return std::unexpected(raw::Error::trying_to_read_past_end());
    Bytes out = data_.subspan(offset_, static_cast<std::size_t>(n));
    offset_ += out.size();
    return out;
  }

  std::size_t offset() const noexcept { return offset_; }
  bool done() const noexcept { return offset_ == data_.size(); }
  Bytes data() const noexcept { return data_; }

 private:
  Bytes data_;
  std::size_t offset_ = 0;
};

}  // namespace ambrel::columnar::encoding
