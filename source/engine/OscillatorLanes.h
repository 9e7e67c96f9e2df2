#pragma once

// The oscillators' lane code: how the voices are laid out and what must stay
// exact.
//
// Layout. A voice's unison copies are lanes 0..6 of a vector (kLanes = 8, the
// spare lanes silent) when one voice plays alone (renderOneVoice). When
// several voices play, the voices are the lanes instead: Lanes holds, for
// each copy k, one row of kNumVoices values, and a vector of W lanes (4 in
// the SSE2 copy, 8 in the AVX2 copy) runs copy k of W voices side by side
// (renderVoicesBody). Both layouts compute every lane with the formulas of
// the straightforward per-voice loop they replaced. The body has two
// instantiations: one masks the lanes whose voices stop rendering (or never
// render) in the piece, and one, for a whole chord through the whole piece,
// has every lane on, so that the compiler folds the masks away. CopyWidth,
// the widest vector of the render copy a body is compiled into (8 for AVX2
// even where a vector holds four voices), picks the form of its selects
// (selectIn).
//
// Numerical contract.
// - The SSE2 and AVX2 copies give the same samples bit for bit: every lane
//   operation is the IEEE one of the scalar formula, neither copy may use
//   FMA, and the DSP library builds with -ffp-contract=off, so no compiler
//   fuses a * b + c on any processor.
// - Both layouts and both instantiations give the same samples bit for bit:
//   a voice playing alone, or beside six others, sounds exactly as it does
//   beside seven.
// - Every lane follows the readable one-voice formulas of
//   tests/support/ReferenceVoice.h to within -100 dB (they call the library's
//   sine and power where the lanes use polynomials).
// - The sound itself is held to the fixtures in tests/fixtures: every factory
//   program's chord within -100 dB of the straightforward loop, two-way FM
//   (chaotic) held to its level.
//
// Hot code: included by the render copies (Copies.cpp) and the tests only.

#include "OscillatorMath.h"

#include <type_traits>

