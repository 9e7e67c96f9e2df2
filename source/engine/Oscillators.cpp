// The oscillators' set-up: what a process() call's parameters make of them.

#include "Oscillators.h"

#include "processor/ParamTable.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace zarvo
{
namespace
{
constexpr float kMaxDetuneSemis = 0.5f;
constexpr float kPanGain = 0.7071f;        // equal split of a centred copy
constexpr float kFmScale = 0.6f;

// The per-copy rows of OscSetup, compared as whole rows.
struct Row
{
    const float* values;
    bool operator==(const Row& o) const noexcept { return std::equal(values, values + kLanes, o.values); }
};

// Every field of a set-up, in order. The binding names them all: a field
// added to OscSetup stops this from compiling until it is listed (and so
// compared) here, where a size check would miss one that fits in padding.
auto fields(const OscSetup& s) noexcept
{
    const auto& [bank, tableA, tableB, unison, ratio, pan, panLeft, panRight, transposeA, transposeB, fmDepthA, fmDepthB,
                 fmWidth, ring, ringDry, sync, unisonGain, sub, noise] = s;
    return std::make_tuple(bank, tableA, tableB, unison, Row { ratio }, Row { pan }, Row { panLeft }, Row { panRight },
                           transposeA, transposeB, fmDepthA, fmDepthB, fmWidth, ring, ringDry, sync, unisonGain, sub, noise);
}
} // namespace

bool OscSetup::operator==(const OscSetup& o) const noexcept
{
    return fields(*this) == fields(o);
}

void OscSetup::setup(const float* P) noexcept
{
    bank = &Bank::get();
    tableA = std::clamp(truncIndex(P[p::atable]), 0, Bank::kTables - 1);
    tableB = std::clamp(truncIndex(P[p::btable]), 0, Bank::kTables - 1);
    const int u = truncIndex(P[p::uni]);
    unison = u < 0 ? 1 : std::min(u, kMaxUnison - 1) + 1;

    for (int k = 0; k < unison; ++k)
    {
        const float x = unison == 1 ? 0.0f : 2.0f * static_cast<float>(k) / static_cast<float>(unison - 1) - 1.0f;
        ratio[k] = std::exp2(x * P[p::unidet] * kMaxDetuneSemis * kSemitone);
        pan[k] = x * P[p::uniwide];
        panLeft[k] = (1.0f - pan[k]) * kPanGain;
        panRight[k] = (1.0f + pan[k]) * kPanGain;
    }
    for (int k = unison; k < kLanes; ++k)
        ratio[k] = pan[k] = panLeft[k] = panRight[k] = 0.0f;

    transposeA = static_cast<float>((truncIndex(P[p::aoct]) - 2) * 12);
    transposeB = static_cast<float>((truncIndex(P[p::boct]) - 2) * 12) + std::round(P[p::bsemi]) + 0.01f * P[p::bfine];
    fmDepthA = kFmScale * P[p::afm] * P[p::afm];
    fmDepthB = kFmScale * P[p::bfm] * P[p::bfm];
    fmWidth = 3.0f * std::max(fmDepthA, fmDepthB) + 1.0f;
    ring = P[p::aring];
    ringDry = 1.0f - ring;
    sync = P[p::bsync] > 0.5f;
    unisonGain = 1.0f / std::sqrt(static_cast<float>(unison));
    sub = P[p::sub];
    noise = P[p::noise];
}
} // namespace zarvo
