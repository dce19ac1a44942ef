// Texts and debug forms of the bundle error.
#include "ambrel/storage_format/storage/bundle/error.hpp"

#include <string>

namespace ambrel::storage::bundle::error {

// Unit tags are mapped first, then the Column alternative (split by its op flag), then the
// remaining alternatives by their index in the variant.
ParseError::Kind ParseError::kind() const noexcept {
  if (const auto* t = std::get_if<Tag>(&v_)) {
    switch (*t) {
      case Tag::Needed:
        return Kind::Needed;
      case Tag::CompressedChangeCols:
        return Kind::CompressedChangeCols;
      case Tag::CompressedOpCols:
        break;
    }
    // Reached for Tag::CompressedOpCols and also for any tag value that matches no case above.
    return Kind::CompressedOpCols;
  }
  if (const auto* c = std::get_if<Column>(&v_))
    return c->op ? Kind::InvalidOpColumn : Kind::InvalidChangeColumn;
  // These cases depend on the order of the variant's alternatives; reordering them changes which
  // Kind each one reports. Any index not listed must hold a Claim, or std::get in message and
  // debug throws std::bad_variant_access.
  switch (v_.index()) {
    case 1:
      return Kind::InvalidColumns;
    case 2:
      return Kind::Header;
    case 4:
      return Kind::ParseColumns;
    case 5:
      return Kind::Leb128;
    case 6:
      return Kind::ReadOp;
    case 7:
      return Kind::Pack;
    case 8:
      return Kind::Deflate;
    case 9:
      return Kind::Unbundle;
    default:
      return Kind::TooManyRows;
  }
}

// Nested errors either add a prefix to their inner message (InvalidColumns, Header, Unbundle) or
// pass it through unchanged (ParseColumns, Leb128, ReadOp, Pack, Deflate).
std::string ParseError::message() const {
  switch (kind()) {
    case Kind::Needed:
      return "invalid end of input";
    case Kind::CompressedChangeCols:
      return "compression error in change columns";
    case Kind::CompressedOpCols:
      return "compression error in op columns";
    case Kind::InvalidColumns:
      return "invalid change cols: " + inner().message();
    case Kind::Header:
      return "failed to parse header: " + std::get<chunk::error::Header>(v_).message();
    // The column word is left out of the text; only debug shows it.
    case Kind::InvalidChangeColumn:
      return "invalid change column";
    case Kind::InvalidOpColumn:
      return "invalid op column";
    case Kind::ParseColumns:
      return std::get<columns::raw_column::ParseError>(v_).message();
    case Kind::Leb128:
      return std::string(parse::leb128::message(std::get<parse::leb128::Error>(v_)));
    case Kind::ReadOp:
      return read_op().message();
    case Kind::Pack:
      return pack().message();
    case Kind::Deflate:
      return std::get<ulno::platform::IoError>(v_).message();
    case Kind::Unbundle:
      return "failed to unbundle: " + std::get<load::change_collector::Error>(v_).message();
    case Kind::TooManyRows:
      break;
  }
  // Only TooManyRows leaves the switch, so a Claim is read here. For example, rows 3, entries 10
  // and bytes 20 give "bundle claims 3 rows and 10 list entries in 20 bytes, more than a load may
  // hold".
  const Claim& c = std::get<Claim>(v_);
  return "bundle claims " + std::to_string(c.rows) + " rows and " + std::to_string(c.entries) +
         " list entries in " + std::to_string(c.bytes) + " bytes, more than a load may hold";
}

// Unit kinds appear as bare names, and the others are wrapped as Name(inner) using the inner
// error's debug form.
std::string ParseError::debug() const {
  const auto wrap = [](const char* name, const std::string& inner) {
    return std::string(name) + "(" + inner + ")";
  };
  switch (kind()) {
    case Kind::Needed:
      return "Needed";
    case Kind::CompressedChangeCols:
      return "CompressedChangeCols";
    case Kind::CompressedOpCols:
      return "CompressedOpCols";
    case Kind::InvalidColumns:
      return wrap("InvalidColumns", inner().debug());
    case Kind::Header:
      return wrap("Header", std::get<chunk::error::Header>(v_).debug());
    case Kind::InvalidChangeColumn:
      // The word is printed in decimal, so word 0x45 shows as InvalidChangeColumn(69).
      return wrap("InvalidChangeColumn", std::to_string(word()));
    case Kind::InvalidOpColumn:
      return wrap("InvalidOpColumn", std::to_string(word()));
    case Kind::ParseColumns:
      return wrap("ParseColumns", std::get<columns::raw_column::ParseError>(v_).debug());
    case Kind::Leb128:
      return wrap("Leb128", std::string(parse::leb128::debug(std::get<parse::leb128::Error>(v_))));
    case Kind::ReadOp:
      return wrap("ReadOp", read_op().debug());
    case Kind::Pack:
      return wrap("Pack", pack().debug());
    case Kind::Deflate:
      // Deflate wraps the I/O error's message rather than a debug form.
      return wrap("Deflate", std::get<ulno::platform::IoError>(v_).message());
    case Kind::Unbundle:
      return wrap("Unbundle", std::get<load::change_collector::Error>(v_).debug());
    case Kind::TooManyRows:
      break;
  }
  // For example, rows 3, entries 10 and bytes 20 give TooManyRows { rows: 3, entries: 10, bytes:
  // 20 }.
  const Claim& c = std::get<Claim>(v_);
  return "TooManyRows { rows: " + std::to_string(c.rows) +
         ", entries: " + std::to_string(c.entries) + ", bytes: " + std::to_string(c.bytes) + " }";
}

}  // namespace ambrel::storage::bundle::error
