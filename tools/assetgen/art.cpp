#include "art.h"

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "canvas.h"

namespace qv::assetgen {
namespace {

constexpr float kPi = 3.14159265f;

// ---------------------------------------------------------------------------
// Word mark: geometric capitals built from round-capped strokes, the same
// family of shapes as the emblem, so the two read as one logo.

struct Letter {
    float width;
    std::function<float(float, float)> sdf;  // local coordinates, top-left origin
};

Letter makeLetter(char c, float H, float t) {
    auto cap = [t](float ax, float ay, float bx, float by) {
        return [=](float x, float y) { return SdCapsule(x, y, ax, ay, bx, by, t); };
    };
    switch (c) {
        case 'Q': {
            float r = H / 2 - t;
            return {H, [=](float x, float y) {
                        float ring = std::fabs(std::hypot(x - H / 2, y - H / 2) - r) - t;
                        float tail = SdCapsule(x, y, 0.64f * H, 0.64f * H, 0.97f * H, 0.97f * H, t);
                        return std::min(ring, tail);
                    }};
        }
        case 'O': {
            float r = H / 2 - t;
            return {H, [=](float x, float y) { return std::fabs(std::hypot(x - H / 2, y - H / 2) - r) - t; }};
        }
        case 'U': {
            float w = 0.84f * H, a = t, b = w - t, ru = (b - a) / 2, cy = H - t - ru;
            auto l = cap(a, t, a, cy), r = cap(b, t, b, cy);
            return {w, [=](float x, float y) {
                        return std::min({l(x, y), r(x, y), SdArc(x, y, (a + b) / 2, cy, ru, t, 0, kPi)});
                    }};
        }
        case 'R': {
            float w = 0.8f * H, y1 = t, y2 = 0.56f * H, rb = (y2 - y1) / 2, cx = w - t - rb;
            auto stem = cap(t, t, t, H - t), top = cap(t, y1, cx, y1), mid = cap(t, y2, cx, y2);
            auto leg = cap(cx - 0.06f * H, y2, w - t, H - t);
            return {w, [=](float x, float y) {
                        float bowl = SdArc(x, y, cx, (y1 + y2) / 2, rb, t, -kPi / 2, kPi / 2);
                        return std::min({stem(x, y), top(x, y), mid(x, y), leg(x, y), bowl});
                    }};
        }
        case 'V': {
            float w = 0.92f * H;
            auto l = cap(t, t, w / 2, H - t), r = cap(w / 2, H - t, w - t, t);
            return {w, [=](float x, float y) { return std::min(l(x, y), r(x, y)); }};
        }
        case 'E': {
            float w = 0.68f * H;
            auto stem = cap(t, t, t, H - t), a = cap(t, t, w - t, t), b = cap(t, H / 2, w - t - 0.07f * H, H / 2),
                 d = cap(t, H - t, w - t, H - t);
            return {w, [=](float x, float y) { return std::min({stem(x, y), a(x, y), b(x, y), d(x, y)}); }};
        }
        case 'L': {
            float w = 0.64f * H;
            auto stem = cap(t, t, t, H - t), d = cap(t, H - t, w - t, H - t);
            return {w, [=](float x, float y) { return std::min(stem(x, y), d(x, y)); }};
        }
        default: throw std::runtime_error("no glyph for letter");
    }
}

// Premultiplied copy of `src` composed over `dst` at an offset.
void composite(Canvas& dst, const Canvas& src) {
    for (int y = 0; y < dst.H(); ++y)
        for (int x = 0; x < dst.W(); ++x) {
            const Px& s = src.At(x, y);
            Px& d = dst.At(x, y);
            d.r = s.r + d.r * (1 - s.a);
            d.g = s.g + d.g * (1 - s.a);
            d.b = s.b + d.b * (1 - s.a);
            d.a = s.a + d.a * (1 - s.a);
        }
}

// The emblem: a soft violet halo (optional), a dark disc, a gradient ring
// with the tail of a Q, and inside it a note falling onto the hit line. R is
// the disc's outer radius; every length follows it (laid out at R = 170).
void drawEmblem(Canvas& art, float cx, float cy, float R, float aa, bool halo) {
    const float k = R / 170;
    const Rgb violet = Hex(134, 66, 255), pink = Hex(255, 74, 198);
    if (halo) {
        art.ForEach([&](int x, int y, Px& p) {
            float d = std::hypot(x + 0.5f - cx, y + 0.5f - cy);
            float f = 1 - Smooth(R - 30 * k, R + 52 * k, d);
            float a = 0.42f * f * f;
            p = {violet.r * a, violet.g * a, violet.b * a, a};
        });
    }
    const float ringR = R - 21 * k, ringT = 21 * k, discR = R - 24 * k;
    art.FillSdf(cx - discR, cy - discR, cx + discR, cy + discR,
                [&](float x, float y) { return SdCircle(x, y, cx, cy, discR); },
                [&](float, float y) { return Mix(Hex(44, 20, 78), Hex(18, 7, 34), Clamp01((y - (cy - discR)) / (2 * discR))); },
                0.96f, aa);
    auto ringColour = [&](float x, float y) {
        float u = Clamp01(((x - cx) + (y - cy)) / (2.4f * R) + 0.5f);
        Rgb c = Mix(violet, pink, Smooth(0.1f, 0.9f, u));
        // A lighter rim along the top gives the ring some volume.
        float top = Clamp01((cy - y) / R);
        return Mix(c, Hex(236, 214, 255), 0.28f * top * top);
    };
    art.FillSdf(cx - R, cy - R, cx + R, cy + R,
                [&](float x, float y) { return std::fabs(std::hypot(x - cx, y - cy) - ringR) - ringT; }, ringColour, 1,
                aa);
    const float tx0 = cx + 0.7071f * ringR, tx1 = cx + 0.94f * R;
    art.FillSdf(tx0 - ringT, tx0 - ringT, tx1 + ringT, tx1 + ringT,
                [&](float x, float y) { return SdCapsule(x, y, tx0, cy - cx + tx0, tx1, cy - cx + tx1, ringT); },
                [&](float, float) { return pink; }, 1, aa);

    // Hit line and note inside the disc.
    const float lineY = cy + 0.42f * R, lineHalf = 0.6f * R;
    art.FillSdf(cx - lineHalf, lineY - 6 * k, cx + lineHalf, lineY + 6 * k,
                [&](float x, float y) { return SdCapsule(x, y, cx - lineHalf, lineY, cx + lineHalf, lineY, 5.5f * k); },
                [&](float, float) { return Hex(240, 228, 255); },
                0.9f, aa);
    const float noteR = 0.26f * R, noteY = lineY - noteR - 10 * k;
    // Motion trail above the note, fading upwards.
    const float trailTop = cy - 0.66f * R;
    for (int y = int(trailTop); y < int(noteY); ++y) {
        float f = Clamp01((y - trailTop) / (noteY - trailTop));
        for (int x = int(cx - noteR - 4 * k); x <= int(cx + noteR + 4 * k); ++x) {
            float dx = std::fabs(x + 0.5f - cx);
            float cov = Clamp01(0.5f - (dx - noteR * (0.55f + 0.45f * f)) / aa);
            art.Over(x, y, Hex(255, 150, 60), cov * 0.55f * f * f);
        }
    }
    for (int y = int(noteY - noteR - 34 * k); y <= int(noteY + noteR + 34 * k); ++y)
        for (int x = int(cx - noteR - 34 * k); x <= int(cx + noteR + 34 * k); ++x) {
            float d = std::hypot(x + 0.5f - cx, y + 0.5f - noteY);
            float g = 1 - Smooth(noteR - 4 * k, noteR + 32 * k, d);
            art.Over(x, y, Hex(255, 140, 50), 0.35f * g * g);
        }
    art.FillSdf(cx - noteR, noteY - noteR, cx + noteR, noteY + noteR,
                [&](float x, float y) { return SdCircle(x, y, cx, noteY, noteR); },
                [&](float x, float y) {
                    Rgb base = Mix(Hex(255, 206, 96), Hex(255, 118, 38), Clamp01((y - (noteY - noteR)) / (2 * noteR)));
                    float hl = 1 - Smooth(0, noteR * 0.55f, std::hypot(x - (cx - 0.3f * noteR), y - (noteY - 0.35f * noteR)));
                    return Mix(base, Hex(255, 250, 235), 0.7f * hl);
                },
                1, aa);
}

}  // namespace

std::string MakeIcon() {
    // Laid out for the 0.3 scale the menus draw it at: strokes stay several
    // pixels wide there, and edges are softened over ~2.5 source pixels so the
    // downscale does not alias.
    const float aa = 2.5f;
    const float R = 170;                  // emblem outer radius
    const float cx = 222, cy = 222;       // emblem centre
    const float H = 150, t = 17;          // word mark cap height, half stroke
    const float gap = 0.2f * H;
    const char* word = "QUORVEL";

    std::vector<Letter> letters;
    float wordW = 0;
    for (const char* p = word; *p; ++p) {
        letters.push_back(makeLetter(*p, H, t));
        wordW += letters.back().width + (p[1] ? gap : 0);
    }
    const float wx0 = cx + R + 62, wy0 = cy - H / 2;
    const int W = int(std::ceil(wx0 + wordW + 48)), Ht = int(2 * cy);

    Canvas art(W, Ht);

    drawEmblem(art, cx, cy, R, aa, true);

    // Word mark: near-white with a faint violet cast towards the baseline.
    float lx = wx0;
    for (auto& L : letters) {
        float ox = lx;
        art.FillSdf(ox - t, wy0 - t, ox + L.width + t, wy0 + H + t,
                    [&](float x, float y) { return L.sdf(x - ox, y - wy0); },
                    [&](float, float y) { return Mix(Hex(255, 255, 255), Hex(222, 204, 255), Clamp01((y - wy0) / H)); },
                    1, aa);
        lx += L.width + gap;
    }

    // Drop shadow from the art's own coverage, so the logo separates from
    // bright parts of any wallpaper.
    std::vector<float> mask(size_t(W) * Ht);
    for (int y = 0; y < Ht; ++y)
        for (int x = 0; x < W; ++x) mask[size_t(y) * W + x] = art.At(x, y).a;
    BlurPlane(mask, W, Ht, 9);
    Canvas out(W, Ht);
    const int shadowDy = 7;
    for (int y = 0; y < Ht; ++y)
        for (int x = 0; x < W; ++x) {
            int sy = y - shadowDy;
            float m = sy >= 0 ? mask[size_t(sy) * W + x] : 0.f;
            out.At(x, y) = {0, 0, 0, 0.6f * m};
        }
    composite(out, art);
    return EncodePNG(out.ToRGBA8(false), W, Ht, true);
}

std::string MakeAppIcon(int size) {
    // Drawn four times as large and averaged down, so that strokes thinner
    // than a pixel at 16 x 16 fade instead of breaking up.
    constexpr int kOver = 4;
    const int S = size * kOver;
    Canvas big(S, S);
    // The tail of the Q reaches 1.07 R from the centre towards a corner.
    drawEmblem(big, S / 2.f, S / 2.f, 0.46f * S, 1.0f, false);
    std::vector<uint8_t> rgba(size_t(size) * size * 4);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            Px sum;
            for (int dy = 0; dy < kOver; ++dy)
                for (int dx = 0; dx < kOver; ++dx) {
                    const Px& p = big.At(x * kOver + dx, y * kOver + dy);
                    sum.r += p.r;
                    sum.g += p.g;
                    sum.b += p.b;
                    sum.a += p.a;
                }
            const float n = kOver * kOver, a = sum.a / n;
            auto channel = [&](float premultiplied) {
                return uint8_t(std::lround(255 * Clamp01(a > 0 ? premultiplied / n / a : 0)));
            };
            uint8_t* o = &rgba[(size_t(y) * size + x) * 4];
            o[0] = channel(sum.r);
            o[1] = channel(sum.g);
            o[2] = channel(sum.b);
            o[3] = uint8_t(std::lround(255 * Clamp01(a)));
        }
    return EncodePNG(rgba, size, size, true);
}

