// The keys of the dense JACK benchmark: a JACK client that connects its MIDI
// output to the instrument's input, chooses the church organ (a sound that
// holds as long as its key) on four channels, presses 64 keys on each, a few
// per period, holds them for the given time and lets them go.
//   tv_jack_dense_keys SECONDS
// The server is the default one ($JACK_DEFAULT_SERVER).
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kChannels = 4;
constexpr int kFirstKey = 36;
constexpr int kKeys = 64;
constexpr int kOrgan = 19; // General MIDI "Church Organ", 0-based
constexpr int kPerPeriod = 4;

struct Keys {
    jack_client_t* client = nullptr;
    jack_port_t* out = nullptr;
    std::vector<std::vector<unsigned char>> script; // the messages, in order
    std::atomic<size_t> sent{0};
    std::atomic<size_t> releaseAt{0}; // where the note-offs start
    std::atomic<bool> release{false};
};

int process(jack_nframes_t frames, void* arg)
{
    auto& k = *static_cast<Keys*>(arg);
    void* buffer = jack_port_get_buffer(k.out, frames);
    jack_midi_clear_buffer(buffer);
    size_t next = k.sent.load();
    const size_t end = k.release.load() ? k.script.size() : k.releaseAt.load();
    for (int n = 0; n < kPerPeriod && next < end; ++n, ++next)
        jack_midi_event_write(buffer, 0, k.script[next].data(), k.script[next].size());
    k.sent.store(next);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    Keys k;
    for (int c = 0; c < kChannels; ++c)
        k.script.push_back({static_cast<unsigned char>(0xC0 | c), kOrgan});
    for (int key = 0; key < kKeys; ++key)
        for (int c = 0; c < kChannels; ++c)
            k.script.push_back({static_cast<unsigned char>(0x90 | c), static_cast<unsigned char>(kFirstKey + key), 100});
    k.releaseAt = k.script.size();
    for (int key = 0; key < kKeys; ++key)
        for (int c = 0; c < kChannels; ++c)
            k.script.push_back({static_cast<unsigned char>(0x80 | c), static_cast<unsigned char>(kFirstKey + key), 0});

    jack_status_t status{};
    k.client = jack_client_open("tvbench_keys", JackNoStartServer, &status);
    if (!k.client) {
        std::fprintf(stderr, "tv_jack_dense_keys: no JACK server\n");
        return 1;
    }
    k.out = jack_port_register(k.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(k.client, &process, &k);
    if (!k.out || jack_activate(k.client) != 0 || jack_connect(k.client, jack_port_name(k.out), "Tarvidonix:MIDI In") != 0) {
        std::fprintf(stderr, "tv_jack_dense_keys: cannot reach Tarvidonix:MIDI In\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    k.release = true;
    while (k.sent.load() < k.script.size())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    jack_deactivate(k.client);
    jack_client_close(k.client);
    std::printf("keys: %d notes held %.0f s\n", kChannels * kKeys, seconds);
    return 0;
}
