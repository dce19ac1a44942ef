// The export pipeline's one error type: a one-byte variant, with an I/O class
// for `Io`. It carries no text, path or errno; the front end maps it to one
// fixed sentence.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/io_error.hpp"

namespace ulno_format::export_error {

enum class IoFailureKind : std::uint8_t { PermissionDenied, NotFound, NoSpace, Other };

class VaultExportError {
 public:
  enum class Kind : std::uint8_t {
    NotUnlocked,
    Busy,
    VaultNotFound,
    InvalidDestination,
    DestinationNotAllowed,
    DestinationAlreadyExists,
    NoteDecryptFailed,
    InvalidPlaintextEncoding,
    InvalidVaultMeta,
    AttachmentMissing,
    AttachmentCorrupt,
    Cancelled,
    Io,
    Internal,
  };

  constexpr VaultExportError(Kind k) noexcept : kind_(k) {}  // NOLINT: implicit by design
  static constexpr VaultExportError io(IoFailureKind c) noexcept {
    VaultExportError e(Kind::Io);
    e.io_ = c;
    return e;
  }
  // errno 1/13 PermissionDenied, 2 NotFound, 28 NoSpace, other numbers Other;
  // without errno: the kind (WriteZero and StorageFull are NoSpace).
  static VaultExportError from_io(const ulno::platform::IoError& e) noexcept;

  constexpr Kind kind() const noexcept { return kind_; }
  constexpr IoFailureKind io_kind() const noexcept { return io_; }
  constexpr bool operator==(const VaultExportError& o) const noexcept {
    return kind_ == o.kind_ && (kind_ != Kind::Io || io_ == o.io_);
  }

 private:
  Kind kind_;
  IoFailureKind io_ = IoFailureKind::Other;
};

// The variant's name as diagnostic events spell it ("Io", "AttachmentMissing").
std::string_view kind_name(VaultExportError e) noexcept;

}  // namespace ulno_format::export_error
