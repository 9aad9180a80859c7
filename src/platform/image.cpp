/*
 * Moves pictures between bytes, CPU bitmaps and GPU textures. Decoding goes through SDL_image into
 * tightly packed RGBA32 Bitmaps, with an image-size limit checked both before and after decoding.
 * Encoding to PNG writes through a custom SDL_RWops that appends to a vector. Image wraps a target
 * texture in ARGB8888: it is drawn onto by binding it as the render target, filled from RGBA bytes
 * by converting them first, and read back the same way. ImageUpload splits a large upload into row
 * bands so it can be spread over several frames.
 */
#include "platform/image.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <set>
#include <cstring>

#include "core/atomic_file.h"
#include "core/log.h"
#include "platform/sdl_context.h"

namespace qv::platform {

using detail::Renderer;
using detail::SdlError;

namespace {

// The software renderer's native layout; using it avoids a conversion on every blit.
constexpr Uint32 kTexFormat = SDL_PIXELFORMAT_ARGB8888;

struct SurfaceDeleter {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfacePtr = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

// Converts any decoded surface to RGBA32, then drops each row's pitch padding so the bitmap is
// exactly width * 4 bytes per row.
Result<Bitmap> bitmapFromSurface(SDL_Surface* s) {
    SurfacePtr conv(SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0));
    if (!conv) return Fail(SdlError("convert image"));
    Bitmap bmp;
    bmp.width = conv->w;
    bmp.height = conv->h;
    const std::size_t row = std::size_t(conv->w) * 4;
    // The rows are copied straight in: filling the buffer with zeros first
    // would be a second pass over every pixel of each decoded image.
    bmp.rgba.reserve(row * std::size_t(conv->h));
    // Locking is needed to reach pixels on surfaces SDL may keep in another form (such as RLE).
    SDL_LockSurface(conv.get());
    const auto* px = static_cast<const std::uint8_t*>(conv->pixels);
    for (int y = 0; y < conv->h; ++y) {
        const auto* from = px + std::size_t(y) * std::size_t(conv->pitch);
        bmp.rgba.insert(bmp.rgba.end(), from, from + row);
    }
    SDL_UnlockSurface(conv.get());
    return bmp;
}

// A surface that views the bitmap's pixels (no copy).
SurfacePtr surfaceView(const Bitmap& bmp) {
    return SurfacePtr(SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(bmp.rgba.data()), bmp.width,
                                                         bmp.height, 32, bmp.width * 4, SDL_PIXELFORMAT_RGBA32));
}

SDL_BlendMode sdlBlend(Blend b) {
    switch (b) {
        case Blend::Additive: return SDL_BLENDMODE_ADD;
        case Blend::Copy: return SDL_BLENDMODE_NONE;
        case Blend::Normal: break;
    }
    return SDL_BLENDMODE_BLEND;
}

// Maps 0..1 to 0..255, clamping and rounding. Example: 0.5 gives 128, and 1.2 gives 255.
Uint8 unit8(float f) { return Uint8(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); }

}  // namespace

namespace {

bool tooLarge(int w, int h) { return w > kMaxImageSide || h > kMaxImageSide; }

std::string tooLargeText(int w, int h) {
    return fmt::format("decode image: {}x{} is larger than {}x{}", w, h, kMaxImageSide, kMaxImageSide);
}

}  // namespace

// When the header's size can be read, oversized images are refused before anything is decoded.
// Sizes are checked again after decoding for formats whose header could not be read.
Result<Bitmap> DecodeImage(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return Fail("decode image: no data");
    if (auto size = ImageHeaderSize(bytes); size && tooLarge(size->first, size->second)) {
        return Fail(Error(tooLargeText(size->first, size->second)));
    }
    // SDL_RWFromConstMem takes an int size.
    if (bytes.size() > std::size_t(INT32_MAX)) return Fail("decode image: file too large");
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), int(bytes.size()));
    if (!rw) return Fail(SdlError("decode image"));
    SurfacePtr s(IMG_Load_RW(rw, 1));
    if (!s) return Fail("decode image: {}", IMG_GetError());
    if (tooLarge(s->w, s->h)) return Fail(Error(tooLargeText(s->w, s->h)));
    return bitmapFromSurface(s.get());
}

