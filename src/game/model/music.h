#pragma once
// What screens may ask of the music service: song select's previews and the
// main menu's song controls. The service (services/menu_music.h) implements
// both; screens see only these.
#include "core/clock.h"
#include "library/discovery.h"

namespace qv::game {

// Song select's previews:
//   playPreview(info)  starts the preview of info's set, 30 s into its song,
//                      unless that set's preview was the last one started
//                      (moving between difficulties of a set keeps it);
//   stopPreview()      silences it when leaving song select; the set stays
//                      remembered, so coming back to it does not restart it.
class PreviewPlayer {
public:
    virtual ~PreviewPlayer() = default;
    virtual void playPreview(const library::BeatmapInfo& info) = 0;
    virtual void stopPreview() = 0;
};

// The main menu's music: one set folder after another.
class MenuMusicControls : public PreviewPlayer {
public:
    // With no menu song (and none loading) starts the next; called every menu tick.
    virtual void advance(TimePoint now) = 0;
    virtual void nextMenuSong(TimePoint now) = 0;
    virtual void prevMenuSong(TimePoint now) = 0;
    virtual void stopMenuSong() = 0;
    // Pauses or resumes the menu song; the time left is kept across a pause.
    virtual void togglePause(TimePoint now) = 0;
    // The library index of the menu song (the last one started).
    virtual int playingIndex() const = 0;
};

}  // namespace qv::game