namespace zarvo
{
// The copies' state of all voices, copy by copy and voice by voice, so that
// one vector holds one copy of W voices. Gathered from the voices at the
// start of a piece and handed back at its end.
struct Lanes
{
    float phaseA[kLanes][kNumVoices], phaseB[kLanes][kNumVoices];
    float lastA[kLanes][kNumVoices], lastB[kLanes][kNumVoices];   // the FM sources
    float incA[kLanes][kNumVoices], incB[kLanes][kNumVoices];
    int offsetA[kLanes][kNumVoices], offsetB[kLanes][kNumVoices];   // band-limit level offsets, as in Voice::Derived
    float pitch[kNumVoices], warpA[kNumVoices], warpB[kNumVoices];   // what the above were made for
    float subInc[kNumVoices], subPhase[kNumVoices];
    std::uint32_t noise[kNumVoices];
    bool derivedMoved;   // a pitch or warp moved the increments or band-limit levels in this piece
};

// One per-copy field of every voice into the lanes, row v being voice v's
// copies (a row of zeros for a voice that does not render).
template <typename T>
inline void gatherField(T (&lanes)[kLanes][kNumVoices], const T* const (&rows)[kNumVoices]) noexcept
{
    static_assert(kLanes == 8 && kNumVoices == 8, "an eight by eight transpose");
    typedef T V __attribute__((vector_size(8 * sizeof(T))));
    V m[8];
    for (int v = 0; v < kNumVoices; ++v)
        m[v] = loadV<V>(rows[v]);
    transpose8(m);
    for (int k = 0; k < kLanes; ++k)
        storeV(lanes[k], m[k]);
}

// The lanes' field back into the rows (a scratch row for a voice that does
// not render).
template <typename T>
inline void scatterField(const T (&lanes)[kLanes][kNumVoices], T* const (&rows)[kNumVoices]) noexcept
{
    typedef T V __attribute__((vector_size(8 * sizeof(T))));
    V m[8];
    for (int k = 0; k < kLanes; ++k)
        m[k] = loadV<V>(lanes[k]);
    transpose8(m);
    for (int v = 0; v < kNumVoices; ++v)
        storeV(rows[v], m[v]);
}

// Hands fn each per-copy field of Lanes with the way to the voice's own;
// the fields derived from the pitch and warps only where asked.
template <typename L, typename Fn>
inline void eachCopyField(L& l, Fn&& fn, bool derived) noexcept
{
    fn(l.phaseA, [](auto& x) { return x.phaseA; });
    fn(l.phaseB, [](auto& x) { return x.phaseB; });
    fn(l.lastA, [](auto& x) { return x.lastA; });
    fn(l.lastB, [](auto& x) { return x.lastB; });
    if (!derived)
        return;
    fn(l.incA, [](auto& x) { return x.derived.incA; });
    fn(l.incB, [](auto& x) { return x.derived.incB; });
    fn(l.offsetA, [](auto& x) { return x.derived.offsetA; });
    fn(l.offsetB, [](auto& x) { return x.derived.offsetB; });
}

// What the lanes of a voice that does not render read: every copy's fields 0.
inline constexpr Voice kSilentVoice {};

// The copies' state of the voices that render (not null) into the lanes,
// every lane of the others 0, so gather fills all of Lanes; and back, the
// derived fields only where a pitch or warp moved them.
inline void gather(Lanes& l, Voice* const (&rendering)[kNumVoices]) noexcept
{
    const Voice* from[kNumVoices];
    for (int v = 0; v < kNumVoices; ++v)
        from[v] = rendering[v] != nullptr ? rendering[v] : &kSilentVoice;
    const auto field = [&](auto& lanes, auto member)
    {
        using T = std::remove_extent_t<std::remove_reference_t<decltype(lanes[0])>>;
        const T* rows[kNumVoices];
        for (int v = 0; v < kNumVoices; ++v)
            rows[v] = member(*from[v]);
        gatherField(lanes, rows);
    };
    eachCopyField(l, field, true);
    l.derivedMoved = false;
    for (int v = 0; v < kNumVoices; ++v)
        if (const Voice* voice = rendering[v])
        {
            const Voice::Derived& d = voice->derived;
            l.pitch[v] = d.pitch;
            l.warpA[v] = d.warpA;
            l.warpB[v] = d.warpB;
            l.subInc[v] = d.subInc;
            l.subPhase[v] = voice->subPhase;
            l.noise[v] = voice->noiseState;
        }
        else
        {
            l.pitch[v] = l.warpA[v] = l.warpB[v] = l.subInc[v] = l.subPhase[v] = 0.0f;
            l.noise[v] = 0;
        }
}

inline void scatter(const Lanes& l, Voice* const (&rendering)[kNumVoices]) noexcept
{
    Voice unused;   // where the lanes of voices that do not render go
    Voice* to[kNumVoices];
    for (int v = 0; v < kNumVoices; ++v)
        to[v] = rendering[v] != nullptr ? rendering[v] : &unused;
    const auto field = [&](const auto& lanes, auto member)
    {
        using T = std::remove_const_t<std::remove_extent_t<std::remove_reference_t<decltype(lanes[0])>>>;
        T* rows[kNumVoices];
        for (int v = 0; v < kNumVoices; ++v)
            rows[v] = member(*to[v]);
        scatterField(lanes, rows);
    };
    eachCopyField(l, field, l.derivedMoved);
    for (int v = 0; v < kNumVoices; ++v)
        if (Voice* voice = rendering[v])
        {
            if (l.derivedMoved)
            {
                Voice::Derived& d = voice->derived;
                d.pitch = l.pitch[v];
                d.warpA = l.warpA[v];
                d.warpB = l.warpB[v];
                d.subInc = l.subInc[v];
            }
            voice->subPhase = l.subPhase[v];
            voice->noiseState = l.noise[v];
        }
}

// What a sample's lanes read, vector by vector: which lanes render, and
// where in the bank each oscillator reads.
template <int W>
struct SampleLanes
{
    using VF = typename Vectors<W>::F;
    using VI = typename Vectors<W>::I;
    static constexpr int kGroups = kNumVoices / W;
    // Left unset but for the warps: takeInputs sets a group's fields before
    // they are read, and only groups up to the last rendering voice are read.
    VI active[kGroups];   // a lane renders while its voice has samples left in the piece
    VF fracA[kGroups], fracB[kGroups];
    VI frameA[kGroups], frameB[kGroups];
    Warp<VF> bendA[kGroups] = {}, bendB[kGroups] = {};   // made at a piece's first sample
    bool bendsA = false, bendsB = false;   // whether any lane's warp bends its read phases
};

// Sample j's inputs into the lanes; the lanes that do not render keep their
// state and read safe places. Refreshes the increments and band-limit levels
// where the pitch or a warp moved, and the warps' shapes (kept in `at` from
// sample to sample) where a warp moved or the piece starts.
template <int W, bool Whole, int CopyWidth>
void takeInputs(Lanes& l, const OscSetup& s, const VoicePiece& in, int j, int groups, const typename Vectors<W>::I* samplesOf,
                float sampleRate, SampleLanes<W>& at) noexcept
{
    using VF = typename Vectors<W>::F;
    using VI = typename Vectors<W>::I;
    constexpr int kWidth = W;
    const int tableA = s.tableA * Bank::kFrames, tableB = s.tableB * Bank::kFrames;
    bool bendsMoved = j == 0;
    for (int g = 0; g < groups; ++g)
    {
        at.active[g] = Whole ? typename Vectors<W>::I {} - 1 : j < samplesOf[g];   // all lanes on: every select below folds
        const VI active = at.active[g];
        const VF pitch = selectIn<CopyWidth>(active, loadV<VF>(in.pitch[j] + kWidth * g), loadV<VF>(l.pitch + kWidth * g));

        // Increments follow the pitch; band-limit levels follow the pitch
        // and the warp, which an LFO may move every sample. Held notes move
        // none of them: one look tells.
        const VI newPitch = pitch != loadV<VF>(l.pitch + kWidth * g);
        const VF warpA = selectIn<CopyWidth>(active, loadV<VF>(in.warpA[j] + kWidth * g), loadV<VF>(l.warpA + kWidth * g));
        const VF warpB = selectIn<CopyWidth>(active, loadV<VF>(in.warpB[j] + kWidth * g), loadV<VF>(l.warpB + kWidth * g));
        const VI newA = newPitch | (warpA != loadV<VF>(l.warpA + kWidth * g));
        const VI newB = newPitch | (warpB != loadV<VF>(l.warpB + kWidth * g));
        if (anyIn<CopyWidth>(newA | newB))
        {
            l.derivedMoved = true;
            bendsMoved = true;
            if (anyIn<CopyWidth>(newPitch))
                for (int lane = 0; lane < kWidth; ++lane)
                {
                    if (!newPitch[lane])
                        continue;
                    const int v = kWidth * g + lane;
                    setIncrements<CopyWidth>(s, pitch[lane], sampleRate, &l.incA[0][v], &l.incB[0][v], kNumVoices, l.subInc[v]);
                    l.pitch[v] = pitch[lane];
                }
            if (anyIn<CopyWidth>(newA))
            {
                for (int k = 0; k < s.unison; ++k)
                    storeV(l.offsetA[k] + kWidth * g, levelOffsets<CopyWidth>(loadV<VF>(l.incA[k] + kWidth * g), warpA, s.fmWidth));
                storeV(l.warpA + kWidth * g, warpA);
                at.bendA[g] = makeWarp<CopyWidth>(warpA);
            }
            if (anyIn<CopyWidth>(newB))
            {
                for (int k = 0; k < s.unison; ++k)
                    storeV(l.offsetB[k] + kWidth * g, levelOffsets<CopyWidth>(loadV<VF>(l.incB[k] + kWidth * g), warpB, s.fmWidth));
                storeV(l.warpB + kWidth * g, warpB);
                at.bendB[g] = makeWarp<CopyWidth>(warpB);
            }
        }
        if (j == 0)
        {
            at.bendA[g] = makeWarp<CopyWidth>(warpA);
            at.bendB[g] = makeWarp<CopyWidth>(warpB);
        }

        // The frame each lane blends with the one after it.
        const VF posA = selectIn<CopyWidth>(active, loadV<VF>(in.posA[j] + kWidth * g), splat<VF>(0.0f));
        const VF posB = selectIn<CopyWidth>(active, loadV<VF>(in.posB[j] + kWidth * g), splat<VF>(0.0f));
        const VF fpA = posA * 15.0f, fpB = posB * 15.0f;
        const VI wholeA = toInt(fpA), wholeB = toInt(fpB);
        // At the last frame the fraction is 0, and the frame after it
        // weighs nothing.
        const VI a0 = wholeA < 15 ? wholeA : 15, b0 = wholeB < 15 ? wholeB : 15;
        at.frameA[g] = (tableA + a0) * Bank::kFrameStride;
        at.frameB[g] = (tableB + b0) * Bank::kFrameStride;
        at.fracA[g] = fpA - toFloat(a0);
        at.fracB[g] = fpB - toFloat(b0);
    }
    if (bendsMoved)
    {
        at.bendsA = at.bendsB = false;
        for (int g = 0; g < groups; ++g)
        {
            at.bendsA = at.bendsA || at.bendA[g].anyUp || at.bendA[g].anyDown;
            at.bendsB = at.bendsB || at.bendB[g].anyUp || at.bendB[g].anyDown;
        }
    }
}

// Sample j's sub oscillator and noise on the voice lanes, added to the
// copies' sum into the output; 0 where a lane does not render.
template <int W, int CopyWidth>
void finishSample(Lanes& l, const OscSetup& s, int j, int groups, const SampleLanes<W>& at, const typename Vectors<W>::F* left,
                  const typename Vectors<W>::F* right, float (*outL)[kNumVoices], float (*outR)[kNumVoices]) noexcept
{
    using VF = typename Vectors<W>::F;
    using VU = typename Vectors<W>::U;
    constexpr int kWidth = W;
    for (int g = 0; g < SampleLanes<W>::kGroups; ++g)
    {
        if (g >= groups)
        {
            storeV(outL[j] + kWidth * g, splat<VF>(0.0f));
            storeV(outR[j] + kWidth * g, splat<VF>(0.0f));
            continue;
        }
        const VF oldSub = loadV<VF>(l.subPhase + kWidth * g);
        VF subPhase = oldSub + loadV<VF>(l.subInc + kWidth * g);
        subPhase = selectIn<CopyWidth>(subPhase >= 1.0f, subPhase - 1.0f, subPhase);
        storeV(l.subPhase + kWidth * g, selectIn<CopyWidth>(at.active[g], subPhase, oldSub));
        const VF sub = s.sub != 0.0f ? sinCycle(subPhase) * s.sub : splat<VF>(0.0f);

        const VU oldNoise = loadV<VU>(l.noise + kWidth * g);
        const VU noiseState = xorshift32(oldNoise);
        storeV(l.noise + kWidth * g, selectIn<CopyWidth>(at.active[g], noiseState, oldNoise));
        const VF noise = (toFloat(noiseState) / kTwoPow31 - 1.0f) * s.noise * kNoiseGain;

        storeV(outL[j] + kWidth * g, selectIn<CopyWidth>(at.active[g], left[g] + sub + noise, splat<VF>(0.0f)));
        storeV(outR[j] + kWidth * g, selectIn<CopyWidth>(at.active[g], right[g] + sub + noise, splat<VF>(0.0f)));
    }
}

template <int W, bool Whole, int CopyWidth>
void renderVoicesBody(Voice* const* voices, const OscSetup& s, const VoicePiece& in, float sampleRate,
                      float (*outL)[kNumVoices], float (*outR)[kNumVoices]) noexcept
{
    using VF = typename Vectors<W>::F;
    using VI = typename Vectors<W>::I;
    constexpr int kWidth = W;
    constexpr int kGroups = kNumVoices / W;   // lanes are voices
    Lanes l;   // gather writes all of it
    Voice* rendering[kNumVoices];
    int count = 0, groupsSeen = 0;   // vectors up to the last rendering voice
    for (int v = 0; v < kNumVoices; ++v)
    {
        rendering[v] = voices[v] != nullptr && in.count[v] > 0 ? voices[v] : nullptr;
        if (rendering[v] != nullptr)
        {
            count = std::max(count, in.count[v]);
            groupsSeen = v / W + 1;
        }
    }
    gather(l, rendering);

    // Written so that the compiler sees it is 1 when a vector holds all eight voices.
    const int groups = kGroups == 1 ? 1 : groupsSeen;
    const float* const pairs = s.bank->pairs();
    const bool sync = s.sync;
    const float fmA = s.fmDepthA, fmB = s.fmDepthB;
    VI samplesOf[kGroups] = {};
    for (int g = 0; g < groups; ++g)
        samplesOf[g] = loadV<VI>(in.count + kWidth * g);

    const Heard heard = heardIn(s, in, count);
    const bool readA = heard.a, readB = heard.b;
    const CopyMix mix(s, heard);

    SampleLanes<W> at;
    for (int j = 0; j < count; ++j)
    {
        takeInputs<W, Whole, CopyWidth>(l, s, in, j, groups, samplesOf, sampleRate, at);

        // Four vectors at a time, each holding one copy of W voices: they go
        // through each step together, so that with FM, where every vector
        // waits on its own previous reads, the processor has independent work
        // at hand. Each voice sums its copies in copy order.
        constexpr int kSlots = 4;
        const int copiesAtOnce = kSlots / groups;
        VF left[kGroups] = {}, right[kGroups] = {};
        // One step over a number of vectors the compiler knows, so that it
        // keeps them in registers rather than in arrays on the stack.
        const auto runSlots = [&](int first, auto slotCount)
        {
            constexpr int slots = decltype(slotCount)::value;
            VF rA[slots], rB[slots];
            for (int q = 0; q < slots; ++q)
            {
                const int k = first + q / groups, g = q % groups;
                const VF incA = loadV<VF>(l.incA[k] + kWidth * g), incB = loadV<VF>(l.incB[k] + kWidth * g);
                const VF oldA = loadV<VF>(l.phaseA[k] + kWidth * g), oldB = loadV<VF>(l.phaseB[k] + kWidth * g);

                VF a = oldA, b = oldB;
                stepPhases<CopyWidth>(a, b, incA, incB, sync);
                storeV(l.phaseA[k] + kWidth * g, selectIn<CopyWidth>(at.active[g], a, oldA));
                storeV(l.phaseB[k] + kWidth * g, selectIn<CopyWidth>(at.active[g], b, oldB));
                rA[q] = a;
                rB[q] = b;
            }
            // The read phases (readPhase), with one look at each depth for
            // all the vectors rather than one a vector.
            if (fmA != 0.0f)
#pragma GCC unroll 4
                for (int q = 0; q < slots; ++q)
                    rA[q] = fmPhase<CopyWidth>(rA[q], fmA, loadV<VF>(l.lastB[first + q / groups] + kWidth * (q % groups)));
            if (fmB != 0.0f)
#pragma GCC unroll 4
                for (int q = 0; q < slots; ++q)
                    rB[q] = fmPhase<CopyWidth>(rB[q], fmB, loadV<VF>(l.lastA[first + q / groups] + kWidth * (q % groups)));

            VF oA[slots], oB[slots];
            if (readA)
            {
                if (at.bendsA)
#pragma GCC unroll 4
                    for (int q = 0; q < slots; ++q)
                        rA[q] = warpPhases<CopyWidth>(rA[q], at.bendA[q % groups]);
                for (int q = 0; q < slots; ++q)
                {
                    const int k = first + q / groups, g = q % groups;
                    oA[q] = readTable<CopyWidth>(pairs, at.frameA[g], loadV<VI>(l.offsetA[k] + kWidth * g), at.fracA[g], rA[q]);
                    storeV(l.lastA[k] + kWidth * g, selectIn<CopyWidth>(at.active[g], oA[q], loadV<VF>(l.lastA[k] + kWidth * g)));
                }
            }
            else
                for (VF& o : oA) o = splat<VF>(0.0f);
            if (readB)
            {
                if (at.bendsB)
#pragma GCC unroll 4
                    for (int q = 0; q < slots; ++q)
                        rB[q] = warpPhases<CopyWidth>(rB[q], at.bendB[q % groups]);
                for (int q = 0; q < slots; ++q)
                {
                    const int k = first + q / groups, g = q % groups;
                    oB[q] = readTable<CopyWidth>(pairs, at.frameB[g], loadV<VI>(l.offsetB[k] + kWidth * g), at.fracB[g], rB[q]);
                    storeV(l.lastB[k] + kWidth * g, selectIn<CopyWidth>(at.active[g], oB[q], loadV<VF>(l.lastB[k] + kWidth * g)));
                }
            }
            else
                for (VF& o : oB) o = splat<VF>(0.0f);
            for (int q = 0; q < slots; ++q)
            {
                const int k = first + q / groups, g = q % groups;
                const VF mixed = mix(oA[q], oB[q], in.levelA[j], in.levelB[j]);
                left[g] += mixed * s.panLeft[k];
                right[g] += mixed * s.panRight[k];
            }
        };
        for (int first = 0; first < s.unison; first += copiesAtOnce)
        {
            switch (std::min(copiesAtOnce, s.unison - first) * groups)
            {
                case 1: runSlots(first, std::integral_constant<int, 1> {}); break;
                case 2: runSlots(first, std::integral_constant<int, 2> {}); break;
                case 3: runSlots(first, std::integral_constant<int, 3> {}); break;
                default: runSlots(first, std::integral_constant<int, 4> {}); break;
            }
        }

        finishSample<W, CopyWidth>(l, s, j, groups, at, left, right, outL, outR);
    }

    scatter(l, rendering);
}

// One voice alone (mono, legato, a single note): its unison copies are the
// lanes instead, V vectors of four, so that no vector carries silent voices.
// The arithmetic per copy is that of the voice lanes above, step for step.
// CopyWidth: the width of the render copy it is compiled into.
template <int CopyWidth, int V>
void renderOneVoice(Voice& v, int vi, const OscSetup& s, const VoicePiece& in, float sampleRate,
                                 float (*outL)[kNumVoices], float (*outR)[kNumVoices]) noexcept
{
    using F4 = Vectors<4>::F;
    using I4 = Vectors<4>::I;
    F4 phaseA[V], phaseB[V], lastA[V], lastB[V], panLeft[V], panRight[V];
    I4 sounding[V];
    for (int u = 0; u < V; ++u)
    {
        phaseA[u] = loadV<F4>(v.phaseA + 4 * u);
        phaseB[u] = loadV<F4>(v.phaseB + 4 * u);
        lastA[u] = loadV<F4>(v.lastA + 4 * u);
        lastB[u] = loadV<F4>(v.lastB + 4 * u);
        panLeft[u] = loadV<F4>(s.panLeft + 4 * u);
        panRight[u] = loadV<F4>(s.panRight + 4 * u);
        const I4 lane { 4 * u, 4 * u + 1, 4 * u + 2, 4 * u + 3 };
        sounding[u] = lane < s.unison;
    }
    const int count = in.count[vi];
    const float* const pairs = s.bank->pairs();
    const bool sync = s.sync;
    const float fmA = s.fmDepthA, fmB = s.fmDepthB;
    float subPhase = v.subPhase;
    std::uint32_t noiseState = v.noiseState;
    Voice::Derived& d = v.derived;
    const Heard heard = heardIn(s, in, count);
    const bool readA = heard.a, readB = heard.b;
    const CopyMix mix(s, heard);
    // The band-limit levels of an oscillator nobody hears are not read, nor
    // made: they are left to be made when it is heard again, its warp marked
    // as not cached, which no warp equals.
    if (!readA)
        d.warpA = kNotCached;
    if (!readB)
        d.warpB = kNotCached;

    for (int j = 0; j < count; ++j)
    {
        const float pitch = in.pitch[j][vi], warpA = in.warpA[j][vi], warpB = in.warpB[j][vi];
        const bool newPitch = pitch != d.pitch;
        if (newPitch)
        {
            setIncrements<CopyWidth>(s, pitch, sampleRate, d.incA, d.incB, 1, d.subInc);
            d.pitch = pitch;
        }
        if (readA && (newPitch || warpA != d.warpA))
        {
            for (int u = 0; u < V; ++u)
                storeV(d.offsetA + 4 * u, levelOffsets<CopyWidth>(loadV<F4>(d.incA + 4 * u), splat<F4>(warpA), s.fmWidth));
            d.warpA = warpA;
        }
        if (readB && (newPitch || warpB != d.warpB))
        {
            for (int u = 0; u < V; ++u)
                storeV(d.offsetB + 4 * u, levelOffsets<CopyWidth>(loadV<F4>(d.incB + 4 * u), splat<F4>(warpB), s.fmWidth));
            d.warpB = warpB;
        }

        // The frame each copy blends with the one after it, as for the voice lanes.
        const float fpA = in.posA[j][vi] * 15.0f, fpB = in.posB[j][vi] * 15.0f;
        const int a0 = std::min(static_cast<int>(fpA), 15), b0 = std::min(static_cast<int>(fpB), 15);
        const I4 frameA = I4 {} + (s.tableA * Bank::kFrames + a0) * Bank::kFrameStride;
        const I4 frameB = I4 {} + (s.tableB * Bank::kFrames + b0) * Bank::kFrameStride;
        const F4 fracA = splat<F4>(fpA - static_cast<float>(a0)), fracB = splat<F4>(fpB - static_cast<float>(b0));
        const Warp<F4> bendA = makeWarp<CopyWidth>(splat<F4>(warpA)), bendB = makeWarp<CopyWidth>(splat<F4>(warpB));

        float left = 0.0f, right = 0.0f;
        for (int u = 0; u < V; ++u)
        {
            const F4 incA = loadV<F4>(d.incA + 4 * u), incB = loadV<F4>(d.incB + 4 * u);
            stepPhases<CopyWidth>(phaseA[u], phaseB[u], incA, incB, sync);
            const F4 rA = readPhase<CopyWidth>(phaseA[u], fmA, lastB[u]);
            const F4 rB = readPhase<CopyWidth>(phaseB[u], fmB, lastA[u]);

            // Spare copies are read like the others and mixed with pan 0;
            // they keep their FM sources as if they had not run.
            F4 oA = {}, oB = {};
            if (readA)
            {
                oA = readTable<CopyWidth>(pairs, frameA, loadV<I4>(d.offsetA + 4 * u), fracA, warpPhases<CopyWidth>(rA, bendA));
                lastA[u] = selectIn<CopyWidth>(sounding[u], oA, lastA[u]);
            }
            if (readB)
            {
                oB = readTable<CopyWidth>(pairs, frameB, loadV<I4>(d.offsetB + 4 * u), fracB, warpPhases<CopyWidth>(rB, bendB));
                lastB[u] = selectIn<CopyWidth>(sounding[u], oB, lastB[u]);
            }
            const F4 mixed = mix(oA, oB, in.levelA[j], in.levelB[j]);
            const F4 mixL = mixed * panLeft[u];
            const F4 mixR = mixed * panRight[u];
            for (int k = 0; k < 4; ++k)   // in copy order; a spare copy adds an exact 0
            {
                left += mixL[k];
                right += mixR[k];
            }
        }

        subPhase += d.subInc;
        if (subPhase >= 1.0f) subPhase -= 1.0f;
        const float subOut = s.sub != 0.0f ? sinCycle(subPhase) * s.sub : 0.0f;
        noiseState = xorshift32(noiseState);
        const float noiseOut = (static_cast<float>(noiseState) / kTwoPow31 - 1.0f) * s.noise * kNoiseGain;

        for (int other = 0; other < kNumVoices; ++other)
            outL[j][other] = outR[j][other] = 0.0f;
        outL[j][vi] = left + subOut + noiseOut;
        outR[j][vi] = right + subOut + noiseOut;
    }

    for (int u = 0; u < V; ++u)
    {
        storeV(v.phaseA + 4 * u, phaseA[u]);
        storeV(v.phaseB + 4 * u, phaseB[u]);
        storeV(v.lastA + 4 * u, lastA[u]);
        storeV(v.lastB + 4 * u, lastB[u]);
    }
    v.subPhase = subPhase;
    v.noiseState = noiseState;
}

// Whether all eight voices render the whole piece, so that no lane's mask is ever off.
inline bool everyLaneRenders(Voice* const* voices, const VoicePiece& in) noexcept
{
    bool every = true;
    for (int v = 0; v < kNumVoices; ++v)
        every = every && voices[v] != nullptr && in.count[v] == in.count[0];
    return every;
}

// The voice rendering alone in a piece, or -1.
inline int onlyVoice(Voice* const* voices, const VoicePiece& in) noexcept
{
    int only = -1, rendering = 0;
    for (int v = 0; v < kNumVoices; ++v)
        if (voices[v] != nullptr && in.count[v] > 0)
        {
            only = v;
            ++rendering;
        }
    return rendering == 1 ? only : -1;
}

// Eight voices to a vector when the copy has eight-lane registers and the
// upper four voices render too, else four: a wider vector would only carry
// silent lanes.
template <int MaxWidth>
void renderAnyVoices(Voice* const* voices, const OscSetup& s, const VoicePiece& in, float sampleRate,
                     float (*outL)[kNumVoices], float (*outR)[kNumVoices]) noexcept
{
    if (const int only = onlyVoice(voices, in); only >= 0)
    {
        if (s.unison <= 4)
            renderOneVoice<MaxWidth, 1>(*voices[only], only, s, in, sampleRate, outL, outR);
        else
            renderOneVoice<MaxWidth, kLanes / 4>(*voices[only], only, s, in, sampleRate, outL, outR);
        return;
    }
    // A whole chord, every voice through the whole piece, has no lane to
    // leave as it is: its copy of the body leaves out the masks.
    const bool whole = everyLaneRenders(voices, in);
    if constexpr (MaxWidth == 8)
    {
        bool upperFour = false;
        for (int v = 4; v < kNumVoices; ++v)
            upperFour = upperFour || (voices[v] != nullptr && in.count[v] > 0);
        if (upperFour)
        {
            if (whole)
                renderVoicesBody<8, true, MaxWidth>(voices, s, in, sampleRate, outL, outR);
            else
                renderVoicesBody<8, false, MaxWidth>(voices, s, in, sampleRate, outL, outR);
            return;
        }
    }
    if (whole)
        renderVoicesBody<4, true, MaxWidth>(voices, s, in, sampleRate, outL, outR);
    else
        renderVoicesBody<4, false, MaxWidth>(voices, s, in, sampleRate, outL, outR);
}
} // namespace zarvo
