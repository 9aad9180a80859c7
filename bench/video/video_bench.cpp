// The background video at full HD: a 1080p 60 fps test video made by ffmpeg
// (testsrc), decoded and paced by the pipe player and drawn at 1920 x 1080
// with the dim, one frame every 1/60 s against a song clock that starts with
// the video, as a play does.
//
// BM_VideoPlay/<seconds> reports, per drawn frame, the game thread's CPU for
// the upload (copy out of the player and pixel upload) and for the draw
// (frame and dim overlay); the frames read per second, and those the player
// dropped to catch up per minute; and the lag of the shown frame behind the
// song clock (median, worst). The video is made once in the temporary
// folder (or named by QV_VIDEO_BENCH_FILE).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "game/screens/common/backgrounds.h"
#include "game/services/video/video_bg.h"

namespace {

using namespace qv;
namespace fs = std::filesystem;
using SteadyTime = std::chrono::steady_clock;

constexpr int W = 1920, H = 1080, FPS = 60;

double threadCpuUs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e6 + double(ts.tv_nsec) / 1e3;
}

fs::path testVideo(int seconds) {
    if (const char* f = std::getenv("QV_VIDEO_BENCH_FILE")) return f;
    fs::path p = fs::temp_directory_path() / fmt::format("qv-bench-testsrc-1080p60-{}s.mp4", seconds);
    if (!fs::exists(p)) {
        fs::path tmp = p.string() + ".part.mp4";
        std::string cmd = fmt::format(
            "ffmpeg -y -loglevel error -f lavfi -i testsrc=size=1920x1080:rate=60:duration={} "
            "-c:v libx264 -preset veryfast -pix_fmt yuv420p '{}' </dev/null",
            seconds, tmp.string());
        if (std::system(cmd.c_str()) != 0) return {};
        fs::rename(tmp, p);
    }
    return p;
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))];
}

void BM_VideoPlay(benchmark::State& st) {
    if (!std::getenv("SDL_VIDEODRIVER") && !std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "dummy", 1);
    const int seconds = int(st.range(0));
    const fs::path file = testVideo(seconds);
    if (file.empty()) {
        st.SkipWithError("could not make the test video with ffmpeg");
        return;
    }
    auto screenImg = platform::Image::Create(W, H);
    if (!screenImg) {
        st.SkipWithError(screenImg.error().what().c_str());
        return;
    }
    platform::Image& screen = *screenImg;
    game::Backgrounds bg;
    bg.ensureScreenBuffers(W, H);

    std::vector<double> uploadUs, drawUs, lagMs, settledLagMs;
    std::int64_t frames = 0, uploads = 0, dropped = 0, read = 0;
    for (auto _ : st) {
        game::VideoBG video;
        auto t0 = SteadyTime::now();
        if (auto r = video.Start(file, W, H, FPS, 0); !r) {
            st.SkipWithError(r.error().what().c_str());
            return;
        }
        const video::PipePlayer* p = video.Player();
        std::int64_t lastShown = 0;
        for (auto next = t0; next - t0 < std::chrono::seconds(seconds);) {
            next += std::chrono::microseconds(1000000 / FPS);
            std::this_thread::sleep_until(next);
            const double songSec = std::chrono::duration<double>(SteadyTime::now() - t0).count();

            double c0 = threadCpuUs();
            const platform::Image* img = video.Update(songSec);
            double c1 = threadCpuUs();
            screen.Clear();
            if (img) screen.DrawImage(*img, platform::DrawImageOptions{});
            bg.DrawDimOverlay(screen, 0.3);
            (void)screen.At(0, 0);  // waits for the software renderer to finish
            double c2 = threadCpuUs();

            ++frames;
            std::int64_t shown = p->ShownIndex();
            if (shown != lastShown) {
                ++uploads;
                uploadUs.push_back(c1 - c0);
            }
            lastShown = shown;
            drawUs.push_back(c2 - c1);
            // Frame k covers video time (k - 1) / fps onwards.
            if (shown > 0) {
                double lag = (songSec - double(shown - 1) / FPS) * 1000.0;
                lagMs.push_back(lag);
                if (songSec >= 1) settledLagMs.push_back(lag);  // past ffmpeg's start-up
            }
        }
        dropped += p->DroppedFrames();
        read += p->FrameIndex();
        video.Stop();
    }
    const double minutes = double(seconds) / 60.0 * double(st.iterations());
    st.counters["frames"] = double(frames);
    st.counters["upload_us_median"] = percentile(uploadUs, 0.5);
    st.counters["upload_us_p95"] = percentile(uploadUs, 0.95);
    st.counters["draw_dim_us_median"] = percentile(drawUs, 0.5);
    st.counters["draw_dim_us_p95"] = percentile(drawUs, 0.95);
    st.counters["frames_read"] = double(read);
    // Frames read per second of play, against the asked 60 (the unit tests
    // run the reader on a clock of their own; on the real one it is here).
    st.counters["read_per_s"] = double(read) / (double(seconds) * double(st.iterations()));
    st.counters["dropped_per_min"] = double(dropped) / minutes;
    st.counters["lag_ms_median"] = percentile(lagMs, 0.5);
    st.counters["lag_ms_worst"] = lagMs.empty() ? 0 : *std::max_element(lagMs.begin(), lagMs.end());
    st.counters["lag_ms_worst_after_1s"] =
        settledLagMs.empty() ? 0 : *std::max_element(settledLagMs.begin(), settledLagMs.end());
}
BENCHMARK(BM_VideoPlay)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
