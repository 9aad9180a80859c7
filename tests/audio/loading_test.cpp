// Getting sound in: rate conversion, LoadBeepStream with its extension rules
// and MP3 skip, broken files, the hitsound samples, PlayBuffer, PlayEffect,
// and a whole song chain through the engine.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <map>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "audio/analyse.h"
#include "audio/engine.h"
#include "audio/fixtures.h"
#include "audio/mp3_lead.h"
#include "audio/resampler.h"
#include "audio/sfx.h"
#include "audio/tracker.h"

namespace qv::audio {
namespace {

using test::ConstStreamer;
using test::Sine;
using test::TempDir;
using test::WavBytes;
using test::WavSpec;
using test::WriteFileBytes;

// Builds a two-channel SampleBuffer holding a sine at `rate`, for tests that need a ready source
// instead of a decoded file.
BufferPtr sineBuffer(int rate, double seconds, double freq, double amp = 0.5) {
    auto b = std::make_shared<SampleBuffer>(Format{rate, 2, 4});
    auto s = Sine(rate, 2, seconds, freq, amp);
    std::vector<Frame> frames;
    // Sine interleaves left and right samples, so each pair becomes one frame. The `i + 1 <
    // s.size()` guard stops before an incomplete last pair instead of reading past the end.
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) frames.push_back({s[i], s[i + 1]});
    b->Append(frames);
    return b;
}

// Each case converts 3 s of a 1 kHz tone to 44100 Hz. The output is checked on three things: its
// length, its pitch in a middle window, and its left-channel peak.
TEST(Resampler, KeepsPitchAndDuration) {
    struct Case {
        int from;
        int quality;
    } cases[] = {{48000, kQualitySong}, {96000, kQualitySong}, {22050, kQualitySample}, {8000, kQualitySample}};
    for (auto& c : cases) {
        const double seconds = 3.0;
        auto src = sineBuffer(c.from, seconds, 1000);
        auto rs = Resampler::New(StreamAll(src), c.quality, c.from, 44100);
        ASSERT_TRUE(rs.has_value());
        auto out = ReadAll(**rs);
        // Within one frame per second of the exact converted length.
        const double exact = double(src->Len()) * 44100 / c.from;
        EXPECT_LE(std::abs(double(out.size()) - exact), seconds) << c.from;
        // Still a 1 kHz tone at the same level, away from the edges.
        std::span<const Frame> mid(out.data() + 22050, 44100);
        // DominantFrequency scans 970 to 1030 Hz in 1 Hz steps, so exact equality means the pitch
        // lands on the 1000 Hz step.
        EXPECT_EQ(test::DominantFrequency(mid, 44100, 1000, 30), 1000) << c.from;
        double peak = 0;
        // Only the left channel is measured. The tone was made at amplitude 0.5, and the 0.02
        // margin allows for a small gain error in the conversion.
        for (auto& f : mid) peak = std::max(peak, std::abs(f[0]));
        EXPECT_NEAR(peak, 0.5, 0.02) << c.from;
    }
}

// Resample returns the source streamer itself when the two rates are equal. A zero source rate or
// a null source gives an empty optional.
TEST(Resampler, SameRateIsTheSourceAndBadRatesAreRefused) {
    auto src = std::make_shared<ConstStreamer>(Frame{0, 0}, 10);
    auto same = Resample(src, kQualitySong, 44100, 44100);
    ASSERT_TRUE(same.has_value());
    // The raw pointers are compared, so this fails if any wrapper stream was put around the
    // source.
    EXPECT_EQ(same->get(), src.get());
    EXPECT_FALSE(Resample(src, kQualitySong, 0, 44100).has_value());
    EXPECT_FALSE(Resample(nullptr, kQualitySong, 48000, 44100).has_value());
}

// The extension is taken from the final path component only, with both '/' and '\\' treated as
// separators. That is why a dot in a folder name gives "". A leading-dot name such as ".ogg" still
// counts as an extension, and a trailing dot yields ".".
TEST(AudioExtension, LastDotOfTheFileNameLowerCased) {
    struct Case {
        const char* name;
        const char* ext;
    } cases[] = {
        {"song.MP3", ".mp3"}, {"a/b.c/song", ""}, {"a\\b.c\\song", ""}, {"x.tar.Gz", ".gz"},
        {"noext", ""},         {"dir/.ogg", ".ogg"}, {"trailing.", "."},
    };
    for (auto& c : cases) EXPECT_EQ(AudioExtension(c.name), c.ext) << c.name;
}

// Fixture for the whole suite: one temp folder and two 2 s stereo 1 kHz tones (MP3 and Ogg) are
// made once, and every test of the suite shares them. Tests copy the tones to new names rather
// than change them, and the folder is deleted after the last test.
class SongFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir();
        // With sox, "-n" is a null input and "synth 2 sine 1000" generates the tone. The output
        // type follows the file extension.
        ASSERT_TRUE(test::Sox({"-n", "-r", "44100", "-c", "2", dir->Path("tone.mp3"), "synth", "2", "sine", "1000"}));
        ASSERT_TRUE(test::Sox({"-n", "-r", "44100", "-c", "2", dir->Path("tone.ogg"), "synth", "2", "sine", "1000"}));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static TempDir* dir;
};
// Out-of-class definition of the static member.
TempDir* SongFiles::dir = nullptr;