std::string MakeCursor() {
    // A compact pointer. The game draws it with its top-left corner at the
    // pointer, so the tip sits at (2, 2).
    const int S = 32;
    const std::vector<std::pair<float, float>> shape = {
        {2.5f, 2.5f}, {2.5f, 22.5f}, {8.0f, 17.5f}, {11.8f, 26.0f}, {15.2f, 24.4f}, {11.6f, 16.3f}, {18.5f, 16.0f}};
    Canvas c(S, S);
    // Soft shadow below and right.
    std::vector<float> mask(S * S);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x)
            mask[size_t(y) * S + x] = Clamp01(0.5f - (SdPolygon(x + 0.5f - 1.2f, y + 0.5f - 1.8f, shape) - 1.4f));
    BlurPlane(mask, S, S, 1);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) c.Over(x, y, Hex(0, 0, 0), 0.5f * mask[size_t(y) * S + x]);
    // Violet outline, then the white body with a faint lavender shade.
    c.FillSdf(0, 0, S, S, [&](float x, float y) { return SdPolygon(x, y, shape) - 1.4f; },
              [](float, float) { return Hex(70, 24, 130); });
    c.FillSdf(0, 0, S, S, [&](float x, float y) { return SdPolygon(x, y, shape) + 0.2f; },
              [](float, float y) { return Mix(Hex(255, 255, 255), Hex(226, 214, 255), Clamp01(y / 26.f)); });
    return EncodePNG(c.ToRGBA8(false), S, S, true);
}

