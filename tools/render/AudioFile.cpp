/*
 * Encodes float audio as WAV or FLAC and recognises files by their first bytes.
 * AudioWriter::create picks the encoder; the caller then writes blocks in order and calls finish
 * once at the end. The WAV writer sends its bytes through a ByteSink and at the end fills in the
 * header sizes if the sink can go back, while the FLAC writer gives the sink's descriptor to
 * libsndfile, which writes to it directly. Failures to open, write or close the output are thrown
 * as WriteError, and both encoders share the same sample conversions.
 */
#include "AudioFile.h"

#include "Output.h"

#include <sndfile.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace render
{
namespace
{
constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;   // a RIFF size still to come: read to the end of the stream

WriteError systemError(int error)
{
    return { error, std::strerror(error) };
}

// Writes to a descriptor it does not own: it is never closed here.
class DescriptorSink : public ByteSink
{
public:
    explicit DescriptorSink(int descriptor) : fd(descriptor)
    {
        // A file opened for appending writes every byte at its end, so the
        // header there cannot be corrected; neither can a pipe's.
        struct stat info {};
        const int flags = ::fcntl(fd, F_GETFL);
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flags != -1 && (flags & O_APPEND) == 0)
        {
            // The descriptor may already stand past the beginning, so the offsets given to rewrite
            // count from here, not from the start of the file.
            const off_t at = ::lseek(fd, 0, SEEK_CUR);
            seekable = at >= 0;
            start = seekable ? static_cast<uint64_t>(at) : 0;
        }
    }

    void write(const void* data, size_t size) override
    {
        const auto* bytes = static_cast<const char*>(data);
        // One call may take only part of the data, as a nearly full pipe does; the loop sends the
        // rest.
        while (size > 0)
        {
            const ssize_t n = ::write(fd, bytes, size);
            if (n < 0)
            {
                // A signal that asks to stop breaks a write into a stalled pipe.
                if (errno == EINTR && SignalGuard::caught() == 0)
                    continue;
                throw systemError(errno);
            }
            bytes += n;
            size -= static_cast<size_t>(n);
        }
    }

    // Uses pwrite, which leaves the file position alone, so later writes still go to the end.
    // Returns false, with nothing written, where the output cannot be changed.
    bool rewrite(uint64_t offset, const void* data, size_t size) override
    {
        if (!seekable)
            return false;
        const auto* bytes = static_cast<const char*>(data);
        for (auto at = static_cast<off_t>(start + offset); size > 0;)
        {
            const ssize_t n = ::pwrite(fd, bytes, size, at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw systemError(errno);
            bytes += n;
            at += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    int descriptor() const override { return fd; }

private:
    int fd;
    bool seekable = false;
    uint64_t start = 0;   // where the first byte went
};

// Output to a C++ stream, which has no descriptor and is treated as unable to go back.
class StreamSink : public ByteSink
{
public:
    explicit StreamSink(std::ostream& s) : stream(s) {}

    void write(const void* data, size_t size) override
    {
        stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        // Flushing on each write makes a failure show in this call rather than in a later one.
        stream.flush();
        // A stream may fail without setting errno; EIO then stands for the cause.
        if (!stream)
            throw systemError(errno != 0 ? errno : EIO);
    }

    bool rewrite(uint64_t, const void*, size_t) override { return false; }
    int descriptor() const override { return -1; }

private:
    std::ostream& stream;
};

// The conversions the renderer has always used (JUCE's WAV writer's): a
// sample scaled to a 32-bit integer, rounded to nearest and clipped, then
// cut to 24 bits, so that 24-bit renders keep their exact bytes.
int32_t toInt32(float sample)
{
    // Works in double because float cannot hold 2147483647 exactly. A sample of 0.5 becomes
    // 1073741824, and 4194304 once cut to 24 bits.
    const double v = sample;
    if (v <= -1.0)
        return INT32_MIN;
    if (v >= 1.0)
        return INT32_MAX;
    return static_cast<int32_t>(std::lrint(2147483647.0 * v));
}

// 16 bits get triangular dither of one step either way, so that quiet
// tails fade into noise rather than into distortion. Its sequence runs in
// frame order from a fixed seed: the same render gives the same file.
// Digital silence stays silent.
class Dither
{
public:
    int32_t toInt16(float sample)
    {
        // Returns before drawing any noise, so silent samples do not move the sequence on.
        if (sample == 0.0f)
            return 0;
        // The difference of two even distributions over one step is triangular, between -1 and 1.
        const double noise = next() - next();
        const auto v = std::lrint(static_cast<double>(sample) * 32768.0 + noise);
        // Clipping is needed even for samples in range: 1.0 scales to 32768, one more than 16 bits
        // hold, and the noise can add to that.
        return static_cast<int32_t>(std::min(32767L, std::max(-32768L, v)));
    }

private:
    // Scales the 32-bit state to a value between 0 and 1. The state starts non-zero and so never
    // reaches zero.
    double next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state * (1.0 / 4294967296.0);
    }
    uint32_t state = 0x9E3779B9u;
};

// Builds the header at once with its sizes unknown, so that the output can be played from a pipe,
// then corrects them in finish where possible.
class WavWriter : public AudioWriter
{
public:
    WavWriter(ByteSink& s, const Encoding& e, int rate, int numChannels, const std::string& software)
        : sink(s), encoding(e), channels(numChannels), sampleBytes(e.isFloat ? 4 : e.bits / 8)
    {
        tag("RIFF");
        // The offset is kept so that finish can put the true size in its place.
        riffAt = put32(kUnknownSize);
        tag("WAVE");
        tag("fmt ");
        put32(16);
        put16(encoding.isFloat ? 3 : 1);   // IEEE float or integer PCM
        put16(static_cast<uint32_t>(channels));
        put32(static_cast<uint32_t>(rate));
        // Bytes per second, then bytes per frame: 48000 Hz, 2 channels and 3 bytes give 288000 and
        // 6.
        put32(static_cast<uint32_t>(rate * channels * sampleBytes));
        put16(static_cast<uint32_t>(channels * sampleBytes));
        put16(static_cast<uint32_t>(sampleBytes * 8));
        if (encoding.isFloat)
        {
            // Formats other than integer PCM carry their length in frames in this chunk.
            tag("fact");
            put32(4);
            factAt = put32(kUnknownSize);
        }
        std::string name = software;
        // The text ends with a zero byte and is padded to an even length: 5 characters take 6
        // bytes, 6 take 8.
        name.push_back('\0');
        if (name.size() % 2 != 0)
            name.push_back('\0');
        tag("LIST");
        // 4 bytes for INFO and 8 for the inner tag and its size, besides the text.
        put32(static_cast<uint32_t>(4 + 8 + name.size()));
        tag("INFO");
        tag("ISFT");
        put32(static_cast<uint32_t>(name.size()));
        bytes.insert(bytes.end(), name.begin(), name.end());
        tag("data");
        dataAt = put32(kUnknownSize);
        sink.write(bytes.data(), bytes.size());
        headerBytes = bytes.size();
    }

    void write(const float* const* data, int samples) override
    {
        // Empties the buffer but keeps its memory for the next block. The header has been sent by
        // now.
        bytes.clear();
        for (int i = 0; i < samples; ++i)
            for (int ch = 0; ch < channels; ++ch)
            {
                const float v = data[ch][i];
                if (encoding.isFloat)
                {
                    // Copies the float's bits unchanged, so float output is neither clipped nor
                    // dithered.
                    uint32_t raw;
                    std::memcpy(&raw, &v, 4);
                    put32(raw);
                }
                else if (encoding.bits == 16)
                    put16(static_cast<uint32_t>(dither.toInt16(v)));
                else
                    put24(static_cast<uint32_t>(toInt32(v) >> 8));
            }
        sink.write(bytes.data(), bytes.size());
        dataBytes += bytes.size();
        frames += static_cast<uint64_t>(samples);
    }

    void finish() override
    {
        // An odd length arises, for example, from 3 frames of mono 24-bit audio, which take 9
        // bytes. The padding counts in the RIFF size but not in the data size.
        if (dataBytes % 2 != 0)
            sink.write("", 1);   // chunks are padded to an even length
        const uint64_t total = headerBytes + dataBytes + dataBytes % 2;
        if (total - 8 > kUnknownSize)
            return;   // too long for the sizes: they stay "to the end"
        // The RIFF size leaves out its own tag and size field, 8 bytes. If the sink cannot go
        // back, the first patch returns false and the rest are skipped. factAt is 0 when there is
        // no fact chunk, as offset 0 belongs to the RIFF tag.
        patch(riffAt, static_cast<uint32_t>(total - 8)) && patch(dataAt, static_cast<uint32_t>(dataBytes))
            && (factAt == 0 || patch(factAt, static_cast<uint32_t>(frames)));
    }

private:
    void tag(const char* name) { bytes.insert(bytes.end(), name, name + 4); }
    void put16(uint32_t v) { bytes.insert(bytes.end(), { uint8_t(v), uint8_t(v >> 8) }); }
    void put24(uint32_t v) { bytes.insert(bytes.end(), { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16) }); }
    // Appends the low byte first and returns where the value begins. That is also its offset in
    // the output only while the header is being built, before write clears the buffer.
    size_t put32(uint32_t v)
    {
        bytes.insert(bytes.end(), { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) });
        return bytes.size() - 4;
    }
    bool patch(size_t at, uint32_t v)
    {
        const uint8_t le[4] = { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) };
        return sink.rewrite(at, le, 4);
    }

    // Held by reference, so the sink must outlive the writer.
    ByteSink& sink;
    Encoding encoding;
    int channels, sampleBytes;
    std::vector<uint8_t> bytes;   // the header, then each block's interleaved samples
    size_t riffAt = 0, dataAt = 0, factAt = 0, headerBytes = 0;
    uint64_t dataBytes = 0, frames = 0;
    Dither dither;
};

