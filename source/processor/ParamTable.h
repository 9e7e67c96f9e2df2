#pragma once

// The instrument's vocabulary: one row per parameter. Everything that names or
// orders parameters (host layout, engine snapshot, state, presets, editor)
// walks this table. JUCE-free by design: plain C++, so that the engine and
// its tests build without JUCE although the table lives with the processor.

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
// One list makes both the names below and the names the table's id column
// is checked against at compile time (ParamTable.cpp).
#define ZARVO_PARAMETER_IDS(X)                                                   \
    X(atable) X(apos) X(awarp) X(aoct) X(alvl)                                   \
    X(btable) X(bpos) X(bwarp) X(boct) X(bsemi) X(bfine) X(blvl)                 \
    X(uni) X(unidet) X(uniwide) X(sub) X(noise)                                  \
    X(ftype) X(cutoff) X(reso) X(fdrive) X(fenv) X(fkey)                         \
    X(fa) X(fd) X(fs) X(fr)                                                      \
    X(aa) X(ad) X(as) X(ar)                                                      \
    X(lshape) X(lsync) X(lrate) X(lretrig) X(l2shape) X(l2rate)                  \
    X(afm) X(aring) X(aenvw) X(al2pos) X(al2w) X(avelpos)                        \
    X(bfm) X(bsync) X(benvw) X(bl2pos) X(bl2w) X(bvelpos)                        \
    X(mlfoa) X(mlfob) X(menvpos) X(mlfof) X(mlfop)                               \
    X(vmode) X(glide) X(bend) X(volume)                                          \
    X(chorus) X(dmix) X(dsync) X(dfb) X(rmix) X(rdecay)

namespace p
{
enum : int
{
#define ZARVO_ROW(name) name,
    ZARVO_PARAMETER_IDS(ZARVO_ROW)
#undef ZARVO_ROW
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

// Choice parameters travel as floats; readers truncate toward zero. NaN reads
// as 0 and huge values saturate so the conversion is always defined.
inline int truncIndex(float v) noexcept
{
    if (!(v > -1.0e6f)) return v < 0.0f ? -1000000 : 0;
    if (v > 1.0e6f) return 1000000;
    return static_cast<int>(v);
}
} // namespace zarvo
