// Menu wallpapers: dark violet abstract art, 1920 x 1080. Everything is kept
// dark in the middle band where the menus put their buttons and text, with
// the light gathered towards the edges and corners.
#include <cmath>
#include <stdexcept>
#include <vector>

#include "art.h"
#include "canvas.h"

namespace qv::assetgen {
namespace {

constexpr int W = 1920, H = 1080;
constexpr float kTwoPi = 6.2831853f;

// Screen-blends light into a pixel (light values may exceed 1 before blending).
void light(Px& p, Rgb c) {
    p.r = 1 - (1 - p.r) * (1 - Clamp01(c.r));
    p.g = 1 - (1 - p.g) * (1 - Clamp01(c.g));
    p.b = 1 - (1 - p.b) * (1 - Clamp01(c.b));
}

void vignette(Canvas& c, float strength, float cxf = 0.5f, float cyf = 0.5f) {
    c.ForEach([&](int x, int y, Px& p) {
        float dx = (x + 0.5f) / W - cxf, dy = ((y + 0.5f) / H - cyf) * 0.75f;
        float r = std::sqrt(dx * dx + dy * dy) / 0.62f;
        float k = 1 - strength * Smooth(0.35f, 1.15f, r);
        p.r *= k;
        p.g *= k;
        p.b *= k;
    });
}

// Soft round points of light, the out-of-focus kind and sharp sparkles.
void particles(Canvas& c, Rng& rng, int count, float rMin, float rMax, float aMin, float aMax,
               const std::vector<Rgb>& colours, const std::function<float(float, float)>& density) {
    for (int i = 0; i < count; ++i) {
        float x = rng.Range(0, W), y = rng.Range(0, H);
        if (rng.Uniform() > density(x / W, y / H)) continue;
        float r = rMin + (rMax - rMin) * std::pow(rng.Uniform(), 2.2f);
        float a = rng.Range(aMin, aMax);
        Rgb col = colours[size_t(rng.Next() % colours.size())];
        bool bokeh = r > 5;
        int x0 = int(x - r - 3), x1 = int(x + r + 3), y0 = int(y - r - 3), y1 = int(y + r + 3);
        for (int py = std::max(0, y0); py <= std::min(H - 1, y1); ++py)
            for (int px = std::max(0, x0); px <= std::min(W - 1, x1); ++px) {
                float d = std::hypot(px + 0.5f - x, py + 0.5f - y);
                float k;
                if (bokeh) {
                    // A disc with a slightly brighter rim, as a lens renders it.
                    float disc = Clamp01(0.5f - (d - r));
                    float rim = std::exp(-std::pow((d - r + 1.5f) / 1.6f, 2.f));
                    k = disc * (0.55f + 0.45f * (d / r)) + 0.35f * rim;
                } else {
                    k = std::exp(-std::pow(d / std::max(r, 0.6f), 2.f));
                }
                light(c.At(px, py), col * (a * k));
            }
    }
}

// 1: ribbons of aurora light drifting across the lower and upper thirds.
std::string wallpaperAurora() {
    Canvas c(W, H);
    c.ForEach([&](int x, int y, Px& p) {
        float v = float(y) / H, u = float(x) / W;
        Rgb base = Mix(Hex(9, 4, 22), Hex(19, 7, 38), v);
        float glow = std::exp(-(std::pow((u - 0.78f) / 0.35f, 2.f) + std::pow((v - 0.22f) / 0.35f, 2.f)));
        base = base + Hex(48, 16, 92) * (0.55f * glow);
        p = {base.r, base.g, base.b, 1};
    });

    struct Ribbon {
        float y0, a1, l1, f1, a2, l2, f2, width, curtain, strength;
        Rgb colour;
        uint32_t seed;
    };
    const std::vector<Ribbon> ribbons = {
        {0.74f, 70, 1.10f, 0.3f, 28, 0.37f, 1.7f, 5.0f, 190, 0.95f, Hex(150, 72, 255), 11},
        {0.80f, 55, 0.85f, 2.1f, 22, 0.29f, 0.4f, 3.5f, 140, 0.75f, Hex(236, 74, 206), 23},
        {0.68f, 40, 1.50f, 4.0f, 18, 0.45f, 2.9f, 2.5f, 110, 0.55f, Hex(108, 96, 255), 37},
        {0.20f, 60, 1.30f, 1.2f, 26, 0.41f, 5.1f, 3.0f, 120, 0.45f, Hex(170, 80, 255), 41},
        {0.14f, 35, 0.95f, 3.3f, 14, 0.33f, 0.8f, 2.0f, 80, 0.35f, Hex(230, 90, 210), 53},
    };
    // Everything that depends only on the column is worked out once.
    struct Column {
        float cy, along, streak;
    };
    std::vector<Column> cols(ribbons.size() * W);
    for (size_t i = 0; i < ribbons.size(); ++i) {
        const auto& r = ribbons[i];
        for (int x = 0; x < W; ++x) {
            float u = float(x) / W;
            Column& col = cols[i * W + size_t(x)];
            col.cy = r.y0 * H + r.a1 * std::sin(kTwoPi * u / r.l1 + r.f1) + r.a2 * std::sin(kTwoPi * u / r.l2 + r.f2);
            // Along the ribbon its brightness breathes with slow noise.
            col.along = Smooth(-0.35f, 0.55f, Fbm(u * 2.2f, r.y0 * 7, 3, r.seed));
            col.streak = 0.68f + 0.32f * Fbm(u * 90.f, 0.5f, 2, r.seed + 7);
        }
    }
    c.ForEach([&](int x, int y, Px& p) {
        Rgb acc{};
        for (size_t i = 0; i < ribbons.size(); ++i) {
            const auto& r = ribbons[i];
            const Column& col = cols[i * W + size_t(x)];
            float d = y + 0.5f - col.cy, along = col.along;
            float core = std::exp(-std::pow(d / r.width, 2.f));
            float glow = std::exp(-std::pow(d / (r.width * 9), 2.f));
            // Curtain: light hanging off the side facing the screen's middle,
            // streaked by fine vertical noise like an aurora.
            float side = r.y0 > 0.5f ? -d : d;
            float curtain = side > 0 ? std::exp(-side / r.curtain) * col.streak : 0.f;
            float k = r.strength * along * (0.9f * core + 0.35f * glow + 0.32f * curtain);
            acc = acc + r.colour * k;
        }
        light(p, acc);
    });

    Rng rng(1);
    auto nearRibbons = [](float, float v) { return 0.15f + 0.85f * (Smooth(0.45f, 0.75f, v) + Smooth(0.5f, 0.1f, v)); };
    particles(c, rng, 70, 6, 34, 0.04f, 0.12f, {Hex(200, 150, 255), Hex(255, 140, 220), Hex(150, 140, 255)}, nearRibbons);
    particles(c, rng, 900, 0.5f, 1.6f, 0.25f, 0.9f, {Hex(230, 210, 255), Hex(255, 200, 240)}, nearRibbons);
    vignette(c, 0.6f);
    return EncodePNG(c.ToRGBA8(true), W, H, false);
}

// 2: a nebula of warped clouds across the diagonal, under a field of stars.
std::string wallpaperNebula() {
    // The clouds are smooth, so they are computed at half resolution and
    // sampled bilinearly.
    const int hw = W / 2, hh = H / 2;
    std::vector<float> dens(size_t(hw) * hh), warm(size_t(hw) * hh);
    {
        Canvas tmp(hw, hh);
        tmp.ForEach([&](int x, int y, Px&) {
            float px = float(x) / hh * 2.2f, py = float(y) / hh * 2.2f;
            // A gentle warp keeps the clouds billowing without turning them
            // into marble.
            float qx = Fbm(px, py, 3, 101), qy = Fbm(px + 5.2f, py + 1.3f, 3, 102);
            float f = Fbm(px + 1.1f * qx, py + 1.1f * qy, 6, 105);
            float g = Fbm(px * 0.5f + 7.1f, py * 0.5f + 3.3f, 3, 107);
            // Concentrate the clouds along a band from lower left to upper right.
            float u = float(x) / hw, v = float(y) / hh;
            float line = (v - (0.95f - 0.8f * u)) * 0.8f + 0.12f * g;
            float band = std::exp(-std::pow(line / 0.2f, 2.f));
            float cloud = Clamp01(f * 0.9f + 0.5f);
            dens[size_t(y) * hw + x] = std::pow(cloud, 2.2f) * (0.12f + 1.1f * band) * 1.4f;
            warm[size_t(y) * hw + x] = Clamp01(0.5f + 1.6f * qx);
        });
    }
    auto sample = [&](const std::vector<float>& v, float x, float y) {
        x = std::clamp(x / 2 - 0.25f, 0.f, float(hw - 1));
        y = std::clamp(y / 2 - 0.25f, 0.f, float(hh - 1));
        int x0 = int(x), y0 = int(y), x1 = std::min(x0 + 1, hw - 1), y1 = std::min(y0 + 1, hh - 1);
        float fx = x - x0, fy = y - y0;
        float a = v[size_t(y0) * hw + x0] * (1 - fx) + v[size_t(y0) * hw + x1] * fx;
        float b = v[size_t(y1) * hw + x0] * (1 - fx) + v[size_t(y1) * hw + x1] * fx;
        return a + (b - a) * fy;
    };

    Canvas c(W, H);
    c.ForEach([&](int x, int y, Px& p) {
        float u = float(x) / W, v = float(y) / H;
        Rgb base = Mix(Hex(6, 3, 16), Hex(14, 5, 30), 0.5f * (u + v));
        float d = sample(dens, x, y), w = sample(warm, x, y);
        // Palette: deep indigo, violet, then magenta and a pale pink in the
        // densest knots.
        Rgb cloudCol = Mix(Hex(80, 34, 175), Hex(210, 62, 185), Smooth(0.25f, 0.85f, w));
        Rgb col = base + cloudCol * (0.75f * d) + Hex(255, 190, 240) * (0.32f * std::pow(Smooth(0.55f, 1.2f, d), 2.f));
        // Dark dust lanes cut through the bright parts.
        float dust = Smooth(0.05f, 0.5f, Fbm(u * 7.f + 2.f, v * 4.f, 5, 106));
        col = col * (1 - 0.55f * dust * Clamp01(d * 1.5f));
        p = {col.r, col.g, col.b, 1};
    });

    Rng rng(2);
    particles(c, rng, 5000, 0.35f, 1.1f, 0.15f, 0.85f, {Hex(235, 225, 255), Hex(210, 200, 255), Hex(255, 220, 245)},
              [](float, float) { return 1.f; });
    // A few bright stars with a soft cross.
    for (int i = 0; i < 14; ++i) {
        float sx = rng.Range(40, W - 40), sy = rng.Range(40, H - 40);
        float s = rng.Range(0.5f, 1.f);
        for (int y = int(sy) - 40; y <= int(sy) + 40; ++y)
            for (int x = int(sx) - 40; x <= int(sx) + 40; ++x) {
                if (x < 0 || y < 0 || x >= W || y >= H) continue;
                float dx = x + 0.5f - sx, dy = y + 0.5f - sy;
                float r = std::hypot(dx, dy);
                float k = std::exp(-std::pow(r / 1.6f, 2.f)) + 0.25f * std::exp(-r / 7.f) +
                          0.35f * (std::exp(-std::fabs(dy) / 0.8f) + std::exp(-std::fabs(dx) / 0.8f)) * std::exp(-r / 14.f);
                light(c.At(x, y), Hex(240, 228, 255) * (s * k));
            }
    }
    vignette(c, 0.55f);
    return EncodePNG(c.ToRGBA8(true), W, H, false);
}

// 3: rings pulsing out from a beat to the right of the screen, over two
// pools of coloured light, with a few beams falling from the top.
std::string wallpaperPulse() {
    const float fx = 0.74f * W, fy = 0.56f * H;
    Canvas c(W, H);
    c.ForEach([&](int x, int y, Px& p) {
        float u = float(x) / W, v = float(y) / H;
        Rgb base = Mix(Hex(8, 3, 20), Hex(17, 6, 34), v);
        float pool1 = std::exp(-(std::pow((x - fx) / 520.f, 2.f) + std::pow((y - fy) / 420.f, 2.f)));
        float pool2 = std::exp(-(std::pow((u - 0.08f) / 0.28f, 2.f) + std::pow((v - 0.95f) / 0.32f, 2.f)));
        base = base + Hex(96, 30, 170) * (0.42f * pool1) + Hex(140, 30, 120) * (0.38f * pool2);
        p = {base.r, base.g, base.b, 1};
    });

    c.ForEach([&](int x, int y, Px& p) {
        float dx = x + 0.5f - fx, dy = y + 0.5f - fy;
        float r = std::hypot(dx, dy);
        float ang = std::atan2(dy, dx);
        Rgb acc{};
        // Ring radii grow geometrically, like the spacing of echoes.
        float rad = 70;
        for (int k = 0; k < 11; ++k, rad *= 1.32f) {
            float d = r - rad;
            if (std::fabs(d) > 60) continue;
            float fade = std::pow(0.84f, float(k));
            // Each ring is broken into arcs that come and go around it.
            float arcs = Smooth(-0.1f, 0.35f, Fbm(std::cos(ang) * 1.6f + k * 3.1f, std::sin(ang) * 1.6f, 3, 300 + k));
            float w = 1.1f + 0.12f * k;
            float core = std::exp(-std::pow(d / w, 2.f));
            float glow = std::exp(-std::pow(d / (w * 10), 2.f));
            Rgb col = Mix(Hex(196, 120, 255), Hex(255, 96, 205), Clamp01(float(k) / 10.f));
            acc = acc + col * (fade * arcs * (0.85f * core + 0.22f * glow));
        }
        // The beat itself: a small bright disc with a halo.
        acc = acc + Hex(230, 200, 255) * (0.9f * std::exp(-std::pow(r / 16.f, 2.f)) + 0.25f * std::exp(-r / 90.f));
        light(p, acc);
    });

    // Beams falling from the top, slanted, soft-edged.
    struct Beam {
        float x, slant, width, strength;
        Rgb colour;
    };
    const std::vector<Beam> beams = {{0.18f, 0.22f, 60, 0.09f, Hex(170, 110, 255)},
                                     {0.31f, 0.18f, 26, 0.08f, Hex(240, 120, 230)},
                                     {0.52f, 0.25f, 90, 0.05f, Hex(140, 120, 255)}};
    c.ForEach([&](int x, int y, Px& p) {
        float v = float(y) / H;
        Rgb acc{};
        for (const auto& b : beams) {
            float bx = b.x * W + b.slant * y;
            float d = x + 0.5f - bx;
            float k = std::exp(-std::pow(d / b.width, 2.f)) * std::pow(1 - v, 1.6f);
            acc = acc + b.colour * (b.strength * k);
        }
        light(p, acc);
    });

    Rng rng(3);
    particles(c, rng, 60, 6, 30, 0.04f, 0.1f, {Hex(200, 140, 255), Hex(255, 130, 220)}, [](float u, float v) {
        return 0.2f + 0.8f * std::exp(-(std::pow((u - 0.74f) / 0.3f, 2.f) + std::pow((v - 0.56f) / 0.45f, 2.f)));
    });
    particles(c, rng, 1400, 0.4f, 1.3f, 0.2f, 0.8f, {Hex(235, 220, 255), Hex(255, 210, 245)}, [](float, float) { return 0.7f; });
    vignette(c, 0.55f, 0.6f, 0.5f);
    return EncodePNG(c.ToRGBA8(true), W, H, false);
}

}  // namespace

std::string MakeWallpaper(int which) {
    switch (which) {
        case 1: return wallpaperAurora();
        case 2: return wallpaperNebula();
        case 3: return wallpaperPulse();
        default: throw std::runtime_error("no such wallpaper");
    }
}

}  // namespace qv::assetgen
