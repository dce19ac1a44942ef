// Folding of the platform's I/O errors into the export's four I/O classes,
// and the variant names that diagnostic events use.
#include "format/export_error.hpp"

#include <cerrno>

namespace ulno_format::export_error {

VaultExportError VaultExportError::from_io(const ulno::platform::IoError& e) noexcept {
  using ulno::platform::IoKind;
  // The system's error number decides whenever there is one: only it can say
  // "permission" or "not found".
  if (e.os_error != 0) {
    switch (e.os_error) {
      case EPERM:
      case EACCES:
        return io(IoFailureKind::PermissionDenied);
      case ENOENT:
        return io(IoFailureKind::NotFound);
      case ENOSPC:
        return io(IoFailureKind::NoSpace);
      default:
        return io(IoFailureKind::Other);
    }
  }
  switch (e.kind) {
    case IoKind::WriteZero:
    case IoKind::StorageFull:
      return io(IoFailureKind::NoSpace);
    case IoKind::Os:
    case IoKind::AlreadyExists:
    case IoKind::UnexpectedEof:
    case IoKind::InvalidData:
    case IoKind::Other:
      break;
  }
  return io(IoFailureKind::Other);
}

std::string_view kind_name(VaultExportError e) noexcept {
  using K = VaultExportError::Kind;
  switch (e.kind()) {
    case K::NotUnlocked:
      return "NotUnlocked";
    case K::Busy:
      return "Busy";
    case K::VaultNotFound:
      return "VaultNotFound";
    case K::InvalidDestination:
      return "InvalidDestination";
    case K::DestinationNotAllowed:
      return "DestinationNotAllowed";
    case K::DestinationAlreadyExists:
      return "DestinationAlreadyExists";
    case K::NoteDecryptFailed:
      return "NoteDecryptFailed";
    case K::InvalidPlaintextEncoding:
      return "InvalidPlaintextEncoding";
    case K::InvalidVaultMeta:
      return "InvalidVaultMeta";
    case K::AttachmentMissing:
      return "AttachmentMissing";
    case K::AttachmentCorrupt:
      return "AttachmentCorrupt";
    case K::Cancelled:
      return "Cancelled";
    case K::Io:
      return "Io";
    case K::Internal:
      break;
  }
  return "Internal";
}

}  // namespace ulno_format::export_error
