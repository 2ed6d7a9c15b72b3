// The file names a bank text carries, rewritten one by one: what a host that
// moves sessions between folders needs, as it stores paths in a form of its
// own and gives them back as absolute paths in the new place.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tv {

// The text with every part's FilePath and OrygFile value replaced by what
// `map` makes of it, read exactly as a restore reads them (the value after
// the key's blanks up to the line's end, trailing blanks dropped); all other
// bytes are kept. An empty result from `map` leaves the value as it was.
std::string mapBankFilePaths(std::string_view text, const std::function<std::string(const std::string&)>& map);

} // namespace tv
