#pragma once
// A floating-point RGBA canvas for procedural drawing. Pixels are stored
// premultiplied, channels 0..1, so layers blend with plain arithmetic and the
// final 8-bit image is produced once, with dithering where gradients need it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv::assetgen {

struct Rgb {
    float r = 0, g = 0, b = 0;
};

inline Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Rgb operator*(Rgb a, float k) { return {a.r * k, a.g * k, a.b * k}; }
inline Rgb Mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
// A colour from 0..255 components.
inline Rgb Hex(int r, int g, int b) { return {r / 255.f, g / 255.f, b / 255.f}; }

inline float Clamp01(float x) { return std::clamp(x, 0.f, 1.f); }
inline float Smooth(float e0, float e1, float x) {
    float t = Clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

struct Px {
    float r = 0, g = 0, b = 0, a = 0;  // premultiplied
};

class Canvas {
public:
    Canvas(int w, int h) : w_(w), h_(h), px_(size_t(w) * h) {}

    int W() const { return w_; }
    int H() const { return h_; }
    Px& At(int x, int y) { return px_[size_t(y) * w_ + x]; }
    const Px& At(int x, int y) const { return px_[size_t(y) * w_ + x]; }

    // Paints colour c with opacity a over the pixel (source-over).
    void Over(int x, int y, Rgb c, float a) {
        if (x < 0 || y < 0 || x >= w_ || y >= h_ || a <= 0) return;
        a = std::min(a, 1.f);
        Px& p = At(x, y);
        p.r = c.r * a + p.r * (1 - a);
        p.g = c.g * a + p.g * (1 - a);
        p.b = c.b * a + p.b * (1 - a);
        p.a = a + p.a * (1 - a);
    }
    // Adds light without changing coverage (glows on an opaque background).
    void Add(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        Px& p = At(x, y);
        p.r += c.r;
        p.g += c.g;
        p.b += c.b;
    }
    // Screen blend: brightens like light but never passes 1.
    void Screen(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        Px& p = At(x, y);
        p.r = 1 - (1 - p.r) * (1 - Clamp01(c.r));
        p.g = 1 - (1 - p.g) * (1 - Clamp01(c.g));
        p.b = 1 - (1 - p.b) * (1 - Clamp01(c.b));
    }

    // Runs f(x, y) for every pixel; rows are shared between threads.
    void ForEach(const std::function<void(int x, int y, Px& p)>& f);

    // Draws a shape given by its signed distance (pixels, negative inside):
    // colour(x, y) is painted with the shape's anti-aliased coverage. aa is the
    // width of the soft edge in pixels; wider edges survive heavy downscaling.
    void FillSdf(float x0, float y0, float x1, float y1, const std::function<float(float, float)>& sdf,
                 const std::function<Rgb(float, float)>& colour, float opacity = 1, float aa = 1);

    // 8-bit straight-alpha RGBA. With dither, a small ordered pattern breaks
    // the bands that dark gradients show at 8 bits.
    std::vector<uint8_t> ToRGBA8(bool dither) const;

private:
    int w_, h_;
    std::vector<Px> px_;
};

// Signed distances, in the units of their arguments.
float SdCircle(float px, float py, float cx, float cy, float r);
float SdCapsule(float px, float py, float ax, float ay, float bx, float by, float r);
// A ring arc of centre radius r and half thickness t, covering angles
// [a0, a1] (radians, y down so positive angles turn clockwise on screen).
float SdArc(float px, float py, float cx, float cy, float r, float t, float a0, float a1);
float SdPolygon(float px, float py, const std::vector<std::pair<float, float>>& pts);
float SdRoundRect(float px, float py, float x0, float y0, float x1, float y1, float radius);

// Separable blur of a single-channel plane (three box passes, close to a
// Gaussian of the given radius).
void BlurPlane(std::vector<float>& plane, int w, int h, int radius);

// Coherent noise for clouds and textures.
float Perlin(float x, float y, uint32_t seed);
float Fbm(float x, float y, int octaves, uint32_t seed, float lacunarity = 2.0f, float gain = 0.5f);

// A small deterministic random source, so every build makes the same files.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    float Uniform() { return float(Next() >> 40) / float(1 << 24); }
    float Range(float a, float b) { return a + (b - a) * Uniform(); }
};

// Encodes straight-alpha RGBA (or RGB when alpha is unused) as a PNG file.
std::string EncodePNG(const std::vector<uint8_t>& rgba, int w, int h, bool keepAlpha);

}  // namespace qv::assetgen
