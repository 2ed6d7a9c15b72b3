// The collection parser over any text: every entry's number within the
// bank and program bounds, and nothing read past the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "state/Collection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const tv::CollectionEntry& e : tv::parseCollection(text, "/collections/")) {
        if (e.number < 0 || e.number > tv::kMaxCollectionNumber)
            __builtin_trap();
        if (e.path.find_first_of("\r\n") != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
