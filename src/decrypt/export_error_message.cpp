// The export error sentences.
#include "decrypt/export_error_message.hpp"

namespace ulno_decrypt {

std::string export_error_message(ulno_format::export_error::VaultExportError e) {
  using Kind = ulno_format::export_error::VaultExportError::Kind;
  // Each variant maps to a fixed sentence; nothing from the error beyond its kind reaches the
  // text.
  switch (e.kind()) {
    case Kind::NotUnlocked:
      return "vault is not unlocked";
    case Kind::Busy:
      return "another operation is in progress";
    // This is also what main reports for an input path that names nothing.
    case Kind::VaultNotFound:
      return "no vault found at that path";
    case Kind::InvalidDestination:
      return "destination is invalid";
    // This is also used by main when the destination lies inside the vault folder, before anything
    // is created.
    case Kind::DestinationNotAllowed:
      return "destination is inside the vault";
    case Kind::DestinationAlreadyExists:
      return "destination already exists";
    case Kind::NoteDecryptFailed:
      return "a note could not be decrypted";
    case Kind::InvalidPlaintextEncoding:
      return "a note's plaintext is not valid UTF-8";
    case Kind::InvalidVaultMeta:
      return "vault metadata is invalid";
    case Kind::AttachmentMissing:
      return "a referenced attachment is missing";
    case Kind::AttachmentCorrupt:
      return "a referenced attachment could not be decrypted";
    case Kind::Cancelled:
      return "export cancelled";
    case Kind::Io:
      return "an IO error occurred";
    // Internal leaves the switch and shares the final return with any value that no case names.
    case Kind::Internal:
      break;
  }
  return "an internal error occurred";
}

}  // namespace ulno_decrypt
