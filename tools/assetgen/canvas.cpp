/*
 * Draws on a canvas of floating-point pixels whose colour is stored premultiplied by alpha, and
 * turns the result into a PNG file. Shapes are given as signed distance functions that are
 * negative inside and positive outside. FillSdf turns a distance into edge coverage and composites
 * a colour over each pixel it touches. BlurPlane softens single-channel masks, and Perlin and Fbm
 * supply seeded gradient noise. ToRGBA8 then divides colour by alpha and quantises to bytes,
 * optionally dithered, and EncodePNG filters each row, deflates the rows and wraps them in chunks.
 */
#include "canvas.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <zlib.h>

namespace qv::assetgen {

void Canvas::ForEach(const std::function<void(int, int, Px&)>& f) {
    // hardware_concurrency may report 0, so the count is clamped to at least one thread and at
    // most four.
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < n; ++t) {
        workers.emplace_back([&, t] {
            // Thread t takes rows t, t+n, t+2n and so on, and calls run concurrently, so f should
            // write only through the Px& it is given.
            for (int y = int(t); y < h_; y += int(n))
                for (int x = 0; x < w_; ++x) f(x, y, At(x, y));
        });
    }
    // The workers capture f and n by reference, so they are all joined before returning.
    for (auto& w : workers) w.join();
}

void Canvas::FillSdf(float x0, float y0, float x1, float y1, const std::function<float(float, float)>& sdf,
                     const std::function<Rgb(float, float)>& colour, float opacity, float aa) {
    // The box grows by aa plus one pixel so the soft edge lies fully inside it, and it is clamped
    // to the canvas.
    int ix0 = std::max(0, int(std::floor(x0 - aa - 1)));
    int iy0 = std::max(0, int(std::floor(y0 - aa - 1)));
    int ix1 = std::min(w_ - 1, int(std::ceil(x1 + aa + 1)));
    int iy1 = std::min(h_ - 1, int(std::ceil(y1 + aa + 1)));
    for (int y = iy0; y <= iy1; ++y) {
        for (int x = ix0; x <= ix1; ++x) {
            float px = x + 0.5f, py = y + 0.5f;
            float d = sdf(px, py);
            // The ramp spans aa pixels centred on the edge: with aa = 2.5, d = 0 gives 0.5, d =
            // -1.25 gives 1 and d = +1.25 gives 0.
            float cov = Clamp01(0.5f - d / aa);
            // Pixels wholly outside never evaluate colour.
            if (cov <= 0) continue;
            Over(x, y, colour(px, py), cov * opacity);
        }
    }
}

std::vector<uint8_t> Canvas::ToRGBA8(bool dither) const {
    // 4x4 Bayer thresholds centred on zero, in 1/255 steps.
    static constexpr std::array<int, 16> bayer = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
    std::vector<uint8_t> out(size_t(w_) * h_ * 4);
    for (int y = 0; y < h_; ++y) {
        for (int x = 0; x < w_; ++x) {
            const Px& p = At(x, y);
            float a = Clamp01(p.a);
            // The offset runs from (0.5/16 - 0.5) = -0.47 to (15.5/16 - 0.5) = +0.47 of one byte
            // step, so it never moves a value by a full step.
            float off = dither ? (bayer[(y & 3) * 4 + (x & 3)] + 0.5f) / 16.f - 0.5f : 0.f;
            auto q = [&](float v) { return uint8_t(std::clamp(std::lround(v * 255.f + off), 0l, 255l)); };
            uint8_t* o = &out[(size_t(y) * w_ + x) * 4];
            // Zero alpha writes all zeros and skips the division by a.
            if (a <= 0) {
                o[0] = o[1] = o[2] = o[3] = 0;
                continue;
            }
            // Colour is un-premultiplied and clamped, since compositing can leave a channel above
            // its alpha.
            o[0] = q(Clamp01(p.r / a));
            o[1] = q(Clamp01(p.g / a));
            o[2] = q(Clamp01(p.b / a));
            o[3] = uint8_t(std::lround(a * 255.f));
        }
    }
    return out;
}

float SdCircle(float px, float py, float cx, float cy, float r) { return std::hypot(px - cx, py - cy) - r; }

float SdCapsule(float px, float py, float ax, float ay, float bx, float by, float r) {
    float pax = px - ax, pay = py - ay, bax = bx - ax, bay = by - ay;
    float len2 = bax * bax + bay * bay;
    // h is how far along segment ab the closest point lies, clamped to 0..1; a zero-length segment
    // becomes a circle at a.
    float h = len2 > 0 ? Clamp01((pax * bax + pay * bay) / len2) : 0.f;
    return std::hypot(pax - bax * h, pay - bay * h) - r;
}

