// The auto-committing document as the note export reads it.
#include "ambrel/document/auto_commit.hpp"

namespace ambrel {

std::expected<AutoCommit, error::AmbrelError> AutoCommit::load(std::span<const std::uint8_t> bytes,
                                                               WaitingChanges waiting) {
  const LoadOptions options{.on_partial_load = OnPartialLoad::Error,
                            .verification_mode = storage::load::VerificationMode::Check,
                            .text_encoding = types::TextEncoding::UnicodeCodePoint,
                            .waiting_changes = waiting};
  auto doc = Ambrel::load_with_options(bytes, options);
  // A load error is passed on as it is; on success the document is moved into the private
  // constructor, so the AutoCommit owns it.
  if (!doc) return std::unexpected(std::move(doc).error());
  return AutoCommit(std::move(*doc));
}

std::optional<clock::Clock> AutoCommit::get_scope(
    std::optional<std::span<const types::ChangeHash>> heads) const {
  if (heads) return doc_.change_graph().clock_for_heads(*heads);
  return std::nullopt;
}

std::expected<std::optional<std::pair<value::Value, exid::ExId>>, error::AmbrelError>
AutoCommit::get(const exid::ExId& obj, std::string_view key) const {
  // get_scope(std::nullopt) always gives no clock, so this reads the current state. A key makes
  // get_for require a map or table, with InvalidOp for a list or text object.
  return doc_.get_for(obj, types::Prop(key), get_scope(std::nullopt));
}

}  // namespace ambrel
