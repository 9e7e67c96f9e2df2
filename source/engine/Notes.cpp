/*
 * Turns note, pedal and panic messages into changes on a fixed set of voices. In mode 0 each key
 * gets its own voice from choosePolyVoice. In the other modes voice 0 plays alone and heldNotes,
 * oldest key first, decides what it falls back to when a key is lifted. A lifted key clears the
 * voice's gate, and the envelopes release at once or, with the pedal down, when setSustain(false)
 * arrives. A change of mode takes effect at the next accepted note-on, through hardReset.
 */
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

// Cuts voices without a release stage. lastNote survives, so the next note can still glide from
// it.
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

// Compacts the list in place and keeps its order, which the fallback in noteOff relies on. An
// entry is note + kNumNotes * channel, so % gives the note and / the channel.
void Engine::removeHeld(int note, int channel) noexcept
{
    int kept = 0;
    for (int i = 0; i < numHeld; ++i)
    {
        const int held = heldNotes[i];
        if (!(held % kNumNotes == note && (!expression.perNote || held / kNumNotes == channel)))
            heldNotes[kept++] = held;
    }
    numHeld = kept;
}

// Prefers the voice already on this key, then a free one, so a repeated key does not take up a
// second voice.
int Engine::choosePolyVoice(int note, int channel) const noexcept
{
    for (int i = 0; i < kNumVoices; ++i)
        if (voices[i].active && sameKey(voices[i], note, channel))
            return i;
    for (int i = 0; i < kNumVoices; ++i)
        if (!voices[i].active)
            return i;

    // Among voices no longer playing, the lowest level goes: of 0.3 and 0.1, the 0.1 voice is
    // taken.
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

// A voice taking a key follows that key's channel from now on. Unless it
// carries on a sounding note (legato, a mono voice's fallback), it takes the
// channel's expression as it stands: a bend sent before the note-on is
// there from its first sample, and a stolen voice does not sweep.
void Engine::startExpression(Voice& v, int channel, bool carriesOn) noexcept
{
    v.channel = channel;
    if (!expression.perNote || carriesOn)
        return;
    const Expression::Channel& c = expression.channels[channel];
    v.bend = c.bend;
    v.pressure = c.pressure;
    v.slide = c.slide;
}

void Engine::retune(int note, float pitch) noexcept
{
    if (note < 0 || note >= kNumNotes)
        return;
    const float was = tuning[note];
    tuning[note] = pitch;
    if (std::isnan(was) || std::isnan(pitch))
        return;
    for (Voice& v : voices)
        if (v.active && v.note == note)
        {
            // Moves a glide along with its target: at 58 heading for 60, a retune to 60.5 gives
            // 58.5, still 2 away.
            v.pitch += pitch - v.targetPitch;
            v.targetPitch = pitch;
        }
}

void Engine::noteOn(int note, float vel, int channel) noexcept
{
    if (note < 0 || note >= kNumNotes)
        return;
    const float fnote = tuning[note];
    if (std::isnan(fnote))
        return;   // a key the tuning leaves out
    // Kept with MPE off too, so that MPE switched on while keys are down
    // still finds them by their channel.
    channel &= kNumChannels - 1;
    const int mode = std::clamp(truncIndex(params[p::vmode]), 0, 2);
    if (mode != voiceMode)
    {
        // Held keys and voices set up under the old mode must not carry over into the new one.
        hardReset();
        voiceMode = mode;
    }
    if (params[p::lretrig] > 0.5f)
        modulation.lfoPhase = 0.0f;

    const bool glideOn = params[p::glide] > kGlideThreshold;
    const float glideFrom = lastNote >= 0 && !std::isnan(tuning[lastNote]) ? tuning[lastNote] : fnote;

    if (voiceMode == 0)
    {
        Voice& v = voices[choosePolyVoice(note, channel)];
        startExpression(v, channel, false);
        v.pitch = glideOn ? glideFrom : fnote;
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

    // Removing first moves a repeated key to the newest place instead of listing it twice.
    removeHeld(note, channel);
    heldNotes[numHeld++] = note + kNumNotes * channel;

    Voice& v = voices[0];
    // Has to come before the gate is set below, while playing() still tells of the previous note.
    startExpression(v, channel, v.active && v.playing());
    if (v.active)
    {
        const bool playing = v.playing();
        // Mode 1 glides from a releasing voice too; mode 2 glides only between overlapping notes.
        const bool glides = glideOn && (voiceMode == 1 || playing);
        if (!glides)
            v.pitch = fnote;
        v.targetPitch = fnote;
        v.note = note;
        v.gate = true;
        v.sustained = false;
        // In mode 2 an overlapping note changes pitch alone, keeping the running envelopes and the
        // first note's velocity.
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

void Engine::noteOff(int note, int channel) noexcept
{
    // The same mask as in noteOn, so the channel matches the one stored there.
    channel &= kNumChannels - 1;
    if (voiceMode == 0)
    {
        for (Voice& v : voices)
            if (v.active && v.gate && sameKey(v, note, channel))
            {
                v.gate = false;
                if (sustainDown) v.sustained = true;
                else v.releaseEnvelopes();
            }
        return;
    }

    removeHeld(note, channel);
    Voice& v = voices[0];
    if (!(v.active && v.gate))
        return;

    if (numHeld == 0)
    {
        v.gate = false;
        if (sustainDown) v.sustained = true;
        else v.releaseEnvelopes();
    }
    else if (sameKey(v, note, channel))
    {
        const int fallback = heldNotes[numHeld - 1] % kNumNotes;
        startExpression(v, heldNotes[numHeld - 1] / kNumNotes, true);
        v.note = fallback;
        // If the tuning has dropped this key since it was pressed, the old target stays, keeping
        // NaN out of the pitch.
        if (!std::isnan(tuning[fallback]))
            v.targetPitch = tuning[fallback];
        lastNote = fallback;
        if (!(params[p::glide] > kGlideThreshold))
            v.pitch = v.targetPitch;
        // The fallback restarts the envelopes with the velocity of the key just lifted.
        if (voiceMode == 1)
            v.startEnvelopes();
    }
}

void Engine::setSustain(bool down) noexcept
{
    sustainDown = down;
    if (down)
        return;
    // Keys still down have sustained false, so they sound on.
    for (Voice& v : voices)
        if (v.sustained)
        {
            v.sustained = false;
            v.releaseEnvelopes();
        }
}

// Overrides the pedal but lets voices fade through their release, unlike allSoundOff.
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
