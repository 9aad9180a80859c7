/*
 * Builds library entries and list pairs for the tests; Diff sets only title, artist, creator,
 * version, path, set id and stars, leaving every other field at its default.
 */
#pragma once
// Small libraries for the song select tests.
#include <string>
#include <vector>

#include "game/screens/select/list_model.h"

namespace qv::game::testing {

inline library::BeatmapInfo Diff(std::string title, std::int64_t setId, std::string path, std::string version = "Normal",
                                 std::string artist = "Artist", std::string creator = "Mapper", double stars = 3) {
    library::BeatmapInfo i;
    i.Title = std::move(title);
    i.Artist = std::move(artist);
    i.Creator = std::move(creator);
    i.Version = std::move(version);
    i.Path = std::move(path);
    i.BeatmapSetID = setId;
    i.StarRating = stars;
    return i;
}

// Both lists are taken by non-const reference, so searches and offset changes made through the
// result reach the caller's lists.
inline SongLists Lists(InfoList& all, InfoList& filtered) {
    return SongLists{all, filtered};
}

}  // namespace qv::game::testing
