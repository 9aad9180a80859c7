#pragma once
// Images: pixels in CPU memory (Bitmap, usable from any thread) and images the
// renderer draws with (Image, main thread only). An Image can be drawn onto
// another with a transform, a colour scale and a blend mode, filled, cleared
// and read back pixel by pixel.
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "platform/image_header.h"

struct SDL_Texture;

namespace qv::platform {

// 8-bit red, green, blue, alpha; alpha is not premultiplied.
struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Color&, const Color&) = default;
};

// Multiplies the source's channels; each factor 0..1 (larger values act as 1).
struct ColorScale {
    float r = 1, g = 1, b = 1, a = 1;
    void Scale(float sr, float sg, float sb, float sa) { r *= sr; g *= sg; b *= sb; a *= sa; }
    void ScaleAlpha(float sa) { a *= sa; }
};

enum class Blend {
    Normal,    // source over destination
    Additive,  // destination + source × source alpha
    Copy,      // replace the destination, alpha included
};

enum class Filter { Nearest, Linear };

struct Rect {
    int minX = 0, minY = 0, maxX = 0, maxY = 0;
    int Dx() const { return maxX - minX; }
    int Dy() const { return maxY - minY; }
    bool Empty() const { return maxX <= minX || maxY <= minY; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A 2D affine transform: x' = a·x + c·y + tx, y' = b·x + d·y + ty. The
// operations append to the transform, as in "scale, then translate".
struct GeoM {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    void Reset() { *this = GeoM{}; }
    void Scale(double sx, double sy) {
        a *= sx; c *= sx; tx *= sx;
        b *= sy; d *= sy; ty *= sy;
    }
    void Translate(double dx, double dy) { tx += dx; ty += dy; }
    void Rotate(double theta) {
        double s = std::sin(theta), co = std::cos(theta);
        GeoM r{co, s, -s, co, 0, 0};
        Concat(r);
    }
    // Applies other after this transform.
    void Concat(const GeoM& o) {
        GeoM n;
        n.a = o.a * a + o.c * b;
        n.c = o.a * c + o.c * d;
        n.tx = o.a * tx + o.c * ty + o.tx;
        n.b = o.b * a + o.d * b;
        n.d = o.b * c + o.d * d;
        n.ty = o.b * tx + o.d * ty + o.ty;
        *this = n;
    }
    void Apply(double x, double y, double& ox, double& oy) const {
        ox = a * x + c * y + tx;
        oy = b * x + d * y + ty;
    }
    bool AxisAligned() const { return b == 0 && c == 0; }
};

struct DrawImageOptions {
    GeoM geo;
    ColorScale color;
    Blend blend = Blend::Normal;
    Filter filter = Filter::Nearest;
    // Part of the source to draw (the whole image when unset).
    std::optional<Rect> src;
};

// RGBA pixels in memory, rows top to bottom, 4 bytes per pixel.
struct Bitmap {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;

    Bitmap() = default;
    Bitmap(int w, int h) : width(w), height(h), rgba(std::size_t(w) * std::size_t(h) * 4, 0) {}
    bool Empty() const { return width <= 0 || height <= 0; }
    Color At(int x, int y) const {
        const auto* p = &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    void Set(int x, int y, Color c) {
        auto* p = &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
        p[0] = c.r; p[1] = c.g; p[2] = c.b; p[3] = c.a;
    }
};

// PNG or JPEG (or any format SDL_image reads) from bytes. Images larger than
// kMaxImageSide either way are refused, before decoding when ImageHeaderSize
// reads the header. Thread-safe.
Result<Bitmap> DecodeImage(std::span<const std::uint8_t> bytes);
// The same for a regular file (a FIFO or device is refused without waiting
// on it). An image refused for its size is logged once per path.
Result<Bitmap> DecodeImageFile(const std::string& path);
// DecodeImage of bytes read from path, logging a refusal for size once.
Result<Bitmap> DecodeImageNamed(std::span<const std::uint8_t> bytes, const std::string& path);
// PNG bytes of the bitmap. Thread-safe.
Result<std::vector<std::uint8_t>> EncodePNG(const Bitmap& bmp);
// Bilinear resize. Thread-safe.
Result<Bitmap> ScaleBitmap(const Bitmap& src, int width, int height);

// An image the renderer can draw to and from. Main thread only. Movable,
// not copyable; an Image made by default is empty and draws nothing.
// A picture converted to the layout images keep, ready to be copied in.
// Made on any thread (it touches no renderer).
struct UploadPixels {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bytes;  // width * height * 4, in the images' own layout
};
Result<UploadPixels> PrepareUpload(const Bitmap& bmp);

class Image {
public:
    Image() = default;
    ~Image();
    Image(Image&& o) noexcept;
    Image& operator=(Image&& o) noexcept;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // A transparent image of the given size.
    static Result<Image> Create(int width, int height);
    static Result<Image> FromBitmap(const Bitmap& bmp);
    static Result<Image> Decode(std::span<const std::uint8_t> bytes);
    static Result<Image> Load(const std::string& path);

    bool Valid() const { return tex_ != nullptr; }
    explicit operator bool() const { return Valid(); }
    int Width() const { return w_; }
    int Height() const { return h_; }

    // Every pixel transparent black.
    void Clear();
    // Every pixel set to c (replaces, no blending).
    void Fill(Color c);
    void DrawImage(const Image& src, const DrawImageOptions& opts);
    // Replaces the whole image with width×height×4 RGBA bytes.
    Result<> WritePixels(std::span<const std::uint8_t> rgba);
    // Reads the whole image back as RGBA.
    Result<Bitmap> ReadPixels() const;
    // One pixel (slow: reads back through the renderer). For tests and tools.
    Color At(int x, int y) const;

    // For the platform module's own drawing code.
    SDL_Texture* Texture() const { return tex_; }
    // Makes this image the renderer's target; false when that fails.
    bool BindTarget() const;

private:
    friend class ImageUpload;
    Image(SDL_Texture* t, int w, int h) : tex_(t), w_(w), h_(h) {}
    // A texture of the size with its contents undefined, for callers that
    // replace every pixel.
    static Result<Image> createUndefined(int width, int height);
    void release();

    SDL_Texture* tex_ = nullptr;
    int w_ = 0, h_ = 0;
};

using ImagePtr = std::shared_ptr<Image>;

// An image filled from prepared pixels a band of rows at a time, so that no
// step holds the drawing thread for long (a full-screen picture is several
// megabytes). Drawing thread only, like every image.
class ImageUpload {
public:
    // reuse: an image of the same size whose contents may be replaced (the
    // picture it held goes on being drawn while the rows go in); without one
    // a new image is made.
    static Result<ImageUpload> Begin(UploadPixels px, ImagePtr reuse = nullptr);
    // Copies in at most maxBytes more (at least one row); true once every
    // row is in.
    bool Step(std::size_t maxBytes);
    bool Done() const { return next_ >= px_.height; }
    // The image, once Done (null before). The copied pixels stay with the
    // upload until it goes (which may be on another thread).
    ImagePtr Take();

private:
    UploadPixels px_;
    Image image_;
    ImagePtr reused_;
    int next_ = 0;  // the first row not copied yet
    Image& target() { return reused_ ? *reused_ : image_; }
};

}  // namespace qv::platform
