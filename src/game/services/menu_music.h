#pragma once
// Music drawn from the library itself: whole songs on the main menu, one set
// folder after another in a shuffled order at a quarter of full level, and
// on song select a preview of the chosen set from 30 s in.
//
// Files are opened and decoded ahead on the service's own thread; the game
// thread asks (playMenuGroupAt, playPreview, ...) and takes finished loads in
// at the start of a later tick (Adopt). A song that stops is detached from
// the mixer and its file closed. Everything here except the loading runs on
// the game thread; only the engine's lock (taken briefly to attach, detach
// or pause) is shared with the audio device.
//
// Screens see it through the interfaces of game/model/music.h.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine.h"
#include "core/clock.h"
#include "core/error.h"
#include "game/model/info_list.h"
#include "game/model/music.h"
#include "game/services/inbox.h"
#include "library/discovery.h"

namespace qv::game {

// A song opened for playing.
struct OpenedSong {
    audio::StreamerPtr stream;      // at the engine's rate
    std::function<void()> close;    // releases the file; called once the stream is off the mixer
    std::int64_t lengthFrames = 0;  // at the file's own rate
    int rate = 0;                   // the file's own rate
};

// Opens a song file; with seekSeconds > 0 it starts that far in (a seek
// that fails is ignored). Runs on the loading thread.
using SongOpener = std::function<Result<OpenedSong>(const std::string& path, int seekSeconds)>;

// The real opener: the stream loader, a seek, and conversion to 44100 Hz
// with the song-quality resampler.
Result<OpenedSong> OpenSongFile(const std::string& path, int seekSeconds);

// The set folder of a difficulty's path ("beatmaps/Set/x.osu" -> "beatmaps/Set").
std::string SetFolder(const std::string& osuPath);

class MenuMusic final : public MenuMusicControls {
public:
    // Threaded: loads run on the service's thread. Inline: each load runs
    // inside the call that asks for it and is taken in at once (tests and
    // the headless simulator, where nothing may happen behind their back).
    enum class Mode { Threaded, Inline };

    // The menu song's level: a volume stage of base 2 at -2, a gain of 0.25.
    static constexpr double kMenuVolumeBase = 2, kMenuVolume = -2;
    static constexpr int kPreviewSeekSeconds = 30;

    explicit MenuMusic(audio::EnginePtr engine, SongOpener open = OpenSongFile, Mode mode = Mode::Threaded);
    ~MenuMusic() override;
    MenuMusic(const MenuMusic&) = delete;
    MenuMusic& operator=(const MenuMusic&) = delete;

    // Replaces how songs open and where loads run; before any request
    // (tests, the simulator). seed fixes the shuffles.
    void Configure(SongOpener open, Mode mode, std::uint64_t seed);

    // What the music keeps of a library: each entry's paths and version and
    // the entries grouped by set folder, folders in the order first met.
    // Built from the list on any thread, so that a new library of thousands
    // of entries costs the game thread only the moves.
    struct Entry {
        std::string path;  // the .osu file
        std::string folder;
        std::string version;
        std::string audioPath;
    };
    struct Library {
        std::vector<Entry> entries;
        std::map<std::string, std::vector<int>> groups;
        std::vector<std::string> order;
    };
    static Library BuildLibrary(InfoView infos);

    // A new library: takes it in, shuffles the folder order and brings bgmIdx
    // back into range (to the playing song's new index when it is still
    // there). Loads asked for the old library are dropped when they finish.
    // Returns the old library, for the caller to free where it likes.
    Library SetLibrary(Library lib);
    void SetLibrary(InfoView infos) { SetLibrary(BuildLibrary(infos)); }
    std::size_t LibrarySize() const { return entries_.size(); }

    // Takes finished loads in: the newest menu song and preview start
    // playing. The frame loop calls it at the start of every tick.
    void Adopt(TimePoint now);
    // The main menu's step: with no menu song (and none loading) a folder at
    // a random position; with a playing song past bgmEnd the next folder.
    void advance(TimePoint now) override;

    // ---- menu music ----
    void rebuildMenuGroups();
    // The library index to play for a folder, or -1.
    int pickIndexFromDir(const std::string& folder) const;
    void playMenuGroupAt(TimePoint now, int p);
    void playMenuSongAt(TimePoint now, int i);
    void playRandomMenuSong(TimePoint now);
    void nextMenuSong(TimePoint now) override { playMenuGroupAt(now, bgmGroupIdx + 1); }
    void prevMenuSong(TimePoint now) override { playMenuGroupAt(now, bgmGroupIdx - 1); }
    void stopMenuSong() override;
    // Pauses or resumes the menu song; the time left is kept across a pause.
    void togglePause(TimePoint now) override;
    int playingIndex() const override { return bgmIdx; }

    // ---- previews ----
    void playPreview(const library::BeatmapInfo& info) override;
    void stopPreview() override;

    // ---- state, read by the screens (written only through the calls above) ----
    bool HasMenuSong() const { return bool(menu_); }
    bool MenuLoading() const { return menuLoading_; }
    bool PreviewPlaying() const { return bool(preview_); }
    // Blocks until the loading thread has nothing left to do (tests).
    void WaitIdle();

    TimePoint bgmEnd{};
    Duration bgmRemain{};
    bool bgmPaused = false;
    int bgmIdx = 0;
    std::map<std::string, std::vector<int>> bgmGroups;
    std::vector<std::string> bgmGroupOrder;
    int bgmGroupIdx = 0;
    std::string lastPreviewSet;

private:
    // A song on the mixer: decoded stream -> pause control [-> volume].
    struct Playing {
        OpenedSong song;
        std::shared_ptr<audio::PauseControl> ctrl;
        audio::StreamerPtr attached;  // what was added to the mixer
    };
    enum class Kind { Menu, Preview };
    struct Job {
        Kind kind;
        std::uint64_t gen;  // the request's number among its kind
        std::uint64_t lib;  // the library it was asked for
        int index;  // menu: library index
        std::string path;
    };
    struct Done {
        Job job;
        Result<OpenedSong> song;
    };

    void request(Job job);
    void run(std::stop_token st);
    void take(Done d, TimePoint now);
    void startPlaying(Playing& slot, OpenedSong song, bool quarterLevel);
    void stop(std::optional<Playing>& slot);
    static void release(Done& d);

    audio::EnginePtr engine_;
    SongOpener open_;
    Mode mode_;
    std::mt19937_64 rng_;
    std::vector<Entry> entries_;
    std::optional<Playing> menu_;
    std::optional<Playing> preview_;
    std::uint64_t menuGen_ = 0, previewGen_ = 0, libGen_ = 0;
    bool menuLoading_ = false;

    std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<Job> jobs_;
    services::Inbox<Done> done_;  // finished loads, taken in by Adopt
    int busy_ = 0;
    std::jthread worker_;
};

}  // namespace qv::game
