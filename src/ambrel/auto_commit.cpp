#include "ambrel/auto_commit.hpp"

namespace ambrel {

std::string AmbrelError::message() const {
  return "the document engine cannot load documents";
}

std::expected<AutoCommit, AmbrelError> AutoCommit::load(std::span<const std::uint8_t> /*bytes*/) {
  return std::unexpected(AmbrelError(AmbrelError::Kind::Unsupported));
}

std::expected<std::optional<ExId>, AmbrelError> AutoCommit::get(const ExId& /*obj*/,
                                                                std::string_view /*key*/) const {
  return std::unexpected(AmbrelError(AmbrelError::Kind::Unsupported));
}

std::expected<std::string, AmbrelError> text_for(const AutoCommit& /*doc*/, const ExId& /*obj*/,
                                                 const ReadScope& /*scope*/) {
  return std::unexpected(AmbrelError(AmbrelError::Kind::Unsupported));
}

}  // namespace ambrel