std::string MakeHitmarker() {
    // White with the shape in alpha, so a colour multiply tints it cleanly: a
    // bright ring, a soft inner flash and a faint outer halo.
    const int S = 128;
    const float C = S / 2.f, ringR = 0.66f * C;
    Canvas c(S, S);
    c.ForEach([&](int x, int y, Px& p) {
        float d = std::hypot(x + 0.5f - C, y + 0.5f - C);
        float ring = std::exp(-std::pow((d - ringR) / 4.2f, 2.f));
        float core = Clamp01(0.5f - (std::fabs(d - ringR) - 2.2f));  // crisp centre of the ring
        float flash = 0.38f * std::exp(-std::pow(d / (0.55f * C), 2.f));
        float halo = 0.22f * std::exp(-std::pow((d - ringR) / 13.f, 2.f));
        float a = Clamp01(std::max({ring * 0.85f, core, flash + halo}) + 0.15f * halo);
        a *= 1 - Smooth(C - 6, C, d);
        p = {a, a, a, a};
    });
    return EncodePNG(c.ToRGBA8(false), S, S, true);
}

std::string MakeButtonPiece(const std::string& piece) {
    // The box is 24x24 with corners of radius 8, cut into nine 8x8 pieces.
    // Its lower band is shaded a little, so a tinted box reads as a raised
    // button; edges and centre are otherwise pure white.
    static const std::vector<std::string> names = {"tl", "t", "tr", "l", "c", "r", "bl", "b", "br"};
    int idx = -1;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == piece) idx = int(i);
    if (idx < 0) throw std::runtime_error("unknown button piece " + piece);
    const int col = idx % 3, row = idx / 3;
    const int N = 8;
    Canvas c(N, N);
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            // Coverage of the full 24x24 box by 16x16 supersampling: precise
            // edge values let the corners be magnified cleanly.
            float cov = 0;
            for (int sy = 0; sy < 16; ++sy)
                for (int sx = 0; sx < 16; ++sx) {
                    float bx = col * N + x + (sx + 0.5f) / 16, by = row * N + y + (sy + 0.5f) / 16;
                    cov += SdRoundRect(bx, by, 0, 0, 24, 24, 8) <= 0 ? 1.f : 0.f;
                }
            cov /= 256;
            float by = row * N + y + 0.5f;
            float shade = 1 - 0.14f * Smooth(18.f, 24.f, by);
            c.Over(x, y, Rgb{shade, shade, shade}, cov);
        }
    }
    return EncodePNG(c.ToRGBA8(false), N, N, true);
}

}  // namespace qv::assetgen
