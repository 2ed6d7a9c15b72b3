// Ownership of sample memory: everything an instrument holds is released here.
// Also the reading of sample frames into memory and their conversion to the
// encoding the kernels read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tv {

struct Instrument;
struct Sample;

// Bytes of sample blocks that could not be allocated, on this thread. The
// part loader sets it to 0 before a load and keeps the figure afterwards, so
// instruments loading on other threads never see each other's.
inline thread_local double shortfallBytes = 0;

// Source of sample blocks. It must return zero-filled memory that std::free
// releases, or null when there is none.
using SampleBlockAllocator = void* (*)(std::size_t bytes);

// Replaces the block source (tests use it to make allocations fail); null
// restores calloc.
void setSampleBlockAllocator(SampleBlockAllocator allocator);

// Reads the resident frames of the sample, with the 144 bytes after them and
// the loop head, from s.dataFile (instrumentPath when that is empty) into
// freshly allocated blocks, still in the file's encoding. Where the file
// holds the frames in the memory encoding and lies on a local filesystem,
// large planes are mapped from it instead (samples/SampleMapping.h), the
// blocks laid out byte for byte as read ones; prepareSampleData then makes
// them read-only. The blocks must not
// be held already: they are not freed here, because copies made by
// copySample may share them. A sample of 0 frames is left as it is. A record
// that cannot describe data (negative counts, unknown format, channel count
// other than 1 or 2), a file that cannot be opened, or a block that cannot
// be allocated leaves the sample with no blocks and residentFrames 0, so it
// plays from disk. Returns whether the sample's blocks are in memory.
bool loadSampleData(const char* instrumentPath, Sample& s);

// loadSampleData and prepareSampleData for every sample of the instrument,
// with the same results, faster: each file is opened once and read in the
// order of its samples, and the blocks come out of one committed mapping,
// released block by block all the same. `progress`, if given, is called
// after each sample read with the count done and the count to do.
void loadInstrumentData(const char* instrumentPath, Instrument& instrument, bool lengthOptionOn,
                        const std::function<void(int done, int of)>& progress);

// Turns what loadSampleData read into the memory encoding (little-endian,
// 8-bit unsigned) and lays in the loop guard, the start click guard and, for
// a sample cut by the Length import option, the end fade. Expects the record
// as loadSampleData left it; does nothing without data.
void prepareSampleData(bool lengthOptionOn, Sample& s);

// Bytes [from, to) of a plane of the sample's data (0 left or interleaved,
// 1 right) may be written from now on without a fault: data mapped from its
// file is read-only, and this gives those pages a private copy of the same
// bytes. Readers may be reading them meanwhile. Data in memory needs nothing.
void makeSampleWritable(const Sample& s, int plane, int64_t from, int64_t to);

// Brings `bytes` of big-endian sample data of `format` into the memory
// encoding, in place (signed 8-bit data becomes unsigned).
void toLittleEndian(uint8_t* p, int64_t bytes, int format);

// Every field, the loop heads and both strings; the blocks are shared, not
// duplicated, so only one of the two may release them.
void copySample(Sample& dst, const Sample& src);

// Frees the sample's blocks and crossfade buffers and clears the pointers,
// keeping the record.
void releaseSampleData(Sample& s);

// The same for every sample of the instrument.
void releaseSampleData(Instrument& instrument);

// Frees presets, zones, samples and their memory; the slot becomes free.
void unloadInstrument(Instrument& instrument);

// Bytes of sample data the instrument holds in memory.
double residentSampleBytes(const Instrument& instrument);

// Of those, the bytes of planes mapped from their files.
double mappedSampleBytes(const Instrument& instrument);

} // namespace tv
