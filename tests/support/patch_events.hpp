// Patch logs read back as text for tests: one line per event ("<object>
// <Event> <fields>", the object "root" or its id's debug form) and one line
// per path map entry ("<object> at <prop> in <parent>").
#pragma once

#include <string>
#include <vector>

#include "ambrel/document/ambrel.hpp"
#include "ambrel/document/patches/patch_log.hpp"

namespace ulno_test {

// "root" or the id's debug form.
std::string where(ambrel::types::ObjId obj);

// The events in order, e.g. "root PutMap k Scalar(Int(1)) OpId(2, 0)",
// "OpId(3, 0) Insert 0 Scalar(Str(\"a\")) OpId(4, 0)", "OpId(6, 0) Splice 0
// hi"; a conflict flag adds " conflict".
std::vector<std::string> patch_events(const ambrel::patches::patch_log::PatchLog& log);

// The path map's entries in key order, e.g. "OpId(1, 0) at Map(\"k\") in
// root".
std::vector<std::string> path_lines(const ambrel::patches::patch_log::PatchLog::PathMap& map);

// The whole current state of `doc` as patch_events lists it: the root's
// keys, then each object below it (Ambrel::log_current_state).
std::vector<std::string> state_events(const ambrel::Ambrel& doc);

}  // namespace ulno_test
