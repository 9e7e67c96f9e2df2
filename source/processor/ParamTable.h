#pragma once

// The instrument's vocabulary: one row per parameter. Everything that names or
// orders parameters (host layout, engine snapshot, state, presets, editor)
// walks this table. Plain C++ so the engine and its tests need no JUCE.

namespace zarvo
{
struct ParamInfo
{
    const char* id;       // parameter ID, state key and preset key
    const char* name;     // short control label
    const char* section;  // one of sectionOrder()
    float min;
    float max;
    float def;
    float centre;         // value at normalised 0.5; 0 means linear
    const char* choices;  // "A|B|C" for a choice row, nullptr otherwise
    const char* unit;     // "%", "s", "Hz", "dB", "st", "ct" or "" for choices
    const char* tip;
};

constexpr int kNumParams = 64;

// Row indices, in table order: the engine reads params[p::cutoff] and so on.
namespace p
{
enum : int
{
    atable, apos, awarp, aoct, alvl,
    btable, bpos, bwarp, boct, bsemi, bfine, blvl,
    uni, unidet, uniwide, sub, noise,
    ftype, cutoff, reso, fdrive, fenv, fkey,
    fa, fd, fs, fr,
    aa, ad, as, ar,
    lshape, lsync, lrate, lretrig, l2shape, l2rate,
    afm, aring, aenvw, al2pos, al2w, avelpos,
    bfm, bsync, benvw, bl2pos, bl2w, bvelpos,
    mlfoa, mlfob, menvpos, mlfof, mlfop,
    vmode, glide, bend, volume,
    chorus, dmix, dsync, dfb, rmix, rdecay,
    count
};
static_assert(count == kNumParams, "the index list must match the table");
} // namespace p

// Pointer to the first of kNumParams rows; there is no terminator row.
const ParamInfo* paramTable();

// The 12 section names in editor order, ended by nullptr.
const char* const* sectionOrder();

// Row index of an identifier, or -1. For message-thread callers only.
int paramIndex(const char* id);
} // namespace zarvo
