/*
 * Builds Kontakt instrument files as strings. kontaktXml lays programs, groups and zones out as
 * nested elements with "V" value tags. kontaktFile wraps that text in a plain or zlib-compressed
 * container. kontaktEncodedPath forms the token-encoded path a zone value can carry. Only program
 * and group names pass through kontaktEscape; value names, values and the raw inner XML are
 * written as given.
 */
#include "support/KontaktWriter.h"

#include <zlib.h>

#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

namespace tv::test {

namespace {

// Built piece by piece: long chains of '+' trip a false warning in g++ 12.
void add(std::string& out, std::initializer_list<std::string_view> pieces)
{
    for (std::string_view p : pieces)
        out.append(p);
}

std::string values(const KontaktValues& list)
{
    std::string out;
    for (const auto& [name, value] : list)
        add(out, {"<V name=\"", name, "\" value=\"", value, "\"/>\n"});
    return out;
}

// Zero-pads to at least three digits, so 7 gives "007" and 42 gives "042".
std::string threeDigits(size_t n)
{
    char text[8];
    std::snprintf(text, sizeof text, "%03zu", n);
    return text;
}

} // namespace

std::string kontaktEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string kontaktXml(const std::vector<KontaktProgramLayout>& programs, int version)
{
    // Version 1 writes bare programs under "NiSS_". Every other version nests them in a
    // K2_Container and a Programs element.
    const bool k1 = version == 1;
    const std::string prefix = k1 ? "NiSS_" : "K2_";
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n";
    if (!k1)
        x += "<K2_Container soundinfo=\"\">\n<Programs>\n";
    for (const KontaktProgramLayout& p : programs) {
        add(x, {"<", prefix, "Program name=\"", kontaktEscape(p.name), "\">\n", values(p.values), p.inner,
                "<Groups>\n"});
        for (const KontaktGroupLayout& g : p.groups)
            add(x, {"<", prefix, "Group name=\"", kontaktEscape(g.name), "\" index=\"", std::to_string(g.index),
                    "\">\n", values(g.values), g.inner, "</", prefix, "Group>\n"});
        x += "</Groups>\n<Zones>\n";
        // Zones come after all groups and refer to one only through groupIdx. That value is
        // written without checking it against the groups' indices.
        for (const KontaktZoneLayout& z : p.zones)
            add(x, {"<", prefix, "Zone groupIdx=\"", std::to_string(z.groupIdx), "\">\n", values(z.values), "</",
                    prefix, "Zone>\n"});
        add(x, {"</Zones>\n</", prefix, "Program>\n"});
    }
    if (!k1)
        x += "</Programs>\n</K2_Container>\n";
    return x;
}

std::string kontaktFile(const std::string& xml, int version, bool compressed, bool reversed)
{
    if (!compressed) {
        if (version != 1)
            throw std::invalid_argument("only Kontakt 1 files are plain XML");
        return xml;
    }
    // The header's other bytes carry nothing a reader needs.
    std::string header(version == 1 ? 36 : 170, '\x5a');
    // For version 3 the signature is "Kon3", or "3noK" when reversed, written over the filler at
    // bytes 20..23. Version 1 headers get no signature.
    if (version != 1) {
        const std::string signature = std::string("Kon") + char('0' + version);
        header.replace(20, 4, reversed ? std::string(signature.rbegin(), signature.rend()) : signature);
    }
    // compressBound gives the largest possible output. compress2 at level 9 writes the true length
    // back into size, which then trims the buffer.
    uLongf size = compressBound(uLong(xml.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(xml.data()),
                  uLong(xml.size()), 9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    packed.resize(size);
    return header + packed;
}

std::string kontaktEncodedPath(int parentSteps, const std::vector<std::string>& folders, const std::string& file)
{
    // One parent step, folder "Samples" and file "a.wav" give "@bd007Samplesf000500a.wav".
    std::string out = "@";
    for (int i = 0; i < parentSteps; ++i)
        out += "b";
    for (const std::string& f : folders)
        add(out, {"d", threeDigits(f.size()), f});
    // "f", a spare byte, the length, two spare bytes, the name.
    add(out, {"f0", threeDigits(file.size()), "00", file});
    return out;
}

} // namespace tv::test
