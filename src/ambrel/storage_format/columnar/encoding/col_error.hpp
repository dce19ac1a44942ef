// The error of reading one item of a change column, with the path of the
// column it happened in (innermost name first, shown outermost first and
// joined by ":", e.g. key:counter).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ambrel/storage_format/columnar/encoding/raw.hpp"

namespace ambrel::columnar::encoding {

namespace col_error {

class Path {
 public:
  explicit Path(std::string_view name) { names_.emplace_back(name); }
  // Adds an outer name.
  void push(std::string_view name) { names_.emplace_back(name); }
  // Innermost first.
  const std::vector<std::string>& names() const noexcept { return names_; }

  // Outermost first, joined by ":".
  std::string display() const;
  // `Path(["counter", "key"])`, innermost first.
  std::string debug() const;

  friend bool operator==(const Path&, const Path&) = default;

 private:
  std::vector<std::string> names_;
};

}  // namespace col_error

class DecodeColumnError {
 public:
  enum class Kind : std::uint8_t { UnexpectedNull, InvalidValue };

  static DecodeColumnError unexpected_null(std::string_view column) {
    return DecodeColumnError(Kind::UnexpectedNull, col_error::Path(column), {});
  }
  static DecodeColumnError invalid_value(std::string_view column, std::string description) {
    return DecodeColumnError(Kind::InvalidValue, col_error::Path(column), std::move(description));
  }
  // InvalidValue with the raw error's message as the description.
  static DecodeColumnError decode_raw(std::string_view column, const raw::Error& e) {
    return invalid_value(column, e.message());
  }

  // Adds an outer column name, keeping the variant.
  DecodeColumnError&& in_column(std::string_view column) && {
    path_.push(column);
    return std::move(*this);
  }
  DecodeColumnError& in_column(std::string_view column) & {
    path_.push(column);
    return *this;
  }

  Kind kind() const noexcept { return kind_; }
  const col_error::Path& path() const noexcept { return path_; }
  // REQUIRES: kind() == InvalidValue.
  const std::string& reason() const noexcept { return reason_; }

  // "unexpected null in column {}" / "invalid value in column {}: {}".
  std::string message() const;
  // `DecodeColumnError { path: Path([...]), error: UnexpectedNull }`, or
  // `error: InvalidValue { reason: "..." }`.
  std::string debug() const;

  friend bool operator==(const DecodeColumnError&, const DecodeColumnError&) = default;

 private:
  DecodeColumnError(Kind k, col_error::Path p, std::string reason)
      : kind_(k), path_(std::move(p)), reason_(std::move(reason)) {}
  Kind kind_;
  col_error::Path path_;
  std::string reason_;
};

}  // namespace ambrel::columnar::encoding
