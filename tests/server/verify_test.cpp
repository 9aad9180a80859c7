// Judging a submitted play again: an honest recording passes, and every way
// of making a submission say more than its play did is refused with the
// reason.
#include <gtest/gtest.h>

#include "server/honest_play.h"
#include "verify.h"

namespace qv::server {
namespace {

using testsupport::PlayHonestly;
using testsupport::RecordedPlay;

// Copies the recorded header into a claim field by field, so the claim says exactly what the play
// did. The header's final combo goes in, not its best run, and the mods are left unset, which
// stands for naming none.
Claim claimOf(const RecordedPlay& p) {
    const auto& h = p.replay.header;
    return {p.md5, h.score, h.perfect, h.good, h.miss, h.combo, h.accuracy, std::nullopt};
}

// Some presses on time, some late, some early, one note left alone.
testsupport::PlayPlan mixed() {
    // Fourteen offsets, one per note of the fixture map: zeros are on time, the others late or
    // early by sign, and the nullopt is the note never pressed. No mods are given, and the third
    // field is zero.
    return {{0, 12, -30, 60, std::nullopt, 0, 5, -45, 0, 0, 20, 0, -8, 0}, {}, 0};
}

// The key is searched with a newline in front, so it only matches at the start of a line and never
// inside another key's name. The text from the key up to the next newline is replaced: "\nscore
// 123\n" with value "999" becomes "\nscore 999\n". If the key is absent, the failure names it.
std::string replaceLine(std::string text, const std::string& key, const std::string& value) {
    const auto at = text.find("\n" + key + " ");
    EXPECT_NE(at, std::string::npos) << key;
    const auto end = text.find('\n', at + 1);
    return text.replace(at + 1, end - at - 1, key + " " + value);
}

// The latest end time over all notes, taken through sliderEndTime, is the base for the end_step
// cases below. A map with no notes gives 0.
std::int64_t lastObjectEnd(const std::string& osu) {
    beatmap::Beatmap bm = beatmap::ParseOSUData(osu);
    std::int64_t end = 0;
    for (const auto& n : bm.Notes) end = std::max(end, play::sliderEndTime(n));
    return end;
}

TEST(VerifyPlay, AnHonestPlayPasses) {
    const RecordedPlay p = PlayHonestly(testsupport::FixtureMap(), mixed());
    const auto& h = p.replay.header;
    // The fixture has every judgement in it, and a combo that was broken.
    ASSERT_GT(h.perfect, 0);
    ASSERT_GT(h.good, 0);
    ASSERT_GT(h.miss, 0);
    // The honest claim is verified against its own map and replay, and the verdict carries the
    // replay's best run and its empty mod list.
    auto v = VerifyPlay(claimOf(p), p.osu, p.text);
    ASSERT_TRUE(v) << v.error().what();
    EXPECT_EQ(v->maxCombo, h.maxCombo);
    EXPECT_TRUE(v->mods.empty());

    // With No Fail, and the submission naming it.
    const RecordedPlay nf = PlayHonestly(testsupport::FixtureMap(), {mixed().offsets, {"NF"}, 0});
    // The replay was played with NF, so the claim has to name NF too for it to pass.
    Claim c = claimOf(nf);
    c.mods = std::vector<std::string>{"NF"};
    auto withMods = VerifyPlay(c, nf.osu, nf.text);
    ASSERT_TRUE(withMods) << withMods.error().what();
    EXPECT_EQ(withMods->mods, std::vector<std::string>{"NF"});
}

TEST(VerifyPlay, ASubmissionThatSaysMoreThanItsPlayIsRefused) {
    const std::string osu = testsupport::FixtureMap();
    const RecordedPlay p = PlayHonestly(osu, mixed());
    // The same offsets on FixtureMap(8) give a replay that names another beatmap than osu.
    const RecordedPlay other = PlayHonestly(testsupport::FixtureMap(8), mixed());
    const RecordedPlay unfinished = PlayHonestly(osu, {{}, {}, 3000});
    // Every one of the fourteen notes is missed, which fails the play.
    const RecordedPlay failed = PlayHonestly(osu, {std::vector<std::optional<int>>(14, std::nullopt), {}, 0});
    ASSERT_TRUE(failed.failed) << "fourteen misses without No Fail fail the play";
    const auto& h = p.replay.header;
    const std::int64_t last = lastObjectEnd(osu);

    struct Case {
        const char* what;
        Claim claim;
        std::string beatmap, replay;
        const char* why;
    };
    // Each case starts from the honest claim and changes one field, so that field is the only
    // thing that can be refused.
    auto with = [&](auto change) {
        Claim c = claimOf(p);
        change(c);
        return c;
    };
    std::string standardOnly = osu;
    // Only the mode line changes, which changes the map's MD5. The case then sets both the claim's
    // and the replay's beatmap_md5 to the new hash, so only the mode check is left to refuse it.
    standardOnly.replace(standardOnly.find("Mode: 0"), 7, "Mode: 1");
    const Case cases[] = {
        {"a score ten times the play's", with([&](Claim& c) { c.score = h.score * 10; }), osu, p.text,
         "score: the replay judges to"},
        {"a miss called a perfect", with([](Claim& c) { ++c.perfects, --c.misses; }), osu, p.text,
         "perfects: the replay judges to"},
        {"the combo of the best run", with([&](Claim& c) { c.combo = h.maxCombo + 1; }), osu, p.text,
         "combo: the replay judges to"},
        {"a perfect accuracy", with([](Claim& c) { c.accuracy = 100; }), osu, p.text, "accuracy: the replay judges to"},
        {"mods it was not played with", with([](Claim& c) { c.mods = std::vector<std::string>{"NF"}; }), osu, p.text,
         "mods: the replay was played with none"},
        {"a header edited to match the body",
         with([&](Claim& c) { c.score = h.score + 1000; }), osu, replaceLine(p.text, "score", std::to_string(h.score + 1000)),
         "replay: its header says score"},
        {"a replay of another difficulty", claimOf(p), osu, other.text, "another difficulty"},
        {"an .osu whose MD5 is not beatmap_md5", claimOf(p), osu + "\n", p.text, "beatmap: its MD5 is"},
        {"a replay going on 10 s past the last object", claimOf(p), osu,
         replaceLine(p.text, "end_step", std::to_string(last + 10'001)), "replay: ends 10.0 s after"},
        {"a play left before its end", claimOf(unfinished), osu, unfinished.text, "ends before every note is judged"},
        {"a failed play", claimOf(failed), osu, failed.text, "the play failed"},
        {"no replay at all", claimOf(p), osu, "osu file format v14\n", "replay: not a Quorvel replay"},
        {"a difficulty of another mode", with([&](Claim& c) { c.beatmapMD5 = MD5Hex(standardOnly); }), standardOnly,
         replaceLine(p.text, "beatmap_md5", MD5Hex(standardOnly)), "not a standard-mode difficulty"},
    };
    // Each case has to fail, and its error has to contain why. The match is on a substring, so
    // messages may go on with numbers after it.
    for (const auto& c : cases) {
        auto v = VerifyPlay(c.claim, c.beatmap, c.replay);
        ASSERT_FALSE(v) << c.what;
        EXPECT_NE(v.error().what().find(c.why), std::string::npos) << c.what << ": " << v.error().what();
    }
    // Up to 10 s past the last object is a play still fading out.
    EXPECT_TRUE(VerifyPlay(claimOf(p), osu, replaceLine(p.text, "end_step", std::to_string(last + 10'000))));
}

// The server stops a judgement that runs past its budget; until then it
// judges exactly as the game's own replay run does.
TEST(VerifyPlay, JudgesAsTheGameDoesWithinItsBudget) {
    // The plays below cover the mixed offsets, the NA and TR mods, a play stopped early, and sixty
    // missed notes that fail it.
    const std::string osu = testsupport::FixtureMap(3, 60);
    const RecordedPlay plays[] = {
        PlayHonestly(osu, mixed()),
        PlayHonestly(osu, {mixed().offsets, {"NA", "TR"}, 0}),
        PlayHonestly(osu, {{}, {}, 7000}),
        PlayHonestly(osu, {std::vector<std::optional<int>>(60, std::nullopt), {}, 0}),
    };
    for (const auto& p : plays) {
        beatmap::Beatmap bm = beatmap::ParseOSUData(osu);
        // RunReplay is the reference. JudgeReplay under kJudgeBudget must match it on every field,
        // ticks included.
        const play::SimResult want = play::RunReplay(bm, p.replay);
        const auto got = JudgeReplay(bm, p.replay, kJudgeBudget);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->score, want.score);
        EXPECT_EQ(got->combo, want.combo);
        EXPECT_EQ(got->maxCombo, want.maxCombo);
        EXPECT_EQ(std::tie(got->perfect, got->good, got->miss), std::tie(want.perfect, want.good, want.miss));
        EXPECT_EQ(got->accuracy, want.accuracy);
        EXPECT_EQ(got->failed, want.failed);
        EXPECT_EQ(got->ticks, want.ticks);
    }
    // A zero budget is spent before judging can finish, so even the honest play is refused with
    // the budget message.
    auto v = VerifyPlay(claimOf(plays[0]), osu, plays[0].text, std::chrono::milliseconds(0));
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().what().find("takes too long to judge"), std::string::npos) << v.error().what();
}

}  // namespace
}  // namespace qv::server
