// A processor fed an arbitrary stream of MIDI bytes, sample positions,
// parameter values (any float, NaN and infinities included) and block sizes.

#include "FuzzSupport.h"

#include <cstring>

namespace
{
struct Reader
{
    const uint8_t* data;
    size_t size, pos = 0;

    bool more() const { return pos < size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
    float anyFloat()
    {
        uint32_t bits = static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::initialiseJuce();
    Reader in { data, size };
    auto proc = fuzz::freshProcessor(512);
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int blocks = 0;

    while (in.more() && blocks < 64)
    {
        const uint8_t op = in.byte();
        switch (op % 4)
        {
            case 0:   // a raw MIDI event of 1 to 3 bytes at any position
            {
                if (op & 0x40)
                {
                    // A system exclusive message of any bytes, most of them
                    // as a tuning-standard message or one wrapped twice.
                    uint8_t bytes[80] = { 0xF0 };
                    int length = 1;
                    if (op & 0x10)
                        bytes[length++] = 0xF0;
                    if (op & 0x80)
                        for (const uint8_t b : { uint8_t(0x7E | (op & 1)), uint8_t(0x7F), uint8_t(0x08), uint8_t(op & 0x20 ? 0x01 : 0x02) })
                            bytes[length++] = b;
                    for (int n = in.byte() % 64; n > 0; --n)
                        bytes[length++] = in.byte();
                    bytes[length++] = 0xF7;
                    if (op & 0x10)
                        bytes[length++] = 0xF7;
                    midi.addEvent(bytes, length, static_cast<int16_t>(in.u16()));
                    break;
                }
                const uint8_t bytes[3] = { in.byte(), in.byte(), in.byte() };
                const int length = 1 + in.byte() % 3;
                const int position = static_cast<int16_t>(in.u16());
                midi.addEvent(bytes, length, position);
                break;
            }
            case 1:   // any float into any parameter, as a host would send it
            {
                auto* p = proc->getParameters()[in.byte() % zarvo::kNumParams];
                p->setValueNotifyingHost(in.anyFloat());
                break;
            }
            case 2:   // a block of 0 to 4096 samples, mono or stereo
            {
                const int samples = in.u16() % 4097;
                buffer.setSize(op & 0x10 ? 1 : 2, samples, false, false, true);
                proc->processBlock(buffer, midi);
                fuzz::checkOutput(buffer);
                midi.clear();
                ++blocks;
                break;
            }
            default:  // a program change from the host
                proc->setCurrentProgram(static_cast<int8_t>(in.byte()));
                break;
        }
    }
    buffer.setSize(2, 256, false, false, true);
    proc->processBlock(buffer, midi);
    fuzz::checkOutput(buffer);
    return 0;
}