// Encodes through libsndfile, which needs a real descriptor; a sink that reports -1 is refused
// with an error.
class FlacWriter : public AudioWriter
{
public:
    FlacWriter(ByteSink& sink, const Encoding& e, int rate, int numChannels, const std::string& software)
        : encoding(e), channels(numChannels)
    {
        SF_INFO info {};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_FLAC | (encoding.bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
        // SF_FALSE leaves the descriptor open when libsndfile closes its handle, so it stays with
        // whoever opened it.
        file = sink.descriptor() >= 0 ? sf_open_fd(sink.descriptor(), SFM_WRITE, &info, SF_FALSE) : nullptr;
        if (file == nullptr)
            throw WriteError { EINVAL, std::string("FLAC: ") + sf_strerror(nullptr) };
        // Set before any samples, because FLAC keeps its metadata ahead of the audio.
        sf_set_string(file, SF_STR_SOFTWARE, software.c_str());
    }

    ~FlacWriter() override
    {
        // Reached with an open handle if finish was not called or failed to run; the result of
        // closing is then ignored.
        if (file != nullptr)
            sf_close(file);
    }

    void write(const float* const* data, int samples) override
    {
        frame.resize(static_cast<size_t>(samples * channels));
        for (int i = 0; i < samples; ++i)
            for (int ch = 0; ch < channels; ++ch)
            {
                const float v = data[ch][i];
                // libsndfile keeps the top bits of each 32-bit value.
                frame[static_cast<size_t>(i * channels + ch)] =
                    encoding.bits == 16 ? dither.toInt16(v) * 65536 : static_cast<int>(toInt32(v) & ~0xFF);
            }
        // Cleared first so that fail can tell a system error from one of libsndfile's own.
        errno = 0;
        if (sf_writef_int(file, frame.data(), samples) != samples)
            fail();
    }

    void finish() override
    {
        // Closing writes out what the encoder still holds, so a full disk may show only here. The
        // handle is set to null before the throw, so that the destructor does not close it again.
        const int error = sf_close(file);
        file = nullptr;
        if (error != SF_ERR_NO_ERROR)
            throw WriteError { EIO, sf_error_number(error) };
    }

private:
    [[noreturn]] void fail()
    {
        const int error = errno != 0 ? errno : EIO;
        throw WriteError { error, errno != 0 ? std::strerror(errno) : sf_strerror(file) };
    }

    Encoding encoding;
    int channels;
    SNDFILE* file = nullptr;
    std::vector<int> frame;
    Dither dither;
};
} // namespace

