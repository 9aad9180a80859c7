/*
 * Turns TrueType bytes into a Face that measures and draws UTF-8 text. Impl owns the SDL_ttf font,
 * a per-codepoint glyph cache and kerning cache, and one atlas surface that glyphs are packed into
 * shelf by shelf. layout decodes code points, applies kerning and fetches or rasterizes each
 * glyph, feeding Measure and DrawTransformed alike. Before drawing, syncTexture uploads only the
 * changed atlas rectangle, or rebuilds the whole texture after the atlas grew. One mutex per face
 * serialises all font and cache access.
 */
#include "platform/font.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/sdl_context.h"

namespace qv::platform {

// ASCII takes one byte. A lead byte opens a sequence of 2, 3 or 4 bytes, and its payload bits are
// shifted in six at a time from each continuation byte.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int n = 0;
    char32_t cp = 0;
    // Lead bytes 0xC0, 0xC1 and 0xF5 and above are never accepted (n stays 0). Example: "\xC0\x80"
    // gives U+FFFD and then a second U+FFFD.
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    // On any error only one byte is consumed, so the next call resynchronises on the following
    // byte.
    if (n == 0 || i + std::size_t(n) > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < n; ++k) {
        auto cc = static_cast<unsigned char>(s[i + std::size_t(k)]);
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong 3- and 4-byte forms, values past U+10FFFF and UTF-16 surrogates. Example:
    // E0 80 80 decodes to 0, which is below 0x800, so it gives U+FFFD.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += std::size_t(n);
    return cp;
}

namespace {

constexpr int kAtlasWidth = 512;
constexpr int kAtlasMaxHeight = 4096;
constexpr int kPad = 1;  // keeps linear filtering from bleeding between glyphs

// ready is set even when rendering gave no ink, so each code point is rasterized once. w == 0
// marks a glyph with nothing to draw.
struct Glyph {
    bool ready = false;
    int atlasX = 0, atlasY = 0, w = 0, h = 0;  // ink rectangle in the atlas
    int offX = 0, offY = 0;                    // ink top-left relative to the dot
    int advance = 0;
};

// Runs TTF_Init at most once per process and also accepts an SDL_ttf that was set up elsewhere; a
// failed init stays failed.
bool ensureTtf() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = TTF_WasInit() || TTF_Init() == 0; });
    return ok;
}

}  // namespace

// Every member is touched only under mu. bytes stays alive because SDL_ttf reads the font data
// through the RWops for the font's whole life.
struct Face::Impl {
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;
    TTF_Font* font = nullptr;
    int size = 0;
    FaceMetrics metrics;
    std::mutex mu;  // measuring may come from any thread; TTF_Font is not thread-safe

    // Direct-indexed cache for code points below 128; others holds the rest. std::unordered_map
    // keeps references valid across inserts, so layout can hold a glyph while others are added.
    std::array<Glyph, 128> ascii{};
    std::unordered_map<char32_t, Glyph> others;
    // The key is the first code point in the high 32 bits and the second in the low 32.
    std::unordered_map<std::uint64_t, int> kerning;  // pairs beyond ASCII
    static constexpr std::int16_t kKernUnknown = INT16_MIN;
    std::vector<std::int16_t> asciiKern;  // 128 x 128, kKernUnknown until looked up
    bool kern = false;
    std::uint64_t rasterized = 0;

    // Atlas: CPU copy plus the texture; the texture catches up on the next draw.
    SDL_Surface* atlas = nullptr;
    SDL_Texture* tex = nullptr;
    // Shelf packing state: the shelf's top is shelfY, the next free x is shelfX, and shelfH is the
    // tallest glyph on it so far, padding included.
    int shelfX = 0, shelfY = 0, shelfH = 0;
    bool texStale = true;  // whole texture must be (re)made
    // Union of atlas areas written since the last upload; a zero width or height means nothing is
    // pending.
    SDL_Rect dirty{0, 0, 0, 0};

    ~Impl() {
        if (tex) SDL_DestroyTexture(tex);
        if (atlas) SDL_FreeSurface(atlas);
        if (font) TTF_CloseFont(font);
    }

    // The first rectangle is taken as is, because a union with an empty rectangle would keep the
    // stale origin.
    void markDirty(const SDL_Rect& r) {
        if (dirty.w == 0 || dirty.h == 0) {
            dirty = r;
            return;
        }
        SDL_UnionRect(&dirty, &r, &dirty);
    }