float SdArc(float px, float py, float cx, float cy, float r, float t, float a0, float a1) {
    float dx = px - cx, dy = py - cy;
    float ang = std::atan2(dy, dx);
    // Bring the angle into [a0, a0 + 2pi).
    const float twoPi = 6.2831853f;
    while (ang < a0) ang += twoPi;
    while (ang >= a0 + twoPi) ang -= twoPi;
    // An angle inside the sweep from a0 to a1 (as atan2 measures it) gets the distance to a ring
    // of radius r and half-thickness t.
    if (ang <= a1) return std::fabs(std::hypot(dx, dy) - r) - t;
    // Outside the sweep: distance to the nearer rounded end.
    float e0 = std::hypot(px - (cx + r * std::cos(a0)), py - (cy + r * std::sin(a0)));
    float e1 = std::hypot(px - (cx + r * std::cos(a1)), py - (cy + r * std::sin(a1)));
    // Outside the sweep the ends act as round caps of radius t.
    return std::min(e0, e1) - t;
}

float SdPolygon(float px, float py, const std::vector<std::pair<float, float>>& v) {
    float d = 1e30f;
    float s = 1;
    size_t n = v.size();
    // Each edge runs from vertex j to vertex i. d keeps the smallest squared distance to any edge,
    // and s flips for each edge that crosses the horizontal line through the point on the deciding
    // side, so points inside end up negative.
    for (size_t i = 0, j = n - 1; i < n; j = i, ++i) {
        float ex = v[j].first - v[i].first, ey = v[j].second - v[i].second;
        float wx = px - v[i].first, wy = py - v[i].second;
        float h = Clamp01((wx * ex + wy * ey) / (ex * ex + ey * ey));
        float bx = wx - ex * h, by = wy - ey * h;
        d = std::min(d, bx * bx + by * by);
        bool c1 = py >= v[i].second, c2 = py < v[j].second, c3 = ex * wy > ey * wx;
        if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
    }
    return s * std::sqrt(d);
}

float SdRoundRect(float px, float py, float x0, float y0, float x1, float y1, float radius) {
    float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    float hx = (x1 - x0) / 2 - radius, hy = (y1 - y0) / 2 - radius;
    float qx = std::fabs(px - cx) - hx, qy = std::fabs(py - cy) - hy;
    float outside = std::hypot(std::max(qx, 0.f), std::max(qy, 0.f));
    // For a 24 x 24 box with radius 8, hx = 4: point (0, 0) gives q = (8, 8), hence 11.31 - 8 =
    // 3.31 outside, and the centre gives -4 - 8 = -12.
    return outside + std::min(std::max(qx, qy), 0.f) - radius;
}

// Each pass is a box filter of width 2 * radius + 1, kept as a running sum that adds the entering
// sample and drops the leaving one. Indices past either end repeat the edge value.
void BlurPlane(std::vector<float>& plane, int w, int h, int radius) {
    if (radius <= 0) return;
    std::vector<float> tmp(plane.size());
    auto pass = [&](std::vector<float>& src, std::vector<float>& dst, bool horizontal) {
        int len = horizontal ? w : h, lines = horizontal ? h : w;
        for (int l = 0; l < lines; ++l) {
            auto at = [&](std::vector<float>& v, int i) -> float& {
                int c = std::clamp(i, 0, len - 1);
                return horizontal ? v[size_t(l) * w + c] : v[size_t(c) * w + l];
            };
            float acc = 0;
            for (int i = -radius; i <= radius; ++i) acc += at(src, i);
            for (int i = 0; i < len; ++i) {
                at(dst, i) = acc / float(2 * radius + 1);
                acc += at(src, i + radius + 1) - at(src, i - radius);
            }
        }
    };
    // Three horizontal and vertical rounds of box filtering approach a Gaussian, and every second
    // pass writes back into plane, which ends holding the result.
    for (int k = 0; k < 3; ++k) {
        pass(plane, tmp, true);
        pass(tmp, plane, false);
    }
}

