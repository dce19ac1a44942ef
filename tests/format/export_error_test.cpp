// The export error: the folding of I/O errors into four classes, and the
// names that diagnostic events give the variants.
#include "format/export_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace ulno_format::export_error {
namespace format_export_error_test {

using ulno::platform::IoError;
using ulno::platform::IoKind;

// Each case builds an IoError either from an errno number or from an IoKind, and from_io must fold
// it into one of four classes. EPERM and EACCES both become PermissionDenied. ENOSPC, WriteZero
// and StorageFull become NoSpace. Everything else becomes Other, including EDQUOT, EROFS and an Os
// kind carrying no number.
TEST(ExportError, FromIoFoldsIntoFourClasses) {
  const struct {
    IoError error;
    IoFailureKind want;
  } cases[] = {
      {IoError::from_errno(EPERM), IoFailureKind::PermissionDenied},
      {IoError::from_errno(EACCES), IoFailureKind::PermissionDenied},
      {IoError::from_errno(ENOENT), IoFailureKind::NotFound},
      {IoError::from_errno(ENOSPC), IoFailureKind::NoSpace},
      {IoError::from_errno(EDQUOT), IoFailureKind::Other},  // a quota is not a full disk
      {IoError::from_errno(EROFS), IoFailureKind::Other},
      {IoError::from_errno(EEXIST), IoFailureKind::Other},
      {IoError::from_errno(EISDIR), IoFailureKind::Other},
      {IoError::of_kind(IoKind::WriteZero), IoFailureKind::NoSpace},
      {IoError::of_kind(IoKind::StorageFull), IoFailureKind::NoSpace},
      {IoError::of_kind(IoKind::AlreadyExists, "text"), IoFailureKind::Other},
      {IoError::of_kind(IoKind::UnexpectedEof), IoFailureKind::Other},
      {IoError::of_kind(IoKind::Os), IoFailureKind::Other},  // no number at all
  };
  for (const auto& c : cases) {
    // Checking the kind and then full equality with io(want) means the result must be an Io
    // variant that compares equal to one built from the class alone. The message names the failing
    // case.
    const VaultExportError e = VaultExportError::from_io(c.error);
    EXPECT_EQ(e.kind(), VaultExportError::Kind::Io) << c.error.message();
    EXPECT_EQ(e, VaultExportError::io(c.want)) << c.error.message();
  }
}

// kind_name takes either an error value or a bare Kind; the Io value reports "Io" whatever failure
// class it carries, here NoSpace.
TEST(ExportError, KindNamesAreVariantNames) {
  EXPECT_EQ(kind_name(VaultExportError::io(IoFailureKind::NoSpace)), "Io");
  EXPECT_EQ(kind_name(VaultExportError::Kind::AttachmentMissing), "AttachmentMissing");
  EXPECT_EQ(kind_name(VaultExportError::Kind::DestinationNotAllowed), "DestinationNotAllowed");
  EXPECT_EQ(kind_name(VaultExportError::Kind::NotUnlocked), "NotUnlocked");
  EXPECT_EQ(kind_name(VaultExportError::Kind::Internal), "Internal");
}

}  // namespace format_export_error_test
}  // namespace ulno_format::export_error
