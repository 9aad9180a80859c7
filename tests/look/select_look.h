#pragma once
// Song select frames for quorvel-look (select_look.cpp).
#include <filesystem>
#include <functional>

#include "platform/image.h"

namespace qv::look {

// Draws the song select states at 1280 x 720 and 1920 x 1080 and hands each
// frame to save with its file name under out. False when a frame failed.
bool SaveSelectLooks(const std::filesystem::path& out,
                     const std::function<bool(const platform::Image&, const std::filesystem::path&)>& save);

}  // namespace qv::look
