/*
 * Builds views over the byte tables linked into the program and finds files in them by name. Each
 * call to FontFiles, AssetFiles or DemoFiles builds a fresh vector of name and span pairs pointing
 * into those tables. ReadFont and OpenAsset each keep one such vector for the process and search
 * it linearly. GlobAssets and ReadUIAudio build on the asset set.
 */
#include "assets/embedded.h"

#include <fnmatch.h>

#include <algorithm>

namespace qv::assets {
namespace {

std::vector<EmbeddedFile> files(const detail::EmbeddedEntry* entries, std::size_t n) {
    std::vector<EmbeddedFile> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& e = entries[i];
        // The span covers [begin, end) without copying; its length is the pointer difference.
        out.push_back({e.name, {e.begin, std::size_t(e.end - e.begin)}});
    }
    return out;
}

const EmbeddedFile* find(const std::vector<EmbeddedFile>& set, std::string_view name) {
    for (const auto& f : set)
        if (f.name == name) return &f;
    return nullptr;
}

}  // namespace

std::vector<EmbeddedFile> FontFiles() { return files(detail::kFontEntries, detail::kFontEntryCount); }

std::vector<EmbeddedFile> DemoFiles() { return files(detail::kDemoEntries, detail::kDemoEntryCount); }

std::vector<EmbeddedFile> AssetFiles() {
    auto v = files(detail::kAssetEntries, detail::kAssetEntryCount);
    // Sorting here puts lookups and glob results in name order, whatever order the table has.
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return v;
}

Result<std::span<const std::uint8_t>> ReadFont(std::string_view name) {
    // Built on the first call and then kept; a function-local static is initialised once.
    static const auto set = FontFiles();
    if (const auto* f = find(set, name)) return f->data;
    return Fail("open {}: file does not exist", name);
}

Result<std::span<const std::uint8_t>> OpenAsset(std::string_view name) {
    static const auto set = AssetFiles();
    if (const auto* f = find(set, name)) return f->data;
    return Fail("open {}: file does not exist", name);
}

Result<std::vector<std::string>> GlobAssets(std::string_view pattern) {
    const std::string pat(pattern);
    std::vector<std::string> out;
    for (const auto& f : AssetFiles()) {
        const std::string name(f.name);
        int rc = fnmatch(pat.c_str(), name.c_str(), FNM_PATHNAME);
        if (rc == 0) out.push_back(name);
        else if (rc != FNM_NOMATCH) return Fail("syntax error in pattern");
    }
    return out;
}

Result<std::vector<std::uint8_t>> ReadUIAudio(std::string_view name) {
    auto data = OpenAsset(std::string("audio/") + std::string(name));
    if (!data) return Fail(data.error());
    // Copies the bytes out of the program image, where the other readers return spans into it.
    return std::vector<std::uint8_t>(data->begin(), data->end());
}

}  // namespace qv::assets