TEST_F(SongFiles, ExtensionDecidesTheDecoder) {
    // Upper-case extension: still MP3, with the lead of an untagged file
    // (sox writes no Info header) dropped.
    std::filesystem::copy_file(dir->Path("tone.mp3"), dir->Path("UPPER.MP3"));
    auto up = LoadBeepStream(dir->Path("UPPER.MP3"));
    ASSERT_TRUE(up.has_value()) << up.error().what();
    // After loading, the position already counts the 1105 skipped lead frames. Position is in
    // decoded frames, skip included.
    EXPECT_EQ(up->stream->Position(), 1105);
    EXPECT_EQ(up->format.sampleRate, 44100);
    EXPECT_EQ(up->format.numChannels, 2);

    // The error cases below are: Ogg bytes under a .FLAC name; a file with no extension inside a
    // dotted folder; Ogg bytes named .mp3, so the MP3 decoder is picked and must fail; a folder
    // named .mp3; an empty WAV; and a FIFO.
    std::filesystem::copy_file(dir->Path("tone.ogg"), dir->Path("song.FLAC"));
    std::filesystem::create_directories(dir->Path("set.v2"));
    std::filesystem::copy_file(dir->Path("tone.ogg"), dir->Path("set.v2/audio"));
    std::filesystem::copy_file(dir->Path("tone.ogg"), dir->Path("ogg-named.mp3"));
    std::filesystem::create_directories(dir->Path("folder.mp3"));
    WriteFileBytes(dir->Path("empty.wav"), {});
    // Opening a FIFO for reading with no writer would block. The expected error shows the loader
    // must reject it as not a regular file instead.
    ASSERT_EQ(mkfifo(dir->Path("pipe.mp3").c_str(), 0644), 0);

    struct Case {
        std::string file;
        std::string error;  // expected text, or a prefix ending in '*'
    } cases[] = {
        {"song.FLAC", "unsupported audio format: .flac"},
        {"set.v2/audio", "unsupported audio format: "},
        {"missing.mp3", "open " + dir->Path("missing.mp3") + ": No such file or directory"},
        {"missing.flac", "open " + dir->Path("missing.flac") + ": No such file or directory"},
        {"ogg-named.mp3", "mp3: *"},
        {"folder.mp3", "open " + dir->Path("folder.mp3") + ": not a regular file"},
        {"pipe.mp3", "open " + dir->Path("pipe.mp3") + ": not a regular file"},  // must not hang
        {"empty.wav", "wav: *"},
    };
    for (auto& c : cases) {
        auto r = LoadBeepStream(dir->Path(c.file));
        ASSERT_FALSE(r.has_value()) << c.file;
        // A trailing '*' means prefix match: rfind(prefix, 0) == 0 is true only when the message
        // starts with the prefix.
        if (c.error.back() == '*') {
            EXPECT_EQ(r.error().what().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << r.error().what();
        } else {
            EXPECT_EQ(r.error().what(), c.error);
        }
    }
}

// The first frame's Info header decides whether the decoder knows the
// encoder's padding; the header is found past an ID3 tag and junk.
TEST(Mp3Lead, InfoHeaderWithTheEncoderDelay) {
    // Builds a 400-byte MPEG audio layer III frame by the standard header layout. Byte 1 sets the
    // sync bits, the version (3 for MPEG-1, 2 for MPEG-2) and layer III, and a clear protection
    // bit means a CRC follows. Channel mode 0xC0 is mono. The Xing/Info tag sits after the side
    // information, which is 17 or 32 bytes for MPEG-1 and 9 or 17 for MPEG-2, plus 2 when a CRC is
    // present.
    auto frame = [](bool mpeg1, bool mono, bool crc, const char* tag, int delay) {
        std::vector<std::uint8_t> b(400, 0);
        b[0] = 0xFF;
        b[1] = std::uint8_t(0xE0 | (mpeg1 ? 3 : 2) << 3 | 1 << 1 | (crc ? 0 : 1));
        b[2] = 0x90;                    // a bitrate, 44.1/22.05 kHz
        b[3] = mono ? 0xC0 : 0x00;
        std::size_t at = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17)) + (crc ? 2 : 0);
        std::memcpy(&b[at], tag, 4);
        b[at + 7] = 0x0F;               // frames, bytes, seek table, quality
        // The extension fields start after the tag, flags, frame count, byte count, 100-byte seek
        // table and quality field. Bytes 21 and 22 hold the 12-bit encoder delay: 576 gives 0x24
        // and 0x00.
        std::size_t ext = at + 8 + 4 + 4 + 100 + 4;
        b[ext + 21] = std::uint8_t(delay >> 4);
        b[ext + 22] = std::uint8_t((delay & 0xF) << 4);
        return b;
    };
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int lead;
    } rows[] = {
        {"Info, MPEG-1 stereo", frame(true, false, false, "Info", 576), 0},
        {"Xing, MPEG-2 mono", frame(false, true, false, "Xing", 576), 0},
        {"Info after a CRC", frame(true, false, true, "Info", 576), 0},
        {"Info without the encoder fields", frame(true, false, false, "Info", 0), 1105},
        {"no header", frame(true, false, false, "\0\0\0\0", 576), 1105},
        {"cut short", {0xFF, 0xFB, 0x90, 0x00, 0, 0}, 1105},
        {"nothing", {}, 1105},
    };
    // A lead of 0 means the decoder's Info header lets it drop the padding itself. 1105 is the
    // fixed skip used when there is no usable header, an empty delay field, or a short or empty
    // input.
    for (const Row& r : rows) EXPECT_EQ(Mp3LeadFrames(r.bytes), r.lead) << r.name;

    // An ID3v2 tag of 300 bytes (7-bit size bytes) with a footer, then junk.
    std::vector<std::uint8_t> file{'I', 'D', '3', 4, 0, 0x10, 0, 0, 2, 44};
    // The file is the 10-byte header, a 300-byte body, a 10-byte footer, then 3 junk bytes, so the
    // frame starts at 323.
    file.resize(10 + 300 + 10 + 3, 0x55);
    auto f = frame(true, false, false, "Info", 576);
    file.insert(file.end(), f.begin(), f.end());
    const std::size_t start = Mp3AudioStart(file);
    // Mp3AudioStart returns the end of the tag and its footer (320), not the frame. Mp3LeadFrames
    // must therefore find the sync word past the 3 junk bytes.
    EXPECT_EQ(start, 320u);
    EXPECT_EQ(Mp3LeadFrames(std::span(file).subspan(start)), 0);
    // With no tag the audio starts at byte 0.
    EXPECT_EQ(Mp3AudioStart(f), 0u);
}

