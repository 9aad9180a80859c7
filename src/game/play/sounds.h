#pragma once
// Where gameplay sends its sounds. The game plays them through the audio
// engine; the headless runner and tests count them instead.
#include <functional>
#include <optional>

#include "audio/sfx.h"

namespace qv::play {

enum class Sound { HitNormal, HitWhistle, HitClap, HitFinish, ComboBreak };

class SoundSink {
public:
    virtual ~SoundSink() = default;
    // gain: linear; none plays the sample at full level.
    virtual void Play(Sound s, std::optional<double> gain) = 0;
};

// Plays the gameplay samples through the current engine's mixer; a sample
// that did not load is skipped.
class EngineSounds final : public SoundSink {
public:
    explicit EngineSounds(audio::Hitsounds samples) : samples(std::move(samples)) {}
    void Play(Sound s, std::optional<double> gain) override;
    // The gain a sample is played with: its own (1 when none) times level.
    double Gain(std::optional<double> gain) const;

    audio::Hitsounds samples;
    // The player's hitsound level, 0..1 (values outside count as the nearest
    // end); read on every sound so a change on the settings screen is heard
    // at once. Unset: full level.
    std::function<double()> level;
};

}  // namespace qv::play
