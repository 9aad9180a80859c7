#include "game/play/sounds.h"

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
    if (b && *b) audio::PlayBuffer(*b, gain);
}

}  // namespace qv::play
