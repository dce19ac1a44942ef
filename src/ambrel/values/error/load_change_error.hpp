// The error of loading one change chunk on its own: the bytes did not
// parse as a change, bytes were left after the chunk, or the chunk was of
// another type. The engine carries it as AmbrelError's LoadChangeError.
//
//   variant          text
//   Parse            "unable to parse change: {}" with the parser's text
//   LeftoverData     "leftover data after parsing"
//   WrongChunkType   "wrong chunk type"
//
// Debug: Parse(<the parser error's debug form>), LeftoverData,
// WrongChunkType.
#pragma once

#include <cstdint>
#include <string>

namespace ambrel::error {

class LoadChangeError {
 public:
  enum class Kind : std::uint8_t { Parse, LeftoverData, WrongChunkType };

  // The parser's error, kept as its text and debug form.
  static LoadChangeError parse(std::string message, std::string debug) {
    LoadChangeError out(Kind::Parse);
    out.message_ = std::move(message);
    out.debug_ = std::move(debug);
    return out;
  }
  static LoadChangeError leftover_data() { return LoadChangeError(Kind::LeftoverData); }
  static LoadChangeError wrong_chunk_type() { return LoadChangeError(Kind::WrongChunkType); }

  Kind kind() const noexcept { return kind_; }
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const LoadChangeError&, const LoadChangeError&) = default;

 private:
  explicit LoadChangeError(Kind k) noexcept : kind_(k) {}
  Kind kind_;
  std::string message_;  // Parse: the parser error's text
  std::string debug_;    // Parse: its debug form
};

}  // namespace ambrel::error
