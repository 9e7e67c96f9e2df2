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
constexpr int kNumNotes = 128;
constexpr int kNumChannels = 16;

// What a note's pressure or slide moves, with per-note expression on.
enum class ExpressionTarget
{
    off,
    volume,     // the voice's gain, times 1 + value
    cutoff,     // plus kExpressionOctaves times value
    position,   // both tables' positions, plus half the value
    warp,       // both warps, plus the value
    count
};
constexpr float kExpressionOctaves = 3.0f;
constexpr float kExpressionArrived = 1.0e-3f;   // a tenth of a cent of bend, far below a controller's step

// Per-note expression (MPE): each key is a note on a channel, and each voice
// follows its channel's bend, pressure and slide toward the targets chosen.
struct Expression
{
    bool perNote = false;
    ExpressionTarget pressureTo = ExpressionTarget::cutoff;
    ExpressionTarget slideTo = ExpressionTarget::position;
    struct Channel
    {
        float bend = 0.0f;       // semitones
        float pressure = 0.0f;   // 0..1
        float slide = 0.0f;      // -1..1, 0 at the controller's centre
    } channels[kNumChannels];
};

class Engine
{
public:
    Engine();

    void prepare(double newSampleRate, int maxBlockSize);

    // Renders numSamples into left/right, overwriting them. numSamples <= 0
    // still decays the meter and refreshes the display values.
    void process(float* left, float* right, int numSamples) noexcept;

    // channel (0..15) tells keys apart only with per-note expression on;
    // without it a note-off on any channel ends the note.
    void noteOn(int note, float vel, int channel = 0) noexcept;
    void noteOff(int note, int channel = 0) noexcept;
    void setSustain(bool down) noexcept;
    void allNotesOff() noexcept;
    void allSoundOff() noexcept;
    void setPitchBend(float value) noexcept { pitchBend = value; }
    void setModWheel(float value) noexcept { modWheel = value; }
    void setTempo(float bpm) noexcept { tempo = bpm; }

    int heldNoteCount() const noexcept { return numHeld; }

    // A note's pitch changes; the voices playing it move with it (a glide
    // keeps its distance to go). NaN: the key does not sound from now on.
    void retune(int note, float pitch) noexcept;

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
    int heldNotes[kNumNotes * kNumChannels] = {};   // mono/legato keys (note + 128 x channel), most recent last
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
    // Each MIDI note's pitch in semitones on the note scale (69 is 440 Hz);
    // NaN for a key the tuning leaves out. Twelve equal tones: the note.
    float tuning[kNumNotes];
    Expression expression;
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
    template <int Width>
    inline void runEffects(const BlockConstants& b, float* left, float* right, int numSamples) noexcept;
    inline void runOutputStage(float* left, float* right, int numSamples) noexcept;

    // Decided at most once per kSleepCheck samples, outside the hot loops.
    bool mayFallAsleep(const BlockConstants& b, const ModulationTargets& targets) const noexcept;
    void fallAsleep(const ModulationTargets& targets, const BlockConstants& b) noexcept;
    bool wakes() const noexcept;
    void hardReset() noexcept;
    // Every held key of the note: on its channel with MPE on, on any without.
    void removeHeld(int note, int channel) noexcept;
    int choosePolyVoice(int note, int channel) const noexcept;
    bool sameKey(const Voice& v, int note, int channel) const noexcept
    {
        return v.note == note && (!expression.perNote || v.channel == channel);
    }
    void startExpression(Voice& v, int channel, bool carriesOn) noexcept;
    void publishDisplayWithoutVoices() noexcept;
};

} // namespace zarvo
