#pragma once
// Shapes drawn onto an Image: filled rectangles, lines with a width, circles
// and triangle lists with per-vertex colours, optionally textured.
#include <span>

#include "platform/image.h"

namespace qv::platform {

struct Vertex {
    float x = 0, y = 0;        // destination position
    float srcX = 0, srcY = 0;  // source pixel position (textured triangles only)
    Color color{255, 255, 255, 255};
};

void FillRect(Image& dst, float x, float y, float w, float h, Color c, Blend blend = Blend::Normal);
// Outline drawn inside the rectangle's bounds.
void StrokeRect(Image& dst, float x, float y, float w, float h, float width, Color c);
void StrokeLine(Image& dst, float x0, float y0, float x1, float y1, float width, Color c);
void FillCircle(Image& dst, float cx, float cy, float radius, Color c, Blend blend = Blend::Normal);
void StrokeCircle(Image& dst, float cx, float cy, float radius, float width, Color c);

// Coloured triangles; indices take vertices three at a time.
void FillTriangles(Image& dst, std::span<const Vertex> vertices, std::span<const int> indices,
                   Blend blend = Blend::Normal);
// Triangles textured from src (srcX/srcY in src's pixels), tinted by the vertex colours.
void DrawTriangles(Image& dst, const Image& src, std::span<const Vertex> vertices, std::span<const int> indices,
                   Blend blend = Blend::Normal, Filter filter = Filter::Nearest);

}  // namespace qv::platform
