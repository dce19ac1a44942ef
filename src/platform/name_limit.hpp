// File-name limits: the one the file system holding a folder reports, and
// the one it takes, which can be shorter.
#pragma once

#include <cstddef>

#include "platform/fs.hpp"

namespace ulno::platform {

// The file-name limit, in bytes, of the file system that holds `folder`,
// as it reports it (statvfs's f_namemax): some hold names shorter than
// kMaxNameBytes (eCryptfs 143 bytes, fuse-overlayfs 251). kMaxNameBytes
// when it reports that or more, when the query fails, and when the answer
// is below kMinNameLimit (0 where the file system does not say).
std::size_t name_limit(const Path& folder);

// The longest name, in bytes and at most `reported` (the folder's
// name_limit), that the file system holding `folder` takes for a new file
// and for a new folder: some take less than they report (encfs reports 189
// bytes and takes 175; a pass-through file system may report 255 and take
// 200). An empty file, then an empty folder, named `reported` bytes are
// made in `folder` and removed again; where both are taken, as on most file
// systems, that is all it costs. Where one is refused as too long
// (ENAMETOOLONG), the longest length that both take is searched for, down
// to kMinNameLimit, in at most eight more such tries; kMinNameLimit when
// not even that is taken. Any other refusal at `reported` leaves
// `reported`: it does not tell of the name's length. The names are made
// relative to the open folder, so the length of its path counts for
// nothing. Fails when the folder cannot be opened, or when a name made
// cannot be removed again (it then stays in `folder`).
// REQUIRES: `folder` is one the caller made and no one else writes to: the
// names tried, runs of the letter 'n', are not taken there.
// REQUIRES: kMinNameLimit <= reported <= kMaxNameBytes.
IoResult<std::size_t> name_limit_taken(const Path& folder, std::size_t reported);

}  // namespace ulno::platform
