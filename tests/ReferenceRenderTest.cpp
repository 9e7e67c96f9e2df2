// Short renders of demanding patches, recorded from the straightforward
// implementation before the voice loop was optimised. The engine must stay
// within -100 dB of them. Set ZARVO_WRITE_FIXTURES=1 to record them again
// (only when a sound is meant to change).
//
// FM in both directions feeds each oscillator's output back into its own
// phase, so a one-bit change in any sample grows until the waveform is
// different (a -19 dB error within 0.3 s from a changed rounding). That patch
// is held to its level instead; the same patch with one-way FM, which has no
// such loop, is held to -100 dB.

#include "support/Patches.h"
#include "engine/Engine.h"
#include "support/Measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstdint>
#include <map>
#include <sstream>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>

namespace
{
constexpr int kSamples = 4800;          // 0.1 s at 48 kHz, after a 0.2 s lead-in
constexpr int kProgramSamples = 12000;  // a factory program's first quarter second

struct Patch
{
    std::string name;
    std::function<void(zarvo::Engine&)> setup;
    bool chaotic = false;
};

void preset(zarvo::Engine& e, const char* name)
{
    for (const auto& p : zarvo::presets())
        if (std::string(p.name) == name) patches::applyPreset(e, p);
}

const Patch kPatches[] = {
    { "worst-case", patches::applyWorstCase, true },
    { "worst-case-one-way-fm", [](zarvo::Engine& e) { patches::applyWorstCase(e); e.params[zarvo::p::bfm] = 0.0f; } },
    { "warp-drive", [](zarvo::Engine& e) { preset(e, "Warp Drive"); } },
    { "tearing-sync", [](zarvo::Engine& e) { preset(e, "Tearing Sync"); } },
    { "glass-ocean", [](zarvo::Engine& e) { preset(e, "Glass Ocean"); } },
    { "data-stream", [](zarvo::Engine& e) { preset(e, "Data Stream"); } },
};

// The chord (one note for a mono patch) at velocity 0.8 from sample 0;
// returns `samples` stereo frames interleaved, after `leadIn` frames.
std::vector<float> renderPatch(const Patch& patch, int leadIn, int samples, const zarvo::RenderPaths& copy = zarvo::renderPaths())
{
    zarvo::Engine engine;
    engine.paths = &copy;
    patch.setup(engine);
    engine.prepare(48000.0, 256);
    const int notes = engine.params[zarvo::p::vmode] >= 1.0f ? 1 : 8;
    for (int i = 0; i < notes; ++i) engine.noteOn(patches::kChord[i], 0.8f);
    testsupport::render(engine, leadIn);
    const auto out = testsupport::render(engine, samples);
    std::vector<float> interleaved;
    for (int i = 0; i < samples; ++i)
    {
        interleaved.push_back(out.left[size_t(i)]);
        interleaved.push_back(out.right[size_t(i)]);
    }
    return interleaved;
}

// Checks a render against its fixture file, or records it there when
// ZARVO_WRITE_FIXTURES is set.
void expectFixture(const std::vector<float>& rendered, const std::string& path, bool chaotic)
{
    if (std::getenv("ZARVO_WRITE_FIXTURES") != nullptr)
    {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(rendered.data()), std::streamsize(rendered.size() * sizeof(float)));
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in.good()) << path;
    std::vector<float> reference(rendered.size());
    in.read(reinterpret_cast<char*>(reference.data()), std::streamsize(reference.size() * sizeof(float)));
    ASSERT_EQ(in.gcount(), std::streamsize(reference.size() * sizeof(float)));

    double error = 0.0, signal = 0.0, power = 0.0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        error += double(rendered[i] - reference[i]) * (rendered[i] - reference[i]);
        signal += double(reference[i]) * reference[i];
        power += double(rendered[i]) * rendered[i];
    }
    ASSERT_GT(signal, 0.0);
    if (std::getenv("ZARVO_SHOW_DISTANCES") != nullptr)   // for a change's notes: how far each render moved
        std::printf("%s: %.1f dB%s\n", path.c_str(), 10.0 * std::log10(error / signal + 1e-30), chaotic ? " (chaotic: held to its level)" : "");
    if (chaotic)
        EXPECT_NEAR(10.0 * std::log10(power / signal), 0.0, 0.5);
    else
        EXPECT_LT(10.0 * std::log10(error / signal + 1e-30), -100.0);
}

// Every factory program, named as its file in fixtures/programs ("14-digital-ep").
// Two-way FM feeds each oscillator back into itself: such a program is held to its level.
std::vector<Patch> programs()
{
    std::vector<Patch> list;
    const auto& presets = zarvo::presets();
    for (size_t i = 0; i < presets.size(); ++i)
    {
        std::string name = presets[i].name;
        for (auto& c : name) c = c == ' ' ? '-' : char(std::tolower(static_cast<unsigned char>(c)));
        const bool chaotic = zarvo::presetValue(presets[i], zarvo::p::afm) > 0.0f && zarvo::presetValue(presets[i], zarvo::p::bfm) > 0.0f;
        list.push_back({ "programs/" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "-" + name,
                         [&presets, i](zarvo::Engine& e) { patches::applyPreset(e, presets[i]); }, chaotic });
    }
    return list;
}

