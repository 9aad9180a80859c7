#pragma once
// The smallest difficulty the import and the library take: one circle, the
// given title, artist "A", creator "C", version "V".
#include <string>

namespace qv::testsupport {

inline std::string SmallOsuText(const std::string& title) {
    return "osu file format v14\n\n[General]\nAudioFilename: a.mp3\nMode: 0\n\n[Metadata]\nTitle:" + title +
           "\nArtist:A\nCreator:C\nVersion:V\n\n[Difficulty]\nOverallDifficulty:5\n\n[TimingPoints]\n0,500,4,1,0,60,1,0\n\n"
           "[HitObjects]\n256,192,1000,1,0,0:0:0:0:\n";
}

}  // namespace qv::testsupport