// Oversize failures are logged once per path, and at most 4096 paths are remembered. Every failure
// comes back wrapped with the path.
Result<Bitmap> DecodeImageNamed(std::span<const std::uint8_t> bytes, const std::string& path) {
    auto bmp = DecodeImage(bytes);
    if (!bmp && bmp.error().what().find(" is larger than ") != std::string::npos) {
        // Song select asks for the same background every frame: one line each.
        static std::mutex mu;
        static std::set<std::string> logged;
        std::lock_guard lock(mu);
        if (logged.size() < 4096 && logged.insert(path).second) Logf("skipped image {}: {}", path, bmp.error().what());
    }
    if (!bmp) return Fail(bmp.error().Wrap(path));
    return bmp;
}

Result<Bitmap> DecodeImageFile(const std::string& path) {
    auto bytes = ReadRegularFile(path);
    if (!bytes) return Fail(bytes.error());
    return DecodeImageNamed(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), path);
}

namespace {

// A write-only RWops over the std::vector in data1: size reports bytes written, while seeking
// fails and reading yields nothing.
Sint64 vecSize(SDL_RWops* ctx) {
    return Sint64(static_cast<std::vector<std::uint8_t>*>(ctx->hidden.unknown.data1)->size());
}
Sint64 vecSeek(SDL_RWops*, Sint64, int) { return -1; }
size_t vecRead(SDL_RWops*, void*, size_t, size_t) { return 0; }
size_t vecWrite(SDL_RWops* ctx, const void* p, size_t size, size_t num) {
    auto* v = static_cast<std::vector<std::uint8_t>*>(ctx->hidden.unknown.data1);
    auto* b = static_cast<const std::uint8_t*>(p);
    v->insert(v->end(), b, b + size * num);
    return num;
}
// Frees only the RWops; the vector belongs to EncodePNG's caller frame.
int vecClose(SDL_RWops* ctx) {
    SDL_FreeRW(ctx);
    return 0;
}

}  // namespace

Result<std::vector<std::uint8_t>> EncodePNG(const Bitmap& bmp) {
    if (bmp.Empty()) return Fail("encode PNG: empty image");
    SurfacePtr s = surfaceView(bmp);
    if (!s) return Fail(SdlError("encode PNG"));
    std::vector<std::uint8_t> out;
    SDL_RWops* rw = SDL_AllocRW();
    if (!rw) return Fail(SdlError("encode PNG"));
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->size = vecSize;
    rw->seek = vecSeek;
    rw->read = vecRead;
    rw->write = vecWrite;
    rw->close = vecClose;
    rw->hidden.unknown.data1 = &out;
    // Passing 1 lets SDL_image close the RWops, which runs vecClose, whether or not saving
    // succeeded.
    if (IMG_SavePNG_RW(s.get(), rw, 1) != 0) return Fail("encode PNG: {}", IMG_GetError());
    return out;
}

// Linear resampling straight from src's buffer into out's, both viewed as surfaces with no copy.
Result<Bitmap> ScaleBitmap(const Bitmap& src, int width, int height) {
    if (src.Empty() || width <= 0 || height <= 0) return Fail("scale image: empty size");
    Bitmap out(width, height);
    SurfacePtr s = surfaceView(src);
    SurfacePtr d = surfaceView(out);
    if (!s || !d) return Fail(SdlError("scale image"));
    if (SDL_SoftStretchLinear(s.get(), nullptr, d.get(), nullptr) != 0) return Fail(SdlError("scale image"));
    return out;
}

// ---- Image ----

Image::~Image() { release(); }

