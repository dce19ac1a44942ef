// The platform's I/O error: an operating-system error number, or for failures
// this layer detects itself, a kind with an optional fixed text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ulno::platform {

enum class IoKind : std::uint8_t {
  Os,             // os_error holds errno
  AlreadyExists,  // e.g. the target of a no-clobber write exists
  WriteZero,      // a write accepted no bytes
  StorageFull,
  UnexpectedEof,  // a source ended before a read was filled
  InvalidData,    // e.g. input that is not UTF-8
  Other,
};

struct IoError {
  int os_error = 0;  // errno, 0 when the kind says what happened
  IoKind kind = IoKind::Os;
  std::string_view detail;  // static text for errors made here, may be empty

  static IoError from_errno(int e) noexcept { return IoError{e, IoKind::Os, {}}; }
  static IoError of_kind(IoKind k, std::string_view text = {}) noexcept {
    return IoError{0, k, text};
  }

  // The system's error text ("No such file or directory") or the detail or
  // a fixed text of the kind.
  std::string message() const;
  // The same without allocating: a view of `buf` or of a static text.
  std::string_view message_in(std::span<char, 256> buf) const noexcept;
};

}  // namespace ulno::platform
