#include "sets.h"

#include <algorithm>

#include <utf8proc.h>

#include "beatmap/beatmap.h"
#include "beatmap/osz.h"
#include "library/thumbs.h"
#include "names.h"
#include "platform/image.h"
#include "platform/image_header.h"

namespace qv::server {
namespace {

// The format line an .osu file starts with (after a byte-order mark and
// blank lines): a difficulty without it does not parse.
bool parses(const beatmap::SetDifficulty& d) {
    if (!d.Whole) return false;
    std::string_view t = d.Text;
    if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\n'))
        t.remove_prefix(1);
    return t.starts_with("osu file format v");
}

double starsOf(const beatmap::Difficulty& d) {
    return (d.HPDrainRate + d.CircleSize + d.OverallDifficulty + d.ApproachRate) / 4;
}

bool pngOrJpeg(std::string_view b) {
    return b.starts_with("\x89PNG\r\n\x1a\n") || (b.size() >= 3 && b[0] == '\xFF' && b[1] == '\xD8' && b[2] == '\xFF');
}

// The PNG preview of a background's bytes, or nothing.
std::string previewOf(std::string_view bytes) {
    if (!pngOrJpeg(bytes)) return {};
    const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The size the header states, before anything is decoded.
    const auto size = platform::ImageHeaderSize(data);
    if (!size || size->first <= 0 || size->second <= 0 || size->first > kMaxPreviewSourceSide ||
        size->second > kMaxPreviewSourceSide)
        return {};
    auto bmp = platform::DecodeImage(data);
    if (!bmp || bmp->Empty()) return {};
    auto thumb = library::MakeThumbnail(&*bmp, kPreviewWidth, kPreviewHeight);
    if (!thumb) return {};
    auto png = platform::EncodePNG(*thumb);
    if (!png) return {};
    return std::string(reinterpret_cast<const char*>(png->data()), png->size());
}

std::string fold(std::string_view text) {
    // Listed text is valid UTF-8, so the key of a name serves.
    return NameKey(text);
}

}  // namespace

std::string ListedText(std::string_view text, std::size_t maxBytes) {
    std::string out;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = utf8proc_ssize_t(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = -1;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0 || cp < 0) {
            cp = 0xFFFD;  // one byte that is not UTF-8
            n = 1;
        }
        p += n;
        left -= n;
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) continue;
        utf8proc_uint8_t buf[4];
        const auto len = std::size_t(utf8proc_encode_char(cp, buf));
        if (out.size() + len > maxBytes) break;
        out.append(reinterpret_cast<const char*>(buf), len);
    }
    return out;
}

std::string SearchText(std::string_view title, std::string_view artist, std::string_view creator,
                       std::string_view tags) {
    return fold(title) + "\n" + fold(artist) + "\n" + fold(creator) + "\n" + fold(tags);
}

Result<std::vector<std::string>> SearchWords(std::string_view query) {
    std::vector<std::string> words;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(query.data());
    utf8proc_ssize_t left = utf8proc_ssize_t(query.size());
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        std::string key = fold(word);
        word.clear();
        if (!key.empty() && std::find(words.begin(), words.end(), key) == words.end()) words.push_back(std::move(key));
    };
    while (left > 0) {
        utf8proc_int32_t cp = -1;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0 || cp < 0) return Fail("q: not UTF-8 text");
        const bool space = cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS ||
                           cp == 0x2028 || cp == 0x2029;
        if (!space && (cp < 0x20 || cp == 0x7F)) return Fail("q: has a control character");
        if (space) flush();
        else word.append(reinterpret_cast<const char*>(p), std::size_t(n));
        p += n;
        left -= n;
    }
    flush();
    return words;
}

Result<NewSet> ReadSet(int fd, std::string_view archiveMD5, const std::atomic<bool>* cancel) {
    auto files = beatmap::ReadOSZSet(fd, {}, {}, cancel);
    if (!files) return Fail(files.error());
    if (files->Difficulties.empty()) return Fail("the archive holds no .osu file");
    if (files->Difficulties.size() > kMaxSetDifficulties)
        return Fail("more than {} difficulties", kMaxSetDifficulties);

    NewSet set;
    set.archiveMD5 = std::string(archiveMD5);
    const beatmap::SetDifficulty* first = nullptr;
    for (const auto& d : files->Difficulties) {
        const bool ok = parses(d);
        if (ok && !first) first = &d;
        SetDifficultyRow row;
        row.md5 = d.MD5;
        if (d.Whole) row.version = ListedText(beatmap::ParseOSUMetadataData(d.Text).Version, kMaxListedVersion);
        if (ok) row.stars = starsOf(beatmap::ParseOSUData(d.Text).Difficulty);
        set.difficulties.push_back(std::move(row));
    }
    std::sort(set.difficulties.begin(), set.difficulties.end(), [](const auto& a, const auto& b) {
        if (a.stars != b.stars) return a.stars < b.stars;
        return a.version < b.version;
    });
    if (first) {
        const auto meta = beatmap::ParseOSUMetadataData(first->Text);
        set.title = ListedText(meta.Title, kMaxListedText);
        set.artist = ListedText(meta.Artist, kMaxListedText);
        set.creator = ListedText(meta.Creator, kMaxListedText);
        set.tags = ListedText(beatmap::ReadOSUTags(first->Text), kMaxListedTags);
        if (!meta.BackgroundPath.empty()) {
            // A background too large to read leaves the set without a preview.
            auto bytes = beatmap::ReadOSZFile(fd, meta.BackgroundPath, kMaxPreviewSourceBytes, cancel);
            if (bytes && *bytes) set.preview = previewOf(**bytes);
        }
    }
    set.search = SearchText(set.title, set.artist, set.creator, set.tags);
    return set;
}

}  // namespace qv::server