// The moved-from image is left empty (no texture, zero size), so its destructor frees nothing.
Image::Image(Image&& o) noexcept : tex_(o.tex_), w_(o.w_), h_(o.h_) {
    o.tex_ = nullptr;
    o.w_ = o.h_ = 0;
}

Image& Image::operator=(Image&& o) noexcept {
    if (this != &o) {
        release();
        tex_ = o.tex_;
        w_ = o.w_;
        h_ = o.h_;
        o.tex_ = nullptr;
        o.w_ = o.h_ = 0;
    }
    return *this;
}

void Image::release() {
    if (tex_) SDL_DestroyTexture(tex_);
    tex_ = nullptr;
}

// The texture's contents are left as SDL creates them. Callers either clear it (Create) or
// overwrite every pixel (FromBitmap, ImageUpload).
Result<Image> Image::createUndefined(int width, int height) {
    if (width <= 0 || height <= 0) return Fail("create image: bad size {}x{}", width, height);
    SDL_Renderer* r = Renderer();
    if (!r) return Fail("create image: no renderer");
    SDL_Texture* t = SDL_CreateTexture(r, kTexFormat, SDL_TEXTUREACCESS_TARGET, width, height);
    if (!t) return Fail(SdlError(fmt::format("create image {}x{}", width, height)));
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    return Image(t, width, height);
}

Result<Image> Image::Create(int width, int height) {
    auto img = createUndefined(width, height);
    if (img) img->Clear();
    return img;
}

// Rejects bitmaps whose byte count does not match width * height * 4, then converts them to the
// texture's layout. Later uploads can then copy rows with no per-row conversion.
Result<UploadPixels> PrepareUpload(const Bitmap& bmp) {
    if (bmp.Empty() || bmp.rgba.size() != std::size_t(bmp.width) * std::size_t(bmp.height) * 4)
        return Fail("prepare pixels: a {}x{} picture of {} bytes", bmp.width, bmp.height, bmp.rgba.size());
    UploadPixels px;
    px.width = bmp.width;
    px.height = bmp.height;
    px.bytes.resize(bmp.rgba.size());
    if (SDL_ConvertPixels(bmp.width, bmp.height, SDL_PIXELFORMAT_RGBA32, bmp.rgba.data(), bmp.width * 4, kTexFormat,
                          px.bytes.data(), bmp.width * 4) != 0)
        return Fail(SdlError("prepare pixels"));
    return px;
}

Result<ImageUpload> ImageUpload::Begin(UploadPixels px, ImagePtr reuse) {
    if (px.width <= 0 || px.height <= 0 || px.bytes.size() != std::size_t(px.width) * std::size_t(px.height) * 4)
        return Fail("upload: a {}x{} picture of {} bytes", px.width, px.height, px.bytes.size());
    // A reused image must match both width and height exactly; otherwise a fresh texture is made.
    if (reuse && reuse->Valid() && reuse->Width() == px.width && reuse->Height() == px.height) {
        // Making a texture of a screen's size takes milliseconds (it is
        // zero-filled); an old one of the same size is written over instead.
        ImageUpload up;
        up.px_ = std::move(px);
        up.reused_ = std::move(reuse);
        return up;
    }
    // Every row is copied in before the image is handed out: no clearing.
    auto img = Image::createUndefined(px.width, px.height);
    if (!img) return Fail(img.error());
    ImageUpload up;
    up.px_ = std::move(px);
    up.image_ = std::move(*img);
    return up;
}

// Uploads at least one row per call, so a budget smaller than one row still makes progress.
// Example: width 1920 gives a stride of 7680, so maxBytes = 1048576 uploads 136 rows. Returns true
// once every row is in.
bool ImageUpload::Step(std::size_t maxBytes) {
    if (Done()) return true;
    const std::size_t stride = std::size_t(px_.width) * 4;
    const int rows = std::clamp(int(maxBytes / stride), 1, px_.height - next_);
    const SDL_Rect band{0, next_, px_.width, rows};
    // Queued draws must land before the contents are replaced.
    SDL_RenderFlush(Renderer());
    // A failed update ends the upload early rather than retrying the same band forever.
    if (SDL_UpdateTexture(target().Texture(), &band, px_.bytes.data() + std::size_t(next_) * stride, int(stride)) != 0) {
        // The picture is left as far as it got; the rest stays transparent.
        next_ = px_.height;
        return true;
    }
    next_ += rows;
    return Done();
}

