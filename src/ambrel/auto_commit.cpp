/*
 * Each of the three entry points ignores its arguments and returns AmbrelError::fail() at once, so
 * no load succeeds and no value or text is ever read.
 */
#include "ambrel/auto_commit.hpp"

namespace ambrel {

std::expected<AutoCommit, error::AmbrelError> AutoCommit::load(
    std::span<const std::uint8_t> /*bytes*/) {
  // Empty input fails here too; no byte string yields an AutoCommit.
  return std::unexpected(error::AmbrelError::fail());
}

std::expected<std::optional<std::pair<value::Value, exid::ExId>>, error::AmbrelError>
AutoCommit::get(const exid::ExId& /*obj*/, std::string_view /*key*/) const {
  return std::unexpected(error::AmbrelError::fail());
}

std::expected<std::string, error::AmbrelError> text_for(const AutoCommit& /*doc*/,
                                                        const exid::ExId& /*obj*/,
                                                        const ReadScope& /*scope*/) {
  return std::unexpected(error::AmbrelError::fail());
}

}  // namespace ambrel
