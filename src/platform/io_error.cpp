// Texts of the platform's I/O error.
#include "platform/io_error.hpp"

#include <array>
#include <cstring>

namespace ulno::platform {

namespace {
// strerror_r has two forms: the GNU one returns the text (maybe a static one,
// leaving buf alone), the POSIX one fills buf and returns 0 or an errno.
[[maybe_unused]] const char* strerror_text(const char* gnu_result, const char*) noexcept {
  return gnu_result;
}
[[maybe_unused]] const char* strerror_text(int posix_result, const char* buf) noexcept {
  return posix_result == 0 ? buf : "Unknown error";
}

std::string_view kind_text(IoKind k) noexcept {
  switch (k) {
    case IoKind::Os:
      return "operating system error";
    case IoKind::AlreadyExists:
      return "entity already exists";
    case IoKind::WriteZero:
      return "failed to write whole buffer";
    case IoKind::StorageFull:
      return "no storage space";
    case IoKind::UnexpectedEof:
      return "failed to fill whole buffer";
    case IoKind::InvalidData:
      return "invalid data";
    case IoKind::Other:
      break;
  }
  return "other error";
}
}  // namespace

std::string_view IoError::message_in(std::span<char, 256> buf) const noexcept {
  if (os_error != 0) {
    buf[0] = '\0';
    return strerror_text(strerror_r(os_error, buf.data(), buf.size()), buf.data());
  }
  if (!detail.empty()) return detail;
  return kind_text(kind);
}

std::string IoError::message() const {
  std::array<char, 256> buf;
  return std::string(message_in(buf));
}

}  // namespace ulno::platform