// Returns null until Done. Ownership moves out, so a second Take returns null.
ImagePtr ImageUpload::Take() {
    if (!Done()) return nullptr;
    if (reused_) return std::move(reused_);
    if (!image_.Valid()) return nullptr;
    return std::make_shared<Image>(std::move(image_));
}

Result<Image> Image::FromBitmap(const Bitmap& bmp) {
    // Every pixel is written below; clearing first would be wasted work.
    auto img = createUndefined(bmp.width, bmp.height);
    if (!img) return img;
    if (auto w = img->WritePixels(bmp.rgba); !w) return Fail(w.error());
    return img;
}

Result<Image> Image::Decode(std::span<const std::uint8_t> bytes) {
    auto bmp = DecodeImage(bytes);
    if (!bmp) return Fail(bmp.error());
    return FromBitmap(*bmp);
}

Result<Image> Image::Load(const std::string& path) {
    auto bmp = DecodeImageFile(path);
    if (!bmp) return Fail(bmp.error());
    return FromBitmap(*bmp);
}

// The current target is checked first so repeated draws to the same image skip SetRenderTarget.
bool Image::BindTarget() const {
    SDL_Renderer* r = Renderer();
    if (!tex_ || !r) return false;
    if (SDL_GetRenderTarget(r) == tex_) return true;
    return SDL_SetRenderTarget(r, tex_) == 0;
}

void Image::Clear() { Fill(Color{0, 0, 0, 0}); }

void Image::Fill(Color c) {
    if (!BindTarget()) return;
    SDL_Renderer* r = Renderer();
    SDL_SetRenderDrawColor(r, c.r, c.g, c.b, c.a);
    SDL_RenderClear(r);
}

// Drawing an image onto itself is refused, as a texture cannot be its own source while bound as
// the target.
void Image::DrawImage(const Image& src, const DrawImageOptions& o) {
    if (!src.tex_ || &src == this || !BindTarget()) return;
    SDL_Renderer* r = Renderer();
    SDL_Rect sr{0, 0, src.w_, src.h_};
    if (o.src) {
        // Clip the requested part to the source.
        Rect c{std::max(o.src->minX, 0), std::max(o.src->minY, 0), std::min(o.src->maxX, src.w_),
               std::min(o.src->maxY, src.h_)};
        if (c.Empty()) return;
        sr = {c.minX, c.minY, c.Dx(), c.Dy()};
    }
    SDL_SetTextureColorMod(src.tex_, unit8(o.color.r), unit8(o.color.g), unit8(o.color.b));
    SDL_SetTextureAlphaMod(src.tex_, unit8(o.color.a));
    SDL_SetTextureBlendMode(src.tex_, sdlBlend(o.blend));
    SDL_SetTextureScaleMode(src.tex_, o.filter == Filter::Linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);

    const GeoM& g = o.geo;
    // Scale and translate only: a negative a or d becomes a flip. Example: a = -1, tx = 100,
    // source width 64 gives dr.x = 36 and width 64, flipped horizontally.
    if (g.AxisAligned()) {
        float w = float(g.a * sr.w), h = float(g.d * sr.h);
        SDL_FRect dr{float(g.tx), float(g.ty), w, h};
        int flip = SDL_FLIP_NONE;
        if (w < 0) { dr.x += w; dr.w = -w; flip |= SDL_FLIP_HORIZONTAL; }
        if (h < 0) { dr.y += h; dr.h = -h; flip |= SDL_FLIP_VERTICAL; }
        if (flip == SDL_FLIP_NONE) SDL_RenderCopyF(r, src.tex_, &sr, &dr);
        else SDL_RenderCopyExF(r, src.tex_, &sr, &dr, 0, nullptr, SDL_RendererFlip(flip));
        detail::CountDrawCall();
        return;
    }
    // Rotated or sheared: two textured triangles.
    SDL_Vertex v[4];
    const double xs[4] = {0, double(sr.w), double(sr.w), 0};
    const double ys[4] = {0, 0, double(sr.h), double(sr.h)};
    SDL_Color white{255, 255, 255, 255};
    for (int i = 0; i < 4; ++i) {
        double ox, oy;
        g.Apply(xs[i], ys[i], ox, oy);
        v[i].position = {float(ox), float(oy)};
        v[i].color = white;
        // Texture coordinates are normalised to 0..1 over the whole source, offset by the clipped
        // source's origin.
        v[i].tex_coord = {float((sr.x + xs[i]) / src.w_), float((sr.y + ys[i]) / src.h_)};
    }
    // Geometry takes the colour from the vertices, not the texture's mod.
    for (auto& vv : v) vv.color = {unit8(o.color.r), unit8(o.color.g), unit8(o.color.b), unit8(o.color.a)};
    // The mods set above are put back to white, leaving the vertex colours as the only tint.
    SDL_SetTextureColorMod(src.tex_, 255, 255, 255);
    SDL_SetTextureAlphaMod(src.tex_, 255);
    static const int idx[6] = {0, 1, 2, 0, 2, 3};
    SDL_RenderGeometry(r, src.tex_, v, 4, idx, 6);
    detail::CountDrawCall();
}

