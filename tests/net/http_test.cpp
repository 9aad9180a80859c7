// The shared HTTP client against a loopback server, and multipart bodies.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/http.h"
#include "net/multipart.h"
#include "net/test_server.h"

namespace qv::net {
namespace {

using namespace std::chrono_literals;

// Routes are registered before Start, and their handlers run on the server's threads.
struct Server : qv::testing::LoopbackServer {
    Server() {
        svr.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Echo", req.get_header_value("X-Token"));
            res.set_header("X-Agent", req.get_header_value("User-Agent"));
            res.set_content("hi", "text/plain");
        });
        svr.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 201;
            res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
        });
        svr.Put("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("put:" + req.body, "text/plain");
        });
        svr.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("nope", "text/plain");
        });
        // /slow holds its answer on the gate for up to ten seconds.
        svr.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            late.Wait(10s);
            res.set_content("late", "text/plain");
        });
        svr.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(100000, 'x'), "text/plain");
        });
        svr.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
        // A POST sent elsewhere: 307 and 308 would have the client send its body again.
        for (int code : {301, 302, 303, 307, 308})
            svr.Post("/post-moved-" + std::to_string(code), [code](const httplib::Request&, httplib::Response& res) {
                res.set_redirect("/echo", code);
            });
        svr.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
            // One byte over the default limit, with the length stated up front.
            res.set_content(std::string(kDefaultMaxResponseBytes + 1, 'x'), "text/plain");
        });
        svr.Get("/huge-chunked", [](const httplib::Request&, httplib::Response& res) {
            // A chunked body states no length: 64 KiB pieces go out until the offset passes twice
            // the limit, so the client must count bytes as they arrive; returning false ends the
            // stream.
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                if (offset > 2 * kDefaultMaxResponseBytes) return false;
                std::string part(64 << 10, 'x');
                sink.write(part.data(), part.size());
                return true;
            });
        });
        Start();
    }
    ~Server() {
        // Opening the gate before Stop lets a held /slow handler return, so shutdown does not wait
        // out its ten seconds.
        late.Open();
        Stop();
    }
    // "/slow" answers once this opens (at the end of the test).
    qv::testing::Gate late;
};

// Headers travel both ways: the server echoes the sent token and the client's own User-Agent.
// HeaderValue ignores case and returns an empty string for an absent header.
TEST(Client, GetWithHeadersBothWays) {
    Server s;
    Client c;
    Request r;
    r.URL = s.URL() + "/hello";
    r.Headers.push_back({"X-Token", "abc"});
    auto resp = c.Do(r);
    ASSERT_TRUE(resp) << resp.error().what();
    EXPECT_EQ(resp->Status, 200);
    EXPECT_TRUE(resp->OK());
    EXPECT_EQ(resp->Body, "hi");
    EXPECT_EQ(resp->HeaderValue("x-echo"), "abc");
    EXPECT_EQ(resp->HeaderValue("X-Agent"), "Quorvel/0.4.0(RC1)-alpha");
    EXPECT_EQ(resp->HeaderValue("absent"), "");
}

TEST(Client, PostAndOtherMethodsSendTheirBody) {
    Server s;
    Client c;
    // Post sends the content type as a header along with the body.
    auto resp = c.Post(s.URL() + "/echo", "application/json", "{\"a\":1}");
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->Status, 201);
    EXPECT_EQ(resp->Body, "application/json|{\"a\":1}");
    Request put;
    put.Method = "PUT";
    put.URL = s.URL() + "/echo";
    put.Body = "data";
    auto p = c.Do(put);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Body, "put:data");
}

// A 404 still comes back as a response with its body; only OK() reports the failure.
TEST(Client, ErrorStatusIsAnAnswerNotAnError) {
    Server s;
    auto resp = Client().Get(s.URL() + "/missing");
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->Status, 404);
    EXPECT_FALSE(resp->OK());
    EXPECT_EQ(resp->Body, "nope");
}

// A body handed over piece by piece: a 2xx answer's goes to the sink with
// its progress, an error answer's stays in Body for its text, and a sink
// that says stop ends the request as an error.
TEST(Client, BodySinkTakesOnlyASuccessfulAnswer) {
    Server s;
    Client c;
    std::string got;
    std::uint64_t lastGot = 0, lastTotal = 0;
    Request r;
    r.URL = s.URL() + "/big";
    r.BodySink = [&](std::string_view piece) {
        got.append(piece);
        return true;
    };
    r.Progress = [&](std::uint64_t g, std::uint64_t t) {
        EXPECT_GE(g, lastGot);
        lastGot = g, lastTotal = t;
    };
    auto resp = c.Do(r);
    ASSERT_TRUE(resp) << resp.error().what();
    EXPECT_EQ(resp->Status, 200);
    EXPECT_EQ(got, std::string(100000, 'x'));
    // A sink took the body, so Body stays empty.
    EXPECT_TRUE(resp->Body.empty());
    EXPECT_EQ(lastGot, 100000u);
    EXPECT_EQ(lastTotal, 100000u);

    got.clear();
    lastGot = 0;
    r.URL = s.URL() + "/missing";
    resp = c.Do(r);
    ASSERT_TRUE(resp);
    // The 404 body stays in Body for its text and never reaches the sink.
    EXPECT_EQ(resp->Status, 404);
    EXPECT_EQ(resp->Body, "nope");
    EXPECT_TRUE(got.empty());

    r.URL = s.URL() + "/big";
    // A sink returning false aborts the request with an error.
    r.BodySink = [](std::string_view) { return false; };
    EXPECT_FALSE(c.Do(r));

    r.BodySink = [](std::string_view) { return true; };
    // A per-request limit of 50,000 below the 100,000-byte body fails the request even though the
    // bytes go to a sink.
    r.MaxResponseBytes = 50000;
    EXPECT_FALSE(c.Do(r));
}

