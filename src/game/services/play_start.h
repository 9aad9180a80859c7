#pragma once
// The play-start service: the slow half of starting a play, done off the
// game thread. The .osu file is parsed (unless the game has it cached), the
// song file read into memory and opened, the background picture decoded.
//
// The game thread asks (Begin) and polls: once Ready() the preparation is
// taken (Take) and the start itself only builds the chain. It never waits:
// a request replaced while its work runs is finished by the worker and
// dropped, and the worker then takes the newest request.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/sfx.h"
#include "beatmap/beatmap.h"
#include "core/error.h"
#include "game/services/inbox.h"
#include "platform/image.h"

namespace qv::game::services {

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
    // The background, decoded and converted for the screen, when the
    // beatmap names one that decodes.
    std::optional<platform::UploadPixels> background;
};

// Does the work of a request (on the calling thread).
PreparedStart PrepareStart(const StartRequest& req);

class PlayStarter {
public:
    using Preparer = std::function<PreparedStart(const StartRequest&)>;

    explicit PlayStarter(Preparer prepare = PrepareStart);
    // Stops the worker (a preparation in hand is finished and dropped).
    ~PlayStarter();
    PlayStarter(const PlayStarter&) = delete;
    PlayStarter& operator=(const PlayStarter&) = delete;

    // Game thread. Asks for req to be prepared. Asking again for the request
    // asked for last keeps its work (done or not); another one replaces it.
    void Begin(StartRequest req);
    // Game thread, at the start of a tick: takes in finished work.
    void Adopt();
    // The wanted request's preparation has come in.
    bool Ready() const { return ready_.has_value(); }
    // Hands the wanted request's preparation over and forgets the request;
    // nothing unless Ready().
    std::optional<PreparedStart> Take();
    // Any thread: runs work on the service's thread, after the preparation
    // in hand (what a play leaves behind is freed there: a song read whole
    // into memory takes milliseconds to give back).
    void Dispose(std::function<void()> work);
    // Shutdown: no new work; the worker ends once the file in hand is done
    // (disposals still queued run here).
    void Stop();
    // Tests: returns once the worker has nothing left to do (its results
    // are then posted; Adopt takes them in). The game never waits on it.
    void WaitIdle();

private:
    struct Done {
        std::uint64_t gen;
        PreparedStart prepared;
    };
    void run(std::stop_token stop);

    Preparer prepare_;
    // Game thread only.
    std::optional<StartRequest> wanted_;
    std::uint64_t wantedGen_ = 0;
    std::optional<PreparedStart> ready_;
    // Shared with the worker.
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::optional<std::pair<std::uint64_t, StartRequest>> pending_;
    bool busy_ = false;
    std::vector<std::function<void()>> disposals_;
    Inbox<Done> inbox_;
    std::jthread worker_;
};

}  // namespace qv::game::services
