// The catalogue of quorvel-server running as its own process on loopback
// (a program, not a Google Benchmark):
//
//   quorvel-server-catalogue-load --url URL --db DB [--sets 10000] [--queries 200] [--download-mb 20,60]
//
// Prints one JSON object:
//   - the answer time of a search (p50, p99 over --queries) with --sets sets
//     listed, for a word most sets hold, a word one set holds, and no word
//     (the newest page);
//   - the download rate of sets of --download-mb MB (each uploaded through
//     HTTP first; the best of three downloads, and their mean).
// The sets searched are listed through the store directly (what is
// measured is the search, not the hours of uploads).
#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/md5.h"
#include "net/multipart.h"
#include "raw_conn.h"
#include "sets.h"
#include "store.h"

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;
using us = std::chrono::microseconds;
using benchserver::Conn;

// sets and queries come from their flags, downloadMB from a comma list, and port from the URL's
// last colon.
struct Options {
    std::string url, db;
    int port = 0;
    long sets = 10000;
    int queries = 200;
    std::vector<int> downloadMB = {20, 60};
};

// A bare GET request with no body.
std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: b\r\n\r\n"; }

// Takes the sample at floor(n × p), capped at n − 1: 200 queries at 0.99 take index 198, and no
// samples give zero.
us percentile(std::vector<us> v, double p) {
    if (v.empty()) return us(0);
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(double(v.size()) * p))];
}

// Titles and tags of many words, one of them in every third set, and one
// word in a single set.
constexpr const char* kWords[] = {"night", "drive", "light", "storm", "river", "dream", "fire", "ocean", "city",
                                  "heart", "echo",  "glass", "stone", "cloud", "winter", "summer", "neon", "ghost"};

// The generator is seeded with the set number, so set i gets the same words on every run. Titles
// get "love" when i is divisible by 3, which is 3334 of 10000 sets. Only set 4321 gets
// "xylophonic", so with 4321 sets or fewer the rare search matches none. Each set lists four
// difficulties from 1.5 to 4.5, their digests derived from the archive's.
server::NewSet setNumber(long i, const std::string& md5) {
    std::mt19937 rng{unsigned(i)};
    auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
    server::NewSet s;
    s.archiveMD5 = md5;
    s.title = word() + " " + word() + (i % 3 == 0 ? " love" : "") + " " + std::to_string(i);
    s.artist = "Artist " + word();
    s.creator = "mapper" + std::to_string(i % 500);
    s.tags = word() + " " + word() + " " + word() + (i == 4321 ? " xylophonic" : "");
    s.search = server::SearchText(s.title, s.artist, s.creator, s.tags);
    for (int d = 0; d < 4; ++d) s.difficulties.push_back({"Diff " + std::to_string(d), 1.5 + d, MD5Hex(md5 + char('a' + d))});
    return s;
}

// A set of about mb megabytes: one difficulty and a file of random bytes.
std::string bigSet(int mb, unsigned seed) {
    // mb × 1,000,000 bytes, filled four at a time from the generator so the audio entry does not
    // compress; the size is always a multiple of 4, so no tail stays zero.
    std::string pad(std::size_t(mb) * 1000000, '\0');
    std::mt19937 gen{seed};
    for (std::size_t i = 0; i + 4 <= pad.size(); i += 4) {
        const std::uint32_t v = gen();
        std::memcpy(&pad[i], &v, 4);
    }
    const std::string path = (std::filesystem::temp_directory_path() / ("qv_cat_" + std::to_string(seed) + ".zip")).string();
    int err = 0;
    // zip_source_buffer is given 0 for freeing and reads the buffers at zip_close, so osu and pad
    // must stay alive until after that call.
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    const std::string osu = "osu file format v14\n\n[Metadata]\nTitle:Big " + std::to_string(mb) + "\nVersion:Only\n";
    const std::pair<const char*, const std::string*> files[] = {{"map.osu", &osu}, {"audio.bin", &pad}};
    for (auto [name, data] : files) {
        zip_source_t* src = zip_source_buffer(z, data->data(), data->size(), 0);
        const zip_int64_t idx = zip_file_add(z, name, src, ZIP_FL_OVERWRITE);
        // Stored uncompressed, so the archive is about mb MB.
        zip_set_file_compression(z, zip_uint64_t(idx), ZIP_CM_STORE, 0);
    }
    zip_close(z);
    std::ifstream in(path, std::ios::binary);
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The archive bytes are read back whole, then the temporary file is removed.
    std::filesystem::remove(path);
    return out;
}