// The RGBA bytes are converted into a temporary buffer in the texture's format, then uploaded in
// one call.
Result<> Image::WritePixels(std::span<const std::uint8_t> rgba) {
    if (!tex_) return Fail("write pixels: empty image");
    if (rgba.size() != std::size_t(w_) * std::size_t(h_) * 4)
        return Fail("write pixels: {} bytes for a {}x{} image", rgba.size(), w_, h_);
    // Left uninitialised: the conversion writes every byte.
    std::unique_ptr<std::uint8_t[]> conv(new std::uint8_t[rgba.size()]);
    if (SDL_ConvertPixels(w_, h_, SDL_PIXELFORMAT_RGBA32, rgba.data(), w_ * 4, kTexFormat, conv.get(), w_ * 4) != 0)
        return Fail(SdlError("write pixels"));
    // Queued draws must land before the contents are replaced.
    SDL_RenderFlush(Renderer());
    if (SDL_UpdateTexture(tex_, nullptr, conv.get(), w_ * 4) != 0) return Fail(SdlError("write pixels"));
    return {};
}

// The image is bound as the render target so SDL reads from it, converting to RGBA32.
Result<Bitmap> Image::ReadPixels() const {
    if (!tex_) return Fail("read pixels: empty image");
    if (!BindTarget()) return Fail(SdlError("read pixels"));
    Bitmap out(w_, h_);
    if (SDL_RenderReadPixels(Renderer(), nullptr, SDL_PIXELFORMAT_RGBA32, out.rgba.data(), w_ * 4) != 0)
        return Fail(SdlError("read pixels"));
    return out;
}

// Reads back one pixel from the GPU on each call. Out-of-range coordinates, an empty image or a
// failed bind give transparent black.
Color Image::At(int x, int y) const {
    if (!tex_ || x < 0 || y < 0 || x >= w_ || y >= h_ || !BindTarget()) return {0, 0, 0, 0};
    std::uint8_t px[4] = {};
    SDL_Rect rc{x, y, 1, 1};
    SDL_RenderReadPixels(Renderer(), &rc, SDL_PIXELFORMAT_RGBA32, px, 4);
    return {px[0], px[1], px[2], px[3]};
}

}  // namespace qv::platform