    // Heights go 256, 512, 1024, 2048, 4096; the next doubling, 8192, exceeds kAtlasMaxHeight and
    // fails. BLENDMODE_NONE copies the old pixels, alpha included, unchanged, and texStale forces
    // a full texture rebuild because the size changed.
    bool growAtlas() {
        int nh = atlas ? atlas->h * 2 : 256;
        if (nh > kAtlasMaxHeight) return false;
        SDL_Surface* n = SDL_CreateRGBSurfaceWithFormat(0, kAtlasWidth, nh, 32, SDL_PIXELFORMAT_ARGB8888);
        if (!n) return false;
        SDL_FillRect(n, nullptr, 0);
        if (atlas) {
            SDL_SetSurfaceBlendMode(atlas, SDL_BLENDMODE_NONE);
            SDL_BlitSurface(atlas, nullptr, n, nullptr);
            SDL_FreeSurface(atlas);
        }
        atlas = n;
        texStale = true;
        return true;
    }

    // Finds room for a w×h rectangle (shelf packing).
    bool place(int w, int h, int& x, int& y) {
        if (!atlas && !growAtlas()) return false;
        // A glyph wider than the atlas can never fit, and it would otherwise open empty shelves
        // forever.
        if (w + kPad > kAtlasWidth) return false;
        // Too little room left on this row starts a new shelf below the tallest glyph of the
        // current one.
        if (shelfX + w + kPad > kAtlasWidth) {
            shelfY += shelfH;
            shelfX = 0;
            shelfH = 0;
        }
        // Growth only adds rows at the bottom, so glyphs already placed keep their atlas
        // coordinates.
        while (shelfY + h + kPad > atlas->h) {
            if (!growAtlas()) return false;
        }
        x = shelfX;
        y = shelfY;
        shelfX += w + kPad;
        shelfH = std::max(shelfH, h + kPad);
        return true;
    }

    // The advance comes from the metrics even when rendering fails, so a blank or unplaceable
    // glyph still moves the dot.
    Glyph rasterize(char32_t cp) {
        Glyph g;
        g.ready = true;
        int minx = 0, maxx = 0, miny = 0, maxy = 0, adv = 0;
        if (TTF_GlyphMetrics32(font, Uint32(cp), &minx, &maxx, &miny, &maxy, &adv) == 0) g.advance = adv;
        ++rasterized;
        SDL_Surface* s = TTF_RenderGlyph32_Blended(font, Uint32(cp), SDL_Color{255, 255, 255, 255});
        if (!s) return g;  // blanks and missing glyphs have no ink
        SDL_Surface* c = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_ARGB8888, 0);
        SDL_FreeSurface(s);
        if (!c) return g;
        // The rendered box has the dot at (max(0, -minx), ascent); keep only the ink.
        int l = c->w, r = -1, t = c->h, b = -1;
        for (int y = 0; y < c->h; ++y) {
            const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(c->pixels) + y * c->pitch);
            for (int x = 0; x < c->w; ++x) {
                if (row[x] >> 24) {
                    l = std::min(l, x);
                    r = std::max(r, x);
                    t = std::min(t, y);
                    b = std::max(b, y);
                }
            }
        }
        if (r >= l && b >= t) {
            int w = r - l + 1, h = b - t + 1, ax = 0, ay = 0;
            // When the atlas is full the glyph keeps w == 0: it advances but draws nothing.
            if (place(w, h, ax, ay)) {
                SDL_Rect from{l, t, w, h}, to{ax, ay, w, h};
                SDL_SetSurfaceBlendMode(c, SDL_BLENDMODE_NONE);
                SDL_BlitSurface(c, &from, atlas, &to);
                markDirty(to);
                g.atlasX = ax;
                g.atlasY = ay;
                g.w = w;
                g.h = h;
                int originX = std::max(0, -minx);
                // The rendered box starts above the ascent when ink rises higher than it. Example:
                // ascent 20, maxy 23 gives baseline 23, so ink at t = 3 gets offY = -20.
                int baseline = metrics.ascent + std::max(0, maxy - metrics.ascent);
                g.offX = l - originX;
                g.offY = t - baseline;
            }
        }
        SDL_FreeSurface(c);
        return g;
    }

    // Caches on first use. Both branches return references that stay valid while the face lives.
    const Glyph& glyph(char32_t cp) {
        if (cp < 128) {
            Glyph& g = ascii[cp];
            if (!g.ready) g = rasterize(cp);
            return g;
        }
        auto it = others.find(cp);
        if (it != others.end()) return it->second;
        return others.emplace(cp, rasterize(cp)).first->second;
    }

    int kernPair(char32_t a, char32_t b) {
        // prev == 0 marks a line start, so the first glyph of each line gets no kerning.
        if (!kern || a == 0) return 0;
        // ASCII pairs (scores, combos, times) sit in a table made once, so
        // drawing a number never allocates once the face has been used.
        if (a < 128 && b < 128) {
            // Allocated on the first kerned ASCII pair, then filled one pair at a time as pairs
            // are met.
            if (asciiKern.empty()) asciiKern.assign(128 * 128, kKernUnknown);
            std::int16_t& k = asciiKern[a * 128 + b];
            if (k == kKernUnknown) k = std::int16_t(TTF_GetFontKerningSizeGlyphs32(font, Uint32(a), Uint32(b)));
            return k;
        }
        std::uint64_t key = (std::uint64_t(a) << 32) | b;
        auto it = kerning.find(key);
        if (it != kerning.end()) return it->second;
        // Pairs are looked up once: the lookup goes through FreeType every time.
        int k = TTF_GetFontKerningSizeGlyphs32(font, Uint32(a), Uint32(b));
        kerning.emplace(key, k);
        return k;
    }

    // Walks the text, calling f(glyph, dotX, dotY) with the dot relative to the start.
    template <class F>
    int layout(std::string_view s, F&& f) {
        // The dot starts at (0,0). Kerning is added before a glyph is placed and its advance
        // after, and '\n' moves down one lineHeight and back to x = 0.
        int dx = 0, dy = 0;
        char32_t prev = 0;
        for (std::size_t i = 0; i < s.size();) {
            char32_t cp = NextCodePoint(s, i);
            if (cp == '\n') {
                dx = 0;
                dy += metrics.lineHeight;
                prev = 0;
                continue;
            }
            dx += kernPair(prev, cp);
            const Glyph& g = glyph(cp);
            f(g, dx, dy);
            dx += g.advance;
            prev = cp;
        }
        // Only the last line's advance is returned, since dx resets at each newline.
        return dx;
    }

    // Needs a renderer. Must run after layout, because layout may rasterize new glyphs or grow the
    // atlas.
    bool syncTexture() {
        SDL_Renderer* r = detail::Renderer();
        if (!r || !atlas) return false;
        if (texStale) {
            if (tex) SDL_DestroyTexture(tex);
            tex = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, atlas->w, atlas->h);
            if (!tex) return false;
            SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
            SDL_UpdateTexture(tex, nullptr, atlas->pixels, atlas->pitch);
            texStale = false;
            dirty = {0, 0, 0, 0};
        } else if (dirty.w > 0 && dirty.h > 0) {
            // Starts at the dirty rectangle's first pixel, 4 bytes each in ARGB8888, and keeps the
            // full atlas pitch so SDL steps row by row.
            const auto* p = static_cast<const Uint8*>(atlas->pixels) + dirty.y * atlas->pitch + dirty.x * 4;
            SDL_UpdateTexture(tex, &dirty, p, atlas->pitch);
            dirty = {0, 0, 0, 0};
        }
        return true;
    }
};

