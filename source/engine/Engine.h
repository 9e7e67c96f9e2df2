#pragma once

#include "Filter.h"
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
// Modulation.cpp, VoiceRender.cpp and Frame.cpp.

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

    // Jobs of process(), each a routine of the render copies: one piece of
    // the voices (VoiceRender.cpp); the effect chain, and the output stage
    // over the whole call (Frame.cpp).
    void renderVoicePiece(const BlockConstants& b, const ModulationTargets& targets, int count, float* left, float* right) noexcept;
    void runEffects(const BlockConstants& b, float* left, float* right, int numSamples) noexcept;
    void runOutputStage(float* left, float* right, int numSamples) noexcept;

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
    float smoothCutoff = 11.0f;        // log2 Hz
    float smoothReso = 0.0f;
    float smoothGain = 0.0f;
    float smoothLevelA = 0.0f;
    float smoothLevelB = 0.0f;
    float smoothBend = 0.0f;           // semitones
    float smoothPosA = 0.0f;
    float smoothPosB = 0.0f;
    float lfoPhase = 0.0f, lfoValue = 0.0f, lfoHeld = 0.0f;
    float displayPos[2] = {};          // published: positions A, B
    float displayWarp[2] = {};         // published: warps A, B
    float lfo2Phase = 0.0f, lfo2Value = 0.0f, lfo2Held = 0.0f;
    Chorus chorus;
    float meter = 0.0f;                // output peak, decays per process() call
    const RenderPaths* paths = &renderPaths();   // the render copy; any gives the same samples
    std::uint32_t lfoRandom = 2654435769u;  // shared by both sample-and-hold LFOs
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

    struct
    {
        OscSetup osc;        // what the voices' derived values were made for
        bool valid = false;
    } derivedFor;

    bool mayFallAsleep(const ModulationTargets& targets) const noexcept;
    void fallAsleep(const ModulationTargets& targets, const BlockConstants& b) noexcept;
    bool wakes() const noexcept;
    void sleepThrough(float* left, float* right, int numSamples) noexcept;
    ferrowind::echo::Params echoParams() const noexcept;
    ferrowind::reverb::Params reverbParams() const noexcept;
    void hardReset() noexcept;
    void removeHeld(int note) noexcept;
    int choosePolyVoice(int note) const noexcept;
    void publishDisplayWithoutVoices() noexcept;
};

} // namespace zarvo
