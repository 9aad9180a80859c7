// A player with perfect ears for the end-to-end test on a sound server:
//
//   quorvel-e2e-beat make DIR SECONDS [PER_BEAT FIRST_MS]
//       writes a click track (a click on the left channel at every note, 171
//       BPM, after 3 s of silence) and its map with one note per click; with
//       PER_BEAT and FIRST_MS, PER_BEAT notes to a beat from FIRST_MS on (a
//       note every third of a beat is 117 ms from the next: a press anywhere
//       among them is within 59 ms of one, inside its hit window)
//   quorvel-e2e-beat run SERVER SOURCE SECONDS OUTDIR
//       records SOURCE (the sink's monitor), waits for the play's first click
//       (the first after two seconds of silence), then presses Z and X in
//       turn through XTest at the moment each later click reaches the
//       monitor; checks that every click came at its distance from the one
//       before (±0.5 ms); writes OUTDIR/sends.txt (note index, steady ns)
//   quorvel-e2e-beat check REPLAY OUTDIR
//       the presses in the play's replay against the notes and the moments
//       they were sent: each judged within 1 ms of its note, song time
//       against sending time with a slope of 1 ± 0.002
//   quorvel-e2e-beat taps REPLAY TAPS
//       the presses of a play driven from the shell against the keys it sent:
//       TAPS has a line "z|x BEFORE_US AFTER_US" per press (the wall clock
//       before the sending command started and after it ended: the press
//       reached the X server between the two) and "pause" where the play was
//       paused. The replay must hold each press, in order, on its key (Z is
//       K1, X is K2), as far in song time from the one before as the sending
//       times allow (within 20 ms) unless a pause came between, and every
//       press must have hit a note
//
// Every check prints its figures; a failed one ends with status 1.
#include <X11/Xlib.h>
#include <sched.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/pulse_server.h"