Face::Face(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Face::~Face() = default;

Result<std::shared_ptr<Face>> Face::Open(std::span<const std::uint8_t> ttf, int pixelSize) {
    return Open(std::make_shared<const std::vector<std::uint8_t>>(ttf.begin(), ttf.end()), pixelSize);
}

// Refuses empty data and non-positive sizes before touching SDL_ttf.
Result<std::shared_ptr<Face>> Face::Open(std::shared_ptr<const std::vector<std::uint8_t>> ttf, int pixelSize) {
    if (!ttf || ttf->empty()) return Fail("open font: no data");
    if (pixelSize <= 0) return Fail("open font: bad size {}", pixelSize);
    if (!ensureTtf()) return Fail("open font: {}", TTF_GetError());
    // The RWops reads ttf's buffer in place. Passing 1 to TTF_OpenFontRW hands the RWops to the
    // font, which frees it on close.
    SDL_RWops* rw = SDL_RWFromConstMem(ttf->data(), int(ttf->size()));
    if (!rw) return Fail("open font: {}", SDL_GetError());
    TTF_Font* f = TTF_OpenFontRW(rw, 1, pixelSize);
    if (!f) return Fail("open font: {}", TTF_GetError());
    auto impl = std::make_unique<Impl>();
    impl->bytes = std::move(ttf);
    impl->font = f;
    impl->size = pixelSize;
    TTF_SetFontHinting(f, TTF_HINTING_NORMAL);
    TTF_SetFontKerning(f, 1);
    // Kerning is asked back from the font rather than assumed, and kernPair checks kern first.
    impl->kern = TTF_GetFontKerning(f) != 0;
    impl->metrics.ascent = TTF_FontAscent(f);
    // TTF_FontDescent is negative below the baseline, so it is negated to keep descent positive.
    impl->metrics.descent = -TTF_FontDescent(f);
    impl->metrics.lineHeight = TTF_FontLineSkip(f);
    // new is used because the constructor is private to Face, out of make_shared's reach.
    return std::shared_ptr<Face>(new Face(std::move(impl)));
}

int Face::PixelSize() const { return impl_->size; }
const FaceMetrics& Face::Metrics() const { return impl_->metrics; }

std::uint64_t Face::RasterizedGlyphs() const {
    std::lock_guard lk(impl_->mu);
    return impl_->rasterized;
}

// Takes the union of the glyphs' ink boxes. Text with no ink leaves the bounds at zero, so Empty()
// is true, while advance still counts the glyphs' advances and kerning.
TextBounds Face::Measure(std::string_view utf8) {
    std::lock_guard lk(impl_->mu);
    TextBounds b;
    bool any = false;
    b.advance = impl_->layout(utf8, [&](const Glyph& g, int dx, int dy) {
        if (g.w == 0) return;
        int x0 = dx + g.offX, y0 = dy + g.offY, x1 = x0 + g.w, y1 = y0 + g.h;
        if (!any) {
            b.minX = x0; b.minY = y0; b.maxX = x1; b.maxY = y1;
            any = true;
        } else {
            b.minX = std::min(b.minX, x0); b.minY = std::min(b.minY, y0);
            b.maxX = std::max(b.maxX, x1); b.maxY = std::max(b.maxY, y1);
        }
    });
    return b;
}

// Example: x = 10.6, y = 20.4 places the dot at (11, 20).
void Face::Draw(Image& dst, std::string_view utf8, float x, float y, Color color, Blend blend) {
    // Whole-pixel dot: glyphs are hinted to the pixel grid.
    GeoM geo;
    geo.Translate(double(std::lround(x)), double(std::lround(y)));
    DrawTransformed(dst, utf8, geo, color, blend);
}

void Face::DrawTransformed(Image& dst, std::string_view utf8, const GeoM& geo, Color color, Blend blend) {
    if (utf8.empty() || !dst.Valid()) return;
    std::lock_guard lk(impl_->mu);
    // Kept between calls so that, once grown, drawing a string does not allocate.
    static std::vector<SDL_Vertex> verts;
    static std::vector<int> idx;
    verts.clear();
    idx.clear();
    SDL_Color c{color.r, color.g, color.b, color.a};
    auto at = [&](float px, float py) {
        double ox, oy;
        geo.Apply(px, py, ox, oy);
        return SDL_FPoint{float(ox), float(oy)};
    };
    impl_->layout(utf8, [&](const Glyph& g, int dx, int dy) {
        if (g.w == 0) return;
        float x0 = float(dx + g.offX), y0 = float(dy + g.offY);
        float x1 = x0 + float(g.w), y1 = y0 + float(g.h);
        // Each glyph is four corners in the order top-left, top-right, bottom-right, bottom-left,
        // split into two triangles along the 0–2 diagonal.
        int base = int(verts.size());
        verts.push_back({at(x0, y0), c, {float(g.atlasX), float(g.atlasY)}});
        verts.push_back({at(x1, y0), c, {float(g.atlasX + g.w), float(g.atlasY)}});
        verts.push_back({at(x1, y1), c, {float(g.atlasX + g.w), float(g.atlasY + g.h)}});
        verts.push_back({at(x0, y1), c, {float(g.atlasX), float(g.atlasY + g.h)}});
        idx.insert(idx.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    });
    // Texture coordinates are still in atlas pixels here. They are divided only after syncTexture,
    // because layout may have grown the atlas, changing its height.
    if (verts.empty() || !impl_->syncTexture() || !dst.BindTarget()) return;
    // Example: atlas 512x1024 and a glyph corner at (64, 256) gives (0.125, 0.25).
    float iw = 1.0f / float(impl_->atlas->w), ih = 1.0f / float(impl_->atlas->h);
    for (auto& v : verts) {
        v.tex_coord.x *= iw;
        v.tex_coord.y *= ih;
    }
    // Every blend other than Additive draws as normal alpha blending, since the atlas holds white
    // ink in its alpha channel.
    SDL_SetTextureBlendMode(impl_->tex, blend == Blend::Additive ? SDL_BLENDMODE_ADD : SDL_BLENDMODE_BLEND);
    SDL_RenderGeometry(detail::Renderer(), impl_->tex, verts.data(), int(verts.size()), idx.data(), int(idx.size()));
    detail::CountDrawCall();
}

}  // namespace qv::platform
