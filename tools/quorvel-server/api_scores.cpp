// Score submission and the replays kept with scores. A submission with a
// replay is judged again on the threads of the judging pool, never on the
// ones that serve reads; its body may be large (a replay and a beatmap of up
// to 4 MiB each), so the bytes of bodies held at once are bounded in all and
// per address, and only a body that states its length may be large.
#include <charconv>

#include <microhttpd.h>

#include "api_shared.h"
#include "core/json_writer.h"
#include "names.h"
#include "verify.h"

namespace qv::server {
namespace {

std::string joinMods(const std::vector<std::string>& mods) {
    std::string out;
    for (const auto& m : mods) out += (out.empty() ? "" : ",") + m;
    return out;
}

std::string accepted(bool verified) {
    JsonWriter w(0);
    w.BeginObject().Field("ok", true).Field("verified", verified).EndObject();
    return w.Take();
}

Answer submit(Api::Shared& s, const std::optional<std::string>& token, const std::string& body) {
    auto sub = ParseFullSubmission(body, !token);
    if (!sub) return refused(400, sub.error().what());
    if (body.size() > kMaxJSONBody && !sub->replay && !sub->beatmap)
        return refused(413, "a score without a replay is a few hundred bytes");
    Score& sc = sub->score;
    if (token) {
        // The account is the player, whatever name the body gives.
        auto account = s.store.SessionAccount(TokenHash(*token), s.Now(), s.opts.tokenIdle);
        if (!account) return storeFailed(account.error());
        if (!*account) return unauthorized("not logged in (or the token has expired): log in again");
        sc.username = (*account)->username;
        sc.accountId = (*account)->id;
    } else {
        // Without a token (open scores) any name goes, except an account's.
        auto owner = s.store.FindAccount(NameKey(sc.username));
        if (!owner) return storeFailed(owner.error());
        if (*owner) return unauthorized("username: the name of an account: log in to post under it");
    }

    if (!sub->replay) {
        if (!s.opts.openScores)
            return refused(422, "replay: missing (this server keeps only scores it has judged from their replays)");
        if (sub->mods) sc.mods = joinMods(*sub->mods);
        auto r = s.store.AddScore(sc);
        if (!r) return storeFailed(r.error());
        return ok(200, accepted(false));
    }
    if (!sub->beatmap) return refused(422, "beatmap: missing (the replay is judged on it)");
    if (sub->replay->size() > kMaxReplayText) return refused(413, "replay: larger than 4 MiB");
    if (sub->beatmap->size() > kMaxBeatmapText) return refused(413, "beatmap: larger than 4 MiB");

    const Claim claim{sc.beatmapMD5, sc.score, sc.perfects, sc.goods, sc.misses, sc.combo, sc.accuracy, sub->mods};
    auto judged = VerifyPlay(claim, *sub->beatmap, *sub->replay);
    if (!judged) return refused(422, judged.error().what());
    sc.verified = true;
    sc.mods = joinMods(judged->mods);
    sc.replay = *sub->replay;
    sc.beatmap = *sub->beatmap;
    auto r = s.store.AddScore(sc);
    if (!r) return storeFailed(r.error());
    return ok(200, accepted(true));
}

class SubmitHandler final : public Handler {
public:
    SubmitHandler(Api::Shared& s, std::optional<std::string> token, std::unique_ptr<ByteBudget::Claim> claim)
        : s_(s), token_(std::move(token)), claim_(std::move(claim)) {}

    std::uint64_t MaxBody() const override { return claim_ ? claim_->Bytes() : 0; }
    // Megabytes take a while from a player at home.
    std::chrono::seconds Deadline() const override {
        return claim_ && claim_->Bytes() > kMaxJSONBody ? std::chrono::seconds(60) : std::chrono::seconds(0);
    }
    bool OnData(Exchange&, std::string_view data) override {
        body_.append(data);
        return true;
    }
    void OnEnd(Exchange& ex) override {
        // What needs judging, or an account looked up, goes to the judging
        // pool; a plain score of no account to the store's.
        const bool judging = token_ || body_.size() > kMaxJSONBody || body_.find("\"replay\"") != std::string::npos;
        auto job = [&s = s_, token = std::move(token_), body = std::move(body_),
                    claim = std::shared_ptr<ByteBudget::Claim>(std::move(claim_))]() mutable -> Answer {
            Answer a = submit(s, token, body);
            // Given back before the client hears: it may send the next at once.
            body.clear();
            body.shrink_to_fit();
            claim.reset();
            return a;
        };
        if (judging) s_.on(s_.judgeWork, ex, std::move(job));
        else s_.onStore(ex, std::move(job));
    }

private:
    Api::Shared& s_;
    std::optional<std::string> token_;
    std::unique_ptr<ByteBudget::Claim> claim_;
    std::string body_;
};

class ReplayHandler final : public Handler {
public:
    ReplayHandler(Api::Shared& s, std::int64_t id) : s_(s), id_(id) {}
    std::uint64_t MaxBody() const override { return 0; }
    void OnEnd(Exchange& ex) override {
        s_.onStore(ex, [&s = s_, id = id_]() -> Answer {
            auto text = s.store.ReplayText(id);
            if (!text) return storeFailed(text.error());
            if (!*text) return refused(404, "no such replay");
            return Answer{200, std::move(**text), {}, "text/plain; charset=utf-8"};
        });
    }

private:
    Api::Shared& s_;
    std::int64_t id_;
};

}  // namespace

std::unique_ptr<Handler> OpenScoreRoute(Api::Shared& s, Exchange& ex, bool& mine) {
    const std::string& m = ex.Method();
    const std::string& p = ex.Path();
    mine = true;
    if (m == "POST" && p == "/api/submit-score") {
        if (auto wait = s.submits.Take(ex.Address())) {
            ex.Reply(retryLater(429, "too many submissions from this address", *wait));
            return nullptr;
        }
        bool bad = false;
        auto token = RequestToken(ex, bad);
        if (bad || (!token && !s.opts.openScores)) {
            ex.Reply(unauthorized(bad ? "Authorization: not a token of this server" : "log in to post scores"));
            return nullptr;
        }
        // A large body must say how large: what it holds is set aside first.
        const auto length = ex.ContentLength();
        if (length && *length > kMaxSubmitBody) {
            ex.Reply(refused(413, "body too large"));
            return nullptr;
        }
        auto claim = s.submitBytes.Take(ex.Address(), length ? std::size_t(*length) : kMaxJSONBody);
        if (!claim) {
            ex.Reply(retryLater(503, "too many submissions being received", 2));
            return nullptr;
        }
        return std::make_unique<SubmitHandler>(s, std::move(token), std::move(claim));
    }
    constexpr std::string_view kReplay = "/api/replay/";
    if ((m == "GET" || m == "HEAD") && p.starts_with(kReplay)) {
        const std::string_view digits = std::string_view(p).substr(kReplay.size());
        std::int64_t id = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
        if (digits.empty() || digits.size() > 18 || ec != std::errc() || end != digits.data() + digits.size() ||
            id <= 0 || digits.front() == '+' || digits.front() == '-') {
            ex.Reply(refused(400, "the replay id is not a number"));
            return nullptr;
        }
        return std::make_unique<ReplayHandler>(s, id);
    }
    mine = false;
    return nullptr;
}

}  // namespace qv::server