// An impulse 1000 ms into a WAV is heard at song time 1000 ms whatever the
// file became: MP3 with the encoder's Info header (the decoder removes the
// padding) or without it (the usual 1105 frames are dropped), Ogg, and WAV,
// at 44.1 and 48 kHz. A fixed skip would put an MP3 beat early.
TEST_F(SongFiles, AnImpulseAtOneSecondIsHeardAtOneSecond) {
    struct Row {
        const char* file;
        int rate;
        std::vector<std::string> encode;  // ffmpeg arguments after the input
    } rows[] = {
        {"wav", 44100, {}},
        {"tagged.mp3", 44100, {"-c:a", "libmp3lame", "-b:a", "192k"}},
        {"untagged.mp3", 44100, {"-c:a", "libmp3lame", "-b:a", "192k", "-write_xing", "0"}},
        {"tagged48.mp3", 48000, {"-c:a", "libmp3lame", "-b:a", "192k"}},
        {"untagged48.mp3", 48000, {"-c:a", "libmp3lame", "-b:a", "192k", "-write_xing", "0"}},
        {"impulse.ogg", 44100, {"-c:a", "libvorbis", "-q:a", "6"}},
        {"impulse48.ogg", 48000, {"-c:a", "libvorbis", "-q:a", "6"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        // Two seconds of stereo silence with one 0.9 sample on both channels at frame `rate`,
        // which is exactly 1 s. At 44100 Hz that is interleaved index 88200.
        std::vector<double> samples(std::size_t(r.rate) * 2 * 2, 0.0);
        samples[std::size_t(r.rate) * 2] = samples[std::size_t(r.rate) * 2 + 1] = 0.9;
        // The WAV name depends on the rate, so the 44.1 and 48 kHz rows each encode from a file at
        // their own rate.
        const std::string wav = dir->Path(fmt::format("impulse{}.wav", r.rate));
        WriteFileBytes(wav, WavBytes({.rate = r.rate}, samples));
        std::string path = wav;
        // The WAV row has no encoder arguments and is loaded directly.
        if (!r.encode.empty()) {
            path = dir->Path(r.file);
            std::vector<std::string> args{"-i", wav};
            args.insert(args.end(), r.encode.begin(), r.encode.end());
            args.push_back(path);
            ASSERT_TRUE(test::Ffmpeg(args));
        }
        auto song = LoadBeepStream(path);
        ASSERT_TRUE(song.has_value()) << song.error().what();
        // This is the chain a play builds: decoder, then resampler to the engine rate, then
        // position tracker. The peak's index is therefore in engine frames.
        auto rs = Resample(song->stream, kQualitySong, song->format.sampleRate, kEngineRate);
        ASSERT_TRUE(rs.has_value());
        PositionTracker tracker(*rs, kEngineRate);
        auto all = ReadAll(tracker);
        std::size_t peak = 0;
        // A strict comparison keeps the first of several equal peaks.
        for (std::size_t i = 0; i < all.size(); ++i)
            if (std::abs(all[i][0]) > std::abs(all[peak][0])) peak = i;
        // The tolerance is 1 ms of song time. A fixed 1105-frame skip on a file whose decoder had
        // already removed the padding would fail this.
        EXPECT_NEAR(double(peak) * 1000.0 / kEngineRate, 1000.0, 1.0);
    }

    // A file that keeps the music whole is not cut: the tone's first
    // samples are there.
    int fd = ::open(dir->Path("tone.ogg").c_str(), O_RDONLY);
    auto raw = Decoder::OpenFd(fd, Codec::Ogg, "tone.ogg");
    ASSERT_TRUE(raw.has_value());
    auto ogg = LoadBeepStream(dir->Path("tone.ogg"));
    ASSERT_TRUE(ogg.has_value());
    EXPECT_EQ(ogg->stream->Position(), 0);
    // 88200 frames is the full 2 s at 44100 Hz, so nothing was cut.
    EXPECT_EQ(ogg->stream->Len(), 88200);
    EXPECT_EQ(ReadAll(*ogg->stream), ReadAll(**raw));
}

// For each format, a first load read to the end gives the final position. A second load then
// checks seeking, reading, clamping and the closed state.
TEST_F(SongFiles, SeekAndCloseWhilePlaying) {
    for (const char* name : {"tone.ogg", "tone.mp3"}) {
        auto first = LoadBeepStream(dir->Path(name));
        ASSERT_TRUE(first.has_value());
        const std::size_t skip = std::string(name) == "tone.mp3" ? 1105 : 0;
        const std::size_t played = ReadAll(*first->stream).size();
        // For MP3 the final position is 1105 frames beyond the frames actually returned.
        const std::int64_t end = first->stream->Position();  // frames decoded, the skip included
        ASSERT_EQ(std::size_t(end), played + skip);

        auto song = LoadBeepStream(dir->Path(name));
        auto dec = song->stream;
        // Seek takes the same decoded-frame units that Position reports, so reading after it
        // returns `end - 44100` frames.
        ASSERT_TRUE(dec->Seek(44100).has_value()) << name;
        EXPECT_EQ(dec->Position(), 44100) << name;
        EXPECT_EQ(std::int64_t(ReadAll(*dec).size()), end - 44100) << name;
        EXPECT_TRUE(dec->Seek(std::int64_t(1) << 40).has_value()) << name;  // past the end: clamped
        dec->Close();
        std::vector<Frame> buf(16);
        // After Close, Stream returns no frames and says there are no more, and Seek fails.
        StreamResult r = dec->Stream(buf);
        EXPECT_EQ(r.n, 0u);
        EXPECT_FALSE(r.more);
        EXPECT_FALSE(dec->Seek(0).has_value());
    }
}

// Broken or unusual files either play converted at a sane level or are
// refused, never crash or hang.
TEST_F(SongFiles, BadInputIsConvertedOrRefused) {
    auto mp3 = test::ReadFileBytes(dir->Path("tone.mp3"));
    // The truncated MP3 is the first half of the tone's bytes, cut wherever that falls.
    WriteFileBytes(dir->Path("truncated.mp3"), std::span(mp3).first(mp3.size() / 2));
    auto tone2 = Sine(44100, 2, 1.0, 1000);
    // The data chunk claims 10 s (4 bytes per 16-bit stereo frame) but holds 1 s. The case expects
    // 1 s to play.
    WriteFileBytes(dir->Path("claims-more.wav"), WavBytes({.claimedDataBytes = 4 * 44100 * 10}, tone2));
    // The data chunk claims 22050 frames, half the 1 s written, and the case expects 0.5 s.
    WriteFileBytes(dir->Path("claims-less.wav"), WavBytes({.claimedDataBytes = 4 * 22050}, tone2));
    WriteFileBytes(dir->Path("mono8k.wav"), WavBytes({.rate = 8000, .channels = 1}, Sine(8000, 1, 1.0, 1000)));
    WriteFileBytes(dir->Path("hi96k.wav"), WavBytes({.rate = 96000, .bits = 24}, Sine(96000, 2, 1.0, 1000)));
    WriteFileBytes(dir->Path("u8.wav"), WavBytes({.bits = 8}, tone2));
    auto nan = Sine(44100, 2, 1.0, 1000);
    // Every 7th interleaved sample becomes NaN. Because 7 is odd, the NaNs fall on both channels.
    for (std::size_t i = 0; i < nan.size(); i += 7) nan[i] = NAN;
    WriteFileBytes(dir->Path("nan-float.wav"), WavBytes({.bits = 32, .isFloat = true}, nan));
    std::vector<std::uint8_t> junk(20000);
    // A fixed byte pattern, so the junk is the same on every run.
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = std::uint8_t(i * 2654435761u >> 13);
    WriteFileBytes(dir->Path("junk.wav"), junk);
    WriteFileBytes(dir->Path("junk.mp3"), junk);
    WriteFileBytes(dir->Path("empty.mp3"), {});
    WriteFileBytes(dir->Path("empty.ogg"), {});

    struct Case {
        const char* file;
        bool plays;
        double seconds;  // of converted audio, when it plays (-1: any length)
    } cases[] = {
        {"truncated.mp3", true, -1}, {"claims-more.wav", true, 1.0}, {"claims-less.wav", true, 0.5},
        {"mono8k.wav", true, 1.0},   {"hi96k.wav", true, 1.0},       {"u8.wav", true, 1.0},
        {"nan-float.wav", true, 1.0}, {"junk.wav", false, 0},        {"junk.mp3", false, 0},
        {"empty.mp3", false, 0},     {"empty.ogg", false, 0},
    };
    for (auto& c : cases) {
        auto r = AnalyseSong(dir->Path(c.file));
        // When a case is refused unexpectedly, the message includes the loader's error text.
        ASSERT_EQ(r.has_value(), c.plays) << c.file << ": " << (r ? "" : r.error().what());
        if (!r) continue;
        EXPECT_GT(r->frames44100, 0) << c.file;
        if (c.seconds > 0) {
            // frames44100 is the length after conversion to 44100 Hz. The 2-frame margin covers
            // rounding in the conversion.
            EXPECT_NEAR(double(r->frames44100), c.seconds * 44100, 2) << c.file;
        }
        // Tones of 0.5 (ours) to 0.7 (sox's) stay so: no full-scale noise.
        EXPECT_LT(r->peak, 0.8) << c.file;
        // A 0.5 sine has an RMS near 0.354, so 0.2 catches audio that was silenced or mostly
        // dropped.
        EXPECT_GT(r->rms, 0.2) << c.file;
    }
}

// AnalyseSong reports the file's own rate, channels and frames, and also the converted stream. For
// example, 96000 frames at 48 kHz is 2.0 s, which becomes 88200 frames at 44.1 kHz.
TEST_F(SongFiles, AnalyseReportsTheFileAndTheConvertedStream) {
    WriteFileBytes(dir->Path("t48.wav"), WavBytes({.rate = 48000}, Sine(48000, 2, 2.0, 1000, 0.5)));
    auto r = AnalyseSong(dir->Path("t48.wav"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->rate, 48000);
    EXPECT_EQ(r->channels, 2);
    EXPECT_EQ(r->frames, 96000);
    EXPECT_DOUBLE_EQ(r->seconds, 2.0);
    EXPECT_EQ(r->frames44100, 88200);
    EXPECT_NEAR(r->peak, 0.5, 0.01);
    // The RMS of a sine is its amplitude divided by sqrt(2), here about 0.354.
    EXPECT_NEAR(r->rms, 0.5 / std::sqrt(2.0), 0.01);

    auto m = AnalyseSong(dir->Path("tone.mp3"));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->rate, 44100);
    // The decoder's frame count for the 2 s MP3 includes the encoder padding, so it exceeds 88200.
    EXPECT_GT(m->frames, 88200);  // encoder padding; the decoder's figure
}

// A song through the engine as a play builds it: position to the
// millisecond, master volume applied, the end step once at the end.
TEST_F(SongFiles, SongChainPlaysThroughTheEngine) {
    WriteFileBytes(dir->Path("song.wav"), WavBytes({.rate = 48000}, Sine(48000, 2, 1.5, 1000, 0.5)));
    // A ManualBackend produces audio only when the test pulls, which makes the timing exact. The
    // cast holds because the engine's sink is the backend passed in.
    auto e = NewAudioEngine(50, std::make_unique<ManualBackend>());
    auto* dev = static_cast<ManualBackend*>(e->sink.get());
    auto song = LoadBeepStream(dir->Path("song.wav"));
    ASSERT_TRUE(song.has_value());
    auto rs = Resample(song->stream, kQualitySong, song->format.sampleRate, kEngineRate);
    ASSERT_TRUE(rs.has_value());
    auto tracker = NewPositionTracker(*rs, kEngineRate);
    auto ctrl = std::make_shared<PauseControl>(tracker);
    int ended = 0;
    // In the Sequence, the callback follows the song, so `ended` changes only once the tracked
    // song is exhausted.
    e->Add(std::make_shared<Sequence>(
        std::vector<StreamerPtr>{ctrl, std::make_shared<CallbackStreamer>([&] { ++ended; })}));

    double peak = 0;
    for (int i = 0; i < 250; ++i) {  // 250 periods of 128 frames = 32000 frames
        auto out = dev->Pull(128);
        for (float v : out) peak = std::max(peak, double(std::abs(v)));
    }
    // 32000 frames * 1000 / 44100 is 725.6 in integer arithmetic, which gives 725.
    EXPECT_EQ(tracker->CurrentMs(), 32000 * 1000 / 44100);
    EXPECT_NEAR(peak, 0.5 * MasterGain(50), 0.005);

    // The pause is set under the engine lock so it does not race the mixing.
    e->WithLock([&] { ctrl->paused = true; });
    dev->Pull(128);
    // While paused, a pull does not advance the song clock.
    EXPECT_EQ(tracker->CurrentMs(), 725);
    e->WithLock([&] { ctrl->paused = false; });
    // At most 400 more pulls of 128 frames is 51200 frames, more than the 34150 left of the 66150.
    for (int i = 0; i < 400 && !ended; ++i) dev->Pull(128);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(tracker->SamplesOut(), 66150);  // 1.5 s at 44100 Hz
    // The finished Sequence has left the mixer.
    EXPECT_EQ(e->mixer->Len(), 0u);
    // This clears the current engine so later tests do not reach this one.
    SetCurrentEngine(nullptr);
}

// --- built-in sounds ---

struct FakeAssets {
    // The transparent std::less<> lets find take the string_view directly.
    std::map<std::string, std::vector<std::uint8_t>, std::less<>> files;
    // Every name asked for is recorded in order, misses included, so tests can check what was read
    // and how often.
    std::vector<std::string> reads;
    UIAudioReader Reader() {
        return [this](std::string_view name) -> Result<std::vector<std::uint8_t>> {
            reads.emplace_back(name);
            auto it = files.find(name);
            // The error mimics the real reader's open failure, and the log check below looks for
            // its text.
            if (it == files.end()) return Fail("open audio/{}: file does not exist", name);
            return it->second;
        };
    }
};

// There are five fixed names, read in order. A sample that fails to read or decode stays null, and
// the failure is logged under its base name.
TEST(LoadHitsounds, MissingOrBrokenSampleStaysNullTheRestLoad) {
    FakeAssets assets;
    // Each hitsound is a short 880 Hz tone built to the given WavSpec.
    auto wav = [](WavSpec s, double seconds) { return WavBytes(s, Sine(s.rate, s.channels, seconds, 880)); };
    assets.files["hitsounds/normal-hitnormal.wav"] = wav({}, 0.1);
    assets.files["hitsounds/normal-hitwhistle.wav"] = wav({.rate = 48000, .channels = 1}, 0.2);
    assets.files["hitsounds/normal-hitclap.wav"] = {1, 2, 3, 4};
    assets.files["hitsounds/normal-hitfinish.wav"] = wav({.channels = 1, .bits = 24}, 0.3);

    testing::internal::CaptureStderr();
    Hitsounds h = LoadHitsounds(assets.Reader());
    std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(assets.reads, (std::vector<std::string>{"hitsounds/normal-hitnormal.wav", "hitsounds/normal-hitwhistle.wav",
                                                      "hitsounds/normal-hitclap.wav", "hitsounds/normal-hitfinish.wav",
                                                      "hitsounds/combobreak.wav"}));
    ASSERT_TRUE(h.hitNormal);
    // 0.1 s at 44100 Hz is 4410 frames. Precision is bytes per sample: 2 for 16-bit.
    EXPECT_EQ(h.hitNormal->Len(), 4410u);
    EXPECT_EQ(h.hitNormal->format().precision, 2);
    ASSERT_TRUE(h.hitWhistle);  // 48 kHz: converted, 16-bit
    EXPECT_EQ(h.hitWhistle->format().sampleRate, 44100);
    EXPECT_EQ(h.hitWhistle->format().numChannels, 1);
    EXPECT_EQ(h.hitWhistle->format().precision, 2);
    // 0.2 s at 48 kHz is 9600 frames, which converts to 8820 at 44.1 kHz.
    EXPECT_NEAR(double(h.hitWhistle->Len()), 8820, 1);
    EXPECT_FALSE(h.hitClap);
    ASSERT_TRUE(h.hitFinish);  // 44.1 kHz: kept as it was
    // The 24-bit sample keeps 3 bytes per sample because its rate needs no conversion.
    EXPECT_EQ(h.hitFinish->format().precision, 3);
    EXPECT_EQ(h.hitFinish->format().numChannels, 1);
    EXPECT_FALSE(h.comboBreakAudio);

    EXPECT_NE(log.find("[audio] decode normal-hitclap.wav failed: "), std::string::npos) << log;
    EXPECT_NE(log.find("[audio] read combobreak.wav failed: open audio/hitsounds/combobreak.wav"), std::string::npos)
        << log;
}

class EffectsTest : public ::testing::Test {
protected:
    // The effect cache is reset on both sides of each test so decoded effects do not carry over
    // between tests.
    void SetUp() override {
        ResetEffectCache();
        engine = NewAudioEngine(100, std::make_unique<ManualBackend>());
        dev = static_cast<ManualBackend*>(engine->sink.get());
    }
    void TearDown() override {
        ResetEffectCache();
        SetCurrentEngine(nullptr);
    }
    EnginePtr engine;
    ManualBackend* dev = nullptr;
};

// PlayBuffer scales the buffer by an optional volume. Each case checks the first pulled frame
// against 0.5 and -0.25 times gain times master gain.
TEST_F(EffectsTest, PlayBufferGain) {
    auto b = std::make_shared<SampleBuffer>(Format{44100, 2, 4});
    b->Append(std::vector<Frame>(256, Frame{0.5, -0.25}));
    const double master = MasterGain(100);
    struct Case {
        std::optional<double> volume;
        double gain;
    } cases[] = {{std::nullopt, 1.0}, {0.0, 0.0}, {0.5, 0.5}, {1.2, 1.2}, {-1.0, 0.0}, {NAN, 0.0}};
    for (auto& c : cases) {
        PlayBuffer(b, c.volume);
        auto out = dev->Pull(128);
        // Pull returns interleaved floats, so out[0] and out[1] are the first frame's left and
        // right samples.
        EXPECT_NEAR(out[0], 0.5 * c.gain * master, 1e-6) << c.volume.value_or(-99);
        EXPECT_NEAR(out[1], -0.25 * c.gain * master, 1e-6);
        // The buffer is 256 frames. Pulling past them empties the mixer, so the next case starts
        // alone.
        dev->Pull(256);  // let it finish
    }
    PlayBuffer(nullptr, 1.0);
    EXPECT_EQ(engine->mixer->Len(), 0u);
    SetCurrentEngine(nullptr);
    PlayBuffer(b);  // no engine: nothing, no crash
    EXPECT_EQ(engine->mixer->Len(), 0u);
}

// Effects are cached by base file name and decoded once. Each play still adds a fresh streamer to
// the mixer.
TEST_F(EffectsTest, PlayEffectDecodesOnceAndPlaysEachTime) {
    FakeAssets assets;
    assets.files["ui_info.wav"] = WavBytes({.rate = 48000}, Sine(48000, 2, 0.1, 660));
    SetEffectReader(assets.Reader());

    PlayEffect("ui_info.wav");
    PlayEffect("some/folder/ui_info.wav");  // base name: the same sound
    EXPECT_EQ(assets.reads, (std::vector<std::string>{"ui_info.wav"}));
    EXPECT_EQ(engine->mixer->Len(), 2u);

    // An unsupported extension is refused before the reader is called. A missing file is read, but
    // nothing plays.
    PlayEffect("ui_info.flac");  // unknown kind: not even read
    PlayEffect("ui_missing.wav");
    EXPECT_EQ(assets.reads, (std::vector<std::string>{"ui_info.wav", "ui_missing.wav"}));
    EXPECT_EQ(engine->mixer->Len(), 2u);

    // Converted to the engine rate: 0.1 s is 4410 frames.
    std::size_t frames = 0;
    // Pulling ends when both effects have finished. The 44100-frame cap bounds the loop if one
    // never does.
    while (engine->mixer->Len() > 0 && frames < 44100) {
        dev->Pull(128);
        frames += 128;
    }
    // The margin is one 128-frame period, since frames are counted a whole pull at a time.
    EXPECT_NEAR(double(frames), 4410, 128);
}

// A play with no current engine still decodes the effect and stores it. The later play then reads
// nothing new.
TEST_F(EffectsTest, MissWithoutEngineStillFillsTheCache) {
    TempDir tmp;  // a folder of this process: suites may run at the same time
    const std::string mp3 = tmp.Path("ui.mp3");
    ASSERT_TRUE(test::Sox({"-n", "-r", "44100", "-c", "2", mp3, "synth", "0.3", "sine", "500"}));
    FakeAssets assets;
    assets.files["ui_success.mp3"] = test::ReadFileBytes(mp3);
    SetEffectReader(assets.Reader());

    SetCurrentEngine(nullptr);
    PlayEffect("ui_success.mp3");
    EXPECT_EQ(assets.reads.size(), 1u);
    SetCurrentEngine(engine);
    PlayEffect("ui_success.mp3");
    EXPECT_EQ(assets.reads.size(), 1u);
    EXPECT_EQ(engine->mixer->Len(), 1u);
}

}  // namespace
}  // namespace qv::audio
