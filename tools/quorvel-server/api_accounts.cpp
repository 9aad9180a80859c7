// The account routes: register, login, logout and who am I. Passwords are
// hashed on threads of their own (a few at once, each hash is tens of ms and
// 64 MiB), so a flood of logins waits for them instead of taking the threads
// that serve reads. Neither passwords nor tokens reach the log.
#include <ctime>

#include <microhttpd.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "api_shared.h"
#include "core/json_writer.h"
#include "names.h"

namespace qv::server {
namespace {

using json = nlohmann::json;

// Builds the body shared by the register (201) and login (200) answers: the display name as the
// account holds it, and the new token in plain text, which the store never keeps.
std::string signedIn(std::string_view username, std::string_view token) {
    JsonWriter w(0);
    w.BeginObject().Field("username", username).Field("token", token).EndObject();
    return w.Take();
}

// A string that must not outlive its use (a password): wiped when it goes.
struct Secret {
    // The copy constructor lets a lambda capture a Secret by value; each copy wipes its own buffer
    // when it is destroyed.
    std::string text;
    explicit Secret(std::string t) : text(std::move(t)) {}
    Secret(const Secret& o) : text(o.text) {}
    ~Secret() { sodium_memzero(text.data(), text.size()); }
};

// A small JSON object whose named members are strings.
Result<std::vector<std::string>> stringFields(std::string_view body, std::initializer_list<const char*> keys) {
    // Parsing with exceptions off: malformed JSON gives a discarded value instead of a throw, so
    // both bad syntax and a non-object become the same 400.
    json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return Fail("body is not a JSON object");
    std::vector<std::string> out;
    // Keys are checked in the given order, so the first missing or non-string one is named in the
    // error, and the output keeps that order for callers that index it.
    for (const char* k : keys) {
        auto it = doc.find(k);
        if (it == doc.end() || !it->is_string()) return Fail("{}: missing or not a string", k);
        // Moved out rather than copied, so the password does not gain another copy here.
        out.push_back(std::move(it->get_ref<std::string&>()));
    }
    // The copy in the parsed document goes with it.
    return out;
}

class SmallBody : public Handler {
public:
    std::uint64_t MaxBody() const override { return kMaxAccountBody; }
    // The server bounds the total at MaxBody (4 KiB), so appending each chunk cannot grow past
    // that.
    bool OnData(Exchange&, std::string_view data) override {
        body_.append(data);
        return true;
    }
    // The body holds the raw password JSON, so it is wiped before its memory is freed.
    ~SmallBody() override { sodium_memzero(body_.data(), body_.size()); }

protected:
    std::string body_;
};

class RegisterHandler final : public SmallBody {
public:
    explicit RegisterHandler(Api::Shared& s) : s_(s) {}
    void OnEnd(Exchange& ex) override {
        auto f = stringFields(body_, {"username", "email", "password"});
        if (!f) return ex.Reply(refused(400, f.error().what()));
        auto name = CheckAccountName((*f)[0]);
        if (!name) return ex.Reply(refused(400, name.error().what()));
        auto email = CheckEmail((*f)[1]);
        if (!email) return ex.Reply(refused(400, email.error().what()));
        Secret password((*f)[2]);
        // The password now lives in the Secret; wiping the vector's copy leaves no other copy from
        // this handler.
        sodium_memzero((*f)[2].data(), (*f)[2].size());
        if (auto r = CheckPassword(password.text); !r) return ex.Reply(refused(400, r.error().what()));
        // The hash runs on the hash queue, not a read thread; name, e-mail and the Secret are
        // captured by value so the task owns its copies.
        s_.on(s_.hashWork, ex, [&s = s_, name = *name, email = *email, password]() -> Answer {
            return create(s, name, email, password.text);
        });
    }

private:
    static Answer create(Api::Shared& s, const CheckedName& name, const CheckedName& email, std::string_view password) {
        // A taken name costs no hash.
        for (auto [key, why] : {std::pair{&name.key, "username: taken"}, std::pair{&email.key, "email: taken"}}) {
            auto found = s.store.FindAccount(*key);
            if (!found) return storeFailed(found.error());
            if (*found) return refused(409, why);
        }
        auto hash = s.hasher.Hash(password);
        if (!hash) return tooBusy();
        const std::int64_t now = s.Now();
        auto made = s.store.CreateAccount({name.display, name.key, email.display, email.key, *hash, now});
        if (!made) return storeFailed(made.error());
        // The lookups above reserve nothing, so a registration that lands in between is caught
        // here and still answered 409.
        if (made->outcome == CreateOutcome::NameTaken) return refused(409, "username: taken");
        if (made->outcome == CreateOutcome::EmailTaken) return refused(409, "email: taken");
        const std::string token = NewToken();
        // Only the token's hash is stored; the session count per account is passed as 20.
        if (auto r = s.store.AddSession(TokenHash(token), made->id, now, s.opts.tokenIdle, kSessionsPerAccount); !r)
            return storeFailed(r.error());
        return ok(201, signedIn(name.display, token));
    }

