// The error of applying patches to hydrated values: its messages and debug
// forms, alone and wrapped in the engine's error.
#include "ambrel/values/error/hydrate_error.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ambrel/values/error.hpp"
#include "ambrel/values/patches/patch.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel {
namespace ambrel_hydrate_error_test {

using error::AmbrelError;
using error::HydrateError;
using patches::patch::PatchAction;

// Each case pairs a built error with its expected message and debug form; the loop checks both on
// the bare error and again after wrapping it in the engine's error.
TEST(HydrateError, Messages) {
  using K = HydrateError::Kind;
  const PatchAction del{PatchAction::DeleteMap{"k"}};
  const PatchAction inc{PatchAction::Increment{types::Prop::Seq{2}, 5}};
  const struct {
    HydrateError e;
    std::string message, debug;
  } cases[] = {
      {HydrateError::of(K::Fail), "general failure", "Fail"},
      {HydrateError::invalid_index(3), "invalid index 3 for sequence", "InvalidIndex(3)"},
      {HydrateError::invalid_key("a b"), "invalid key a b for map", "InvalidKey(\"a b\")"},
      {HydrateError::of(K::BadIncrement), "increment of a non-counter", "BadIncrement"},
      {HydrateError::of(K::InvalidMapOp), "invalid op applied to map", "InvalidMapOp"},
      {HydrateError::of(K::InvalidListOp), "invalid op appied to list", "InvalidListOp"},
      {HydrateError::invalid_text_op(del), "invalid op applied to map: DeleteMap { key: \"k\" }",
       "InvalidTextOp(DeleteMap { key: \"k\" })"},
      {HydrateError::apply_invalid_prop(inc),
       "invalid prop in patch: Increment { prop: Seq(2), value: 5 }",
       "ApplyInvalidProp(Increment { prop: Seq(2), value: 5 })"},
      {HydrateError::of(K::InvalidEncoding), "invalid encoding for text value", "InvalidEncoding"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.message(), c.message);
    EXPECT_EQ(c.e.debug(), c.debug);
    // Wrapped in the engine's error it reads exactly the same.
    const AmbrelError wrapped = AmbrelError::hydrate(c.e);
    EXPECT_EQ(wrapped.message(), c.message);
    // The wrapper's debug form nests the inner debug text, so InvalidIndex(3) reads
    // HydrateError(InvalidIndex(3)), while the message is passed through unchanged.
    EXPECT_EQ(wrapped.debug(), "HydrateError(" + c.debug + ")");
    // hydrate_error() gives access to the wrapped error, which must compare equal to the one
    // passed to AmbrelError::hydrate.
    EXPECT_EQ(*wrapped.hydrate_error(), c.e);
  }
  // Equality looks at the carried payload as well as the kind: two InvalidTextOp errors with
  // different actions differ, and so do wrapped InvalidIndex errors for 1 and 2.
  EXPECT_NE(HydrateError::invalid_text_op(del), HydrateError::invalid_text_op(inc));
  EXPECT_NE(AmbrelError::hydrate(HydrateError::invalid_index(1)),
            AmbrelError::hydrate(HydrateError::invalid_index(2)));
  EXPECT_EQ(AmbrelError::patch_log_mismatch().message(),
            "patch logs cannot be shared between documents; this probably means a PatchLog "
            "created for one document was reused with another");
  // The debug form of this error repeats its kind name inside itself.
  EXPECT_EQ(AmbrelError::patch_log_mismatch().debug(), "PatchLogMismatch(PatchLogMismatch)");
}

}  // namespace ambrel_hydrate_error_test
}  // namespace ambrel
