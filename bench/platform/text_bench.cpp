// Text drawing with the software renderer: 1,000 strings of 20 characters
// per iteration onto a 1280×720 image.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "platform/font.h"

namespace {

using namespace qv::platform;

std::shared_ptr<const std::vector<std::uint8_t>> roboto() {
    static auto bytes = [] {
        auto t = qv::ReadFile("/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf");
        if (!t) {
            std::fprintf(stderr, "%s\n", t.error().what().c_str());
            std::exit(1);
        }
        return std::make_shared<const std::vector<std::uint8_t>>(t->begin(), t->end());
    }();
    return bytes;
}

std::vector<std::string> strings() {
    std::vector<std::string> out;
    for (int i = 0; i < 1000; ++i) out.push_back("Song Title " + std::to_string(100000000 + i));  // 20 chars
    return out;
}

void flush(Image& img) { benchmark::DoNotOptimize(img.At(0, 0)); }  // reading back waits for the renderer

// Warm: every glyph is in the atlas already; a frame of 1,000 strings.
void BM_Draw1000Strings(benchmark::State& st) {
    auto face = *Face::Open(roboto(), 18);
    auto img = *Image::Create(1280, 720);
    auto texts = strings();
    for (auto& s : texts) face->Draw(img, s, 0, 20, {255, 255, 255, 255});
    auto before = face->RasterizedGlyphs();
    for (auto _ : st) {
        for (int i = 0; i < 1000; ++i)
            face->Draw(img, texts[std::size_t(i)], float((i % 5) * 250), float(20 + (i / 5) % 35 * 20),
                       {255, 255, 255, 255});
        flush(img);
    }
    st.counters["glyphs_rasterised_while_timed"] = double(face->RasterizedGlyphs() - before);
    st.counters["glyphs_in_atlas"] = double(face->RasterizedGlyphs());
}
BENCHMARK(BM_Draw1000Strings)->Unit(benchmark::kMillisecond);

// Cold: a fresh face per iteration, so each string's glyphs are rasterised
// the first time they are drawn. The difference to the warm case is what
// the atlas saves.
void BM_FirstDrawFreshFace(benchmark::State& st) {
    auto img = *Image::Create(1280, 720);
    std::string s = "Song Title 123456789";
    std::uint64_t glyphs = 0;
    for (auto _ : st) {
        auto face = *Face::Open(roboto(), 18);
        face->Draw(img, s, 0, 20, {255, 255, 255, 255});
        flush(img);
        glyphs += face->RasterizedGlyphs();
    }
    st.counters["glyphs_rasterised_per_draw"] = double(glyphs) / double(st.iterations());
}
BENCHMARK(BM_FirstDrawFreshFace)->Unit(benchmark::kMicrosecond);

void BM_SecondDrawSameString(benchmark::State& st) {
    auto img = *Image::Create(1280, 720);
    auto face = *Face::Open(roboto(), 18);
    std::string s = "Song Title 123456789";
    face->Draw(img, s, 0, 20, {255, 255, 255, 255});
    auto before = face->RasterizedGlyphs();
    for (auto _ : st) {
        face->Draw(img, s, 0, 20, {255, 255, 255, 255});
        flush(img);
    }
    st.counters["glyphs_rasterised_while_timed"] = double(face->RasterizedGlyphs() - before);
}
BENCHMARK(BM_SecondDrawSameString)->Unit(benchmark::kMicrosecond);

}  // namespace
