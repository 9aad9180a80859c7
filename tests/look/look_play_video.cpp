// quorvel-look's play_video.png: a play started through the game over a
// 1280 x 720 test video that ffmpeg makes (testsrc), drawn until the video
// is 1.5 s in, with the background dim of 40 %.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "audio/engine.h"
#include "game/game_parts.h"
#include "look_play_video.h"
#include "support/silent_wav.h"

namespace qv::look {

namespace fs = std::filesystem;

namespace {

}  // namespace

// Returns false when ffmpeg fails or the screen image cannot be created; otherwise it returns
// whatever save returns. The Game lives in an inner block, so it is destroyed before the engine is
// cleared and the temporary folder is removed.
bool savePlayVideo(const fs::path& out, const SaveFn& save) {
    // The process id in the folder name keeps runs going at the same time apart; the whole pid
    // folder is removed at the end, not only set.
    const fs::path set = fs::temp_directory_path() / fmt::format("qv-look-video-{}", ::getpid()) / "set";
    fs::create_directories(set);
    // Asks ffmpeg for a 5 s clip at 30 fps, so the 45 frames waited for below lie well inside it.
    // -y overwrites an old file, and stdin comes from /dev/null so ffmpeg never waits on the
    // terminal.
    std::string cmd = fmt::format(
        "ffmpeg -y -loglevel error -f lavfi -i testsrc=size=1280x720:rate=30:duration=5 -c:v libx264 "
        "-preset ultrafast -pix_fmt yuv420p '{}' </dev/null",
        (set / "clip.mp4").string());
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "quorvel-look: ffmpeg could not make the test video\n");
        return false;
    }
    qv::testing::WriteSilentWav(set / "song.wav", 44100, 40 * 1000);
    // A single note at 35000 ms keeps the play going long after the 1.5 s the loop waits for. The
    // Video event at 0 points at the clip written above.
    std::ofstream(set / "map.osu") << "osu file format v14\n\n[General]\nAudioFilename: song.wav\nMode: 0\n\n"
                                      "[Difficulty]\nCircleSize:4\nOverallDifficulty:5\nApproachRate:5\n\n"
                                      "[Events]\nVideo,0,\"clip.mp4\"\n\n[TimingPoints]\n0,500,4,1,0,100,1,0\n\n"
                                      "[HitObjects]\n256,192,35000,1,0,0:0:0:0:\n";

    // The raw pointer is taken before the unique_ptr is moved into the engine, so the loop can
    // pull audio from the device by hand.
    auto backend = std::make_unique<audio::ManualBackend>();
    audio::ManualBackend* device = backend.get();
    audio::EnginePtr engine = audio::NewAudioEngine(100, std::move(backend));
    auto settings = std::make_shared<settings::Settings>();
    settings->BackgroundDim = 40;
    ManualClock clock;
    bool ok = false;
    {
        game::Game g(settings, clock, engine);
        library::BeatmapInfo info;
        info.Path = (set / "map.osu").string();
        g.SetBeatmapInfos({info});
        auto screen = platform::Image::Create(1280, 720);
        if (screen) {
            const platform::Input none{};
            g.Update(none);
            g.Draw(*screen);  // the size the video is started at
            (void)g.startGameplay();
            g.WaitForStartWork();
            // Takes the prepared play in (its picture over a few ticks) and starts it.
            for (int i = 0; i < 1000 && (i == 0 || g.PlayStartPending()); ++i) g.Update(none);
            // A failed start is only reported; the loop below then ends at once, because the game
            // is not in the playing state.
            if (const auto& r = g.LastStartResult(); !r)
                std::fprintf(stderr, "quorvel-look: %s\n", r.error().what().c_str());
            // Song and game in step with real time, as the video's reader is.
            const auto start = std::chrono::steady_clock::now();
            std::int64_t ms = 0;
            std::size_t pulled = 0;
            // Stops on the first of four things: the play ends, there is no video player, the
            // shown frame reaches 45 (1.5 s at 30 fps), or 20 s of real time pass.
            while (Parts(g).state.gameState == game::StatePlaying && Parts(g).bgVideo.Player() &&
                   Parts(g).bgVideo.Player()->ShownIndex() < 45 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
                auto due = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
                // Catches up one millisecond at a time, so a slow 20 ms draw is followed by 20
                // clock steps and 20 updates.
                for (; ms < due.count(); ++ms) {
                    clock.AdvanceMs(1);
                    // Keeps the total pulled at 44.1 frames per ms, rounded up. For ms = 0 the
                    // target is (441 + 9) / 10 = 45; for ms = 1 it is 891 / 10 = 89, so that step
                    // pulls 44.
                    std::size_t target = std::size_t(((ms + 1) * 441 + 9) / 10);
                    device->Pull(target - pulled);
                    pulled = target;
                    g.Update(none);
                }
                g.Draw(*screen);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            g.Draw(*screen);
            const video::PipePlayer* p = Parts(g).bgVideo.Player();
            // Prints -1 for the frame when no player exists.
            std::fprintf(stderr, "quorvel-look: play state %d, video frame %lld\n", int(Parts(g).state.gameState),
                         p ? (long long)p->ShownIndex() : -1LL);
            ok = save(*screen, out / "play_video.png");
        }
    }
    audio::SetCurrentEngine(nullptr);
    fs::remove_all(set.parent_path());
    return ok;
}

}  // namespace qv::look
