// Folder values read piece by piece. A run of '/' is passed over a block at
// a time with a poll of the cancel flag between blocks, so that a value of
// nothing but slashes is no long silent loop.
#include "format/folder_value.hpp"

#include "platform/cancel.hpp"

namespace ulno_format::folder_value {

namespace {

constexpr std::size_t kSlashBlock = std::size_t{64} << 10;

// Drops the '/' at the front of `v`; false, with `v` emptied, once the
// cancel flag is seen raised.
bool skip_slashes(std::string_view& v) noexcept {
  for (;;) {
    const std::size_t n = v.size() < kSlashBlock ? v.size() : kSlashBlock;
    std::size_t k = 0;
    while (k < n && v[k] == '/') ++k;
    v.remove_prefix(k);
    if (k < kSlashBlock) return true;
    if (ulno::platform::cancel_requested()) {
      v = {};
      return false;
    }
  }
}

// The piece at the front of `v` (up to the next '/'), taken off it with
// that '/'.
std::string_view take_piece(std::string_view& v) noexcept {
  const std::size_t slash = v.find('/');
  const std::string_view piece = v.substr(0, slash);
  v = slash == std::string_view::npos ? std::string_view{} : v.substr(slash + 1);
  return piece;
}

}  // namespace

std::optional<std::string_view> Pieces::next() noexcept {
  if (!skip_slashes(rest_) || rest_.empty()) return std::nullopt;
  return take_piece(rest_);
}

std::optional<std::string_view> after_filter(const std::optional<std::vector<std::string>>& filter,
                                             std::string_view value) noexcept {
  if (!filter) return value;
  for (const std::string& want : *filter) {
    if (!skip_slashes(value) || value.empty() || take_piece(value) != want) return std::nullopt;
  }
  return value;
}

std::optional<std::size_t> count_pieces(std::string_view value, std::size_t limit) noexcept {
  Pieces pieces(value);
  std::size_t n = 0;
  while (n <= limit && pieces.next()) {
    if (ulno::platform::cancel_due(n)) return std::nullopt;
    ++n;
  }
  if (ulno::platform::cancel_requested()) return std::nullopt;
  return n;
}

}  // namespace ulno_format::folder_value
