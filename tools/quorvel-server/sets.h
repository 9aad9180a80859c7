#pragma once
// What the server lists of an uploaded beatmap set, read from its archive
// with the game's own archive reader, .osu parser and picture code: the
// metadata of its first difficulty, every difficulty's version, stars and
// hash, a small preview of its background, and the folded text that
// searches look in.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "store.h"

namespace qv::server {

inline constexpr int kPreviewWidth = 160, kPreviewHeight = 90;
// A background is decoded for a preview only within these.
inline constexpr std::uint64_t kMaxPreviewSourceBytes = std::uint64_t{16} << 20;
inline constexpr int kMaxPreviewSourceSide = 8192;
// A set with more difficulties than this is refused: every listing page
// that showed it would carry them all.
inline constexpr std::size_t kMaxSetDifficulties = 500;
// Listed texts are cut to these many bytes (at a character boundary).
inline constexpr std::size_t kMaxListedText = 1024, kMaxListedTags = 4096, kMaxListedVersion = 256;
// A search's text, in bytes once decoded.
inline constexpr std::size_t kMaxQueryBytes = 200;

// Reads the archive open at fd (its hash is archiveMD5) for listing. An
// archive the game would not import, one with an entry that leads out of
// the set folder, one without a difficulty or with more than
// kMaxSetDifficulties, is an error (the text is meant for the client). A
// background that cannot be read, is not PNG or JPEG, states more than
// kMaxPreviewSourceSide either way or is larger than kMaxPreviewSourceBytes
// leaves the set without a preview. cancel stops the reading.
Result<NewSet> ReadSet(int fd, std::string_view archiveMD5, const std::atomic<bool>* cancel = nullptr);

// Text as it is listed: valid UTF-8 (anything else replaced by U+FFFD),
// without control characters, at most maxBytes.
std::string ListedText(std::string_view text, std::size_t maxBytes);

// The text searches look in: the four fields folded (NFKC and Unicode case
// folding), one per line, so no word spans two of them.
std::string SearchText(std::string_view title, std::string_view artist, std::string_view creator,
                       std::string_view tags);

// The words of a search (split at white space, folded like SearchText,
// each once); an error when the text is not valid UTF-8 or holds a control
// character.
Result<std::vector<std::string>> SearchWords(std::string_view query);

}  // namespace qv::server
