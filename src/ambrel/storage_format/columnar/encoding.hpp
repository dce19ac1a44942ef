// The sequential decoders of change columns and their errors: raw reads,
// run-length, boolean and delta decoders, column errors with their paths,
// and the one-item-per-operation helpers.
#pragma once

#include "ambrel/storage_format/columnar/encoding/col_error.hpp"
#include "ambrel/storage_format/columnar/encoding/column_decoder.hpp"
#include "ambrel/storage_format/columnar/encoding/raw.hpp"
#include "ambrel/storage_format/columnar/encoding/rle.hpp"
