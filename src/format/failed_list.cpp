// The text of _FAILED.txt and its one write.
#include "format/failed_list.hpp"

#include <cstdint>
#include <span>

#include "base/hex.hpp"
#include "base/secret.hpp"

namespace ulno_format::failed_list {

namespace fs = ulno::platform;

namespace {

constexpr std::string_view kHeader =
    "The following notes and snapshots could not be decrypted and were preserved under "
    "_undecodable/:\n";
constexpr mode_t kFileMode = 0666;

// Casting to unsigned char keeps bytes 0x80 and above, such as UTF-8 sequences, out of the control
// range, so they are listed as they are.
bool is_control(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7f;
}

}  // namespace

std::string listed_name(std::string_view name) {
  std::string out;
  // The extra 8 bytes leave room for a few escapes; names with more simply grow the string.
  out.reserve(name.size() + 8);
  for (const char c : name) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // Line feed, carriage return and tab were handled above, so only the other control bytes
        // reach here; byte 0x01 becomes "\x01".
        if (is_control(c)) {
          const auto byte = static_cast<std::uint8_t>(c);
          out += "\\x" + ulno::base::to_hex(std::span(&byte, 1));
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

std::string failed_list_text(const std::vector<std::string>& names) {
  // The header ends in its own line feed, so each name starts a fresh line, and an empty list
  // yields the header alone.
  std::string text(kHeader);
  for (const std::string& name : names) {
    text += listed_name(name);
    text.push_back('\n');
  }
  return text;
}

fs::IoResult<void> write_failed_list(const fs::Path& folder,
                                     const std::vector<std::string>& names) {
  auto file = fs::File::create(fs::join(folder, kFileName), fs::File::Create::Truncate, kFileMode);
  if (!file) return std::unexpected(file.error());
  if (auto w = file->write_all(ulno::base::as_bytes(failed_list_text(names))); !w) return w;
  // The result of close is returned, so an error that only shows when the file is closed still
  // reaches the caller.
  return file->close();
}

}  // namespace ulno_format::failed_list
