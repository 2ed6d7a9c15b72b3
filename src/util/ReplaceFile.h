// Files the user keeps are never left half-written: a new version is written
// beside the old one under a temporary name and renamed over it once whole.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

namespace tv {

// A hidden name beside `path`, unique to this process and call.
std::string temporaryNameFor(const std::string& path);

struct FilePiece {
    const void* data;
    size_t size;
};

// Writes the pieces, one after the other, as the new `path`. With `sync`
// the data reaches the disk before the rename. On failure the old file is
// untouched, the temporary file is gone, and `error` (when given) says
// "<path>: cannot write in its folder: ...", "<path>: cannot write: ..." or
// "<path>: cannot put the file in place: ...".
bool replaceFile(const std::string& path, std::initializer_list<FilePiece> pieces, bool sync,
                 std::string* error = nullptr);

} // namespace tv
