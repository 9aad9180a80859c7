#pragma once
// VideoBG: the background video of a play, on the game thread's side. It
// holds at most one PipePlayer, keeps it within a couple of frames of the
// song (skipping ahead when it falls behind) and writes its newest frame
// into a drawable image.
//
// The play screens use it like this:
//   - play start: StartPlayVideo (below) starts the beatmap's video, or the
//     background_video_path setting's, at the screen's size;
//   - every drawn frame of play (bind_playing.cpp): SetPaused with the
//     play's pause state, then Update with the song clock (tracker time, no
//     offsets) in seconds; the picture goes to the playing screen, which
//     draws it fitted to the screen under the dim;
//   - failing, quitting and leaving the play screens: Stop.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "platform/image.h"
#include "video/pipe_player.h"

namespace qv::game {

class VideoBG {
public:
    VideoBG() = default;
    ~VideoBG();
    VideoBG(const VideoBG&) = delete;
    VideoBG& operator=(const VideoBG&) = delete;

    // Closes any current player and starts file at w x h, fps frames per
    // second (30 when 0 or less), from startSec. On error the previous
    // player is gone and On keeps its old value.
    Result<> Start(const std::filesystem::path& file, int w, int h, double fps, double startSec);
    // Ends the player (process killed and reaped) and drops the picture.
    void Stop();
    void SetPaused(bool paused);
    // The picture for song time songSec: skips ahead when the video is more
    // than maxLagFrames behind, then writes a new frame into the image when
    // one arrived. Null without a running video or before its first frame;
    // the last picture stays once the stream has ended.
    const platform::Image* Update(double songSec);

    bool On() const;
    // The current player, for tests and measurements (null when none).
    const video::PipePlayer* Player() const;
    // The clock of the players started from now on (null: the steady
    // clock), for tests; it must outlive them.
    void UsePacer(const video::FramePacer* pacer);

private:
    mutable std::mutex mu_;
    std::unique_ptr<video::PipePlayer> pp_;
    const video::FramePacer* pacer_ = nullptr;
    platform::Image img_;
    int w_ = 0, h_ = 0;
    bool on_ = false;
    std::int64_t maxLagFrames_ = 0;
    std::vector<std::uint8_t> frame_;  // reused for every upload
    std::uint64_t shownSeq_ = 0;       // the frame last written into img_
};

// The frame index the video must have reached for song time songSec, or 0
// when it is within maxLag frames of it: floor(songSec x fps), when
// frameIdx + maxLag is below that.
std::int64_t SkipTarget(std::int64_t frameIdx, std::int64_t maxLag, double songSec, double fps);

// What play start needs to choose the video.
struct PlayVideoRequest {
    std::string mapPath;         // the .osu file played (its folder holds the video)
    std::string beatmapVideo;    // the beatmap's video name, may be empty
    std::string settingVideo;    // background_video_path, may be empty
    int screenW = 0, screenH = 0;  // the last drawn frame's size (0 before any)
    double fps = 0;              // background_video_fps
};

// Play start's video step: the beatmap's video (only inside its folder), else
// the setting's, started at the screen's size (854 x 480 before the first
// frame) from 0 s; none of them stops the current video. A video that is
// refused or does not start prints "[VideoBG] start failed: <error>" on
// standard output and the play goes on over the still background.
void StartPlayVideo(VideoBG& bg, const PlayVideoRequest& req);

}  // namespace qv::game
