// Sample data played straight from the page cache: a private, read-only
// mapping of the file region a sample plane is read from, laid out exactly
// as a copied block would be, so that the kernels read the same bytes.
//
// Only the few pages whose bytes differ from the file's (the silent lead
// before frame 0, the loop guard, the zeroed tail, a cut sample's fade) get
// a private copy, made by writing them while the mapping is still writable;
// sealing it makes it read-only and brings every page in, so the audio
// thread takes no fault on a note's first frames.
//
// A file that shrinks while mapped would make the pages past its new end
// raise SIGBUS on whoever reads them, the audio thread included. A handler
// installed with the first mapping replaces such a page, when it lies in one
// of these mappings, with a page of zeros (the note goes silent there rather
// than the player down; the system drops the pages written here past the new
// end too, so a crossfade or loop guard there goes silent with them) and
// passes every other SIGBUS on to the handler it found. Files on network
// and user-space filesystems are never mapped: there a fault may wait on
// the network, and the file may change from another machine; their samples
// are copied as before.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tv {

// Whether the sample data of the open file `fd` may be mapped: a regular
// file on a local filesystem.
bool mappableFile(int fd);

// A mapping of `fileBytes` bytes of the file from `fileOffset` (which must
// lie within the file's `fileSize` bytes), placed so that `data` reads them
// at data[0 .. fileBytes), with `lead` bytes before and `tail` bytes after that range
// held by the mapping too. The mapping is writable until sealed; its bytes
// beyond the file's range are the file's own where the file has them (the
// caller clears what must read otherwise) and zero elsewhere.
struct SampleMapping {
    void* base = nullptr;
    std::size_t bytes = 0;
    uint8_t* data = nullptr;
    int guardSlot = -1;
};

// Maps as above, or returns false (nothing left mapped) when the system
// refuses or the process already holds as many such mappings as it may.
bool mapSampleRange(int fd, int64_t fileSize, int64_t fileOffset, int64_t fileBytes, std::size_t lead, std::size_t tail,
                    SampleMapping& out);

// Makes the whole mapping read-only and brings its pages in.
void sealSampleMapping(const SampleMapping& mapping);

// Gives [from, from + bytes) of a sealed mapping, rounded out to pages, a
// private writable copy holding the same bytes, so that later writes there
// fault nothing. Readers may be reading the range meanwhile: they see the
// same values throughout.
void makeMappingWritable(const SampleMapping& mapping, uint8_t* from, std::size_t bytes);

void unmapSampleRange(SampleMapping& mapping);

// Writes zeros over [p, p + bytes) only where a byte is not zero already,
// so that pages which already read zero are not copied.
void clearBytes(uint8_t* p, std::size_t bytes);

} // namespace tv