std::unique_ptr<ByteSink> ByteSink::toDescriptor(int fd)
{
    return std::make_unique<DescriptorSink>(fd);
}

std::unique_ptr<ByteSink> ByteSink::toStream(std::ostream& stream)
{
    return std::make_unique<StreamSink>(stream);
}

std::unique_ptr<AudioWriter> AudioWriter::create(ByteSink& sink, const Encoding& encoding, int rate, int channels,
                                                 const std::string& software)
{
    if (encoding.flac)
        return std::make_unique<FlacWriter>(sink, encoding, rate, channels, software);
    return std::make_unique<WavWriter>(sink, encoding, rate, channels, software);
}

// head holds the beginning of a file and must be long enough to include the software name, which
// both writers store ahead of the samples.
bool isAudioWrittenBy(const std::string& head, const std::string& software)
{
    // The length is tested first because compare throws when its start lies past the end. A short
    // head simply fails the comparison at 0.
    const bool wav = head.size() >= 12 && head.compare(0, 4, "RIFF") == 0 && head.compare(8, 4, "WAVE") == 0;
    const bool flac = head.compare(0, 4, "fLaC") == 0;
    return (wav || flac) && head.find(software) != std::string::npos;
}

bool isMidiFile(const std::string& head)
{
    // Accepts a plain MIDI file or one wrapped in a RIFF container, whose form type is RMID.
    return head.compare(0, 4, "MThd") == 0
           || (head.size() >= 12 && head.compare(0, 4, "RIFF") == 0 && head.compare(8, 4, "RMID") == 0);
}
} // namespace render
