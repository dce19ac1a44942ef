// A note's folder value ("folder: Work/2024") as the folders of its chain:
// '/'-separated pieces, empty pieces dropped ("/a//b/" is a, b). A value
// may hold millions of pieces, more than any path could: it is read a
// piece at a time and never split whole, and pieces past what a path can
// hold are only counted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ulno_format::folder_value {

// The non-empty pieces of a value, in order.
class Pieces {
 public:
  // Borrows `value`, which must outlive the reader.
  explicit Pieces(std::string_view value) noexcept : rest_(value) {}
  std::optional<std::string_view> next() noexcept;

 private:
  std::string_view rest_;
};

// What follows the folder filter's pieces in `value` (all of it without a
// filter); none when the value does not begin with those pieces, compared
// byte for byte.
std::optional<std::string_view> after_filter(const std::optional<std::vector<std::string>>& filter,
                                             std::string_view value) noexcept;

// The number of non-empty pieces of `value`, counting stopped at limit + 1;
// none once the process's cancel flag (platform/cancel.hpp) is seen raised.
std::optional<std::size_t> count_pieces(std::string_view value, std::size_t limit) noexcept;

}  // namespace ulno_format::folder_value