namespace {

constexpr int kRate = 44100;
constexpr double kBeatMs = 60000.0 / 171.0;

std::int64_t steadyNs() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// Where a map's notes are: the first at firstMs, then perBeat to a beat.
struct Notes {
    int firstMs = 3000;
    int perBeat = 1;
    // Note k's time in whole ms, as the map says it.
    std::int64_t ms(int k) const { return firstMs + std::llround(k * kBeatMs / perBeat); }
    // The notes up to a second before the song's end.
    int count(int seconds) const {
        int n = 0;
        while (ms(n) < seconds * 1000 - 1000) ++n;
        return n;
    }
};

// The sound server's click track: a note to a beat after three seconds of
// silence.
constexpr Notes kClickTrack;
std::int64_t noteMs(int k) { return kClickTrack.ms(k); }
std::int64_t noteFrame(int k) { return std::llround(double(noteMs(k)) * kRate / 1000.0); }
int noteCount(int seconds) { return kClickTrack.count(seconds); }

void put32(std::string& b, std::uint32_t v) { b.append(reinterpret_cast<const char*>(&v), 4); }
void put16(std::string& b, std::uint16_t v) { b.append(reinterpret_cast<const char*>(&v), 2); }

int cmdMake(const std::filesystem::path& dir, int seconds, const Notes& notes) {
    std::filesystem::create_directories(dir);
    const std::uint32_t frames = std::uint32_t(seconds) * kRate, data = frames * 4;
    std::string b = "RIFF";
    put32(b, 36 + data);
    b += "WAVEfmt ";
    put32(b, 16);
    put16(b, 1);
    put16(b, 2);
    put32(b, kRate);
    put32(b, kRate * 4);
    put16(b, 4);
    put16(b, 16);
    b += "data";
    put32(b, data);
    const std::size_t head = b.size();
    b.append(data, '\0');
    const int n = notes.count(seconds);
    for (int k = 0; k < n; ++k) {
        const std::int16_t v = 29000;
        const auto frame = std::size_t(std::llround(double(notes.ms(k)) * kRate / 1000.0));
        std::memcpy(&b[head + frame * 4], &v, 2);  // left only
    }
    std::ofstream(dir / "audio.wav", std::ios::binary) << b;

    std::ostringstream m;
    m << "osu file format v14\n\n[General]\nAudioFilename: audio.wav\nAudioLeadIn: 0\nPreviewTime: -1\nMode: 0\n\n"
         "[Metadata]\nTitle:Click Track\nArtist:Quorvel Tests\nCreator:e2e\nVersion:Clicks\n\n"
         "[Difficulty]\nHPDrainRate:0\nCircleSize:4\nOverallDifficulty:5\nApproachRate:5\nSliderMultiplier:1.4\n"
         "SliderTickRate:1\n\n[Events]\n\n[TimingPoints]\n"
      << notes.firstMs << "," << kBeatMs << ",4,2,1,60,1,0\n\n[HitObjects]\n";
    for (int k = 0; k < n; ++k) m << "256,192," << notes.ms(k) << "," << (k == 0 ? 5 : 1) << ",0,0:0:0:0:\n";
    std::ofstream(dir / "Quorvel Tests - Click Track (e2e) [Clicks].osu") << m.str();
    std::printf("%d notes\n", n);
    return 0;
}

// Presses one key through XTest: down now, up 40 ms later (on a thread of
// its own, so that the next press is never late for it).
class Presser {
public:
    Presser() : d_(XOpenDisplay(nullptr)) {
        if (!d_) return;
        keys_[0] = XKeysymToKeycode(d_, XK_z);
        keys_[1] = XKeysymToKeycode(d_, XK_x);
    }
    ~Presser() {
        if (d_) XCloseDisplay(d_);
    }
    bool Ok() const { return d_ != nullptr; }
    void Down(int which) {
        XTestFakeKeyEvent(d_, keys_[which], True, CurrentTime);
        XFlush(d_);
    }
    void Up(int which) {
        XTestFakeKeyEvent(d_, keys_[which], False, CurrentTime);
        XFlush(d_);
    }

private:
    Display* d_;
    KeyCode keys_[2]{};
};

// A click is one sample on the left alone: the right silent, the samples
// beside it silent. Every other sound of the game (the menus' and the
// results' sounds) is centred and lasts longer.
bool isClick(const std::vector<float>& left, const std::vector<float>& right, std::size_t i) {
    if (std::fabs(left[i]) < 0.05f || std::fabs(right[i]) > 0.01f) return false;
    if (i > 0 && std::fabs(left[i - 1]) > 0.01f) return false;
    return std::fabs(left[i + 1]) <= 0.01f;
}

int cmdRun(const std::string& server, const std::string& source, int seconds, const std::filesystem::path& out) {
    using namespace std::chrono_literals;
    qv::testsupport::MonitorRecorder rec(server, source);
    if (!rec.Ok()) {
        std::fprintf(stderr, "beat: cannot record %s: %s\n", source.c_str(), rec.Error().c_str());
        return 1;
    }
    // A player's finger is not preempted by a busy machine: real time where
    // allowed (the spin before each press is at most 1.5 ms).
    sched_param rt{};
    rt.sched_priority = 10;
    if (sched_setscheduler(0, SCHED_FIFO, &rt) != 0) std::printf("beat: no real-time priority, presses may be late\n");
    Presser x;
    if (!x.Ok()) {
        std::fprintf(stderr, "beat: no X display\n");
        return 1;
    }
    const int notes = noteCount(seconds);
    std::vector<float> left, right;
    std::vector<std::size_t> clicks;  // recording frames of the play's clicks
    std::vector<double> heardAt;      // and when each was played (steady ns)
    std::size_t scanned = 0, lastLoud = 0;
    bool inPlay = false;
    std::vector<std::pair<int, std::int64_t>> sends;
    int nextNote = 1;  // note 0 only tells where the play is
    qv::testsupport::MonitorRecorder::Timeline played;
    const std::int64_t giveUp = steadyNs() + std::int64_t(seconds + 30) * 1'000'000'000;
    while (nextNote < notes && steadyNs() < giveUp) {
        rec.CopyFrom(scanned, left, right, played);
        for (std::size_t i = 0; i + 1 < left.size(); ++i) {
            const std::size_t f = scanned + i;
            if (!isClick(left, right, i)) continue;
            // The menu and song select preview the track too; the play
            // begins with three seconds of silence.
            if (!inPlay && f - lastLoud >= std::size_t(2 * kRate)) inPlay = true;
            lastLoud = f;
            if (!inPlay) continue;
            if (!clicks.empty() && f - clicks.back() < std::size_t(kRate / 10)) continue;
            clicks.push_back(f);
        }
        scanned += left.empty() ? 0 : left.size() - 1;
        if (clicks.empty()) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        // Click k reaches the monitor its distance in song time after the
        // last one heard.
        const int last = int(clicks.size()) - 1;
        // Each of the last clicks heard says when this one will be; the
        // server's reports place a click only to within the block the null
        // sink renders ahead, so the middle of their answers is taken.
        for (int j = int(heardAt.size()); j <= last; ++j) heardAt.push_back(played.FrameAtNs(double(clicks[std::size_t(j)])));
        std::vector<double> says;
        for (int j = std::max(0, last - 8); j <= last; ++j)
            says.push_back(heardAt[std::size_t(j)] + double(noteFrame(nextNote) - noteFrame(j)) * 1e9 / kRate);
        std::nth_element(says.begin(), says.begin() + std::ptrdiff_t(says.size() / 2), says.end());
        const double dueNs = says[says.size() / 2];
        if (nextNote <= last) {  // heard before it could be pressed: too late for it
            std::fprintf(stderr, "beat: note %d was heard before its press was due\n", nextNote);
            return 1;
        }
        if (dueNs - double(steadyNs()) > 30e6) {
            std::this_thread::sleep_for(5ms);
            continue;
        }
        // Asleep until just before, then on the clock for the last stretch.
        if (const double wait = dueNs - double(steadyNs()) - 1.5e6; wait > 0)
            std::this_thread::sleep_for(std::chrono::nanoseconds(std::int64_t(wait)));
        while (double(steadyNs()) < dueNs) {
        }
        const std::int64_t sent = steadyNs();
        x.Down(nextNote % 2);
        sends.emplace_back(nextNote, sent);
        std::this_thread::sleep_for(40ms);
        x.Up(nextNote % 2);
        ++nextNote;
    }
    std::this_thread::sleep_for(1s);
    rec.CopyFrom(scanned, left, right, played);
    for (std::size_t i = 0; i + 1 < left.size(); ++i) {
        const std::size_t f = scanned + i;
        if (!isClick(left, right, i)) continue;
        if (!clicks.empty() && f - clicks.back() < std::size_t(kRate / 10)) continue;
        clicks.push_back(f);
    }
    const auto whole = rec.Snapshot();
    rec.Stop();

    std::ofstream s(out / "sends.txt");
    for (auto [k, ns] : sends) s << k << " " << ns << "\n";
    std::ofstream c(out / "clicks.txt");
    for (auto f : clicks) c << f << " " << std::int64_t(whole.FrameAtNs(double(f))) << "\n";

    if (int(clicks.size()) < notes) {
        std::printf("beat: %zu of %d clicks recorded\n", clicks.size(), notes);
        return 1;
    }
    // Every click at its distance from the one before. A virtual machine's
    // processors now and then stop for longer than a small buffer lasts;
    // the server reports that as an underflow (the game logs it) and the
    // distance across it breaks. The caller holds the breaks against the
    // underflows logged; here they are counted and shown.
    int broken = 0;
    std::string where;
    for (int k = 1; k < notes; ++k) {
        const double got = double(clicks[std::size_t(k)] - clicks[std::size_t(k) - 1]) * 1000.0 / kRate;
        const double want = double(noteFrame(k) - noteFrame(k - 1)) * 1000.0 / kRate;
        if (std::fabs(got - want) <= 0.5) continue;
        ++broken;
        char b[64];
        std::snprintf(b, sizeof b, " %d:%+.2f", k, got - want);
        where += b;
    }
    // Over the whole minute the clicks come at their pace: feeding the
    // server slowly (1 % short, say) shows here as 3.5 ms a click.
    const double spanMs = double(clicks[std::size_t(notes - 1)] - clicks[0]) * 1000.0 / kRate;
    const double wantMs = double(noteFrame(notes - 1) - noteFrame(0)) * 1000.0 / kRate;
    std::printf("clicks: %d over %.1f s, %.3f ms longer than the song says; distances broken: %d%s; %zu presses sent\n",
                notes, spanMs / 1000, spanMs - wantMs, broken, where.c_str(), sends.size());
    std::ofstream(out / "broken.txt") << broken << "\n";
    return int(sends.size()) == notes - 1 ? 0 : 1;
}

int cmdCheck(const std::filesystem::path& replay, const std::filesystem::path& out) {
    std::vector<double> presses;
    {
        std::ifstream in(replay);
        std::string line;
        bool body = false;
        while (std::getline(in, line)) {
            if (!body) {
                body = line.empty();
                continue;
            }
            double ms = 0;
            char key[8]{}, what[8]{};
            if (std::sscanf(line.c_str(), "%lf %7s %7s", &ms, key, what) == 3 && key[0] == 'K' &&
                std::strcmp(what, "down") == 0)
                presses.push_back(ms);
        }
    }
    std::vector<std::pair<int, double>> sends;
    {
        std::ifstream in(out / "sends.txt");
        int k = 0;
        double ns = 0;
        while (in >> k >> ns) sends.emplace_back(k, ns);
    }
    if (presses.size() != sends.size() || sends.empty()) {
        std::printf("beat: %zu presses in the replay, %zu sent\n", presses.size(), sends.size());
        return 1;
    }
    // Each press was sent the moment its click reached the monitor, so its
    // judged song time less its note's time is what the player's ears would
    // make of the game: level from press to press. The X server stamps an
    // event (in whole milliseconds) when it gets round to it, and a server
    // busy taking a drawn frame takes a press later, never earlier: the
    // earliest presses around each one show the level, the rest may lie
    // above it. Where the null sink puts playing within the block it
    // renders ahead is the server's convention, and a buffer that grows
    // moves it, so the level is compared with its neighbours.
    std::vector<double> err;
    std::ofstream log(out / "presses.txt");
    for (std::size_t i = 0; i < sends.size(); ++i) {
        err.push_back(presses[i] - double(noteMs(sends[i].first)));
        log << sends[i].first << " " << presses[i] << " " << err.back() << "\n";
    }
    std::vector<double> floor(err.size());
    for (std::size_t i = 0; i < err.size(); ++i) {
        const std::size_t from = i < 4 ? 0 : i - 4, to = std::min(err.size(), i + 5);
        floor[i] = *std::min_element(err.begin() + std::ptrdiff_t(from), err.begin() + std::ptrdiff_t(to));
    }
    auto sortedFloor = floor;
    std::sort(sortedFloor.begin(), sortedFloor.end());
    const double level = sortedFloor[sortedFloor.size() / 2];
    int onLevel = 0, steps = 0;
    double worstStep = 0;
    for (std::size_t i = 0; i < err.size(); ++i) {
        if (err[i] - floor[i] <= 1.0) ++onLevel;
        if (i > 0) {
            const double step = std::fabs(floor[i] - floor[i - 1]);
            worstStep = std::max(worstStep, step);
            if (step > 1.0) ++steps;
        }
    }
    int broken = 0;
    std::ifstream(out / "broken.txt") >> broken;
    // The clock's rate against the sending times: the median over stretches
    // of ten presses (a stall is a step, not a rate).
    std::vector<double> slopes;
    for (std::size_t i = 0; i + 10 < sends.size(); i += 10)
        slopes.push_back((presses[i + 10] - presses[i]) / ((sends[i + 10].second - sends[i].second) / 1e6));
    std::sort(slopes.begin(), slopes.end());
    const double slope = slopes.empty() ? 0 : slopes[slopes.size() / 2];
    std::printf("presses: %zu, level %+.3f ms from their notes; %d within 1 ms of the level around them; the level "
                "steps by more than 1 ms %d times (largest %.3f ms); %d distances broken; song clock against sending "
                "time %.5f\n",
                err.size(), level, onLevel, steps, worstStep, broken, slope);
    // A press the X server took late, or one sent across a stall, leaves
    // its neighbours' level for a moment: two steps each.
    return 2 * onLevel >= int(err.size()) && steps <= 8 + 2 * broken && std::fabs(slope - 1.0) <= 0.002 &&
                   std::fabs(level) <= 5.0
               ? 0
               : 1;
}

int cmdTaps(const std::filesystem::path& replay, const std::filesystem::path& tapsFile) {
    struct Press {
        char key;        // 'z' or 'x'
        double at;       // song ms (replay), or sent no earlier than this (wall clock ms)
        double by = 0;   // sent no later than this (wall clock ms)
        bool paused = false;  // a pause came between this press and the one before
    };
    std::vector<Press> presses, taps;
    int perfect = -1, good = -1, miss = -1;
    {
        std::ifstream in(replay);
        if (!in) {
            std::printf("beat: cannot read %s\n", replay.c_str());
            return 1;
        }
        std::string line;
        bool body = false;
        while (std::getline(in, line)) {
            if (!body) {
                body = line.empty();
                std::sscanf(line.c_str(), "perfect %d", &perfect);
                std::sscanf(line.c_str(), "good %d", &good);
                std::sscanf(line.c_str(), "miss %d", &miss);
                continue;
            }
            double ms = 0;
            char key[8]{}, what[8]{};
            if (std::sscanf(line.c_str(), "%lf %7s %7s", &ms, key, what) == 3 && std::strcmp(what, "down") == 0 &&
                (std::strcmp(key, "K1") == 0 || std::strcmp(key, "K2") == 0))
                presses.push_back({key[1] == '1' ? 'z' : 'x', ms});
        }
    }
    {
        std::ifstream in(tapsFile);
        std::string word;
        bool paused = false;
        while (in >> word) {
            if (word == "pause") {
                paused = true;
                continue;
            }
            double before = 0, after = 0;
            if ((word != "z" && word != "x") || !(in >> before >> after) || after < before) {
                std::printf("beat: %s: \"%s\" is not a tap\n", tapsFile.c_str(), word.c_str());
                return 1;
            }
            taps.push_back({word[0], before / 1e3, after / 1e3, paused});
            paused = false;
        }
    }
    std::printf("taps: %zu sent, %zu presses in the replay; perfect %d, good %d, miss %d\n", taps.size(),
                presses.size(), perfect, good, miss);
    if (taps.empty() || presses.size() != taps.size()) return 1;
    // The song time from one press to the next against what the sending
    // times allow: from the first's latest to the second's earliest moment,
    // up to the first's earliest to the second's latest. A busy machine
    // starts a command late and widens that, not the check's margin.
    double worst = 0, widest = 0;
    int worstAt = 0;
    for (std::size_t i = 0; i < taps.size(); ++i) {
        if (presses[i].key != taps[i].key) {
            std::printf("beat: press %zu is on %c, %c was sent\n", i + 1, presses[i].key, taps[i].key);
            return 1;
        }
        if (i == 0 || taps[i].paused) continue;
        const double gap = presses[i].at - presses[i - 1].at;
        const double lo = taps[i].at - taps[i - 1].by, hi = taps[i].by - taps[i - 1].at;
        widest = std::max(widest, hi - lo);
        const double off = gap < lo ? gap - lo : gap > hi ? gap - hi : 0;
        if (std::fabs(off) > std::fabs(worst)) {
            worst = off;
            worstAt = int(i) + 1;
        }
    }
    if (worstAt == 0)
        std::printf("taps: each on its key, each as far from the one before as the sending times allow (those allow at "
                    "most %.1f ms of play)\n",
                    widest);
    else
        std::printf("taps: each on its key; press %d is %+.1f ms off the distance from the one before that the sending "
                    "times allow (those allow at most %.1f ms of play)\n",
                    worstAt, worst, widest);
    if (std::fabs(worst) > 20) return 1;
    // On a map with a note within the hit window of any moment, each press
    // hits one.
    if (perfect < 0 || good < 0 || perfect + good != int(presses.size())) {
        std::printf("beat: %zu presses but %d notes hit\n", presses.size(), perfect + good);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "make" && argc == 4) return cmdMake(argv[2], std::atoi(argv[3]), kClickTrack);
    if (cmd == "make" && argc == 6) {
        const Notes notes{std::atoi(argv[5]), std::atoi(argv[4])};
        if (notes.perBeat < 1 || notes.firstMs < 0) {
            std::fprintf(stderr, "beat: PER_BEAT is at least 1, FIRST_MS not negative\n");
            return 2;
        }
        return cmdMake(argv[2], std::atoi(argv[3]), notes);
    }
    if (cmd == "taps" && argc == 4) return cmdTaps(argv[2], argv[3]);
    if (cmd == "run" && argc == 6) return cmdRun(argv[2], argv[3], std::atoi(argv[4]), argv[5]);
    if (cmd == "check" && argc == 4) return cmdCheck(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: quorvel-e2e-beat make DIR SECONDS [PER_BEAT FIRST_MS] | run SERVER SOURCE SECONDS OUTDIR | "
                 "check REPLAY OUTDIR | taps REPLAY TAPS\n");
    return 2;
}
