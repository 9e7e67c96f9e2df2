#pragma once

#include "Envelope.h"

#include <cstdint>

namespace zarvo
{
constexpr int kNumVoices = 8;
constexpr int kMaxUnison = 7;
constexpr int kLanes = 8;   // room for the unison copies, rounded up; the spare ones stay silent
constexpr int kPiece = 32;  // samples the voices render at a stretch before they are filtered and mixed
constexpr float kNotCached = -1.0e30f;   // below any pitch, warp or cutoff a voice can have

struct Voice
{
    bool active = false;      // sounds and is rendered
    bool gate = false;        // its key is down
    bool sustained = false;   // key released while the pedal was down
    int note = -1;
    int channel = 0;             // the key's MIDI channel, 0..15: with per-note expression, whose bend, pressure and slide it follows
    float velocity = 1.0f;
    float pitch = 60.0f;         // semitones, glides toward targetPitch
    float targetPitch = 60.0f;
    float phaseA[kLanes] = {};
    float phaseB[kLanes] = {};
    float lastA[kLanes] = {};  // previous output per copy: the FM sources
    float lastB[kLanes] = {};
    float subPhase = 0.0f;
    std::uint64_t stamp = 0;       // noteCounter at the last polyphonic start
    Envelope amp;
    Envelope env2;
    std::uint32_t noiseState = 2654435769u;
    // Per-note expression, smoothed toward its channel's values: bend in
    // semitones, pressure 0..1, slide -1..1.
    float bend = 0.0f, pressure = 0.0f, slide = 0.0f;

    // Values derived from the pitch, warps and cutoff, kept while those stay
    // the same from one sample to the next (a held note without vibrato).
    // Cleared whenever the oscillator set-up behind them changes.
    struct Derived
    {
        float pitch = kNotCached, warpA = 0.0f, warpB = 0.0f;
        float incA[kLanes] = {}, incB[kLanes] = {};         // 0 for copies beyond the unison count
        int offsetA[kLanes] = {}, offsetB[kLanes] = {};     // of the band-limit level within a frame
        float subInc = 0.0f;
        float cutoff = kNotCached, k1 = 0.0f;   // what the voice's filter coefficients were made for
    } derived;

    bool playing() const noexcept { return gate || sustained; }
    void releaseEnvelopes() noexcept
    {
        amp.noteOff();
        env2.noteOff();
    }
    void startEnvelopes() noexcept
    {
        amp.start();
        env2.start();
    }
    void forgetDerived() noexcept
    {
        derived.pitch = kNotCached;
        derived.cutoff = kNotCached;
    }
};
} // namespace zarvo
