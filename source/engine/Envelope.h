#pragma once

// Exponential ADSR. Attack aims past 1 and decay/release aim a little past
// their goal so each segment ends after exactly its nominal time.

namespace zarvo
{
struct Envelope
{
    enum Stage : int { idle = 0, attack = 1, decay = 2, sustain = 3, release = 4 };

    float level = 0.0f;
    int stage = idle;
    float sampleRate = 48000.0f;
    float sustainLevel = 1.0f;
    float attackTime = -1.0f;   // parameter values the coefficients belong to
    float decayTime = -1.0f;
    float releaseTime = -1.0f;
    float attackCoef = 0.0f;
    float attackStep = 0.0f;
    float decayCoef = 0.0f;
    float releaseCoef = 0.0f;

    void prepare(float newSampleRate) noexcept;

    // Recomputes exponentials only for times that changed since the last call.
    void setParameters(float attackSeconds, float decaySeconds, float sustain, float releaseSeconds) noexcept;

    void start() noexcept { stage = attack; }
    void noteOff() noexcept
    {
        if (stage != idle) stage = release;
    }
    void silence() noexcept
    {
        level = 0.0f;
        stage = idle;
    }

    // Holding its sustain level exactly: step() would change nothing.
    bool settled() const noexcept { return stage == sustain && level == sustainLevel; }

    // One sample. Returns true when the envelope is idle afterwards (release
    // reached 0, or it was idle): for the amplitude envelope, the voice ends.
    bool step() noexcept
    {
        switch (stage)
        {
            case attack:
                level = level * attackCoef + attackStep;
                if (level >= 1.0f) { level = 1.0f; stage = decay; }
                return false;
            case decay:
            {
                const float next = decayCoef * level + (1.0f - decayCoef) * (sustainLevel - kOvershoot);
                // With long decays the per-sample step near a high sustain level
                // falls below float resolution and the level would hang just
                // above the goal forever; a level that no longer moves has arrived.
                if (next <= sustainLevel || next == level) { level = sustainLevel; stage = sustain; }
                else level = next;
                return false;
            }
            case sustain:
                level += (sustainLevel - level) * kSustainGlide;
                return false;
            case release:
                level = releaseCoef * level - (1.0f - releaseCoef) * kOvershoot;
                if (level <= 0.0f) { level = 0.0f; stage = idle; return true; }
                return false;
            case idle:
                return true;
            default:
                return false;
        }
    }

    // step() up to count times, stage by stage, each level after a step
    // into levels; stops after the step that leaves the envelope idle.
    // Returns the steps taken; ended says whether the last one left it idle.
    // Level and coefficients are locals: levels may point anywhere among
    // floats, so members would be stored and read again at every step.
    int run(float* levels, int count, bool& ended) noexcept
    {
        ended = false;
        int j = 0;
        float x = level;
        while (j < count && !ended)
        {
            switch (stage)
            {
                case attack:
                {
                    const float coef = attackCoef, step = attackStep;
                    while (j < count)
                    {
                        x = x * coef + step;
                        const bool ends = x >= 1.0f;
                        if (ends) x = 1.0f;
                        levels[j++] = x;
                        if (ends) { stage = decay; break; }
                    }
                    break;
                }
                case decay:
                {
                    const float coef = decayCoef, goal = sustainLevel, term = (1.0f - coef) * (goal - kOvershoot);
                    while (j < count)
                    {
                        const float next = coef * x + term;
                        const bool ends = next <= goal || next == x;
                        x = ends ? goal : next;
                        levels[j++] = x;
                        if (ends) { stage = sustain; break; }
                    }
                    break;
                }
                case sustain:
                {
                    const float goal = sustainLevel;
                    while (j < count)
                    {
                        x += (goal - x) * kSustainGlide;
                        levels[j++] = x;
                    }
                    break;
                }
                case release:
                {
                    const float coef = releaseCoef, term = (1.0f - coef) * kOvershoot;
                    while (j < count && !ended)
                    {
                        x = coef * x - term;
                        if (x <= 0.0f) { x = 0.0f; stage = idle; ended = true; }
                        levels[j++] = x;
                    }
                    break;
                }
                case idle:
                    levels[j++] = x;
                    ended = true;
                    break;
                default:
                    while (j < count) levels[j++] = x;
                    break;
            }
        }
        level = x;
        return j;
    }

    static constexpr float kOvershoot = 0.0001f;     // decay/release aim this far past the goal
    static constexpr float kSustainGlide = 0.002f;   // per-sample follow of sustain changes
};
} // namespace zarvo
