// Long renders searched for clicks (bench/Clicks.h): every factory program
// playing a phrase for minutes, then again as MPE in 31 equal tones (each
// note on its own channel, bending, pressed and slid all the while), and
// the chorus alone swept for an hour at
// three sample rates, since its rare faults need many passes of the sweep
// over the line's wrap to show. Prints one row a case and ends non-zero
// when any click is found.
//
//   zarvo_clicks [seconds per program, default 120] [chorus minutes, default 60]

#include "Clicks.h"
#include "support/Patches.h"
#include "effects/Chorus.h"
#include "engine/Engine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// A phrase of chords, each held a bar and a half and released over the
// next half bar, rising and falling through the keyboard; single notes on a
// mono program.
void playPhrase(zarvo::Engine& engine, long long samples, std::vector<float>& left, std::vector<float>& right,
                bool expressive = false)
{
    static constexpr int kRoots[] = { 36, 43, 48, 41, 55, 60, 53, 46, 65, 38, 50, 57 };
    static constexpr int kShape[] = { 0, 4, 7, 11, 14 };
    const bool mono = engine.params[zarvo::p::vmode] >= 1.0f;
    const long long step = static_cast<long long>(kRate);   // one chord a second at 120 bpm's half note
    left.assign(size_t(samples), 0.0f);
    right.assign(size_t(samples), 0.0f);
    int chord = 0;
    bool down = false;
    for (long long done = 0; done < samples; done += kBlock)
    {
        const long long inStep = done % step;
        const int root = kRoots[chord % 12];
        if (expressive)
        {
            const float t = float(done) / float(kRate);
            for (int k = 0; k < 5; ++k)
            {
                zarvo::Expression::Channel& c = engine.expression.channels[k + 1];
                c.bend = 0.5f * std::sin(6.2831855f * 5.0f * t + float(k));
                c.pressure = 0.5f + 0.5f * std::sin(6.2831855f * 0.3f * t + float(k));
                c.slide = std::sin(6.2831855f * 0.2f * t + float(k));
            }
        }
        const auto channel = [&](int k) { return expressive ? k + 1 : 0; };
        if (inStep == 0 && !down)
        {
            for (int k = 0; k < (mono ? 1 : 5); ++k)
                engine.noteOn(root + kShape[k], 0.45f + 0.05f * float((chord + k) % 10), channel(k));
            down = true;
        }
        else if (inStep >= step * 3 / 4 && down)
        {
            for (int k = 0; k < (mono ? 1 : 5); ++k)
                engine.noteOff(root + kShape[k], channel(k));
            down = false;
            ++chord;
        }
        const int n = int(std::min<long long>(kBlock, samples - done));
        engine.process(left.data() + done, right.data() + done, n);
    }
}

bool report(const char* name, const clicks::Found& l, const clicks::Found& r, double rate)
{
    const clicks::Found& worst = l.worstRatio >= r.worstRatio ? l : r;
    std::printf("%-24s clicks %6lld   worst %7.1f x at %10.3f s\n", name, l.count + r.count, worst.worstRatio,
                double(worst.worstAt) / rate);
    return l.count + r.count == 0;
}
} // namespace

int main(int argc, char** argv)
{
#if defined(__x86_64__) || defined(__SSE__)
    _mm_setcsr(_mm_getcsr() | 0x8040);   // as the processor renders
#endif
    const double seconds = argc > 1 ? std::atof(argv[1]) : 120.0;
    const double chorusMinutes = argc > 2 ? std::atof(argv[2]) : 60.0;
    const clicks::Detector detector;
    bool clean = true;

    std::printf("Clicks in %.0f s of a chord phrase per factory program (48 kHz, blocks of %d):\n", seconds, kBlock);
    std::vector<float> left, right;
    for (const zarvo::Preset& preset : zarvo::presets())
    {
        zarvo::Engine engine;
        patches::applyPreset(engine, preset);
        engine.prepare(kRate, kBlock);
        playPhrase(engine, static_cast<long long>(seconds * kRate), left, right);
        clean &= report(preset.name, detector.scan(left), detector.scan(right), kRate);
    }

    std::printf("The same as MPE in 31 equal tones, every note bending, pressed and slid:\n");
    for (const zarvo::Preset& preset : zarvo::presets())
    {
        zarvo::Engine engine;
        patches::applyPreset(engine, preset);
        engine.prepare(kRate, kBlock);
        engine.expression.perNote = true;
        for (int key = 0; key < 128; ++key)
            engine.tuning[key] = 60.0f + 12.0f * float(key - 60) / 31.0f;
        playPhrase(engine, static_cast<long long>(seconds * kRate), left, right, true);
        bool finite = true;
        for (size_t i = 0; i < left.size(); ++i)
            finite = finite && std::isfinite(left[i]) && std::isfinite(right[i]);
        clean &= finite;
        if (!finite)
            std::printf("%s: a sample is not finite\n", preset.name);
        clean &= report(preset.name, detector.scan(left), detector.scan(right), kRate);
    }

    std::printf("Clicks in %.0f minutes of a 220 Hz sine through the chorus at full depth:\n", chorusMinutes);
    for (const float rate : { 44100.0f, 48000.0f, 96000.0f })
    {
        zarvo::Chorus chorus;
        chorus.prepare(rate);
        const zarvo::Chorus::Setup setup = chorus.setup(1.0f);
        const long long total = static_cast<long long>(chorusMinutes * 60.0 * rate);
        const long long chunk = static_cast<long long>(rate) * 60;   // scanned a minute at a time
        clicks::Found l, r;
        double phase = 0.0;
        std::vector<float> bl(size_t(chunk) + 2), br(size_t(chunk) + 2);
        for (long long start = 0; start < total; start += chunk)
        {
            // Each minute starts with the last two samples of the one before,
            // so that no sample misses its neighbours; buffer index i is
            // sample start + i.
            const int keep = start == 0 ? 0 : 2;
            if (keep)
            {
                std::copy(bl.end() - 2, bl.end(), bl.begin());
                std::copy(br.end() - 2, br.end(), br.begin());
            }
            for (long long i = keep; i < chunk + 2; ++i)
            {
                bl[size_t(i)] = br[size_t(i)] = float(0.5 * std::sin(phase));
                phase += 2.0 * M_PI * 220.0 / rate;
                if (phase > 2.0 * M_PI) phase -= 2.0 * M_PI;
            }
            for (long long i = keep; i < chunk + 2; i += kBlock)
            {
                const int n = int(std::min<long long>(kBlock, chunk + 2 - i));
                chorus.process(setup, bl.data() + i, br.data() + i, n);
            }
            clicks::Found fl = detector.scan(bl), fr = detector.scan(br);
            for (clicks::Found* f : { &fl, &fr })
                if (f->worstAt >= 0) f->worstAt += start;
            l.count += fl.count;
            r.count += fr.count;
            if (fl.worstRatio > l.worstRatio) l.worstRatio = fl.worstRatio, l.worstAt = fl.worstAt;
            if (fr.worstRatio > r.worstRatio) r.worstRatio = fr.worstRatio, r.worstAt = fr.worstAt;
        }
        char name[32];
        std::snprintf(name, sizeof name, "chorus at %.1f kHz", double(rate) / 1000.0);
        clean &= report(name, l, r, rate);
    }
    return clean ? 0 : 1;
}
