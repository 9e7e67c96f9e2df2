#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

// The audio files zarvo-render writes, encoded as the samples come: WAV
// (16 or 24-bit integers or 32-bit floats), written here so that it can go
// down a pipe, and FLAC (16 or 24 bits) through libsndfile, into files only.
// Every file names its writer (the WAV's INFO "ISFT" entry, the FLAC's
// "software" comment), so that a later render may replace it.
namespace render
{
struct Encoding
{
    bool flac = false;
    int bits = 24;          // 16 or 24, or 32 with isFloat
    bool isFloat = false;
};

// Why writing stopped: the error number (EPIPE when the reader went away,
// EINTR when a signal asked to stop) and a one-line reason.
struct WriteError
{
    int error;
    std::string reason;
};

// Where the bytes go: a file descriptor (not owned) or, for callers that
// stand in for standard output, a stream.
class ByteSink
{
public:
    static std::unique_ptr<ByteSink> toDescriptor(int fd);
    static std::unique_ptr<ByteSink> toStream(std::ostream& stream);
    virtual ~ByteSink() = default;
    virtual void write(const void* data, size_t size) = 0;   // throws WriteError
    // Writes over earlier bytes, counted from the first written; false where
    // the sink cannot go back (a pipe, a file opened for appending).
    virtual bool rewrite(uint64_t offset, const void* data, size_t size) = 0;
    virtual int descriptor() const = 0;   // -1 for a stream
};

class AudioWriter
{
public:
    // A WAV on a sink that can go back gets its sizes at finish(); down a
    // pipe it carries the largest sizes the format holds, as sox writes
    // them, which readers take as "until the end of the stream".
    static std::unique_ptr<AudioWriter> create(ByteSink& sink, const Encoding& encoding, int rate, int channels,
                                               const std::string& software);
    virtual ~AudioWriter() = default;
    virtual void write(const float* const* channels, int samples) = 0;   // throws WriteError
    virtual void finish() = 0;                                           // throws WriteError
};

// Whether the first bytes of a file begin a WAV or FLAC file that names
// `software` as its writer.
bool isAudioWrittenBy(const std::string& head, const std::string& software);

// Whether they begin a Standard MIDI File (also one wrapped in RIFF "RMID").
bool isMidiFile(const std::string& head);
} // namespace render
