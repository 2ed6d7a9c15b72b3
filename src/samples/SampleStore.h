// Ownership of sample memory: everything an instrument holds is released here.
#pragma once

namespace tv {

struct Instrument;
struct Sample;

// Frees the sample blocks of every sample of the instrument and clears the
// pointers, keeping the records.
void releaseSampleData(Instrument& instrument);

// Frees presets, zones, samples and their memory; the slot becomes free.
void unloadInstrument(Instrument& instrument);

// Bytes of sample data the instrument holds in memory.
double residentSampleBytes(const Instrument& instrument);

} // namespace tv