TEST(Client, RedirectsAreFollowedUnlessSwitchedOff) {
    Server s;
    auto resp = Client().Get(s.URL() + "/moved");
    ASSERT_TRUE(resp);
    EXPECT_EQ(resp->Status, 200);
    EXPECT_EQ(resp->Body, "hi");
    ClientOptions o;
    // With redirects off, the raw 302 and its Location come back.
    o.FollowRedirects = false;
    auto raw = Client(o).Get(s.URL() + "/moved");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->Status, 302);
    EXPECT_EQ(raw->HeaderValue("Location"), "/hello");
}

// For every redirect code the POST stops at the redirect: the status is the code itself, so the
// body never goes to another address.
TEST(Client, APostIsNeverSentOnToAnotherAddress) {
    Server s;
    for (int code : {301, 302, 303, 307, 308}) {
        auto resp = Client().Post(s.URL() + "/post-moved-" + std::to_string(code), "text/plain", "the archive");
        ASSERT_TRUE(resp) << code;
        EXPECT_EQ(resp->Status, code) << "followed to /echo with " << resp->Body;
    }
}

TEST(Client, NoAnswerIsAnError) {
    Server s;
    ClientOptions quick;
    // 200 ms against an answer held for up to ten seconds: the error says "timed out".
    quick.Timeout = 200ms;
    auto slow = Client(quick).Get(s.URL() + "/slow");
    ASSERT_FALSE(slow) << "the client waited for an answer held back past its time-out";
    EXPECT_NE(slow.error().what().find("timed out"), std::string::npos) << slow.error().what();
    // A per-request time-out wins over the client's.
    ClientOptions patient;
    patient.Timeout = 60s;
    Request r;
    r.URL = s.URL() + "/slow";
    // The request's 100 ms wins over the client's 60 s.
    r.Timeout = 100ms;
    auto perRequest = Client(patient).Do(r);
    ASSERT_FALSE(perRequest) << "the client's time-out was used, not the request's";
    EXPECT_NE(perRequest.error().what().find("timed out"), std::string::npos) << perRequest.error().what();

    std::string closed;
    {
        qv::testing::LoopbackServer gone;
        gone.Start();
        closed = gone.URL() + "/x";
    }
    auto refused = Client().Get(closed);
    ASSERT_FALSE(refused);
    // The connection error names the URL that failed.
    EXPECT_NE(refused.error().what().find(closed), std::string::npos) << refused.error().what();
}

TEST(Client, OnlyHttpSchemesAndBoundedAnswers) {
    Server s;
    // Schemes other than http are refused.
    EXPECT_FALSE(Client().Get("file:///etc/hostname"));
    EXPECT_FALSE(Client().Get("ftp://127.0.0.1/"));
    ClientOptions small;
    small.MaxResponseBytes = 1000;
    auto big = Client(small).Get(s.URL() + "/big");
    ASSERT_FALSE(big);
    // The limit shows in the error text.
    EXPECT_NE(big.error().what().find("larger than 1000"), std::string::npos);
    auto ok = Client().Get(s.URL() + "/big");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->Body.size(), 100000u);
    // A client that sets no limit has one all the same, whether the length is stated or not.
    for (const char* path : {"/huge", "/huge-chunked"}) {
        auto huge = Client().Get(s.URL() + path);
        ASSERT_FALSE(huge) << path;
        EXPECT_NE(huge.error().what().find("larger than"), std::string::npos) << huge.error().what();
    }
}

TEST(Client, SharedAcrossThreads) {
    Server s;
    // One const Client serves 8 threads of 5 requests each, so all 40 must succeed.
    const Client c;
    std::vector<std::thread> ts;
    std::atomic<int> good{0};
    for (int i = 0; i < 8; ++i) {
        ts.emplace_back([&] {
            for (int k = 0; k < 5; ++k) {
                auto r = c.Get(s.URL() + "/hello");
                if (r && r->Body == "hi") ++good;
            }
        });
    }
    for (auto& t : ts) t.join();
    EXPECT_EQ(good, 40);
}

TEST(Multipart, BodyForm) {
    MultipartBody m("XYZ");
    // The filename's quotes and backslash are backslash-escaped, and CR LF becomes %0D%0A so the
    // header stays on one line. Parts appear in call order, and Finish closes the body with
    // --XYZ--.
    m.AddFile("file", "a \"b\"\\c\r\n.osz", "application/octet-stream", "bytes");
    m.AddField("md5", "0123");
    EXPECT_EQ(m.ContentType(), "multipart/form-data; boundary=XYZ");
    EXPECT_EQ(m.Finish(),
              "--XYZ\r\n"
              "Content-Disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\"\\\\c%0D%0A.osz\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n"
              "bytes\r\n"
              "--XYZ\r\n"
              "Content-Disposition: form-data; name=\"md5\"\r\n\r\n"
              "0123\r\n"
              "--XYZ--\r\n");
    // A random boundary is 60 lowercase hex characters and differs between calls.
    const std::string b1 = RandomBoundary(), b2 = RandomBoundary();
    EXPECT_EQ(b1.size(), 60u);
    EXPECT_NE(b1, b2);
    EXPECT_EQ(b1.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(StatusText, StandardPhrases) {
    EXPECT_EQ(StatusText(404), "Not Found");
    EXPECT_EQ(StatusText(503), "Service Unavailable");
    // Codes without a standard phrase, such as 599, give an empty string.
    EXPECT_EQ(StatusText(599), "");
}

}  // namespace
}  // namespace qv::net
