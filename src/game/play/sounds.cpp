/*
 * Maps each Sound to its loaded sample and plays it through the mixer at the sample's own gain
 * times the player's hitsound level.
 */
#include "game/play/sounds.h"

#include <algorithm>

namespace qv::play {

void EngineSounds::Play(Sound s, std::optional<double> gain) {
    const audio::BufferPtr* b = nullptr;
    switch (s) {
        case Sound::HitNormal: b = &samples.hitNormal; break;
        case Sound::HitWhistle: b = &samples.hitWhistle; break;
        case Sound::HitClap: b = &samples.hitClap; break;
        case Sound::HitFinish: b = &samples.hitFinish; break;
        case Sound::ComboBreak: b = &samples.comboBreakAudio; break;
    }
    if (b && *b) audio::PlayBuffer(*b, Gain(gain));
}

double EngineSounds::Gain(std::optional<double> gain) const {
    double l = level ? level() : 1.0;
    // A NaN level fails the comparison, so it becomes 0 like a negative one; a gain of 0.5 at
    // level 1.4 plays at 0.5.
    if (!(l >= 0.0)) l = 0.0;  // also NaN
    return gain.value_or(1.0) * std::min(l, 1.0);
}

}  // namespace qv::play
