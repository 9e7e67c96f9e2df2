#pragma once

#include "Block.h"
#include "Filter.h"
#include "Modulation.h"
#include "Render.h"
#include "Voice.h"
#include "effects/Chorus.h"
#include "effects/Echo.h"
#include "effects/Reverb.h"
#include "processor/ParamTable.h"

#include <cstdint>

// The whole sound generator: eight voices, note handling, the per-sample
// render loop, the effect chain and the output stage. Knows nothing about
// hosts, MIDI bytes or threads; allocates nothing after prepare(). One class
// over several files by job: Engine.cpp (set-up and the block), Notes.cpp,
// Sleep.cpp, and the render: SpanRender.h and VoiceRender.h, compiled into
// the render copies by Copies.cpp.

namespace zarvo
{
constexpr float kGlideThreshold = 0.0005f;   // glide times below this are off

class Engine
{
public:
    Engine();

    void prepare(double newSampleRate, int maxBlockSize);

    // Renders numSamples into left/right, overwriting them. numSamples <= 0
    // still decays the meter and refreshes the display values.
    void process(float* left, float* right, int numSamples) noexcept;

    void noteOn(int note, float vel) noexcept;
    void noteOff(int note) noexcept;
    void setSustain(bool down) noexcept;
    void allNotesOff() noexcept;
    void allSoundOff() noexcept;
    void setPitchBend(float value) noexcept { pitchBend = value; }
    void setModWheel(float value) noexcept { modWheel = value; }
    void setTempo(float bpm) noexcept { tempo = bpm; }

    int heldNoteCount() const noexcept { return numHeld; }

    // The render copies' two jobs (SpanRender.h): an awake call once its
    // constants are made, and a sleeping engine's silence. Width is the
    // widest vector of the copy, in floats.
    template <int Width>
    inline void renderAwake(const BlockConstants& b, const ModulationTargets& targets, float* left, float* right,
                            int numSamples) noexcept;
    inline void sleepThrough(float* left, float* right, int numSamples) noexcept;

    // An idle engine sleeps (Sleep.cpp): once no voice sounds, every smoother
    // has arrived and the effects hold nothing above kFaint, it clears the
    // effects and renders silence, stepping only the modulation a patch
    // would hear later (the LFOs, the chorus sweep, the reverb's lines),
    // until a note or a change of parameters, tempo, bend or wheel wakes it.
    // It decides only every kSleepCheck samples of its own count, so a
    // render does not depend on the host's block size.
    static constexpr int kSleepCheck = 4096;
    bool sleeps = true;                // tests turn it off, to compare with an engine that never sleeps
    bool asleep = false;
    std::uint64_t clock = 0;           // samples rendered since prepare

    float params[kNumParams];          // parameter snapshot in table order
    Voice voices[kNumVoices];
    VoiceFilters filters;              // lane v is voices[v]'s filter
    int heldNotes[128] = {};           // mono/legato key order, most recent last
    int numHeld = 0;
    int lastNote = -1;                 // glide starts here
    int voiceMode = 0;                 // 0 poly, 1 mono, 2 legato; adopted at note-on
    int displayVoice = 0;
    std::uint64_t noteCounter = 0;
    bool sustainDown = false;
    bool snapSmoothing = true;         // next process() starts smoothers at their targets
    float sampleRate = 48000.0f;
    float smoothCoef = 0.01f;
    float tempo = 120.0f;
    float pitchBend = 0.0f;
    float modWheel = 0.0f;
    Modulators modulation;             // the smoothers and LFOs all voices share
    float displayPos[2] = {};          // published: positions A, B
    float displayWarp[2] = {};         // published: warps A, B
    Chorus chorus;
    float meter = 0.0f;                // output peak, decays per process() call
    const RenderPaths* paths = &renderPaths();   // the render copy; any gives the same samples
    ferrowind::echo::Engine echo;
    ferrowind::reverb::Engine reverb;

private:
    // What sleeping holds still: a change to any of it wakes the engine.
    struct Slept
    {
        float params[kNumParams];
        float tempo, pitchBend, modWheel;
        ModulationTargets targets;
        Chorus::Setup chorus;
    } slept {};

    // The last call's constants, and what they were made from: while that
    // holds, so do they, and the voices' envelope settings and derived
    // values with them (small blocks would otherwise remake them all).
    struct
    {
        float params[kNumParams];
        float tempo, pitchBend, modWheel;
        int voiceMode;
        bool valid = false;
    } madeFrom {};
    BlockConstants callBlock {};
    ModulationTargets callTargets {};
    bool constantsHold() const noexcept;

    // Jobs of renderAwake: one piece of the voices (VoiceRender.h); the
    // effect chain, and the output stage over the whole call (SpanRender.h).
    template <int Width>
    inline void renderVoicePiece(const BlockConstants& b, const ModulationTargets& targets, int count, float* left,
                                 float* right) noexcept;
    inline void runEffects(const BlockConstants& b, float* left, float* right, int numSamples) noexcept;
    inline void runOutputStage(float* left, float* right, int numSamples) noexcept;

    // Decided at most once per kSleepCheck samples, outside the hot loops.
    bool mayFallAsleep(const BlockConstants& b, const ModulationTargets& targets) const noexcept;
    void fallAsleep(const ModulationTargets& targets, const BlockConstants& b) noexcept;
    bool wakes() const noexcept;
    void hardReset() noexcept;
    void removeHeld(int note) noexcept;
    int choosePolyVoice(int note) const noexcept;
    void publishDisplayWithoutVoices() noexcept;
};

} // namespace zarvo
