// Texts of the loader's error.
#include "ambrel/storage_format/storage/load/error.hpp"

#include "ambrel/values/error.hpp"
#include "base/concat.hpp"

namespace ambrel::storage::load {

namespace {

using ulno::base::concat;

}  // namespace

template <class T>
const T* Error::get() const noexcept {
  bool holds = false;
  switch (kind_) {
    case Kind::Parse:
      holds = std::is_same_v<T, ParseError>;
      break;
    case Kind::InvalidChangeColumns:
      holds = std::is_same_v<T, ReadChangeOpError>;
      // Two kinds share one payload type: both bundle variants map to BundleError.
      break;
    case Kind::InvalidBundleColumn:
    case Kind::InvalidBundleChange:
      holds = std::is_same_v<T, BundleError>;
      break;
    case Kind::InflateDocument:
      holds = std::is_same_v<T, ReconstructError>;
      break;
    case Kind::BadChecksum:
    case Kind::Cancelled:
      break;
  }
  // Returns the payload cast to T only when kind_ names T as its type. Any other T, and
  // BadChecksum and Cancelled with their empty payload, give null. The cast from const void
  // matches because each factory pairs a kind with the type it stores.
  return holds ? static_cast<const T*>(payload_.get()) : nullptr;
}

// get is defined only in this file, so each payload type the accessors use is instantiated here. A
// new payload type needs its own line here too.
template const Error::ParseError* Error::get<Error::ParseError>() const noexcept;
template const Error::ReconstructError* Error::get<Error::ReconstructError>() const noexcept;
template const Error::ReadChangeOpError* Error::get<Error::ReadChangeOpError>() const noexcept;
template const Error::BundleError* Error::get<Error::BundleError>() const noexcept;

std::string Error::message() const {
  switch (kind_) {
    case Kind::Parse:
      // The accessor's pointer is not null here because the kind matches the payload type.
      return concat("unable to parse chunk: ", parse_error()->message());
    case Kind::InvalidChangeColumns:
      return concat("invalid change columns: ", read_change_op_error()->message());
    case Kind::InvalidBundleColumn:
      // The bundle kinds leave their payload out of the text.
      return "a bundle contained an invalid column";
    case Kind::InvalidBundleChange:
      return "a bundle contained an invalid change";
    case Kind::InflateDocument:
      return concat("error inflating document chunk ops: ", reconstruct_error()->message());
    case Kind::Cancelled:
      return "load cancelled";
    case Kind::BadChecksum:
      // BadChecksum breaks out of the switch, so the return after it gives this case its text and
      // ends every path.
      break;
  }
  return "bad checksum";
}

std::string Error::debug() const {
  switch (kind_) {
    case Kind::Parse:
      return concat("Parse(", parse_error()->debug(), ")");
    case Kind::InvalidChangeColumns:
      return concat("InvalidChangeColumns(", read_change_op_error()->debug(), ")");
    case Kind::InvalidBundleColumn:
      // Unlike message(), debug shows the bundle payload.
      return concat("InvalidBundleColumn(", bundle_error()->debug(), ")");
    case Kind::InvalidBundleChange:
      return concat("InvalidBundleChange(", bundle_error()->debug(), ")");
    case Kind::InflateDocument:
      return concat("InflateDocument(", reconstruct_error()->debug(), ")");
    case Kind::Cancelled:
      return "Cancelled";
    case Kind::BadChecksum:
      break;
  }
  return "BadChecksum";
}

}  // namespace ambrel::storage::load

namespace ambrel::error {

AmbrelError AmbrelError::load(storage::load::Error e) {
  AmbrelError out(Kind::Load, 0);
  // The loader error is held as a shared const object, so copies of the AmbrelError share one
  // instance.
  out.load_ = std::make_shared<const storage::load::Error>(std::move(e));
  // The captureless lambdas store how to render the held error as message and debug text.
  out.load_message_ = [](const storage::load::Error& l) { return l.message(); };
  out.load_debug_ = [](const storage::load::Error& l) { return l.debug(); };
  return out;
}

}  // namespace ambrel::error
