#pragma once
// The slow half of starting a play, done off the game thread: the .osu file
// parsed (unless the game has it cached), the song file read into memory and
// opened, the background picture decoded. The prepare screen can begin it
// as soon as it is entered; the start itself then only builds the chain.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "audio/sfx.h"
#include "beatmap/beatmap.h"
#include "core/error.h"
#include "platform/image.h"

namespace qv::play {

struct StartRequest {
    std::string mapPath;  // the difficulty's .osu
    // The game's cached beatmap of mapPath, when it has one: then nothing is
    // parsed and these name its files.
    bool cached = false;
    std::string audioFilename;
    std::string backgroundPath;
    bool skipModeCheck = false;

    friend bool operator==(const StartRequest&, const StartRequest&) = default;
};

struct PreparedStart {
    // Set when the request was not cached: the parsed beatmap or the error
    // ("[BeatmapLoader] failed to parse beatmap: ...").
    std::optional<Result<std::unique_ptr<beatmap::Beatmap>>> parsed;
    // The opened song, unless there was nothing to open (no file named, or a
    // mode that will be refused): the stream or the error of LoadBeepStream.
    std::optional<Result<audio::BeepStream>> song;
    // The decoded background, when the beatmap names one that decodes.
    std::optional<platform::Bitmap> background;
};

// Does the work of a request (on the calling thread).
PreparedStart PrepareStart(const StartRequest& req);

// PrepareStart on a thread of its own, joined when the job is dropped.
class StartJob {
public:
    explicit StartJob(StartRequest req);
    ~StartJob();
    StartJob(const StartJob&) = delete;
    StartJob& operator=(const StartJob&) = delete;

    const StartRequest& Request() const { return req_; }
    bool Ready() const { return ready_.load(std::memory_order_acquire); }
    // Waits for the work and hands its result over (once).
    PreparedStart Take();

private:
    StartRequest req_;
    PreparedStart out_;
    std::atomic<bool> ready_{false};
    std::jthread thread_;
};

}  // namespace qv::play
