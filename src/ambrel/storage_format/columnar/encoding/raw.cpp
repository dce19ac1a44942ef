/*
 * Gives the text of single-read errors and reads one value of each supported type from the front
 * of a byte span. Numbers come from the lenient tressel readers, and any failure is reported as
 * BadLeb128. The byte-string forms share one helper that checks the length prefix against the cap
 * and against the bytes left before anything is copied. ByteString then copies the body, the
 * string_view form checks UTF-8 and borrows it, and the std::string form copies that checked view.
 * Each result carries the number of bytes consumed, which RawDecoder adds to its offset.
 */
#include "ambrel/storage_format/columnar/encoding/raw.hpp"

#include <string>
#include <string_view>

#include "platform/unicode.hpp"
#include "tressel/pack.hpp"

namespace ambrel::columnar::encoding {

std::string DecodeError::message() const {
  switch (kind_) {
    case Kind::Io:
      return "failed to fill whole buffer";
    case Kind::BadLeb128:
      return "bad leb128";
    case Kind::Leb128:
      return std::string(storage::parse::leb128::message(leb_));
    case Kind::OverlargeAllocation:
      return "attempted to allocate " + std::to_string(requested_) +
             " which is larger than the maximum of " + std::to_string(max_);
    case Kind::InvalidString:
      break;
  }
  // InvalidString leaves the switch to reach this return, as does any kind value the cases do not
  // name.
  return "invalid string encoding";
}

std::string DecodeError::debug() const {
  switch (kind_) {
    case Kind::Io:
      return "Io(failed to fill whole buffer)";
    case Kind::BadLeb128:
      return "BadLeb128";
    case Kind::Leb128:
      return "Leb128(" + std::string(storage::parse::leb128::debug(leb_)) + ")";
    case Kind::OverlargeAllocation:
      return "OverlargeAllocation { requested: " + std::to_string(requested_) +
             ", max: " + std::to_string(max_) + " }";
    case Kind::InvalidString:
      break;
  }
  return "InvalidString";
}

namespace raw {

std::string Error::message() const {
  switch (kind_) {
    case Kind::DecodeError:
      // A wrapped DecodeError shows only its own message.
      return inner_.message();
    case Kind::BufferSizeDidNotChange:
      return "buffer size did not change";
    case Kind::TryingToReadPastEnd:
      break;
  }
  return "trying to read past end";
}

std::string Error::debug() const {
  switch (kind_) {
    case Kind::DecodeError:
      return "DecodeError(" + inner_.debug() + ")";
    case Kind::BufferSizeDidNotChange:
      return "BufferSizeDidNotChange";
    case Kind::TryingToReadPastEnd:
      break;
  }
  return "TryingToReadPastEnd";
}

}  // namespace raw

std::expected<Decoded<std::uint64_t>, DecodeError> Decode<std::uint64_t>::decode(
    Bytes in) noexcept {
  auto r = tressel::pack::read_uleb(in);
  // The reason for the tressel failure is dropped.
  if (!r) return std::unexpected(DecodeError::bad_leb128());
  // `len` is the number of bytes consumed: AC 02 gives 300 with len 2.
  return Decoded<std::uint64_t>{r->value, r->len};
}

std::expected<Decoded<std::int64_t>, DecodeError> Decode<std::int64_t>::decode(Bytes in) noexcept {
  auto r = tressel::pack::read_sleb(in);
  if (!r) return std::unexpected(DecodeError::bad_leb128());
  return Decoded<std::int64_t>{r->value, r->len};
}

namespace {

// A byte string's bytes, borrowed, and the bytes its length and body take.
// The length is checked against the cap and against what remains before the
// caller allocates anything.
std::expected<Decoded<Bytes>, DecodeError> byte_string_at(Bytes in) noexcept {
  auto len = Decode<std::uint64_t>::decode(in);
  if (!len) return std::unexpected(len.error());
  const std::uint64_t n = len->value;
  // The cap is tested before the remaining length, so a prefix of 2,000,000,000 fails as
  // OverlargeAllocation even when few bytes follow.
  if (n > kMaxByteString) {
    return std::unexpected(DecodeError::overlarge_allocation(n, kMaxByteString));
  }
  const Bytes rest = in.subspan(len->len);
  if (n > rest.size()) return std::unexpected(DecodeError::io());
  // The consumed length counts the prefix too: 03 61 62 63 gives a 3-byte body and len 4.
  return Decoded<Bytes>{rest.first(static_cast<std::size_t>(n)), len->len + n};
}

}  // namespace

std::expected<Decoded<ByteString>, DecodeError> Decode<ByteString>::decode(Bytes in) {
  auto body = byte_string_at(in);
  if (!body) return std::unexpected(body.error());
  return Decoded<ByteString>{ByteString(body->value.begin(), body->value.end()), body->len};
}

std::expected<Decoded<std::string_view>, DecodeError> Decode<std::string_view>::decode(Bytes in) {
  auto body = byte_string_at(in);
  if (!body) return std::unexpected(body.error());
  const std::string_view text(reinterpret_cast<const char*>(body->value.data()),
                              body->value.size());
  // Bad text is InvalidString, and the bytes stay unconsumed because RawDecoder only advances on
  // success.
  if (!ulno::platform::is_valid_utf8(text)) return std::unexpected(DecodeError::invalid_string());
  return Decoded<std::string_view>{text, body->len};
}

std::expected<Decoded<std::string>, DecodeError> Decode<std::string>::decode(Bytes in) {
  auto v = Decode<std::string_view>::decode(in);
  if (!v) return std::unexpected(v.error());
  // The view is copied out of the column.
  return Decoded<std::string>{std::string(v->value), v->len};
}

}  // namespace ambrel::columnar::encoding
