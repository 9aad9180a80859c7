// The quick scan of an .osu file that discovery and song select use.
#include "beatmap/beatmap.h"
#include "beatmap/text.h"

namespace qv::beatmap {
namespace {

using text::TrimSpace;

// Every other bracketed header maps to Other, so the lines under it are skipped until the next
// header.
enum class Section { None, General, Metadata, Events, Other };

class MetadataParser {
public:
    // Takes one raw line at a time. The only state kept between calls is section_, so lines must
    // arrive in file order.
    void Line(std::string_view raw) {
        std::string_view line = TrimSpace(raw);
        if (line.empty() || line.starts_with("//")) return;
        // A header must be the whole trimmed line; "[General" without its closing bracket goes to
        // the current section's handler instead.
        if (line.starts_with('[') && line.ends_with(']')) {
            section_ = line == "[General]"    ? Section::General
                       : line == "[Metadata]" ? Section::Metadata
                       : line == "[Events]"   ? Section::Events
                                              : Section::Other;
            return;
        }
        switch (section_) {
            case Section::General: general(line); break;
            case Section::Metadata: metadata(line); break;
            case Section::Events: events(line); break;
            default: break;
        }
    }

    BeatmapMetadata Finish() { return std::move(m_); }

private:
    void general(std::string_view line) {
        // Unlike the full parse, the audio name counts only in this section.
        if (line.starts_with("AudioFilename:")) {
            // 14 is the length of "AudioFilename:". A later AudioFilename line overwrites an
            // earlier one.
            m_.AudioFilename = TrimSpace(line.substr(14));
        } else if (line.starts_with("Mode:")) {
            std::int64_t v = 0;
            // Mode changes only when ParseInt reports Ok, so a bad value leaves the earlier value
            // (0 at first).
            if (text::ParseInt(TrimSpace(line.substr(5)), v) == text::NumStatus::Ok) m_.Mode = v;
        }
    }

    void metadata(std::string_view line) {
        // The line is split at the first colon, so a value may hold colons: "Title: A: B" gives
        // "A: B".
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string_view key = TrimSpace(line.substr(0, colon));
        std::string_view value = TrimSpace(line.substr(colon + 1));
        if (key == "Title") m_.Title = value;
        else if (key == "Artist") m_.Artist = value;
        else if (key == "Creator") m_.Creator = value;
        else if (key == "Version") m_.Version = value;
        else if (key == "BeatmapID") m_.BeatmapID = text::ReadInt(value);
        else if (key == "BeatmapSetID") m_.BeatmapSetID = text::ReadInt(value);
    }

    void events(std::string_view line) {
        // Only lines starting with "0," count. For 0,0,"bg.jpg",0,0 the third field is "bg.jpg" in
        // quotes and becomes bg.jpg, and the last such line wins.
        if (!line.starts_with("0,")) return;
        // fields_ is reused from line to line; its views point into the current line, and the
        // assignment below copies the field into a string.
        text::SplitInto(line, ',', fields_);
        if (fields_.size() > 2) m_.BackgroundPath = text::TrimQuotes(fields_[2]);
    }

    BeatmapMetadata m_;
    Section section_ = Section::None;
    std::vector<std::string_view> fields_;
};

}  // namespace

Result<BeatmapMetadata> ParseOSUMetadata(const std::string& path) {
    MetadataParser p;
    auto r = text::ForEachFileLine(path, [&](std::string_view l) { p.Line(l); });
    // On failure only the error is returned, and anything gathered before it is dropped.
    if (!r) return Fail(r.error());
    return p.Finish();
}

BeatmapMetadata ParseOSUMetadataData(std::string_view data) {
    MetadataParser p;
    text::ForEachLine(data, [&](std::string_view l) { p.Line(l); });
    return p.Finish();
}

}  // namespace qv::beatmap
