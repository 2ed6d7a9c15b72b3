// A one-line progress bar on stderr, drawn only when stderr is a terminal so
// that logs and pipes get no carriage returns.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace tv {

class TerminalProgress {
public:
    explicit TerminalProgress(std::string label) : label_(std::move(label)), shown_(isatty(STDERR_FILENO) != 0) {}
    ~TerminalProgress() { finish(); }
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    bool enabled() const { return shown_; }

    // `perMille` 0..1000. Redrawn only when the bar would change, so calling
    // it once per audio block costs nothing noticeable.
    void show(int perMille)
    {
        if (!shown_)
            return;
        perMille = perMille < 0 ? 0 : perMille > 1000 ? 1000 : perMille;
        if (perMille / 10 == last_ / 10)
            return;
        last_ = perMille;
        const int filled = perMille * kWidth / 1000;
        std::fprintf(stderr, "\r%-16.16s [%.*s%*s] %3i%%", label_.c_str(), filled,
                     "########################################", kWidth - filled, "", perMille / 10);
        std::fflush(stderr);
        drawn_ = true;
    }

    // Clears the line so that what is printed next starts clean.
    void finish()
    {
        if (drawn_)
            std::fprintf(stderr, "\r%*s\r", kWidth + 24, "");
        drawn_ = false;
        last_ = -10;
    }

private:
    static constexpr int kWidth = 40;
    std::string label_;
    bool shown_;
    bool drawn_ = false;
    int last_ = -10;
};

} // namespace tv
