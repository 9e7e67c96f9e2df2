#include "Engine.h"

#include <algorithm>
#include <cmath>
#include <iterator>

// The note rules: which voice a note takes, mono and legato key order, glide,
// the sustain pedal, and the panic messages.

namespace zarvo
{
namespace
{
constexpr float kStealBound = 2.0f;   // above any envelope level
} // namespace

void Engine::hardReset() noexcept
{
    numHeld = 0;
    sustainDown = false;
    for (Voice& v : voices)
    {
        v.active = v.gate = v.sustained = false;
        v.amp.silence();
        v.env2.silence();
    }
    for (int v = 0; v < kNumVoices; ++v)
        filters.clear(v);
}

void Engine::removeHeld(int note) noexcept
{
    int kept = 0;
    for (int i = 0; i < numHeld; ++i)
        if (heldNotes[i] != note)
            heldNotes[kept++] = heldNotes[i];
    numHeld = kept;
}

int Engine::choosePolyVoice(int note) const noexcept
{
    for (int i = 0; i < kNumVoices; ++i)
        if (voices[i].active && voices[i].note == note)
            return i;
    for (int i = 0; i < kNumVoices; ++i)
        if (!voices[i].active)
            return i;

    int quietest = -1;
    float lowest = kStealBound;
    for (int i = 0; i < kNumVoices; ++i)
        if (!voices[i].playing() && voices[i].amp.level < lowest)
        {
            lowest = voices[i].amp.level;
            quietest = i;
        }
    if (quietest >= 0)
        return quietest;

    int oldest = 0;
    for (int i = 1; i < kNumVoices; ++i)
        if (voices[i].stamp < voices[oldest].stamp)
            oldest = i;
    return oldest;
}

void Engine::noteOn(int note, float vel) noexcept
{
    const int mode = std::clamp(truncIndex(params[p::vmode]), 0, 2);
    if (mode != voiceMode)
    {
        hardReset();
        voiceMode = mode;
    }
    if (params[p::lretrig] > 0.5f)
        modulation.lfoPhase = 0.0f;

    const bool glideOn = params[p::glide] > kGlideThreshold;
    const float fnote = static_cast<float>(note);

    if (voiceMode == 0)
    {
        Voice& v = voices[choosePolyVoice(note)];
        v.pitch = (glideOn && lastNote >= 0) ? static_cast<float>(lastNote) : fnote;
        v.targetPitch = fnote;
        v.note = note;
        v.velocity = vel;
        v.sustained = false;
        v.active = v.gate = true;
        v.stamp = ++noteCounter;
        v.startEnvelopes();
        lastNote = note;
        return;
    }

    removeHeld(note);
    heldNotes[numHeld++] = note;

    Voice& v = voices[0];
    if (v.active)
    {
        const bool playing = v.playing();
        const bool glides = glideOn && (voiceMode == 1 || playing);
        if (!glides)
            v.pitch = fnote;
        v.targetPitch = fnote;
        v.note = note;
        v.gate = true;
        v.sustained = false;
        if (!(voiceMode == 2 && playing))
        {
            v.velocity = vel;
            v.startEnvelopes();
        }
    }
    else
    {
        v.pitch = v.targetPitch = fnote;
        v.note = note;
        v.gate = true;
        v.sustained = false;
        v.velocity = vel;
        v.startEnvelopes();
    }
    v.active = true;
    lastNote = note;
}

void Engine::noteOff(int note) noexcept
{
    if (voiceMode == 0)
    {
        for (Voice& v : voices)
            if (v.active && v.gate && v.note == note)
            {
                v.gate = false;
                if (sustainDown) v.sustained = true;
                else v.releaseEnvelopes();
            }
        return;
    }

    removeHeld(note);
    Voice& v = voices[0];
    if (!(v.active && v.gate))
        return;

    if (numHeld == 0)
    {
        v.gate = false;
        if (sustainDown) v.sustained = true;
        else v.releaseEnvelopes();
    }
    else if (note == v.note)
    {
        const int fallback = heldNotes[numHeld - 1];
        v.note = fallback;
        v.targetPitch = static_cast<float>(fallback);
        lastNote = fallback;
        if (!(params[p::glide] > kGlideThreshold))
            v.pitch = v.targetPitch;
        if (voiceMode == 1)
            v.startEnvelopes();
    }
}

void Engine::setSustain(bool down) noexcept
{
    sustainDown = down;
    if (down)
        return;
    for (Voice& v : voices)
        if (v.sustained)
        {
            v.sustained = false;
            v.releaseEnvelopes();
        }
}

void Engine::allNotesOff() noexcept
{
    numHeld = 0;
    sustainDown = false;
    for (Voice& v : voices)
    {
        v.gate = v.sustained = false;
        v.releaseEnvelopes();
    }
}

void Engine::allSoundOff() noexcept
{
    hardReset();
}
} // namespace zarvo
