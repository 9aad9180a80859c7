/*
 * Keeps at most one piped video player behind a mutex, so each public call is serialized. Start
 * replaces the player, Update keeps it near the song clock by skipping ahead and copies each new
 * frame into a reused buffer and then into an image of w_ x h_, and Stop drops both the player and
 * the image. StartPlayVideo picks the beatmap's video before the setting's and falls back to a
 * default size and rate.
 */
#include "game/services/video/video_bg.h"

#include <cmath>
#include <cstdio>

#include "game/services/stdout_lines.h"
#include "video/video_path.h"

namespace qv::game {

namespace fs = std::filesystem;

VideoBG::~VideoBG() { Stop(); }

Result<> VideoBG::Start(const fs::path& file, int w, int h, double fps, double startSec) {
    std::lock_guard lk(mu_);
    pp_.reset();  // kills and reaps the previous process
    auto p = video::PipePlayer::Open(file, w, h, fps, startSec, pacer_ ? *pacer_ : video::SteadyFramePacer());
    if (!p) return Fail(p.error());
    pp_ = std::move(*p);
    w_ = w;
    h_ = h;
    on_ = true;
    // A lag bound of zero falls back to 2 frames.
    if (maxLagFrames_ == 0) maxLagFrames_ = 2;
    // Reset so that the new player's frames are not compared against the sequence number of the
    // previous player's last shown frame.
    shownSeq_ = 0;
    return {};
}

void VideoBG::Stop() {
    std::lock_guard lk(mu_);
    pp_.reset();
    img_ = platform::Image();
    on_ = false;
    shownSeq_ = 0;
}

void VideoBG::SetPaused(bool paused) {
    std::lock_guard lk(mu_);
    if (pp_) pp_->SetPaused(paused);
}

std::int64_t SkipTarget(std::int64_t frameIdx, std::int64_t maxLag, double songSec, double fps) {
    double t = std::floor(songSec * fps);
    // The negated comparison also returns 0 when t is NaN. Example: songSec 10 at fps 30 gives t
    // 300; with frameIdx 297 and maxLag 2, 300 > 299, so the target is 300; at frameIdx 298, 300 >
    // 300 fails and 0 comes back.
    if (!(t > double(frameIdx + maxLag))) return 0;
    return std::int64_t(t);
}

const platform::Image* VideoBG::Update(double songSec) {
    std::lock_guard lk(mu_);
    if (!pp_ || !on_) return nullptr;
    if (std::int64_t target = SkipTarget(pp_->FrameIndex(), maxLagFrames_, songSec, pp_->FPS()))
        pp_->FastForwardTo(target);
    if (pp_->CopyFrameIfNew(shownSeq_, frame_)) {
        // The image is remade when missing or of another size; if Create fails, the old image
        // stays and the size check below skips the write.
        if (!img_.Valid() || img_.Width() != w_ || img_.Height() != h_) {
            if (auto made = platform::Image::Create(w_, h_)) img_ = std::move(*made);
        }
        if (img_.Width() == w_ && img_.Height() == h_) (void)img_.WritePixels(frame_);
    }
    return img_.Valid() ? &img_ : nullptr;
}

bool VideoBG::On() const {
    std::lock_guard lk(mu_);
    return on_;
}

const video::PipePlayer* VideoBG::Player() const {
    std::lock_guard lk(mu_);
    return pp_.get();
}

void VideoBG::UsePacer(const video::FramePacer* pacer) {
    std::lock_guard lk(mu_);
    pacer_ = pacer;
}

void StartPlayVideo(VideoBG& bg, const PlayVideoRequest& req) {
    // Starts as a failure that the chosen branch overwrites; the branch with no video returns
    // before it is read.
    Result<fs::path> path = Fail("no video");
    if (!req.beatmapVideo.empty()) {
        path = video::ResolveSetVideo(fs::path(req.mapPath).parent_path(), req.beatmapVideo);
    } else if (!req.settingVideo.empty()) {
        path = video::ResolveSettingVideo(req.settingVideo);
    } else {
        bg.Stop();
        return;
    }
    bg.Stop();
    // Sizes below 1 become 854 x 480 and rates of 0 or less become 30; a path that failed to
    // resolve is printed through the same start-failed message.
    Result<> started = path ? bg.Start(*path, req.screenW < 1 ? 854 : req.screenW,
                                       req.screenH < 1 ? 480 : req.screenH, req.fps <= 0 ? 30 : req.fps, 0)
                            : Result<>(Fail(path.error()));
    if (!started) PrintVideoStartFailed(started.error().what());
}

}  // namespace qv::game
