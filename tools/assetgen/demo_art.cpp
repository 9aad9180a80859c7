// The demo set's background: a dusk horizon with a low sun, hills, and a
// lane of light running to the horizon, 1920 x 1080. The middle stays dark
// enough for the playfield drawn over it.
#include <cmath>

#include "canvas.h"
#include "demo.h"

namespace qv::assetgen::demo {
namespace {

constexpr int W = 1920, H = 1080;
constexpr float kHorizon = 0.62f;  // of the height

// Height (0..1 of H) of a ridge line at column u.
float ridge(float u, float base, float amp, uint32_t seed) {
    return base - amp * (0.6f * Fbm(u * 3.0f, 0.3f, 4, seed) + 0.4f * std::fabs(Fbm(u * 9.0f, 1.7f, 2, seed + 1)));
}

}  // namespace

std::string MakeBackground() {
    Canvas c(W, H);
    const float sunX = 0.5f, sunY = kHorizon - 0.03f;
    c.ForEach([&](int x, int y, Px& p) {
        const float u = (x + 0.5f) / W, v = (y + 0.5f) / H;
        // Sky: deep blue overhead to a warm band at the horizon.
        float k = Smooth(0.0f, kHorizon, v);
        Rgb sky = Mix(Hex(8, 10, 30), Hex(42, 24, 70), Smooth(0.0f, 0.45f, v));
        sky = Mix(sky, Hex(190, 80, 70), std::pow(k, 6.f) * 0.85f);
        float dx = (u - sunX) * (float(W) / H), dy = v - sunY;
        float d = std::sqrt(dx * dx + dy * dy);
        sky = sky + Hex(255, 150, 90) * (0.55f * std::exp(-d * d / 0.02f));
        sky = sky + Hex(255, 210, 150) * Clamp01((0.075f - d) / 0.004f);
        // Faint stars in the upper sky.
        float star = Perlin(u * 900, v * 500, 7);
        if (star > 0.62f && v < 0.4f) sky = sky + Hex(220, 220, 255) * ((star - 0.62f) * 4 * (1 - v / 0.4f));
        Rgb col = sky;

        // Two ranges of hills, the far one hazier.
        float far = ridge(u, kHorizon, 0.12f, 21), nearR = ridge(u, kHorizon + 0.02f, 0.07f, 33);
        if (v > far) col = Mix(col, Hex(48, 26, 66), Clamp01((v - far) * H / 1.5f) * 0.9f);
        if (v > nearR) col = Mix(col, Hex(20, 12, 34), Clamp01((v - nearR) * H / 1.5f));

        // Ground below the horizon: a dark plain with a lane of light whose
        // edges meet at the sun.
        if (v > kHorizon) {
            float depth = (v - kHorizon) / (1 - kHorizon);  // 0 at the horizon, 1 at the bottom
            Rgb ground = Mix(Hex(22, 12, 36), Hex(10, 8, 20), depth);
            col = Mix(col, ground, Smooth(kHorizon, kHorizon + 0.01f, v));
            float spread = 0.02f + 0.3f * depth;  // half width of the lane, in u
            float off = std::fabs(u - sunX) / spread;
            float edge = std::exp(-std::pow((off - 1) * spread * W / 3.f, 2.f));
            float inside = off < 1 ? 0.12f * (1 - off) : 0.f;
            // Beat lines across the lane, closer together towards the horizon.
            float line = std::fabs(std::sin(8.f / (depth + 0.08f)));
            float rung = off < 1 ? std::pow(line, 40.f) * 0.35f * depth : 0.f;
            col = col + Hex(255, 140, 110) * (0.55f * edge + inside + rung);
        }
        p = {col.r, col.g, col.b, 1};
    });
    // Vignette: darker corners keep the eye in the middle.
    c.ForEach([&](int x, int y, Px& p) {
        float dx = (x + 0.5f) / W - 0.5f, dy = ((y + 0.5f) / H - 0.5f) * 0.8f;
        float k = 1 - 0.55f * Smooth(0.3f, 0.75f, std::sqrt(dx * dx + dy * dy));
        p.r *= k, p.g *= k, p.b *= k;
    });
    return EncodePNG(c.ToRGBA8(true), W, H, false);
}

}  // namespace qv::assetgen::demo
