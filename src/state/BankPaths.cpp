#include "state/BankPaths.h"

#include "state/BankText.h"

namespace tv {

namespace {

// As the bank reader sees them: a blank is any byte up to the space, a
// control byte ends a value.
bool isBlank(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

bool isControl(char c)
{
    return static_cast<unsigned char>(c) < 32;
}

bool namesFile(std::string_view token)
{
    auto same = [&](std::string_view key) {
        if (token.size() != key.size())
            return false;
        for (size_t i = 0; i < key.size(); ++i) {
            const char c = token[i];
            if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != key[i])
                return false;
        }
        return true;
    };
    return same("*filepath") || same("*orygfile");
}

} // namespace

std::string mapBankFilePaths(std::string_view text, const std::function<std::string(const std::string&)>& map)
{
    std::string out;
    out.reserve(text.size());
    size_t copied = 0, i = 0;
    BankEntry entry;
    while (nextBankEntry(text, i, entry)) {
        if (!namesFile(entry.key))
            continue;
        const size_t from = entry.valueFrom, to = entry.valueTo;
        size_t last = to;
        while (last > from && isBlank(text[last - 1]))
            --last;
        if (last == from)
            continue;
        const std::string mapped = map(std::string(text.substr(from, last - from)));
        if (mapped.empty())
            continue;
        out.append(text.substr(copied, from - copied));
        // A control byte in the new name would end the value early.
        for (const char c : mapped)
            if (!isControl(c))
                out.push_back(c);
        copied = last;
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace tv
