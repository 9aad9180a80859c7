#pragma once
// Where a background video comes from. A beatmap's video name comes from a
// downloaded .osu file, so it is only accepted as a file inside the beatmap's
// own folder; the player's own setting may name any local file.
#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace qv::video {

// The absolute, symlink-free path of the beatmap video `name` inside
// setFolder. Refused: an empty or absolute name, a name that starts like a
// protocol ("http:", "concat:", "subfile:"), one that leads outside the
// folder (through ".." or a link), and one that is not an existing regular
// file.
Result<std::filesystem::path> ResolveSetVideo(const std::filesystem::path& setFolder, std::string_view name);

// The background_video_path setting as an absolute path (relative to the
// working folder). Still handed to ffmpeg as a plain file.
Result<std::filesystem::path> ResolveSettingVideo(std::string_view path);

}  // namespace qv::video
