// The Online page's side of the server, on both back-ends: uploads that
// need an account, the catalogue of sets (search, pages, archives,
// previews), the rankings, the recent plays and an account's best, and the
// archives of an earlier version listed after a start.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "core/md5.h"
#include "platform/image.h"
#include "served.h"
#include "server/honest_play.h"
#include "set_fixtures.h"

namespace qv::server {
namespace {

// An empty token yields an empty string, so no Authorization line is added at all. Any other token
// yields one complete header line ending in CRLF, ready to be joined into a raw request head.
std::string bearer(const std::string& token) { return token.empty() ? "" : "Authorization: Bearer " + token + "\r\n"; }

// Percent-encodes every byte except ASCII letters, digits, '-' and '.', one byte at a time, so a
// multi-byte UTF-8 character becomes several escapes. For example, "100%" becomes "100%25" and a
// space becomes "%20", never '+'.
std::string urlEncoded(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        // Each byte is taken as unsigned char, so bytes above 127 are valid arguments to
        // std::isalnum.
        if (std::isalnum(c) || c == '-' || c == '.') out += char(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// A set of its own bytes: one difficulty with the given metadata.
std::string setArchive(const ts::OsuSpec& spec, const std::vector<std::pair<std::string, std::string>>& more = {}) {
    // The caller's extra entries come first and the single difficulty, "map.osu", is appended
    // after them.
    auto entries = more;
    entries.push_back({"map.osu", ts::OsuText(spec)});
    return ts::MakeZip(entries);
}

// Each test runs once per back-end name given by the instantiation at the end of the file; serve()
// and Db() come from OnBothBackEnds.
class Catalogue : public OnBothBackEnds {
protected:
    // Sends a raw upload request. An empty token sends no Authorization header, and the uploader
    // form field is the one the server may ignore in favour of the account.
    Served::Reply upload(Served& s, const std::string& bytes, const std::string& token = "",
                         const std::string& uploader = "") {
        return s.Send(ts::UploadRequest(bytes, bearer(token), uploader));
    }
    // The query carries its own leading '?' or is empty; only the parsed JSON body is returned.
    json list(Served& s, const std::string& query) { return s.Get("/api/beatmapsets" + query).body; }
    // Collects titles in page order, so comparisons check ordering as well as membership.
    static std::vector<std::string> titles(const json& page) {
        std::vector<std::string> out;
        for (const auto& set : page["sets"]) out.push_back(set["title"]);
        return out;
    }
};

TEST_P(Catalogue, UploadsNeedAnAccountUnlessScoresAreOpen) {
    auto s = serve();
    const std::string token = s->TokenOf("alice");
    const std::string bytes = setArchive({.title = "Signed"});
    // Refused before the body is read: only the head is ever sent.
    const std::string head = "POST /api/beatmaps/upload HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data; "
                             "boundary=----qvform\r\nContent-Length: 50000000\r\n";
    // Three heads that must all fail: one with no header, one with a malformed token, and one with
    // a 43-character string that TokenOf never returned. The head promises 50,000,000 body bytes
    // but none follow, so a 401 shows the request was judged on its headers alone.
    for (const std::string& auth : {std::string(), bearer("not-a-token"), bearer(std::string(43, 'A'))}) {
        auto r = s->Send(head + auth + "\r\n");
        EXPECT_EQ(r.status, 401) << auth;
        EXPECT_EQ(r.text, R"({"error":"sign in to upload"})") << auth;
    }
    // None of the refused attempts left a set behind.
    EXPECT_EQ(list(*s, "")["total"], 0);

    // The account uploads, whatever the form's uploader says.
    auto signedIn = upload(*s, bytes, token, "mallory");
    ASSERT_EQ(signedIn.status, 201) << signedIn.text;
    EXPECT_EQ(signedIn.body["ok"], true);
    const json sets = list(*s, "")["sets"];
    ASSERT_EQ(sets.size(), 1u);
    // The set is listed under the token's account, not under the "mallory" form field.
    EXPECT_EQ(sets[0]["uploader"], "alice");
    EXPECT_EQ(sets[0]["id"], signedIn.body["id"]);
    // The same archive again keeps its set.
    auto again = upload(*s, bytes, token);
    // A repeat returns 200 instead of 201 and the existing id, so a repeated upload creates no
    // second set.
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body["id"], signedIn.body["id"]);

    ApiOptions open;
    open.openScores = true;
    s = serve(open);
    // With open scores and no token, the uploader form field is taken as given.
    auto anyone = upload(*s, setArchive({.title = "Open"}), "", "bob");
    EXPECT_EQ(anyone.status, 201) << anyone.text;
    // The search "open" finds the title "Open", so matching ignores case.
    EXPECT_EQ(list(*s, "?q=open")["sets"][0]["uploader"], "bob");
    // A token there is still checked.
    EXPECT_EQ(upload(*s, setArchive({.title = "Other"}), std::string(43, 'A')).status, 401);
}

TEST_P(Catalogue, ListedNewestFirstFoundByEveryWordTwentyAPage) {
    auto s = serve();
    const std::string token = s->TokenOf("alice");
    const ts::OsuSpec named[] = {
        {.title = "Morning Light", .artist = "Aurora", .creator = "kite", .tags = "ambient calm"},
        {.title = "Night Drive", .artist = "Neon Tiger", .creator = "Kite", .tags = "synthwave"},
        {.title = "100% Orange", .artist = "Juice", .creator = "pulp", .tags = "fruit"},
        {.title = "snake_case", .artist = "Coder", .creator = "dev", .tags = "tech"},
        {.title = "\u00C9cole", .artist = "Chorale", .creator = "\uFF26\uFF35\uFF2C\uFF2C", .tags = ""},
    };
    // Five named sets plus 18 fillers make 23 sets, more than one page of 20.
    for (const auto& spec : named) ASSERT_EQ(upload(*s, setArchive(spec), token).status, 201);
    for (int i = 0; i < 18; ++i)
        ASSERT_EQ(upload(*s, setArchive({.title = "Filler " + std::to_string(i), .artist = "Band", .creator = "bot"}),
                         token).status, 201);

    // Each case pairs a query with the titles expected, newest first. "kite" matches creators
    // "kite" and "Kite" regardless of case. Words may match different fields of the same set, such
    // as artist and title, or artist and tags. "%" and "_" are matched literally, not as
    // wildcards. The uppercase escaped title shows case folding beyond ASCII. "kite synthwave
    // aurora" finds nothing, because every word must match within a single set.
    struct {
        std::string q;
        std::vector<std::string> titles;
    } searches[] = {
        {"kite", {"Night Drive", "Morning Light"}},
        {"NEON drive", {"Night Drive"}},
        {"aurora CALM", {"Morning Light"}},
        {"100%", {"100% Orange"}},
        {"%", {"100% Orange"}},
        {"_", {"snake_case"}},
        {"e_c", {"snake_case"}},
        {"e%c", {}},  // no wildcard: "kite ... calm" does not match
        {"\u00C9COLE", {"\u00C9cole"}},
        {"full", {"\u00C9cole"}},
        {"kite synthwave aurora", {}},
        {"nowhere", {}},
    };
    // Every search result fits on one page, so each reports its own total and a page count of 1.
    for (const auto& c : searches) {
        const json page = list(*s, "?q=" + urlEncoded(c.q));
        EXPECT_EQ(titles(page), c.titles) << c.q;
        EXPECT_EQ(page["total"], c.titles.size()) << c.q;
        EXPECT_EQ(page["pages"], 1) << c.q;
    }
    // '+' is a space in a query, as browsers send it.
    EXPECT_EQ(titles(list(*s, "?q=neon+drive")), std::vector<std::string>{"Night Drive"});

    // Twenty-three sets at 20 a page make 2 pages. Page 3 lies past the end but is still valid: it
    // returns no sets and still reports the total. An empty "q=" behaves like no query.
    const json first = list(*s, ""), second = list(*s, "?page=2"), third = list(*s, "?page=3&q=");
    EXPECT_EQ(first["page"], 1);
    EXPECT_EQ(first["pages"], 2);
    EXPECT_EQ(first["total"], 23);
    ASSERT_EQ(first["sets"].size(), 20u);
    // Newest first: "Filler 17" was uploaded last.
    EXPECT_EQ(first["sets"][0]["title"], "Filler 17");
    EXPECT_EQ(second["page"], 2);
    // Page 2 holds the 23 − 20 = 3 oldest sets, the first three named uploads, in reverse upload
    // order.
    EXPECT_EQ(titles(second), (std::vector<std::string>{"100% Orange", "Night Drive", "Morning Light"}));
    EXPECT_EQ(third["sets"].size(), 0u);
    EXPECT_EQ(third["total"], 23);
    // All 23 ids across both pages are distinct, so no set is repeated or lost at the page
    // boundary.
    std::set<std::int64_t> ids;
    for (const auto* page : {&first, &second})
        for (const auto& set : (*page)["sets"]) ids.insert(set["id"].get<std::int64_t>());
    EXPECT_EQ(ids.size(), 23u);

    // Each of these is refused with 400: a page that is not a positive integer, an empty page, a
    // query over 200 characters, and a query that decodes to invalid UTF-8 (a lone 0xE9 byte) or
    // contains a NUL.
    for (const std::string& bad : std::vector<std::string>{"?page=0", "?page=abc", "?page=-1", "?page=", "?page=1.5", "?q=" + std::string(201, 'a'),
                                  "?q=caf%E9", "?q=a%00b"}) {
        auto r = s->Get("/api/beatmapsets" + bad);
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_TRUE(r.body.contains("error")) << bad;
    }
    // Exactly 200 characters is accepted, so the limit on the query is inclusive.
    EXPECT_EQ(s->Get("/api/beatmapsets?q=" + std::string(200, 'a')).status, 200);
}

TEST_P(Catalogue, ASetAsListedDownloadedAndPreviewed) {
    auto s = serve();
    const std::string token = s->TokenOf("alice");
    // Only the Easy difficulty states title, artist, creator, tags and a background, so the set's
    // listed metadata matches Easy's.
    const std::string easy = ts::OsuText({.title = "Song", .artist = "Band", .creator = "Mapper", .version = "Easy",
                                          .tags = "calm", .hp = 2, .cs = 3, .od = 3, .ar = 4, .background = "bg.png"});
    const std::string hard = ts::OsuText({.version = "Hard", .hp = 6, .cs = 4, .od = 8, .ar = 9});
    const std::string bytes = ts::MakeZip({{"a.osu", easy}, {"b.osu", hard}, {"bg.png", ts::PNGOf(320, 240)}});
    auto up = upload(*s, bytes, token);
    ASSERT_EQ(up.status, 201) << up.text;
    const std::int64_t id = up.body["id"];

    const json set = list(*s, "")["sets"][0];
    // The upload time is an ISO-8601 UTC stamp to the second. It is copied into the expected JSON
    // because its value can't be known in advance.
    EXPECT_TRUE(std::regex_match(set["uploaded"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
        << set.dump();
    // The expected stars equal the mean of HP, CS, OD and AR: (2+3+3+4)/4 = 3 and (6+4+8+9)/4 =
    // 6.75. Size and md5 describe the whole archive; each difficulty's md5 is of its own .osu
    // text.
    json want = {{"id", id},          {"title", "Song"},        {"artist", "Band"},     {"creator", "Mapper"},
                 {"tags", "calm"},    {"size", bytes.size()},   {"md5", MD5Hex(bytes)}, {"uploader", "alice"},
                 {"uploaded", set["uploaded"]}, {"preview", true},
                 {"difficulties", {{{"version", "Easy"}, {"stars", 3}, {"md5", MD5Hex(easy)}},
                                   {{"version", "Hard"}, {"stars", 6.75}, {"md5", MD5Hex(hard)}}}}};
    EXPECT_EQ(set, want);

    // The download is the uploaded archive byte for byte, offered as an attachment named after the
    // set id.
    auto dl = s->Get("/api/beatmapsets/" + std::to_string(id) + "/download");
    ASSERT_EQ(dl.status, 200);
    EXPECT_TRUE(dl.text == bytes);
    EXPECT_EQ(dl.raw.Header("Content-Type"), "application/x-osu-beatmap-archive");
    EXPECT_EQ(dl.raw.Header("Content-Length"), std::to_string(bytes.size()));
    EXPECT_EQ(dl.raw.Header("Content-Disposition"), "attachment; filename=\"" + std::to_string(id) + ".osz\"");

    // The 320×240 background comes back as a 120×90 PNG, keeping the same 4:3 ratio.
    auto png = s->Get("/api/beatmapsets/" + std::to_string(id) + "/preview");
    ASSERT_EQ(png.status, 200);
    EXPECT_EQ(png.raw.Header("Content-Type"), "image/png");
    auto bmp = platform::DecodeImage(std::span(reinterpret_cast<const std::uint8_t*>(png.text.data()), png.text.size()));
    ASSERT_TRUE(bmp);
    EXPECT_EQ(bmp->width, 120);
    EXPECT_EQ(bmp->height, 90);

    // Without a preview: no background, or one whose header states 60000 x 60000.
    for (const std::string& bg : {std::string(), ts::PNGClaiming(60000, 60000)}) {
        // The background is named only when bytes for bg.png are supplied, so the first archive
        // refers to no background at all. The second's header claims 60000×60000, which the test
        // expects to yield no preview.
        auto other = upload(*s, setArchive({.title = "Plain", .background = bg.empty() ? "" : "bg.png"},
                                           bg.empty() ? std::vector<std::pair<std::string, std::string>>{}
                                                      : std::vector<std::pair<std::string, std::string>>{{"bg.png", bg}}),
                            token);
        ASSERT_EQ(other.status, 201) << other.text;
        const std::string base = "/api/beatmapsets/" + std::to_string(other.body["id"].get<std::int64_t>());
        // Index 0 is the newest set, the one just uploaded.
        EXPECT_EQ(list(*s, "")["sets"][0]["preview"], false);
        // A set without a preview is still accepted and downloadable; only its preview is 404.
        EXPECT_EQ(s->Get(base + "/preview").status, 404);
        EXPECT_EQ(s->Get(base + "/download").status, 200);
    }
    // Ids that are unknown, zero, negative, non-numeric, trailing junk, empty, or beyond the range
    // of a 64-bit integer all get 404 with a JSON error, never 400.
    for (const char* bad : {"987654", "0", "-1", "abc", "1x", "", "99999999999999999999"}) {
        for (const char* what : {"/download", "/preview"}) {
            auto r = s->Get(std::string("/api/beatmapsets/") + bad + what);
            EXPECT_EQ(r.status, 404) << bad << what;
            EXPECT_TRUE(r.body.contains("error")) << bad << what;
        }
    }
}

TEST_P(Catalogue, HostileArchivesAreRefusedAndNotListed) {
    auto s = serve();
    const std::string token = s->TokenOf("alice");
    const std::string osu = ts::OsuText({});
    // One archive has an entry that climbs out of the set's folder. The other states a size of 64u
    // << 20 = 67,108,864 bytes.
    for (const std::string& zip : {ts::MakeZip({{"a.osu", osu}, {"../../home/evil.osu", osu}}),
                                   ts::StatedBomb(40, 64u << 20)}) {
        auto r = upload(*s, zip, token);
        EXPECT_EQ(r.status, 400) << r.text;
    }
    EXPECT_EQ(list(*s, "")["total"], 0);
    // value_or(1) makes a failed StoredBytes query fail the check too. Zero means no archive bytes
    // were kept from either upload.
    EXPECT_EQ(s->Db().StoredBytes().value_or(1), 0u);
}

// Judged plays of four accounts, a play that was not judged, and the sets
// that hold the played difficulty.
TEST_P(Catalogue, RankingsRecentPlaysAndAnAccountsBest) {
    // Open scores let the unsigned submission and the token-less uploads below through.
    ApiOptions open;
    open.openScores = true;
    auto s = serve(open);
    // Inserts a Metadata section just before [Difficulty], so the play lists show "Fixture 5" or
    // "Fixture 8"; fmt prints 5.0 as "5". The two maps differ only in OD, and so in md5.
    auto map = [](double od) {
        std::string osu = ts::FixtureMap(od);
        osu.insert(osu.find("[Difficulty]"), "[Metadata]\nTitle:Fixture " + fmt::format("{}", od) +
                                                 "\nArtist:Tester\nVersion:Normal\n\n");
        return osu;
    };
    const std::string one = map(5), two = map(8);
    const auto onOne = ts::PlayHonestly(one), onTwo = ts::PlayHonestly(two);
    // Offsets for the first thirteen notes: notes 2, 3 and 4 are pressed 40 ms late, 60 ms early
    // and 60 ms late. Notes without an entry get offset 0, and the assertion confirms the score
    // really drops.
    const auto worse = ts::PlayHonestly(one, {{0, 40, -60, 60, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}, 0});
    ASSERT_LT(worse.replay.header.score, onOne.replay.header.score);
    std::map<std::string, std::string> tokens;
    for (const char* name : {"alice", "bob", "carol", "dave"}) tokens[name] = s->TokenOf(name);
    struct {
        const char* who;
        const ts::RecordedPlay* play;
    } plays[] = {{"alice", &onOne}, {"alice", &onTwo}, {"dave", &worse}, {"carol", &onOne}, {"bob", &onOne}};
    // Every body names the same user, yet the rankings list four accounts, so the token's account
    // decides who played.
    for (const auto& p : plays) ASSERT_EQ(s->Post("/api/submit-score", p.play->Body(), tokens[p.who]).status, 200);
    // Not judged (no replay): neither ranked nor among the recent plays.
    json plain = json::parse(onTwo.Body("erin"));
    // Without replay and beatmap the play is unjudged. Its score of 99,999,999 would top the
    // rankings if it were counted.
    plain.erase("replay");
    plain.erase("beatmap");
    plain["score"] = 99'999'999;
    ASSERT_EQ(s->Post("/api/submit-score", plain.dump()).status, 200);
    // Two sets hold the first map: the newer one is linked.
    ASSERT_EQ(s->Send(ts::UploadRequest(ts::MakeZip({{"x.osu", one}}))).status, 201);
    // The first map now sits in two sets; this later one must be the set linked from its plays.
    auto newer = s->Send(ts::UploadRequest(ts::MakeZip({{"y.osu", one}, {"z.osu", ts::OsuText({})}})));
    ASSERT_EQ(newer.status, 201);

    // Totals sum each account's judged plays across maps: a + b for the account that played both.
    // Bob ranks above Carol on an equal total although Carol submitted first.
    const std::int64_t a = onOne.replay.header.score, b = onTwo.replay.header.score, w = worse.replay.header.score;
    const json ranks = s->Get("/api/rankings").body;
    const json wantRanks = {{"page", 1},
                            {"pages", 1},
                            {"players",
                             {{{"rank", 1}, {"username", "alice"}, {"total_score", a + b}, {"maps", 2}},
                              {{"rank", 2}, {"username", "bob"}, {"total_score", a}, {"maps", 1}},
                              {{"rank", 3}, {"username", "carol"}, {"total_score", a}, {"maps", 1}},
                              {{"rank", 4}, {"username", "dave"}, {"total_score", w}, {"maps", 1}}}}};
    EXPECT_EQ(ranks, wantRanks);
    // A page past the end returns an empty list, not an error; page 0, text and an empty page give
    // 400.
    EXPECT_EQ(s->Get("/api/rankings?page=2").body["players"], json::array());
    for (const char* bad : {"0", "x", ""}) EXPECT_EQ(s->Get(std::string("/api/rankings?page=") + bad).status, 400);

    // Recent plays are newest first, the reverse of submission order. The unjudged play is left
    // out, so there are 5 rather than 6.
    const json recent = s->Get("/api/plays/recent").body;
    ASSERT_EQ(recent.size(), 5u) << recent.dump();
    const char* order[] = {"bob", "carol", "dave", "alice", "alice"};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(recent[i]["username"], order[i]) << recent.dump();
    const json& top = recent[0];
    EXPECT_EQ(top["beatmap_md5"], onOne.md5);
    EXPECT_EQ(top["title"], "Fixture 5");
    EXPECT_EQ(top["artist"], "Tester");
    EXPECT_EQ(top["version"], "Normal");
    EXPECT_EQ(top["set_id"], newer.body["id"]);
    EXPECT_EQ(top["score"], a);
    EXPECT_EQ(top["accuracy"], onOne.replay.header.accuracy);
    EXPECT_EQ(top["combo"], onOne.replay.header.combo);
    EXPECT_TRUE(top["replay_id"].is_number_integer());
    EXPECT_TRUE(std::regex_match(top["date"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    // The second map is in no uploaded set, so set_id is null while the title still comes from the
    // submitted beatmap text.
    EXPECT_EQ(recent[3]["title"], "Fixture 8");
    EXPECT_TRUE(recent[3]["set_id"].is_null());
    auto replay = s->Get("/api/replay/" + std::to_string(top["replay_id"].get<std::int64_t>()));
    // The replay endpoint returns the replay file exactly as submitted.
    EXPECT_EQ(replay.text, onOne.text);

    const json me = s->Get("/api/me", tokens["alice"]).body;
    // An account's best holds one entry per map, highest score first.
    ASSERT_EQ(me["best"].size(), 2u) << me.dump();
    EXPECT_EQ(me["best"][0]["score"], std::max(a, b));
    EXPECT_EQ(me["best"][1]["score"], std::min(a, b));
    EXPECT_EQ(me["best"][0]["username"], "alice");
    EXPECT_EQ(s->Get("/api/me", tokens["bob"]).body["best"].size(), 1u);
}

// Archives stored before sets were listed are read once after a start; one
// that cannot be listed is set aside, not read at every start.
TEST_P(Catalogue, StoredArchivesAreListedAfterAStart) {
    const std::string bytes = setArchive({.title = "From before"});
    {
        // The first run stores a set the normal way.
        auto s = serve();
        ASSERT_EQ(upload(*s, bytes, s->TokenOf("alice")).status, 201);
        // As the earlier version left it: an archive, no set.
        const std::string evil = ts::MakeZip({{"a.osu", ts::OsuText({})}, {"../evil", "x"}});
        ts::HeldBytes held(evil);
        ASSERT_EQ(s->Db().PutBeatmap({std::string(32, 'e'), "Evil.osz", "eve", held.fd, evil.size()}, 1u << 30),
                  PutOutcome::Stored);
    }
    // With the listing tables emptied, only the stored archives remain, as if no set had ever been
    // listed.
    ASSERT_TRUE(db_->Exec("DELETE FROM set_difficulties"));
    ASSERT_TRUE(db_->Exec("DELETE FROM set_previews"));
    ASSERT_TRUE(db_->Exec("DELETE FROM beatmap_sets"));

    // Listing happens after the server starts, not before the first request, so the test polls up
    // to 100 × 50 ms = 5 s.
    auto s = serve();
    json page = json::object();
    for (int i = 0; i < 100 && page.value("total", 0) == 0; ++i) {
        std::this_thread::sleep_for(50ms);
        page = list(*s, "");
    }
    // Only the valid archive becomes a set; the one with the escaping entry does not.
    ASSERT_EQ(page["total"], 1) << page.dump();
    EXPECT_EQ(page["sets"][0]["title"], "From before");
    EXPECT_EQ(page["sets"][0]["uploader"], "alice");
    EXPECT_EQ(s->Get("/api/beatmapsets/" + std::to_string(page["sets"][0]["id"].get<std::int64_t>()) + "/download").text,
              bytes);
    // The unlistable archive must drop out of UnlistedArchives once set aside, and the listing
    // must still hold one set afterwards.
    for (int i = 0; i < 100 && !s->Db().UnlistedArchives(5)->empty(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(s->Db().UnlistedArchives(5)->empty());
    EXPECT_EQ(list(*s, "")["total"], 1);
}

// Each test is named by its back-end, "sqlite" or "postgresql".
INSTANTIATE_TEST_SUITE_P(Server, Catalogue, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::server
