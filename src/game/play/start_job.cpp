/*
 * Does the slow file work of a start: parsing the .osu file, opening the song and decoding the
 * background. PrepareStart does it on the calling thread. StartJob runs it on a jthread, publishes
 * completion through ready_ and hands the result over in Take.
 */
#include "game/play/start_job.h"

#include <filesystem>

namespace qv::play {

namespace {

// The audio and background names are resolved against the .osu file's directory.
std::string besideMap(const std::string& mapPath, const std::string& name) {
    return (std::filesystem::path(mapPath).parent_path() / name).string();
}

}  // namespace

PreparedStart PrepareStart(const StartRequest& req) {
    PreparedStart out;
    std::string audio = req.audioFilename, background = req.backgroundPath;
    bool refused = false;
    if (!req.cached) {
        auto bm = beatmap::ParseOSU(req.mapPath);
        if (!bm) {
            out.parsed = Fail(bm.error().Wrap("[BeatmapLoader] failed to parse beatmap"));
            return out;
        }
        audio = bm->AudioFilename;
        background = bm->BackgroundPath;
        refused = bm->Mode != 0 && !req.skipModeCheck;
        out.parsed = std::make_unique<beatmap::Beatmap>(std::move(*bm));
    }
    // A refused mode stops before the song is opened, so song stays empty while parsed still holds
    // the beatmap.
    if (refused) return out;
    if (!audio.empty()) out.song = audio::LoadBeepStream(besideMap(req.mapPath, audio));
    if (!background.empty()) {
        // A picture that does not decode leaves the plain background fill.
        if (auto bmp = platform::DecodeImageFile(besideMap(req.mapPath, background))) out.background = std::move(*bmp);
    }
    return out;
}

StartJob::StartJob(StartRequest req) : req_(std::move(req)) {
    thread_ = std::jthread([this] {
        out_ = PrepareStart(req_);
        // The release store pairs with the acquire in Ready, so once Ready reports true, out_ is
        // fully written.
        ready_.store(true, std::memory_order_release);
    });
}

StartJob::~StartJob() = default;  // the jthread joins

PreparedStart StartJob::Take() {
    if (thread_.joinable()) thread_.join();
    return std::move(out_);
}

}  // namespace qv::play