namespace {

// Integer multiplication wraps modulo 2^32, so any coordinates and seed hash without overflow
// trouble.
uint32_t hash2(int x, int y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

// Holds 256 unit vectors evenly spaced around the circle, as cosine and sine pairs.
struct GradTable {
    std::array<float, 512> v{};
    GradTable() {
        for (int i = 0; i < 256; ++i) {
            float a = float(i) / 256.f * 6.2831853f;
            v[size_t(2 * i)] = std::cos(a);
            v[size_t(2 * i + 1)] = std::sin(a);
        }
    }
};

float grad(int ix, int iy, uint32_t seed, float dx, float dy) {
    static const GradTable table;
    // Bits 8 to 15 of the hash pick one of the 256 gradients.
    uint32_t i = (hash2(ix, iy, seed) >> 8) & 255u;
    return table.v[2 * i] * dx + table.v[2 * i + 1] * dy;
}

}  // namespace

float Perlin(float x, float y, uint32_t seed) {
    int ix = int(std::floor(x)), iy = int(std::floor(y));
    float fx = x - ix, fy = y - iy;
    // The quintic 6t^5 - 15t^4 + 10t^3 has zero slope at 0 and 1, so the cells join smoothly.
    auto fade = [](float t) { return t * t * t * (t * (t * 6 - 15) + 10); };
    float u = fade(fx), v = fade(fy);
    float n00 = grad(ix, iy, seed, fx, fy);
    float n10 = grad(ix + 1, iy, seed, fx - 1, fy);
    float n01 = grad(ix, iy + 1, seed, fx, fy - 1);
    float n11 = grad(ix + 1, iy + 1, seed, fx - 1, fy - 1);
    float nx0 = n00 + (n10 - n00) * u, nx1 = n01 + (n11 - n01) * u;
    return (nx0 + (nx1 - nx0) * v) * 1.4142f;  // roughly -1..1
}

// Each octave multiplies the frequency by lacunarity and the amplitude by gain and uses its own
// seed. Dividing by the total amplitude keeps the sum within Perlin's range.
float Fbm(float x, float y, int octaves, uint32_t seed, float lacunarity, float gain) {
    float sum = 0, amp = 0.5f, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += amp * Perlin(x, y, seed + uint32_t(i) * 1013u);
        norm += amp;
        x *= lacunarity;
        y *= lacunarity;
        amp *= gain;
    }
    return sum / norm;
}

namespace {

void putBE32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(char((v >> (i * 8)) & 0xff));
}

// The length field counts only the data, while the CRC covers the four type bytes and the data.
void chunk(std::string& out, const char* type, const std::string& data) {
    putBE32(out, uint32_t(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    putBE32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

int paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    // On ties the predictor prefers a, then b.
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

}  // namespace

std::string EncodePNG(const std::vector<uint8_t>& rgba, int w, int h, bool keepAlpha) {
    const int bpp = keepAlpha ? 4 : 3;
    const size_t stride = size_t(w) * bpp;
    std::vector<uint8_t> rows(size_t(h) * stride);
    // Copying only bpp bytes of each four-byte pixel drops alpha when keepAlpha is false.
    for (size_t i = 0, n = size_t(w) * h; i < n; ++i) std::memcpy(&rows[i * bpp], &rgba[i * 4], bpp);

    // Per row, the filter whose output has the smallest sum of magnitudes:
    // the usual heuristic, good enough for smooth art.
    std::vector<uint8_t> filtered;
    filtered.reserve(size_t(h) * (stride + 1));
    std::vector<uint8_t> cand(stride), best(stride);
    for (int y = 0; y < h; ++y) {
        const uint8_t* cur = &rows[size_t(y) * stride];
        // On the first row there is no row above, so b and c count as 0.
        const uint8_t* up = y > 0 ? &rows[size_t(y - 1) * stride] : nullptr;
        long bestScore = -1;
        int bestType = 0;
        for (int type = 0; type < 5; ++type) {
            long score = 0;
            for (size_t i = 0; i < stride; ++i) {
                int a = i >= size_t(bpp) ? cur[i - bpp] : 0;
                int b = up ? up[i] : 0;
                int c = (up && i >= size_t(bpp)) ? up[i - bpp] : 0;
                int pred = 0;
                switch (type) {
                    case 1: pred = a; break;
                    case 2: pred = b; break;
                    case 3: pred = (a + b) / 2; break;
                    case 4: pred = paeth(a, b, c); break;
                    default: break;
                }
                // The difference wraps modulo 256, as PNG filters require.
                uint8_t v = uint8_t(cur[i] - pred);
                cand[i] = v;
                // Bytes are scored as signed magnitudes: 250 counts as 6.
                score += v < 128 ? v : 256 - v;
            }
            // Ties keep the lower filter type. The swap keeps the winner in best, and cand is
            // rewritten by the next type.
            if (bestScore < 0 || score < bestScore) {
                bestScore = score;
                bestType = type;
                best.swap(cand);
            }
        }
        // Each filtered row starts with its filter type byte.
        filtered.push_back(uint8_t(bestType));
        filtered.insert(filtered.end(), best.begin(), best.end());
    }

    uLongf zlen = compressBound(uLong(filtered.size()));
    std::string z(zlen, '\0');
    if (compress2(reinterpret_cast<Bytef*>(z.data()), &zlen, filtered.data(), uLong(filtered.size()), 6) != Z_OK)
        throw std::runtime_error("zlib compression failed");
    // compressBound sizes the buffer for the worst case, and the string is cut to the length zlib
    // actually wrote.
    z.resize(zlen);

    // The eight-byte PNG signature.
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    putBE32(ihdr, uint32_t(w));
    putBE32(ihdr, uint32_t(h));
    ihdr.push_back(8);                     // bit depth
    ihdr.push_back(keepAlpha ? 6 : 2);     // colour type: RGBA or RGB
    ihdr.append("\0\0\0", 3);              // deflate, adaptive filters, no interlace
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", z);
    // An empty IEND chunk closes the file.
    chunk(out, "IEND", "");
    return out;
}

}  // namespace qv::assetgen
