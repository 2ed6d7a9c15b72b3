// A load target that only writes down what it was asked to load.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "editor/Browser.h"

namespace tv::test {

struct LoadCall {
    std::string kind;
    int part;
    std::string path;
    int preset;
    bool whole;
    // The defaulted comparison lets whole call lists compare field by field with ==.
    bool operator==(const LoadCall&) const = default;
};

// Lets gtest print a LoadCall when an expectation on it fails.
inline std::ostream& operator<<(std::ostream& out, const LoadCall& c)
{
    return out << c.kind << " " << c.part << " " << c.path << " " << c.preset << " " << c.whole;
}

struct RecordingTarget : BrowserLoadTarget {
    std::vector<LoadCall> calls;
    bool busy = false;
    bool loadFile(int part, const std::string& path, int presetIndex, bool wholeFile) override
    {
        calls.push_back({"file", part, path, presetIndex, wholeFile});
        // Every request succeeds and is recorded in arrival order, duplicates included.
        return true;
    }
    bool loadSample(int part, const std::string& path) override
    {
        // Sample loads store preset 0 and whole false, so both kinds share one record shape.
        calls.push_back({"sample", part, path, 0, false});
        return true;
    }
    // Reports whatever busy was set to; nothing here changes it.
    bool loading() const override { return busy; }
};

} // namespace tv::test