    Api::Shared& s_;
};

class LoginHandler final : public SmallBody {
public:
    explicit LoginHandler(Api::Shared& s) : s_(s) {}
    void OnEnd(Exchange& ex) override {
        auto f = stringFields(body_, {"login", "password"});
        if (!f) return ex.Reply(refused(400, f.error().what()));
        // A name or an address: the keys of both are folded alike, and
        // names cannot hold the '@' of an address.
        std::string key = NameKey((*f)[0]);
        if (key.empty()) key = "\x01";  // matches nothing, and is still worked on
        Secret password((*f)[1]);
        sodium_memzero((*f)[1].data(), (*f)[1].size());
        // Login also waits on the hash queue, so a flood of attempts is bounded by hashThreads.
        s_.on(s_.hashWork, ex, [&s = s_, key, password]() -> Answer { return login(s, key, password.text); });
    }

private:
    static Answer login(Api::Shared& s, const std::string& key, std::string_view password) {
        auto found = s.store.FindAccount(key);
        if (!found) return storeFailed(found.error());
        const std::optional<Account>& account = *found;
        // Per account whichever way it is named; an unknown name by its key.
        const std::string limitKey = account ? "account " + std::to_string(account->id) : "name " + key;
        if (auto wait = s.loginsByAccount.Take(limitKey))
            return retryLater(429, "too many logins for this account", *wait);
        bool good = false;
        // An unknown account still spends a hash through VerifyNobody, so the reply takes about as
        // long as for a real one and carries the same 401 text.
        if (account) good = s.hasher.Verify(account->passwordHash, password);
        else s.hasher.VerifyNobody(password);
        if (!good) return unauthorized("wrong name or password");
        const std::string token = NewToken();
        // Reached only when good is true, which only Verify on an existing account can set, so
        // account is present here.
        if (auto r = s.store.AddSession(TokenHash(token), account->id, s.Now(), s.opts.tokenIdle, kSessionsPerAccount); !r)
            return storeFailed(r.error());
        return ok(200, signedIn(account->username, token));
    }

    Api::Shared& s_;
};

class LogoutHandler final : public SmallBody {
public:
    LogoutHandler(Api::Shared& s, std::string token) : s_(s), hash_(TokenHash(token)) {}
    // Ending a session needs no hash, so it runs on the store threads; a hash that matches no
    // session gives 401.
    void OnEnd(Exchange& ex) override {
        s_.onStore(ex, [&s = s_, hash = hash_]() -> Answer {
            auto ended = s.store.EndSession(hash);
            if (!ended) return storeFailed(ended.error());
            if (!*ended) return unauthorized("not logged in");
            return Answer{204, "", {}, ""};
        });
    }

private:
    Api::Shared& s_;
    std::string hash_;
};

class MeHandler final : public Handler {
public:
    MeHandler(Api::Shared& s, std::string token) : s_(s), hash_(TokenHash(token)) {}
    // No body is accepted for /api/me.
    std::uint64_t MaxBody() const override { return 0; }
    void OnEnd(Exchange& ex) override {
        s_.onStore(ex, [&s = s_, hash = hash_]() -> Answer {
            // The store is given now and tokenIdle, so a token unused longer than that (30 days by
            // default) finds no account and is answered 401.
            auto account = s.store.SessionAccount(hash, s.Now(), s.opts.tokenIdle);
            if (!account) return storeFailed(account.error());
            if (!*account) return unauthorized("not logged in (or the token has expired)");
            auto rows = s.store.AccountBest((*account)->id, kLeaderboardRows);
            if (!rows) return storeFailed(rows.error());
            auto best = PlaysJSON(s, *rows);
            if (!best) return storeFailed(best.error());
            JsonWriter w(0);
            w.BeginObject()
                .Field("username", (*account)->username)
                .Field("joined", IsoUTC((*account)->joined))
                .Field("plays", static_cast<long long>((*account)->plays));
            // The best plays arrive already serialized as a JSON array and are inserted raw rather
            // than re-encoded.
            w.Key("best").RawValue(*best);
            w.EndObject();
            return ok(200, w.Take());
        });
    }

private:
    Api::Shared& s_;
    std::string hash_;
};

}  // namespace

// mine tells the caller whether the request was an account route; when it is true and nullptr
// comes back, a reply has already been sent.
std::unique_ptr<Handler> OpenAccountRoute(Api::Shared& s, Exchange& ex, bool& mine) {
    const std::string& m = ex.Method();
    const std::string& p = ex.Path();
    mine = true;
    if (m == "POST" && p == "/api/register") {
        // The per-address limit is taken before any body is read, so refused registrations cost no
        // upload or hash.
        if (auto wait = s.registers.Take(ex.Address())) {
            ex.Reply(retryLater(429, "too many new accounts from this address", *wait));
            return nullptr;
        }
        return std::make_unique<RegisterHandler>(s);
    }
    if (m == "POST" && p == "/api/login") {
        if (auto wait = s.loginsByAddress.Take(ex.Address())) {
            ex.Reply(retryLater(429, "too many logins from this address", *wait));
            return nullptr;
        }
        return std::make_unique<LoginHandler>(s);
    }
    const bool logout = m == "POST" && p == "/api/logout";
    // HEAD is served like GET for /api/me.
    const bool me = (m == "GET" || m == "HEAD") && p == "/api/me";
    if (!logout && !me) {
        mine = false;
        return nullptr;
    }
    bool bad = false;
    // bad is set when an Authorization header is present but is not one of this server's tokens,
    // which gets its own 401 text.
    auto token = RequestToken(ex, bad);
    if (!token) {
        ex.Reply(unauthorized(bad ? "Authorization: not a token of this server" : "not logged in"));
        return nullptr;
    }
    if (logout) return std::make_unique<LogoutHandler>(s, std::move(*token));
    return std::make_unique<MeHandler>(s, std::move(*token));
}

}  // namespace qv::server
