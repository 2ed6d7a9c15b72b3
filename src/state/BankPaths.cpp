#include "state/BankPaths.h"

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
    const size_t n = text.size();
    size_t copied = 0, i = 0;
    while (i < n) {
        const size_t star = text.find('*', i);
        if (star == std::string_view::npos)
            break;
        size_t end = star;
        while (end < n && !isBlank(text[end]))
            ++end;
        size_t from = end;
        while (from < n && isBlank(text[from]) && text[from] != '\r' && text[from] != '\n')
            ++from;
        size_t to = from;
        while (to < n && !isControl(text[to]))
            ++to;
        i = to;
        if (!namesFile(text.substr(star, end - star)))
            continue;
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
