// The error of reading one operation row. Only the variant the id builders
// raise exists so far; the row readers add theirs.
#pragma once

#include <cstdint>
#include <string>

namespace ambrel::op_set2::op_set::op_iter {

class ReadOpError {
 public:
  enum class Kind : std::uint8_t { InvalidOpId };

  static ReadOpError invalid_op_id(std::string why) {
    return ReadOpError(Kind::InvalidOpId, std::move(why));
  }

  Kind kind() const noexcept { return kind_; }
  // "invalid OpId: {}".
  std::string message() const { return "invalid OpId: " + text_; }
  // InvalidOpId("..").
  std::string debug() const;

  friend bool operator==(const ReadOpError&, const ReadOpError&) = default;

 private:
  ReadOpError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace ambrel::op_set2::op_set::op_iter
