// quorvel-tool audio FILE: opens a song the way the game does (70 ms MP3
// skip, conversion to 44100 Hz at song quality), reads it to the end and
// prints what came out, so a song that will not play can be checked.
#include <cstdio>

#include "audio/analyse.h"
#include "command.h"
#include "core/json_writer.h"

namespace qv::tool {
namespace {

int runAudio(std::span<char*> args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: quorvel-tool audio FILE\n");
        return 2;
    }
    auto rep = audio::AnalyseSong(args[0]);
    if (!rep) {
        std::fprintf(stderr, "%s\n", rep.error().what().c_str());
        return 1;
    }
    JsonWriter w;
    w.BeginObject()
        .Field("rate", rep->rate)
        .Field("channels", rep->channels)
        .Field("frames", static_cast<long long>(rep->frames))
        .Field("seconds", rep->seconds)
        .Field("frames44100", static_cast<long long>(rep->frames44100))
        .Field("peak", rep->peak)
        .Field("rms", rep->rms)
        .EndObject();
    std::printf("%s\n", w.str().c_str());
    return 0;
}

const ToolCommandRegistrar audioCmd({"audio", "audio FILE",
                                     "decode a song as the game plays it and print its format, length and level",
                                     runAudio});

}  // namespace
}  // namespace qv::tool
