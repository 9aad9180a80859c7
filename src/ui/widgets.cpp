#include "ui/widgets.h"

#include <cmath>

namespace qv::ui {

std::array<RectF, 9> NineSliceRects(float x, float y, float w, float h, float c) {
    const float x0 = std::round(x), x1 = std::round(x + c), x2 = std::round(x + w - c), x3 = std::round(x + w);
    const float y0 = std::round(y), y1 = std::round(y + c), y2 = std::round(y + h - c), y3 = std::round(y + h);
    return {{
        {x0, y0, x1 - x0, y1 - y0},  // top-left
        {x2, y0, x3 - x2, y1 - y0},  // top-right
        {x0, y2, x1 - x0, y3 - y2},  // bottom-left
        {x2, y2, x3 - x2, y3 - y2},  // bottom-right
        {x1, y0, x2 - x1, y1 - y0},  // top
        {x1, y2, x2 - x1, y3 - y2},  // bottom
        {x0, y1, x1 - x0, y2 - y1},  // left
        {x2, y1, x3 - x2, y2 - y1},  // right
        {x1, y1, x2 - x1, y2 - y1},  // centre
    }};
}

void DrawNineSliceBox(platform::Image& dst, float x, float y, float w, float h, float corner, platform::Color tint,
                      const assets::NineSlice& s) {
    const platform::ImagePtr* pieces[9] = {&s.TopLeft, &s.TopRight, &s.BottomLeft, &s.BottomRight, &s.Top,
                                           &s.Bottom,  &s.Left,     &s.Right,      &s.Center};
    const auto rects = NineSliceRects(x, y, w, h, corner);
    platform::DrawImageOptions op;
    // The tint as straight colour: our images blend with straight alpha, so
    // this is the look a premultiplied tint gives on a premultiplied pipeline.
    op.color = {tint.r / 255.f, tint.g / 255.f, tint.b / 255.f, tint.a / 255.f};
    // Linear filtering turns the 8 x 8 corners into smooth arcs when stretched.
    op.filter = platform::Filter::Linear;
    for (int i = 0; i < 9; ++i) {
        const auto& img = *pieces[i];
        const RectF& r = rects[size_t(i)];
        if (!img || r.w <= 0 || r.h <= 0) continue;
        op.geo.Reset();
        op.geo.Scale(r.w / 8.0, r.h / 8.0);
        op.geo.Translate(r.x, r.y);
        dst.DrawImage(*img, op);
    }
}

void DrawTextWithOutline(platform::Image& dst, std::string_view text, TextFace& face, float x, float y,
                         platform::Color fill, platform::Color outline, float t) {
    const float offsets[8][2] = {{-t, 0}, {t, 0}, {0, -t}, {0, t}, {-t, -t}, {t, -t}, {-t, t}, {t, t}};
    for (const auto& o : offsets) face.Draw(dst, text, x + o[0], y + o[1], outline);
    face.Draw(dst, text, x, y, fill);
}

void DrawTextWithOutline(platform::Image& dst, std::string_view text, platform::Face& face, float x, float y,
                         platform::Color fill, platform::Color outline, float t) {
    FaceRef ref(face);
    DrawTextWithOutline(dst, text, ref, x, y, fill, outline, t);
}

std::string clipEllipsis(TextFace& face, std::string_view text, int maxWidth) {
    if (face.Measure(text).Width() <= maxWidth) return std::string(text);
    for (std::size_t n = text.size(); n >= 1; --n) {
        // Only cut where a character starts (not before a continuation byte).
        if (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) continue;
        std::string head(text.substr(0, n));
        head += "...";
        if (face.Measure(head).Width() <= maxWidth) return head;
    }
    return std::string(text);
}

std::string clipEllipsis(platform::Face& face, std::string_view text, int maxWidth) {
    FaceRef ref(face);
    return clipEllipsis(ref, text, maxWidth);
}

}  // namespace qv::ui
