#pragma once

#include "dsp/DelayLine.h"

#include <limits>

// Stereo reverb on an eight-line feedback delay network: input gate,
// pre-delay, low cut and all-pass diffusion feed eight modulated, damped lines
// mixed by a Hadamard matrix and fed back through a soft limiter.

namespace ferrowind::reverb
{
struct Params
{
    int mode = 2;               // network selector; only the eight-line network exists
    float decaySeconds = 3.0f;  // 60 dB fall time, 0.2..20
    float preDelayMs = 25.0f;   // 0..250
    float tone = 0.6f;          // damping cutoff 1500 x 10^tone Hz
    float modDepth = 0.4f;      // 1 means +-0.9 ms
    float lowCutHz = 120.0f;    // 20..600
    float width = 1.3f;         // 0..1.5
    float mix = 0.0f;           // 0..1
    float gainDb = 0.0f;        // -36..12
    bool freeze = false;        // hold the tail
    bool enabled = false;       // whether new input enters
};

constexpr int kLines = 8;
constexpr float kModHz[kLines] = { 0.31f, 0.43f, 0.57f, 0.67f, 0.79f, 0.89f, 1.03f, 1.13f };

class Engine
{
public:
    Engine();

    void prepare(float sampleRate, int maxBlockSize);

    // Processes n samples in place; any split of a stretch of samples into calls gives
    // the same result. W: the width of the render copy it is compiled into (dsp/Isa.h).
    template <int W = 4>
    inline void run(float* left, float* right, int n, const Params& params) noexcept;   // ReverbRun.h

    // For an idle engine: whether run() with these parameters would leave
    // every smoother where it is; whether the lines and filters hold nothing
    // above threshold; clearing them to exact silence; and moving the
    // lines' modulation and writes on by n samples of silence, as run()
    // would.
    bool settled(const Params& params) const noexcept;
    bool faint(float threshold) const noexcept;
    void clear() noexcept;
    inline void sweep(int n) noexcept;

    // Switched off and at mix 0, with its tail below the faint level, the
    // reverb clears the tail and rests: run() then only moves its smoothers,
    // modulation and writes on, and passes its input through exactly as its
    // full loop would. Tests turn resting off, to compare with a reverb that
    // never rests.
    bool rests = true;
    bool isResting() const noexcept { return resting; }

    // Longest piece the synthesizer hands to one run() call.
    int chunkSize() const noexcept { return chunk; }

    static constexpr int kReadRun = DelayLine::kMaxSpan;   // samples whose line reads are taken at once

private:
    // What the smoothers move toward.
    struct Targets
    {
        float gate, on, preDelay, gain, mix, width, freeze;   // pre-delay in samples
    };
    inline Targets targets(const Params& params) const noexcept;


    // What the input chain moves toward over one run() call.
    struct InputTargets
    {
        float gate, preDelay;   // 0 or 1; samples
        float a20, a100, aLow;  // one-pole coefficients: 20 ms, 100 ms, the low cut
    };
    template <int W>
    inline void runInputChain(const float* left, const float* right, int count, const InputTargets& t, float (&x)[2][kReadRun]) noexcept;

    struct AllPass
    {
        DelayLine line;
        inline void process(float* x, int n) noexcept;   // in place
    };

    float sampleRate = 48000.0f;
    int chunk = 64;
    DelayLine preDelay[2];
    DelayLine lines[kLines];
    AllPass diffusers[2][4];
    float modPhase[kLines];
    float damp[kLines] = {};
    float lowCut[2][2] = {};
    float gate = 0.0f, preDelaySamples = 0.0f, freeze = 0.0f, gain = 1.0f, mix = 0.0f, width = 0.0f, on = 0.0f;
    bool firstRun = true;
    int quiet = 0;          // samples in a row with the gate shut (or since the state was cleared), up to the longest line's length
    bool resting = false;   // the state holds only zeros and stays so while off at mix 0
    bool zeros = true;      // nothing has run through the state since it was prepared or cleared: no need to look

    // Whether run() may rest through this call; and resting through it.
    inline bool mayRest(const Targets& t) noexcept;
    inline void rest(float* left, float* right, int n, const Targets& t) noexcept;

    // Coefficients kept from one run() to the next while their parameter
    // stays the same; a NaN key never matches, so prepare() starts afresh.
    struct Cache
    {
        float decay = std::numeric_limits<float>::quiet_NaN(), loopGain[kLines] = {};
        float tone = std::numeric_limits<float>::quiet_NaN(), aDamp = 0.0f;
        float lowCutHz = std::numeric_limits<float>::quiet_NaN(), aLow = 0.0f;
        float gainDb = std::numeric_limits<float>::quiet_NaN(), gain = 1.0f;
        float a20 = 0.0f, a100 = 0.0f;   // these depend on the sample rate only
        float lineSamples[kLines] = {}, longest[kLines] = {}, modIncs[kLines] = {};   // each line's length, farthest read and modulation step
    } mutable cache;   // a memo: targets() fills it too
};

} // namespace ferrowind::reverb
