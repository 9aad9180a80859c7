#pragma once
#include <filesystem>
#include <functional>

#include "platform/image.h"

namespace qv::look {

using SaveFn = std::function<bool(const platform::Image&, const std::filesystem::path&)>;

// Saves play_video.png: a play drawn over a background video (needs ffmpeg).
bool savePlayVideo(const std::filesystem::path& out, const SaveFn& save);

}  // namespace qv::look