int run(const Options& o) {
    // The store is opened directly, so sets are listed without going through uploads.
    auto store = server::OpenStore(o.db);
    if (!store) {
        std::fprintf(stderr, "cannot open the database: %s\n", store.error().what().c_str());
        return 1;
    }
    // The sets, each over a small archive of its own.
    const auto f0 = Clock::now();
    // Four threads take set numbers from next. failed gathers every failure of the run, including
    // queries and downloads.
    std::atomic<long> next{0}, failed{0};
    std::vector<std::thread> fill;
    const std::string stamp = std::to_string(Clock::now().time_since_epoch().count());
    for (int t = 0; t < 4; ++t)
        fill.emplace_back([&] {
            for (long i; (i = next.fetch_add(1)) < o.sets;) {
                // Each archive is a short text made of the run stamp and the number, so its MD5
                // differs across sets and runs.
                const std::string bytes = "archive " + stamp + " " + std::to_string(i), md5 = MD5Hex(bytes);
                char path[] = "/tmp/qv_cat_XXXXXX";
                // The file is unlinked at once and lives on only through fd until it is closed.
                const int fd = ::mkstemp(path);
                ::unlink(path);
                if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) ++failed;
                // The store gets the descriptor and byte count; fd is closed afterwards whether or
                // not the put worked.
                auto put = (*store)->PutBeatmap({md5, "set.osz", "bench", fd, bytes.size()}, UINT64_MAX);
                if (fd >= 0) ::close(fd);
                // A set counts as failed if either its archive or its listing is refused.
                if (!put || !(*store)->PutSet(setNumber(i, md5))) ++failed;
            }
        });
    for (auto& t : fill) t.join();
    const double fillSecs = std::chrono::duration<double>(Clock::now() - f0).count();

    auto timedQuery = [&](const std::string& q, long& total) {
        Conn c(o.port);
        const std::string req = get("/api/beatmapsets?q=" + q);
        std::string body;
        c.Send(req, &body);
        // The first request is untimed and yields the match count from the "total": field, or -1
        // when that field is absent. The queries requests after it reuse the connection and are
        // timed, with any non-200 counted as a failure.
        const auto at = body.find("\"total\":");
        total = at == std::string::npos ? -1 : std::atol(body.c_str() + at + 8);
        std::vector<us> times;
        for (int i = 0; i < o.queries; ++i) {
            const auto t0 = Clock::now();
            if (c.Send(req) != 200) ++failed;
            times.push_back(std::chrono::duration_cast<us>(Clock::now() - t0));
        }
        return times;
    };
    long commonTotal = 0, rareTotal = 0, allTotal = 0;
    // An empty query searches for no word and lists the newest page.
    const auto common = timedQuery("love", commonTotal), rare = timedQuery("xylophonic", rareTotal),
               all = timedQuery("", allTotal);

    // Downloads: uploaded once through HTTP, then read three times each.
    std::string downloads;
    for (int mb : o.downloadMB) {
        // The seed mixes the size with the clock, so each run uploads a new archive under a new
        // digest.
        const std::string set = bigSet(mb, unsigned(mb) * 7919 + unsigned(Clock::now().time_since_epoch().count() % 1000));
        net::MultipartBody m;
        m.AddFile("file", "Big.osz", "application/octet-stream", set);
        m.AddField("md5", MD5Hex(set));
        const std::string body = m.Finish();
        Conn up(o.port);
        std::string answer;
        // The upload must answer 201 with an "id": field. Otherwise that size is reported, counted
        // as failed and skipped.
        const int st = up.Send("POST /api/beatmaps/upload HTTP/1.1\r\nHost: b\r\nContent-Type: " + m.ContentType() +
                                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                               &answer);
        const auto idAt = answer.find("\"id\":");
        if (st != 201 || idAt == std::string::npos) {
            std::fprintf(stderr, "upload of %d MB: %d %s\n", mb, st, answer.c_str());
            ++failed;
            continue;
        }
        const std::string id = std::to_string(std::atol(answer.c_str() + idAt + 5));
        double best = 0, sum = 0;
        for (int i = 0; i < 3; ++i) {
            Conn c(o.port);
            std::string got;
            const auto t0 = Clock::now();
            // Each download uses a fresh connection and must return exactly the uploaded bytes.
            if (c.Send(get("/api/beatmapsets/" + id + "/download"), &got) != 200 || got != set) ++failed;
            const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
            // Decimal MB per second: 20 MB in 0.5 s gives 40.
            const double rate = double(set.size()) / 1e6 / secs;
            best = std::max(best, rate);
            sum += rate;
        }
        // Fragments are joined with commas and dropped as they stand into the printed object.
        downloads += fmt::format("{}\"download_{}mb_best_mb_s\":{:.0f},\"download_{}mb_mean_mb_s\":{:.0f}",
                                 downloads.empty() ? "" : ",", mb, best, mb, sum / 3);
    }

    auto ms = [](us v) { return double(v.count()) / 1000; };
    std::printf(
        "{\"backend\":\"%s\",\"sets\":%ld,\"fill_s\":%.1f,\"queries\":%d,"
        "\"common_word_matches\":%ld,\"common_p50_ms\":%.2f,\"common_p99_ms\":%.2f,"
        "\"rare_word_matches\":%ld,\"rare_p50_ms\":%.2f,\"rare_p99_ms\":%.2f,"
        "\"newest_page_p50_ms\":%.2f,\"newest_page_p99_ms\":%.2f,%s,\"failures\":%ld}\n",
        std::string((*store)->Kind()).c_str(), o.sets, fillSecs, o.queries, commonTotal, ms(percentile(common, 0.5)),
        ms(percentile(common, 0.99)), rareTotal, ms(percentile(rare, 0.5)), ms(percentile(rare, 0.99)),
        ms(percentile(all, 0.5)), ms(percentile(all, 0.99)), downloads.c_str(), failed.load());
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view a = argv[i], v = argv[i + 1];
        // from_chars leaves the field unchanged when v is not a number.
        auto num = [&](auto& out) { std::from_chars(v.data(), v.data() + v.size(), out); };
        if (a == "--url") o.url = std::string(v);
        else if (a == "--db") o.db = std::string(v);
        else if (a == "--sets") num(o.sets);
        else if (a == "--queries") num(o.queries);
        else if (a == "--download-mb") {
            o.downloadMB.clear();
            // "20,60" reads 20, steps one character past its end, then reads 60. Parsing stops at
            // the first non-number or non-positive value, so the list can end up empty.
            for (std::size_t p = 0; p < v.size();) {
                int mb = 0;
                auto [end, ec] = std::from_chars(v.data() + p, v.data() + v.size(), mb);
                if (ec != std::errc() || mb <= 0) break;
                o.downloadMB.push_back(mb);
                p = std::size_t(end - v.data()) + 1;
            }
        }
    }
    const auto colon = o.url.rfind(':');
    if (colon != std::string::npos) o.port = std::atoi(o.url.c_str() + colon + 1);
    // A URL, a database, a port above 0, at least one set and at least one query are required.
    if (o.url.empty() || o.db.empty() || o.port <= 0 || o.sets < 1 || o.queries < 1) {
        std::fprintf(stderr, "usage: quorvel-server-catalogue-load --url URL --db DB [--sets N] [--queries N] "
                             "[--download-mb 20,60]\n");
        return 2;
    }
    return run(o);
}
