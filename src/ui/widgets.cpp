#include "ui/widgets.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace qv::ui {
namespace {

// Corners magnified from 8 x 8 pixels by plain bilinear filtering come out
// blurred over several pixels while the straight edges stay sharp, and no
// filter can recover an arc from eight samples. A corner piece is the
// quarter of a rounded box, though, so its radius follows from how much of
// it is covered; each corner is drawn from a copy made once per size with
// that arc anti-aliased at the target size, in the piece's own colours.
// Corner index: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
// The copies are kept for the last kCornerCopies corners used (a window
// resized again and again must not grow it); the pointer returned is good
// until the next call. Drawing thread only.
constexpr std::size_t kCornerCopies = 64;

struct CornerCopy {
    platform::ImagePtr piece;  // keeps the key's address from being reused
    platform::Image image;
    std::uint64_t lastUse = 0;
};
std::map<std::tuple<const platform::Image*, int, int, int>, CornerCopy> cornerCopies;

platform::Image* sharpCorner(const platform::ImagePtr& piece, int corner, int w, int h) {
    auto& cache = cornerCopies;
    static std::uint64_t uses = 0;
    auto key = std::make_tuple(piece.get(), corner, w, h);
    if (auto it = cache.find(key); it != cache.end()) {
        it->second.lastUse = ++uses;
        return &it->second.image;
    }

    auto src = piece->ReadPixels();
    if (!src || src->Empty()) return nullptr;
    const platform::Bitmap& s = *src;
    // Covered area = whole piece - (square - quarter disc) of the radius.
    double covered = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) covered += s.At(x, y).a / 255.0;
    const double side = std::min(s.width, s.height);
    const double r = std::clamp(std::sqrt(std::max(0.0, s.width * s.height - covered) / (1 - 3.14159265358979 / 4)), 0.0, side);
    const double rx = r * w / s.width, ry = r * h / s.height;

    platform::Bitmap out(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Distance into the piece from its outer corner, in target pixels.
            double lx = (corner & 1) ? w - (x + 0.5) : x + 0.5;
            double ly = (corner & 2) ? h - (y + 0.5) : y + 0.5;
            double a = 1;
            if (lx < rx && ly < ry && rx > 0 && ry > 0) {
                double ex = (lx - rx) / rx, ey = (ly - ry) / ry;
                double d = (std::sqrt(ex * ex + ey * ey) - 1) * std::min(rx, ry);
                a = std::clamp(0.5 - d, 0.0, 1.0);
            }
            // Colour from the piece's innermost column, which is covered in
            // every row (the box shades by row only).
            auto c = s.At((corner & 1) ? 0 : s.width - 1, std::min(s.height - 1, int(y * double(s.height) / h)));
            out.Set(x, y, {c.r, c.g, c.b, std::uint8_t(std::lround(a * 255))});
        }
    }
    auto img = platform::Image::FromBitmap(out);
    if (!img) return nullptr;
    if (cache.size() >= kCornerCopies) {
        auto oldest = std::min_element(cache.begin(), cache.end(),
                                       [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; });
        cache.erase(oldest);
    }
    auto& e = cache[key];
    e.piece = piece;
    e.image = std::move(*img);
    e.lastUse = ++uses;
    return &e.image;
}

}  // namespace

std::size_t CornerCopiesHeld() { return cornerCopies.size(); }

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
        if (platform::Image* corner = i < 4 ? sharpCorner(img, i, int(r.w), int(r.h)) : nullptr) {
            op.geo.Translate(r.x, r.y);
            dst.DrawImage(*corner, op);
            continue;
        }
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
