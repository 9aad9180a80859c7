/*
 * Turns a parsed Beatmap or a BeatmapMetadata into JSON text through a JsonWriter, writing keys in
 * the order of the model's fields. BeatmapToJSON walks the timing points, notes, difficulty,
 * background, colours, mode and breaks in turn. Small helpers write the nested parts of each note:
 * point lists, hitsound masks and sample sets. Every note asks the beatmap for its slider path, so
 * a dump also pays for the path sampling that parsing skips.
 */
#include "beatmap/beatmap_json.h"

#include "core/json_writer.h"

namespace qv::beatmap {
namespace {

// Each point becomes a two-element array [X, Y] rather than an object, and an empty list gives [].
void points(JsonWriter& w, std::string_view key, const std::vector<Point>& pts) {
    w.Key(key).BeginArray();
    for (const auto& p : pts) w.BeginArray().Int(p.X).Int(p.Y).EndArray();
    w.EndArray();
}

// Writes no key of its own: the caller writes "HitSound" first, or the mask is an element of the
// EdgeMasks array. Raw is written beside the four bits, so a reader need not rebuild the number.
void hitSound(JsonWriter& w, const HitSoundMask& h) {
    w.BeginObject()
        .Field("Normal", h.Normal)
        .Field("Whistle", h.Whistle)
        .Field("Finish", h.Finish)
        .Field("Clap", h.Clap)
        .Key("Raw")
        .Int(h.Raw)
        .EndObject();
}

void sampleSets(JsonWriter& w, const SampleSets& s) {
    w.BeginObject()
        .Key("NormalSet").Int(s.NormalSet)
        .Key("AdditionSet").Int(s.AdditionSet)
        .Key("CustomIndex").Int(s.CustomIndex)
        .Key("Volume").Int(s.Volume)
        .Field("Filename", s.Filename)
        .EndObject();
}

// The path comes in separately because a Note holds none; for anything but a slider it is empty
// and writes "SliderPath": [].
void note(JsonWriter& w, const Note& n, const std::vector<Point>& path) {
    w.BeginObject();
    w.Key("Time").Int(n.Time).Key("X").Int(n.X).Key("Y").Int(n.Y);
    w.Field("Hit", n.Hit).Field("IsSlider", n.IsSlider).Field("SliderType", n.SliderType);
    w.Key("Repeat").Int(n.Repeat).Field("Length", n.Length).Field("IsActive", n.IsActive);
    w.Key("SampleVolume").Int(n.SampleVolume).Key("LastHoldTime").Int(n.LastHoldTime);
    points(w, "ControlPoints", n.ControlPoints);
    points(w, "SliderPath", path);
    w.Key("ComboIndex").Int(n.ComboIndex).Key("RawNoteType").Int(n.RawNoteType);
    w.Key("HitSound");
    hitSound(w, n.HitSound);
    w.Key("Sets");
    sampleSets(w, n.Sets);
    w.Key("EdgeSets").BeginArray();
    for (const auto& s : n.EdgeSets) sampleSets(w, s);
    w.EndArray();
    w.Key("EdgeMasks").BeginArray();
    for (const auto& m : n.EdgeMasks) hitSound(w, m);
    w.EndArray();
    w.EndObject();
}

}  // namespace

std::string BeatmapToJSON(const Beatmap& bm, int indent) {
    JsonWriter w(indent);
    w.BeginObject();
    w.Field("AudioFilename", bm.AudioFilename);
    w.Key("Timing").BeginArray();
    for (const auto& t : bm.Timing) {
        w.BeginObject()
            .Key("Offset").Int(t.Offset)
            .Field("MsPerBeat", t.MsPerBeat)
            .Field("BPM", t.BPM)
            .Field("Kiai", t.Kiai)
            .Key("SampleSet").Int(t.SampleSet)
            .Key("SampleIndex").Int(t.SampleIndex)
            .Key("Volume").Int(t.Volume)
            .Field("Inherited", t.Inherited)
            .EndObject();
    }
    w.EndArray();
    w.Key("Notes").BeginArray();
    // The first SliderPath call samples the paths of every slider at once through Paths.Of, and
    // later notes reuse what it built.
    for (std::size_t i = 0; i < bm.Notes.size(); ++i) note(w, bm.Notes[i], bm.SliderPath(i));
    w.EndArray();
    const auto& d = bm.Difficulty;
    w.Key("Difficulty")
        .BeginObject()
        .Field("HPDrainRate", d.HPDrainRate)
        .Field("CircleSize", d.CircleSize)
        .Field("OverallDifficulty", d.OverallDifficulty)
        .Field("ApproachRate", d.ApproachRate)
        .Field("SliderMultiplier", d.SliderMultiplier)
        .Field("SliderTickRate", d.SliderTickRate)
        .EndObject();
    w.Field("BackgroundPath", bm.BackgroundPath);
    w.Field("BackgroundVideoPath", bm.BackgroundVideoPath);
    w.Key("BackgroundVideoOffsetMS").Int(bm.BackgroundVideoOffsetMS);
    w.Key("Colors").BeginArray();
    // Colours are written as [R, G, B, A] arrays of integers 0..255, alpha included.
    for (const auto& c : bm.Colors) w.BeginArray().Int(c.R).Int(c.G).Int(c.B).Int(c.A).EndArray();
    w.EndArray();
    w.Key("Mode").Int(bm.Mode);
    w.Key("Breaks").BeginArray();
    for (const auto& b : bm.Breaks) w.BeginObject().Key("StartTime").Int(b.StartTime).Key("EndTime").Int(b.EndTime).EndObject();
    w.EndArray();
    w.EndObject();
    // Take is called only after the outer object is closed, so the text it returns is a complete
    // document.
    return w.Take();
}

std::string MetadataToJSON(const BeatmapMetadata& m, int indent) {
    JsonWriter w(indent);
    w.BeginObject()
        .Field("Title", m.Title)
        .Field("Artist", m.Artist)
        .Field("Creator", m.Creator)
        .Field("Version", m.Version)
        .Field("AudioFilename", m.AudioFilename)
        .Field("BackgroundPath", m.BackgroundPath)
        .Key("Mode").Int(m.Mode)
        .Key("BeatmapSetID").Int(m.BeatmapSetID)
        .Key("BeatmapID").Int(m.BeatmapID)
        .EndObject();
    return w.Take();
}

}  // namespace qv::beatmap
