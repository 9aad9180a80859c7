// The longest game tick while background work runs: a reload of 2,000
// difficulties, a burst of 20 toasts pushed from another thread, offsets
// saves on a slow disk (200 ms in fsync), the thumbnail tasks filling 500
// pictures, and a 20 MB set downloaded from the game server and imported. The game thread ticks once a millisecond as the run loop does;
// each benchmark runs its scenario once and reports the longest tick (wall
// time of the tick's work on the game thread), the 99.9th percentile and the
// number of ticks over 1 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <time.h>

#include <fmt/format.h>

#include "assets/embedded.h"
#include "audio/engine.h"
#include "audio/sfx.h"
#include "core/atomic_file.h"
#include "game/game_parts.h"
#include "game/play/clock.h"
#include "game/play/state.h"
#include "game/services/play_start.h"
#include "beatmap/osz_pack.h"
#include "net/game_server.h"
#include "support/long_sliders.h"
#include "support/server_process.h"
#include "support/silent_wav.h"
#include "library/offsets.h"
#include "ui/notifications.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace std::chrono_literals;

namespace {

// A scratch folder as working directory, with its own cache folder.
struct Scratch {
    fs::path dir, old;
    explicit Scratch(const std::string& name) {
        dir = fs::temp_directory_path() / fmt::format("qv-services-bench-{}-{}", ::getpid(), name);
        fs::remove_all(dir);
        fs::create_directories(dir / "beatmaps");
        ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        old = fs::current_path();
        fs::current_path(dir);
    }
    ~Scratch() {
        fs::current_path(old);
        fs::remove_all(dir);
    }
};

std::string osuText(int set, int diff, bool background) {
    std::string t = fmt::format(
        "osu file format v14\n\n[General]\nAudioFilename: audio.mp3\nMode: 0\n\n"
        "[Metadata]\nTitle:Song {0}\nArtist:Artist {1}\nCreator:Mapper\nVersion:Level {2}\nBeatmapID:{3}\n"
        "BeatmapSetID:{0}\n\n[Difficulty]\nHPDrainRate:5\nCircleSize:4\nOverallDifficulty:{2}\n"
        "ApproachRate:7\nSliderMultiplier:1.6\nSliderTickRate:1\n\n[Events]\n",
        set, set % 37, diff, set * 10 + diff);
    if (background) t += "0,0,\"bg.png\",0,0\n";
    t += "\n[TimingPoints]\n0,400,4,2,0,60,1,0\n\n[HitObjects]\n";
    for (int i = 0; i < 300; ++i) {
        int x = (i * 97) % 512, time = 1000 + i * 200;
        if (i % 3 == 2) t += fmt::format("{},192,{},2,0,B|{}:192,1,100\n", x, time, (x + 100) % 512);
        else t += fmt::format("{},192,{},1,0,0:0:0:0:\n", x, time);
    }
    return t;
}

void writePng(const fs::path& p, int w, int h, int seed) {
    platform::Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.Set(x, y, {std::uint8_t(x + seed), std::uint8_t(y * 3), std::uint8_t(seed), 255});
    auto png = platform::EncodePNG(b);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
}

double threadCpuUs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

struct TickStats {
    std::vector<double> us;
    std::vector<double> cpu;  // the game thread's own CPU time in each tick
    void report(benchmark::State& st) const {
        if (!us.empty()) {
            // A tick can be long because the thread was put aside on a busy
            // machine (its CPU time stays small) or because it worked or waited.
            std::size_t worst = std::size_t(std::max_element(us.begin(), us.end()) - us.begin());
            st.counters["cpu_of_max_tick_us"] = cpu[worst];
            st.counters["max_tick_cpu_us"] = *std::max_element(cpu.begin(), cpu.end());
            st.counters["max_tick_index"] = double(worst);
        }
        auto v = us;
        std::sort(v.begin(), v.end());
        double worst = v.empty() ? 0 : v.back();
        double p999 = v.empty() ? 0 : v[std::min(v.size() - 1, std::size_t(double(v.size()) * 0.999))];
        st.counters["max_tick_us"] = worst;
        st.counters["p999_tick_us"] = p999;
        st.counters["ticks"] = double(v.size());
        st.counters["ticks_over_1ms"] = double(std::count_if(v.begin(), v.end(), [](double x) { return x > 1000; }));
        st.SetIterationTime(worst / 1e6);
    }
};

// Ticks the game once a millisecond until done() holds; work(tick) runs on
// the game thread after Update and counts as part of the tick.
template <class Done, class Work>
TickStats runTicks(game::Game& g, ManualClock& clock, Done done, Work work, std::chrono::seconds limit = 120s) {
    TickStats s;
    platform::Input in;
    auto next = std::chrono::steady_clock::now();
    auto end = next + limit;
    for (int tick = 0; !done() && std::chrono::steady_clock::now() < end; ++tick) {
        next += 1ms;
        std::this_thread::sleep_until(next);
        clock.AdvanceMs(1);
        double c0 = threadCpuUs();
        auto t0 = std::chrono::steady_clock::now();
        g.Update(in);
        work(tick);
        auto t1 = std::chrono::steady_clock::now();
        s.cpu.push_back(threadCpuUs() - c0);
        s.us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    return s;
}

// Arg 0: the first library; arg 1: a reload over the same 2,000 already
// installed, which also frees the old lists on the way.
void BM_TickDuringReloadOf2000(benchmark::State& st) {
    Scratch scratch("reload");
    for (int set = 0; set < 400; ++set) {
        fs::path folder = fs::path("beatmaps") / fmt::format("{} Set", set);
        fs::create_directories(folder);
        for (int d = 0; d < 5; ++d) std::ofstream(folder / fmt::format("{}.osu", d)) << osuText(set, d, false);
    }
    const bool over = st.range(0) == 1;
    for (auto _ : st) {
        ManualClock clock;
        game::Game g(std::make_shared<settings::Settings>(), clock);
        Parts(g).state.gameState = game::StateSelect;
        auto reload = [&] {
            g.ConsoleReloadBeatmaps();
            return runTicks(
                g, clock, [&] { return !Parts(g).discovery.reloadingBeatmaps; }, [](int) {});
        };
        if (over) reload();
        auto s = reload();
        if (Parts(g).lib.beatmapInfos.size() != 2000) st.SkipWithError("the reload did not install 2,000 difficulties");
        s.report(st);
    }
}
BENCHMARK(BM_TickDuringReloadOf2000)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_TickDuringBurstOf20Toasts(benchmark::State& st) {
    auto engine = audio::NewAudioEngine(100, std::make_unique<audio::ManualBackend>());
    // The four sounds decoded up front, as start-up does.
    std::map<std::string, audio::BufferPtr, std::less<>> sounds;
    for (ui::Kind k : {ui::Kind::Info, ui::Kind::Success, ui::Kind::Warn, ui::Kind::Error}) {
        std::string name(ui::SoundFor(k));
        auto bytes = assets::ReadUIAudio(name);
        if (!bytes) continue;
        if (auto buf = audio::DecodeToBuffer(std::move(*bytes), audio::Codec::Mp3, name)) sounds.emplace(name, *buf);
    }
    ui::SetToastSoundPlayer([&](std::string_view name) {
        if (auto it = sounds.find(name); it != sounds.end()) audio::PlayBuffer(it->second);
    });
    for (auto _ : st) {
        ManualClock clock;
        game::Game g(std::make_shared<settings::Settings>(), clock);
        Parts(g).state.gameState = game::StateMainMenu;
        std::atomic<bool> pushed{false};
        std::jthread pusher([&] {
            for (int i = 0; i < 20; ++i)
                ui::DefaultNotifier().Push(fmt::format("Toast number {} with a few words to wrap", i),
                                           ui::Kind(i % 4));
            pushed = true;
        });
        int after = 0;
        auto s = runTicks(
            g, clock, [&] { return pushed && ++after > 50; }, [](int) {});
        s.report(st);
    }
    ui::SetToastSoundPlayer(nullptr);
    audio::SetCurrentEngine(nullptr);
}
BENCHMARK(BM_TickDuringBurstOf20Toasts)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

int slowSync(int fd) {
    std::this_thread::sleep_for(200ms);
    return ::fsync(fd);
}

// Song select changes the offset and saves on every press (here every 50
// ticks for a second and a half) while the writer sits in a 200 ms fsync.
void BM_TickDuringOffsetsSaveOnSlowDisk(benchmark::State& st) {
    Scratch scratch("offsets");
    for (auto _ : st) {
        offsets::Clear();
        ManualClock clock;
        game::Game g(std::make_shared<settings::Settings>(), clock);
        Parts(g).offsetsWriter.SetWriteFn([](const game::services::OffsetsTable& t) {
            return WriteFileAtomic(offsets::kFileName, offsets::Encode(t), 0666, slowSync);
        });
        Parts(g).state.gameState = game::StateSelect;
        auto s = runTicks(
            g, clock, [&] { return clock.Now() - TimePoint{} > 1h + 1500ms; },
            [&](int tick) {
                if (tick % 50 != 0) return;
                offsets::Set("beatmaps/Some Set/x.osu", tick / 50 * 5);
                g.SaveOffsets();
            });
        Parts(g).offsetsWriter.Flush();
        st.counters["writes"] = double(Parts(g).offsetsWriter.Writes());
        s.report(st);
    }
    offsets::Clear();
}
BENCHMARK(BM_TickDuringOffsetsSaveOnSlowDisk)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// Song select offers 500 difficulties' pictures as they scroll past, as many
// as the queue takes each tick; Update adopts the pictures (100 held, the
// rest evicted as new ones come).
void fillThumbnails(benchmark::State& st, bool worker) {
    Scratch scratch(worker ? "worker" : "loader");
    std::vector<library::BeatmapInfo> infos;
    for (int set = 0; set < 500; ++set) {
        fs::path folder = fs::path("beatmaps") / fmt::format("{} Set", set);
        fs::create_directories(folder);
        writePng(folder / "bg.png", 640, 360, set);
        std::string path = (folder / "0.osu").string();
        std::ofstream(path) << osuText(set, 0, true);
        library::BeatmapInfo i;
        i.Path = path;
        i.BackgroundPath = "bg.png";
        infos.push_back(std::move(i));
    }
    for (auto _ : st) {
        ManualClock clock;
        game::Game g(std::make_shared<settings::Settings>(), clock);
        Parts(g).state.gameState = game::StateSelect;
        if (worker) {
            Parts(g).thumbs.StopLoader();
            g.Init();
        }
        std::size_t offered = 0;
        auto s = runTicks(
            g, clock, [&] { return Parts(g).thumbs.Answered() >= infos.size(); },
            [&](int) {
                while (offered < infos.size() && Parts(g).thumbs.Offer(infos[offered])) ++offered;
            });
        st.counters["held"] = double(Parts(g).thumbs.Held());
        if (Parts(g).thumbs.Answered() < infos.size()) st.SkipWithError("not every picture was answered");
        s.report(st);
    }
}
void BM_TickWhileThumbnailWorkerFills500(benchmark::State& st) { fillThumbnails(st, true); }
void BM_TickWhileThumbnailLoaderFills500(benchmark::State& st) { fillThumbnails(st, false); }
BENCHMARK(BM_TickWhileThumbnailWorkerFills500)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TickWhileThumbnailLoaderFills500)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// Restart from the pause menu of a play of the 6,500-object slider map with
// a four-minute song and a 1920 x 1080 background: the ticks from the click
// until the new play runs. The song is read and opened and the picture
// decoded on the play-start service's thread; prepare_ms is that work timed
// on its own (what one tick held when the game thread waited for it).
void BM_TickDuringRestartOfTheLongSliderMap(benchmark::State& st) {
    Scratch scratch("restart");
    const fs::path set = fs::path("beatmaps") / "Long";
    fs::create_directories(set);
    std::string osu = benchsupport::LongSlidersOsu();
    osu.replace(osu.find("audio.mp3"), 9, "song.wav");
    osu.replace(osu.find("[TimingPoints]"), 0, "[Events]\n0,0,\"bg.png\",0,0\n\n");
    std::ofstream(set / "map.osu") << osu;
    testing::WriteSilentWav(set / "song.wav", 44100, 240000);
    writePng(set / "bg.png", 1920, 1080, 7);
    for (auto _ : st) {
        ManualClock clock;
        auto engine = audio::NewAudioEngine(100, std::make_unique<audio::ManualBackend>());
        game::Game g(std::make_shared<settings::Settings>(), clock, engine);
        library::BeatmapInfo info;
        info.Path = (set / "map.osu").string();
        g.SetBeatmapInfos({info});
        platform::Input in;
        g.Update(in);
        (void)g.startGameplay();
        g.WaitForStartWork();
        for (int i = 0; i < 1000 && g.PlayStartPending(); ++i) {
            clock.AdvanceMs(1);
            g.Update(in);
        }
        if (Parts(g).state.gameState != game::StatePlaying) {
            st.SkipWithError("the play did not start");
            break;
        }
        clock.AdvanceMs(100);
        g.Update(in);
        play::togglePause(Parts(g).play, clock.Now(), true);
        const std::uint64_t generation = Parts(g).play.generation;
        if (auto r = g.restartPlay(); !r) st.SkipWithError(r.error().what().c_str());
        auto s = runTicks(
            g, clock, [&] { return Parts(g).play.generation != generation; }, [](int) {});
        if (Parts(g).state.gameState != game::StatePlaying || Parts(g).play.paused) st.SkipWithError("the restart did not start a play");
        s.report(st);
        // The same preparation, timed alone.
        game::services::StartRequest req;
        req.mapPath = info.Path;
        req.cached = true;
        req.audioFilename = "song.wav";
        req.backgroundPath = "bg.png";
        const auto t0 = std::chrono::steady_clock::now();
        auto prepared = game::services::PrepareStart(req);
        st.counters["prepare_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (!prepared.song || !*prepared.song || !prepared.background) st.SkipWithError("the preparation failed");
    }
}
BENCHMARK(BM_TickDuringRestartOfTheLongSliderMap)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// A 20 MB set (a difficulty and 20 MB of audio that does not compress)
// uploaded to a real quorvel-server on loopback, then downloaded from the
// online page's service and imported while the game ticks. Reports the
// longest tick, the download's rate and the import's time.
void BM_TickDuringDownloadAndImportOf20MB(benchmark::State& st) {
    Scratch scratch("download");
    qv::testing::ServerProcess server{{"--db", (scratch.dir / "server.sqlite").string(), "--open-scores"}};
    if (!server.Started()) return st.SkipWithError("the server did not start");
    fs::create_directories("src");
    std::ofstream("src/big.osu") << osuText(0, 0, false);
    {
        std::ofstream audio("src/audio.mp3", std::ios::binary);
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        std::string chunk(1 << 20, '\0');
        for (int mb = 0; mb < 20; ++mb) {
            for (auto& c : chunk) {
                x ^= x << 13, x ^= x >> 7, x ^= x << 17;
                c = char(x);
            }
            audio << chunk;
        }
    }
    fs::create_directories("up");
    if (auto packed = beatmap::PackSetFolder("src", "up/Big.osz"); !packed) return st.SkipWithError(packed.error().what().c_str());
    if (auto up = beatmap::UploadOSZ("up/Big.osz", server.URL(), ""); !up) return st.SkipWithError(up.error().what().c_str());
    auto sets = net::GameServer(server.URL()).ListSets("", 1);
    if (!sets || sets->Sets.empty()) return st.SkipWithError("the server does not list the set");
    const std::int64_t id = sets->Sets[0].ID;
    const double size = double(fs::file_size("up/Big.osz"));
    for (auto _ : st) {
        ::setenv("QUORVEL_SERVER_URL", server.URL().c_str(), 1);
        ManualClock clock;
        game::Game g(std::make_shared<settings::Settings>(), clock);
        ::unsetenv("QUORVEL_SERVER_URL");
        // On the Downloads tab, whose rows are made from the list and the
        // download's progress every tick.
        Parts(g).state.gameState = game::StateOnline;
        Parts(g).onlinePanel.Online.Tab = ui::TabDownloads;
        using S = game::services::DownloadStage;
        std::chrono::steady_clock::time_point started, importing, done;
        bool queued = false;
        std::size_t rows = 0;  // the Downloads tab's rows, made every tick once the list is in
        auto s = runTicks(
            g, clock, [&] { return done != std::chrono::steady_clock::time_point{}; },
            [&](int) {
                if (!queued) {
                    Parts(g).downloads.Queue(id, "Big", "Big.osz");
                    started = std::chrono::steady_clock::now();
                    queued = true;
                }
                const auto* d = Parts(g).downloads.State(id);
                if (!d) return;
                rows = std::max(rows, Parts(g).onlinePanel.Online.Sets.size());
                if (d->stage == S::Importing && importing == std::chrono::steady_clock::time_point{})
                    importing = std::chrono::steady_clock::now();
                if (d->stage == S::Done || d->stage == S::Failed) {
                    if (importing == std::chrono::steady_clock::time_point{}) importing = std::chrono::steady_clock::now();
                    done = std::chrono::steady_clock::now();
                    if (d->stage == S::Failed) st.SkipWithError(d->error.c_str());
                }
            });
        s.report(st);
        using ms = std::chrono::duration<double, std::milli>;
        st.counters["download_MB_per_s"] = size / 1e6 / (ms(importing - started).count() / 1e3);
        st.counters["import_ms"] = ms(done - importing).count();
        st.counters["archive_MB"] = size / 1e6;
        if (!fs::exists("beatmaps/Big/big.osu")) st.SkipWithError("the set is not in the library");
        st.counters["rows_shown"] = double(rows);
    }
}
BENCHMARK(BM_TickDuringDownloadAndImportOf20MB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