// FNV-1a over a render's bytes: enough to tell two renders apart.
std::uint64_t hashOf(const std::vector<float>& samples)
{
    std::uint64_t h = 14695981039346656037ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
    for (size_t i = 0; i < samples.size() * sizeof(float); ++i)
        h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

std::string fixturePath(const Patch& patch)
{
    return std::string(ZARVO_FIXTURE_DIR) + "/" + patch.name + ".f32";
}
} // namespace

TEST(ReferenceRenders, StayWithinMinus100DbOfTheRecordedSound)
{
    for (const Patch& patch : kPatches)
    {
        SCOPED_TRACE(patch.name);
        expectFixture(renderPatch(patch, 9600, kSamples), fixturePath(patch), patch.chaotic);
    }
}

// A quarter second of each factory program's chord, recorded from the
// straightforward voice loop, so that no program drifts unnoticed.
TEST(ReferenceRenders, EveryFactoryProgramStaysWithinMinus100Db)
{
    for (const Patch& patch : programs())
    {
        SCOPED_TRACE(patch.name);
        expectFixture(renderPatch(patch, 0, kProgramSamples), fixturePath(patch), patch.chaotic);
    }
}

// Every render copy must give the samples of the copy every processor runs,
// bit for bit, or the sound would depend on the processor.
TEST(ReferenceRenders, EveryRenderCopyRendersTheSameSamples)
{
    const auto copies = testsupport::renderCopies();
    if (copies.size() < 2)
        GTEST_SKIP() << "this processor runs one render copy only";
    const zarvo::RenderPaths& base = *copies[0];
    for (size_t c = 1; c < copies.size(); ++c)
    {
        SCOPED_TRACE(copies[c]->name);
        for (const Patch& patch : kPatches)
        {
            SCOPED_TRACE(patch.name);
            EXPECT_TRUE(renderPatch(patch, 9600, kSamples, base) == renderPatch(patch, 9600, kSamples, *copies[c]));
        }
        for (const Patch& patch : programs())
        {
            SCOPED_TRACE(patch.name);
            EXPECT_TRUE(renderPatch(patch, 0, kProgramSamples, base) == renderPatch(patch, 0, kProgramSamples, *copies[c]));
        }
    }
}

// This build's own renders on x86-64, one hash per patch, recorded with
// ZARVO_WRITE_FIXTURES=1 on x86-64. Another processor must give the same
// samples bit for bit wherever the engine relies on IEEE arithmetic alone.
// The C library's functions may differ in their last bit between x86-64 and
// aarch64; the render calls one only in the reverb's limiter above its
// knee. A patch that meets such a difference may be marked "tanf/tanhf" in
// the file, and is then held to the recorded sound by the tests above
// instead on other processors. None is marked: the filter and the echo
// compute their tangents without the library, and every recorded patch
// renders bit for bit alike on both.
TEST(ReferenceRenders, EveryProcessorRendersTheSameSamples)
{
    const std::string path = std::string(ZARVO_FIXTURE_DIR) + "/x86-64-renders.txt";
    std::vector<Patch> all(std::begin(kPatches), std::end(kPatches));
    for (const Patch& patch : programs()) all.push_back(patch);
    const auto render = [](const Patch& patch) {
        return patch.name.rfind("programs/", 0) == 0 ? renderPatch(patch, 0, kProgramSamples) : renderPatch(patch, 9600, kSamples);
    };
    std::map<std::string, std::uint64_t> recorded;
    std::map<std::string, bool> meetsLibraryDifference;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
    {
        std::istringstream fields(line);
        std::string name, note;
        std::uint64_t hash = 0;
        fields >> name >> std::hex >> hash >> note;
        recorded[name] = hash;
        meetsLibraryDifference[name] = note == "tanf/tanhf";
    }
    if (std::getenv("ZARVO_WRITE_FIXTURES") != nullptr)
    {
#if defined(__x86_64__)
        in.close();
        std::ofstream out(path);
        for (const Patch& patch : all)
            out << patch.name << ' ' << std::hex << hashOf(render(patch)) << (meetsLibraryDifference[patch.name] ? " tanf/tanhf" : "") << '\n';
#endif
        return;
    }
    ASSERT_FALSE(recorded.empty()) << path;
    for (const Patch& patch : all)
    {
        SCOPED_TRACE(patch.name);
        ASSERT_EQ(recorded.count(patch.name), 1u);
#if !defined(__x86_64__)
        if (meetsLibraryDifference[patch.name])
            continue;
#endif
        EXPECT_EQ(hashOf(render(patch)), recorded[patch.name]);
    }
}
