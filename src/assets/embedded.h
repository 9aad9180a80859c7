#pragma once
// The files built into the executable, in two sets: the fonts, and the
// images and sounds (with the folders "audio", "audio/hitsounds" and "btn").
// The bytes live in the program image, so reading them never fails and
// never copies unless asked to.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv::assets {

struct EmbeddedFile {
    std::string_view name;
    std::span<const std::uint8_t> data;
};

// Every file of a set, in name order for the assets and in the order
// Roboto, Gameplay, Symbola, NaturalMono for the fonts.
std::vector<EmbeddedFile> FontFiles();
std::vector<EmbeddedFile> AssetFiles();
// The demo beatmap set as generated ("demo/audio.mp3", "demo/easy.osu" ...);
// assets/demo_set.h writes it out under the names a set folder uses.
std::vector<EmbeddedFile> DemoFiles();

// A font by its file name ("Roboto-Regular.ttf").
Result<std::span<const std::uint8_t>> ReadFont(std::string_view name);
// An asset by its path ("btn/tl.png"); errors name the file.
Result<std::span<const std::uint8_t>> OpenAsset(std::string_view name);
// Names of the assets matching a shell pattern ("wallpaper*.png"; "*" does
// not cross "/"), in name order. Fails only on a malformed pattern.
Result<std::vector<std::string>> GlobAssets(std::string_view pattern);

// A copy of the sound "audio/" + name ("ui_info.mp3",
// "hitsounds/combobreak.wav"); an error and no bytes when it is not there.
Result<std::vector<std::uint8_t>> ReadUIAudio(std::string_view name);

namespace detail {
struct EmbeddedEntry {
    const char* name;
    const unsigned char* begin;
    const unsigned char* end;
};
extern const EmbeddedEntry kFontEntries[];
extern const std::size_t kFontEntryCount;
extern const EmbeddedEntry kAssetEntries[];
extern const std::size_t kAssetEntryCount;
extern const EmbeddedEntry kDemoEntries[];
extern const std::size_t kDemoEntryCount;
}  // namespace detail

}  // namespace qv::assets
