#include "import/halion/Halion.h"

namespace tv {

bool readHalionFile(const std::string&, ImportTables&, std::vector<std::string>*)
{
    return false;
}

} // namespace tv
