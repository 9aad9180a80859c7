/*
 * Draws filled and stroked shapes and textured triangles into an Image through SDL's renderer.
 * Each function turns its input into a rectangle or SDL vertices (the vertices go into scratch
 * buffers shared by all calls), binds dst as the render target and counts one draw call per
 * submission. Nothing is drawn or counted when dst cannot be bound or a size is not positive.
 * Circles become polygons whose number of segments grows with the radius.
 */
#include "platform/draw.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/draw_stats.h"
#include "platform/sdl_context.h"

namespace qv::platform {

using detail::Renderer;

namespace {

// A plain counter, not atomic, since drawing runs on one thread.
std::uint64_t gDrawCalls = 0;

SDL_BlendMode sdlBlend(Blend b) {
    switch (b) {
        case Blend::Additive: return SDL_BLENDMODE_ADD;
        case Blend::Copy: return SDL_BLENDMODE_NONE;
        case Blend::Normal: break;
    }
    // Normal, and any value not listed above, maps to alpha blending.
    return SDL_BLENDMODE_BLEND;
}

SDL_Color sdlColor(Color c) { return {c.r, c.g, c.b, c.a}; }

// Scratch buffers reused between calls: drawing happens on one thread only.
std::vector<SDL_Vertex>& vertexScratch() {
    static std::vector<SDL_Vertex> v;
    return v;
}
std::vector<int>& indexScratch() {
    static std::vector<int> v;
    return v;
}

void geometry(Image& dst, SDL_Texture* tex, std::span<const SDL_Vertex> v, std::span<const int> idx, Blend blend) {
    if (v.empty() || !dst.BindTarget()) return;
    SDL_Renderer* r = Renderer();
    // Textured geometry takes its blend mode from the texture; untextured geometry takes it from
    // the renderer's draw state.
    if (tex) SDL_SetTextureBlendMode(tex, sdlBlend(blend));
    else SDL_SetRenderDrawBlendMode(r, sdlBlend(blend));
    // With no indices, SDL draws the vertices as consecutive triples.
    SDL_RenderGeometry(r, tex, v.data(), int(v.size()), idx.empty() ? nullptr : idx.data(), int(idx.size()));
    detail::CountDrawCall();
}

// For example, radius 40 gives ceil(30) = 30 segments. Radii up to 16 get 12 segments, and those
// above about 170 get 128.
int circleSegments(float radius) { return std::clamp(int(std::ceil(radius * 0.75f)), 12, 128); }

}  // namespace

void detail::CountDrawCall() { ++gDrawCalls; }
std::uint64_t DrawCalls() { return gDrawCalls; }

void FillRect(Image& dst, float x, float y, float w, float h, Color c, Blend blend) {
    if (w <= 0 || h <= 0 || !dst.BindTarget()) return;
    SDL_Renderer* r = Renderer();
    SDL_SetRenderDrawBlendMode(r, sdlBlend(blend));
    SDL_SetRenderDrawColor(r, c.r, c.g, c.b, c.a);
    SDL_FRect rc{x, y, w, h};
    SDL_RenderFillRectF(r, &rc);
    detail::CountDrawCall();
}

void StrokeRect(Image& dst, float x, float y, float w, float h, float width, Color c) {
    if (w <= 0 || h <= 0 || width <= 0) return;
    // The width is clamped to half of each side so the bands never overlap. For example, a 10×6
    // rectangle with width 5 uses width 3: the top and bottom bands fill it, and the side bands, 0
    // high, are skipped by FillRect.
    width = std::min({width, w / 2, h / 2});
    FillRect(dst, x, y, w, width, c);
    FillRect(dst, x, y + h - width, w, width, c);
    // The side bands span only between the top and bottom bands, so no corner is painted twice,
    // which would show with a translucent colour.
    FillRect(dst, x, y + width, width, h - 2 * width, c);
    FillRect(dst, x + w - width, y + width, width, h - 2 * width, c);
}

void StrokeLine(Image& dst, float x0, float y0, float x1, float y1, float width, Color c) {
    float dx = x1 - x0, dy = y1 - y0;
    float len = std::sqrt(dx * dx + dy * dy);
    if (len == 0 || width <= 0) return;
    // The normal is scaled to half the width. For example, (0,0)→(10,0) with width 4 gives nx = 0
    // and ny = 2, so the quad covers y from −2 to 2.
    float nx = -dy / len * width / 2, ny = dx / len * width / 2;
    SDL_Color sc = sdlColor(c);
    SDL_Vertex v[4] = {
        {{x0 + nx, y0 + ny}, sc, {0, 0}},
        {{x1 + nx, y1 + ny}, sc, {0, 0}},
        {{x1 - nx, y1 - ny}, sc, {0, 0}},
        {{x0 - nx, y0 - ny}, sc, {0, 0}},
    };
    static const int idx[6] = {0, 1, 2, 0, 2, 3};
    geometry(dst, nullptr, v, idx, Blend::Normal);
}

void FillCircle(Image& dst, float cx, float cy, float radius, Color c, Blend blend) {
    if (radius <= 0) return;
    int n = circleSegments(radius);
    auto& v = vertexScratch();
    auto& idx = indexScratch();
    v.clear();
    idx.clear();
    SDL_Color sc = sdlColor(c);
    v.push_back({{cx, cy}, sc, {0, 0}});
    for (int i = 0; i < n; ++i) {
        float t = float(i) / float(n) * 2 * std::numbers::pi_v<float>;
        v.push_back({{cx + radius * std::cos(t), cy + radius * std::sin(t)}, sc, {0, 0}});
        // A fan around the centre vertex 0; the (i + 1) % n wraps the last triangle back to vertex
        // 1.
        idx.insert(idx.end(), {0, 1 + i, 1 + (i + 1) % n});
    }
    geometry(dst, nullptr, v, idx, blend);
}

void StrokeCircle(Image& dst, float cx, float cy, float radius, float width, Color c) {
    if (radius <= 0 || width <= 0) return;
    // The segment count follows the outer edge, which is the longest.
    int n = circleSegments(radius + width);
    auto& v = vertexScratch();
    auto& idx = indexScratch();
    v.clear();
    idx.clear();
    SDL_Color sc = sdlColor(c);
    // The inner radius stops at 0 when the width exceeds twice the radius, so the ring becomes a
    // filled disc.
    float ro = radius + width / 2, ri = std::max(0.0f, radius - width / 2);
    for (int i = 0; i < n; ++i) {
        float t = float(i) / float(n) * 2 * std::numbers::pi_v<float>;
        float co = std::cos(t), si = std::sin(t);
        v.push_back({{cx + ro * co, cy + ro * si}, sc, {0, 0}});
        v.push_back({{cx + ri * co, cy + ri * si}, sc, {0, 0}});
        int a = 2 * i, b = 2 * ((i + 1) % n);
        // Vertices alternate outer (2i) and inner (2i + 1); each segment takes two triangles
        // spanning to the next pair.
        idx.insert(idx.end(), {a, b, a + 1, a + 1, b, b + 1});
    }
    geometry(dst, nullptr, v, idx, Blend::Normal);
}

void FillTriangles(Image& dst, std::span<const Vertex> vertices, std::span<const int> indices, Blend blend) {
    auto& v = vertexScratch();
    v.clear();
    for (const auto& p : vertices) v.push_back({{p.x, p.y}, sdlColor(p.color), {0, 0}});
    // The caller's indices go to SDL unchanged, so they must refer to positions within vertices.
    geometry(dst, nullptr, v, indices, blend);
}

void DrawTriangles(Image& dst, const Image& src, std::span<const Vertex> vertices, std::span<const int> indices,
                   Blend blend, Filter filter) {
    // An image cannot be drawn into itself, so that case draws nothing.
    if (!src.Valid() || &src == &dst) return;
    auto& v = vertexScratch();
    v.clear();
    // Source coordinates in pixels become 0..1 by dividing by the source size; for example, srcX
    // 32 in a 64-wide image gives 0.5.
    float iw = 1.0f / float(src.Width()), ih = 1.0f / float(src.Height());
    for (const auto& p : vertices) v.push_back({{p.x, p.y}, sdlColor(p.color), {p.srcX * iw, p.srcY * ih}});
    // Resetting the texture's colour and alpha modulation leaves the per-vertex colours as the
    // only tint.
    SDL_SetTextureColorMod(src.Texture(), 255, 255, 255);
    SDL_SetTextureAlphaMod(src.Texture(), 255);
    SDL_SetTextureScaleMode(src.Texture(), filter == Filter::Linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    geometry(dst, src.Texture(), v, indices, blend);
}

}  // namespace qv::platform
