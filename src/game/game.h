#pragma once
// The game object, the root of the layers (src/game/README.md): every
// screen's state in one place, driven by the run loop (Update 1000 times a
// second, Draw once per frame, Layout with the window size). Its state is
// private, grouped in plain structs, one per concern (GameParts); a screen's
// binder hands the screen its own group and what else its context names,
// and nothing more.
//
// Adding a group: declare its struct (in its own header when it grows) and
// add one member to GameParts. Adding a screen: see src/game/README.md.
//
// Threads: everything in the Game belongs to the game thread (Update and
// Draw) and has no lock. Work that runs elsewhere is a service
// (game/services/): it keeps its locks private and posts its results to its
// inbox, which Update adopts first thing every tick (adoptHandIns). Screens
// never take a lock and never wait for a thread; they ask a service and read
// the answer on a later tick. See game/services/inbox.h.
#include <optional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/engine.h"
#include "console/console.h"
#include "core/clock.h"
#include "game/screens/common/backgrounds.h"
#include "game/play/mods.h"
#include "game/replay_desk.h"
#include "game/screen_log.h"
#include "game/play/sounds.h"
#include "game/play/start.h"
#include "game/play/state.h"
#include "game/screens/common/cursor.h"
#include "game/screens/common/player_name.h"
#include "game/screens/main_menu/main_menu.h"
#include "game/screens/online/online_screen.h"
#include "game/screens/opening/opening.h"
#include "game/screens/playing/playing_screen.h"
#include "game/screens/prepare/prepare.h"
#include "game/screens/screen.h"
#include "game/screens/select/select_state.h"
#include "game/services/downloads.h"
#include "game/services/drop_import.h"
#include "game/services/file_hash.h"
#include "game/services/library_store.h"
#include "game/services/saves.h"
#include "game/services/thumbnails.h"
#include "game/services/online.h"
#include "game/services/online_catalog.h"
#include "game/services/play_start.h"
#include "game/services/video/video_bg.h"
#include "game/screens/settings/settings_screen.h"
#include "game/services/menu_music.h"
#include "leaderboard/recorder.h"
#include "library/discovery.h"
#include "platform/image.h"
#include "platform/input.h"
#include "platform/run_loop.h"
#include "settings/settings.h"

namespace qv::game {

using namespace std::chrono_literals;

// Screen state machine, fades and the opening screen.
struct ScreenMachine {
    GameState gameState = StateOpening;
    GameState returnState = StateOpening;  // where the settings screen goes back to
    GameState fadeTargetState = StateOpening;
    bool postFadeActive = false;
    int postFadeDir = 0;  // +1 fading out, -1 fading in
    TimePoint postFadeStart{};
    Duration postFadeDur = kScreenFade;
    TimePoint lastPing{};
    bool IsOnline = false;
};

// Set once at start-up (IsNewInstall) or when start-up discovery's result
// is adopted (NoBeatmapsFound).
struct StartupFlags {
    bool IsNewInstall = false;
    bool NoBeatmapsFound = false;
};

// Switches flipped from the developer console.
struct DevSwitches {
    bool ConsoleHideCursor = false;
    bool ConsoleHitmarkerEnabled = false;
    bool ConsoleForceKiai = false;
    bool advancedMetrics = false;
};

// Frame-time samples for the overlays.
struct FrameMetrics {
    static constexpr int kRing = 1200;
    TimePoint lastDrawTime{};
    std::vector<float> frameMs = std::vector<float>(kRing, 0.0f);
    int frameIdx = 0;
    int frameCount = 0;

    void pushFrameMs(double ms);
};


// Screen-sized images.
struct ScreenBuffers {
    platform::Image pauseOverlay;
};

// One reusable set of draw options, so drawing does not build new ones.
struct DrawScratch {
    platform::DrawImageOptions drawOpts;
    platform::DrawImageOptions drawOptsTmp;
};

// Everything a Game holds, grouped by concern: one plain struct per screen
// or subsystem, then the services. Only the Game itself sees these (it
// derives from them privately); the root's wiring reaches them through
// game/game_parts.h, which the build lets nothing outside the root, the
// tests and the benchmarks include.
struct GameParts {
    GameParts(std::shared_ptr<settings::Settings> settings, audio::EnginePtr audio)
        : Settings(std::move(settings)), Audio(std::move(audio)) {}

    ScreenMachine state;
    OpeningState opening;
    std::shared_ptr<settings::Settings> Settings;
    audio::EnginePtr Audio;
    StartupFlags flags;
    DevSwitches dev;
    console::Console console;
    DiscoveryState discovery;
    LibraryState lib;
    SelectState select;
    FrameMetrics metrics;
    MainMenuState menu;
    MenuMusic music{Audio};
    SettingsScreenState settingsScreen;
    OnlineScreenState onlinePanel;  // the online panel screen's state
    play::PlayState play;
    play::BeatmapCache beatmaps;  // parsed beatmaps by path, kept for the run
    std::unique_ptr<play::EngineSounds> hitsounds;
    leaderboard::Recorder scoreRecorder;
    PrepareState prepare;
    ScreenBuffers buffers;
    Backgrounds bg;  // background pictures and the screen-sized buffers
    VideoBG bgVideo;  // the play's background video; stopped once play is left
    DrawScratch scratch;
    Cursor cursor;
    PlayingScreenState playingScreen;
    // Services. Kept last: destroyed first, they join their threads.
    services::LibraryStore library;
    services::DropImporter drops{library};  // files dropped on the window
    services::ThumbnailService thumbs;
    services::FileHashWatcher selectedHash;  // the song select selection's file
    services::OffsetsWriter offsetsWriter{"offsets.json", services::WriteOffsetsFile};
    services::SettingsWriter settingsWriter{"config.json", services::WriteSettingsFile};
    // Game server: ping, submissions, online leaderboards; the saved sign-in
    // is kept with the settings.
    OnlineService online{net::ServerBaseURL(), &net::OnlineFlag(), settings::FileBeside(net::kLoginFileName)};
    // The online page's lists, and the sets downloaded from it.
    services::OnlineCatalog catalog{net::ServerBaseURL(), &net::OnlineFlag()};
    services::SetDownloads downloads{library, net::ServerBaseURL(), &net::OnlineFlag()};
    ReplayDesk replays;    // recordings of plays and their writer
    services::PlayStarter starter_;  // prepares plays on its own thread
};

class Game final : public platform::LoopClient, public Navigator, private GameParts {
public:
    // New: the settings record is shared with whoever else reads it; clock is
    // the game's only source of "now" and must outlive the game. The audio
    // engine may be null (tests that need no sound).
    Game(std::shared_ptr<settings::Settings> settings, const Clock& clock, audio::EnginePtr audio = nullptr);
    ~Game() override;

    void Update(const platform::Input& in) override;
    void Draw(platform::Image& screen) override;
    std::pair<int, int> Layout(int outsideWidth, int outsideHeight) override;

    // Navigator: fades to black over dur, switches to target, and fades back in.
    void fadeToStateWithDwell(GameState target, Duration dur) override;
    GameState CurrentState() const override { return state.gameState; }
    void SwitchTo(GameState target) override { enterState(target); }
    // Makes target the current screen, through its opening step when it
    // was not current.
    void enterState(GameState target);
    bool FadeActive() const override { return state.postFadeActive; }
    // The click tests of screens/screen.h on this tick's input.
    std::pair<int, bool> CheckMouseClickInRegions(std::span<const ClickRegion> regions) const {
        return game::CheckMouseClickInRegions(*in_, regions);
    }
    int HoverIndex(std::span<const ClickRegion> regions) const { return game::HoverIndex(*in_, regions); }

    // Discovery hand-in; callable from any thread. The list or the error is
    // adopted at the start of the next tick; either releases the opening screen.
    void SetBeatmapInfos(std::vector<library::BeatmapInfo> list) { library.PostInstall(std::move(list)); }
    void SetDiscoveryError(std::string text) { library.PostError(std::move(text)); }
    bool BeatmapDiscoveryDone() const { return discovery.beatmapDiscoveryDone; }
    // Start-up's scan of the library, in the background.
    void StartDiscovery() { library.StartDiscovery(); }

    // Reloads: the console asks whatever runs (a running reload goes once
    // more); song select starts one only when none is running.
    Result<> ConsoleReloadBeatmaps();
    bool startReloadTask();
    // The difficulty whose preview a finished reload asks for; taken once.
    std::optional<library::BeatmapInfo> takePendingPreview();
    // Starts the thumbnail worker with its cache file.
    void Init() { thumbs.StartWorker(); }
    // Start-up: reads the saved sign-in and asks the server about the
    // account, in the background.
    void StartOnline() { online.LoadSignIn(); }

    // Saves without waiting: a copy of the offsets table or of the settings
    // goes to the file's writer thread.
    void SaveOffsets();
    void SaveSettings() { settingsWriter.Submit(*Settings); }

    // Menu music and the online panel, by name from the console.
    void StopMenuSong() { music.stopMenuSong(); }
    void PlayRandomMenuSong() { music.playRandomMenuSong(Now()); }
    void PlayMenuSongAt(int i) { music.playMenuSongAt(Now(), i); }
    void NextMenuSong() { music.nextMenuSong(Now()); }
    void PrevMenuSong() { music.prevMenuSong(Now()); }
    void RebuildMenuGroups() { music.rebuildMenuGroups(); }
    void PlayMenuGroupAt(int p) { music.playMenuGroupAt(Now(), p); }
    int PickIndexFromDir(const std::string& folder) const { return music.pickIndexFromDir(folder); }
    void UpdateOnline();  // the online page's tick (game/bind_online.cpp)

    // Asks for a play of the selected difficulty. It starts at the start of
    // the first tick that finds its preparation in (the parse, the song read
    // and opened, the background decoded, on the play-start service's
    // thread); the prepare screen begins that preparation when it opens, so
    // usually the next tick. Nothing waits on the game thread. A refused game
    // mode is a toast; another failure is printed ("failed: ...") and kept in
    // LastStartResult.
    Result<> startGameplay();
    // The pause menu's Restart: the same difficulty is prepared again while
    // the pause menu stays; then the paused song is dropped (nothing
    // recorded) and the play starts over.
    Result<> restartPlay();
    // Begins preparing a play of the selected difficulty. A later call for
    // another selection (or a changed mode check) replaces the work; the
    // same one keeps it.
    void beginGameplayStart();
    // The selected difficulty: the selection clamped into the visible list;
    // none when the list is empty.
    const library::BeatmapInfo* SelectedEntry() const;
    std::optional<library::BeatmapInfo> SelectedInfo() const;
    // The main menu's way into song select: the whole library listed and
    // entry idx selected; the entry, when there is one.
    std::optional<library::BeatmapInfo> ChooseLibraryEntry(int idx);
    // A start asked for and not finished yet.
    bool PlayStartPending() const { return pendingStart_.has_value(); }
    // Forgets a start asked for (the screen that asked is being left).
    // Its preparation is kept: asking again for the same play takes it.
    void cancelPendingStart() { pendingStart_.reset(); }
    // Tests: returns once the play-start service has nothing left to do;
    // the next tick takes its work in.
    void WaitForStartWork() { starter_.WaitIdle(); }
    // How the last finished start went.
    const Result<>& LastStartResult() const { return lastStart_; }
    // Recordings (game/replays.cpp): the play being left is handed to the
    // writer (when it is recorded); the last one is watched from results.
    void finishRecording();
    // A live play whose notes are all judged: its score goes to the local
    // leaderboard and the server and its replay to the writer, once.
    void recordFinishedPlay();
    // The last play again from its recording, once its song is read (a
    // failure is the Error toast "Could not play the replay: ...").
    Result<> watchLastReplay();
    // A server leaderboard's play: fetches its replay and, once it is in,
    // watches it; from: the screen asking (song select, for its selected difficulty, or
    // the online page, for a difficulty anywhere in the library), where
    // Escape from the replay leads back to.
    void watchServerReplay(std::int64_t replayID, const std::string& md5, GameState from = StateSelect);
    GameState serverReplayFrom_ = StateSelect;
    // The main menu's Exit: the run loop ends after this tick, and the
    // process goes through the same orderly shutdown as a window close.
    Result<> stopGame();
    // The orderly shutdown, once the run loop has ended: nothing new starts,
    // every writer finishes what it holds (all within writeBudget; what is
    // still unwritten then is logged and left), scans and imports stop at a
    // safe point and the cache is closed. The Game can then be destroyed,
    // which joins the rest of its threads, unless a writer is stuck.
    struct ShutdownReport {
        bool writersDone = true;
        std::vector<std::string> unwritten;  // what was left behind
        std::chrono::milliseconds took{0};
    };
    ShutdownReport Shutdown(std::chrono::milliseconds writeBudget = std::chrono::seconds(5));
    // The song tracker's time with both offsets; 0 without a song.
    std::int64_t CurrentSongTimeMS() const;

    // ---- developer console, overlays, presence (game/dev, game/services/presence) ----
    // Control+Backquote and the console's keys; true while it is open (the game stands still).
    bool updateConsole(const platform::Input& in);
    void drawOverlays(platform::Image& screen);  // frame-rate box and metrics block
    void drawConsole(platform::Image& screen);
    // Publishes the activity of the current screen (or of `shown`, for a
    // screen being faded to); call it when that changes: play starts, pause
    // and resume, leaving play, main menu choices.
    void updatePresence(std::optional<GameState> shown = std::nullopt);
    void ConsoleResyncAudio() {}
    Result<> ConsoleSkipIntro();  // always fails: nothing to skip with

    // During a tick, that tick's scheduled time; otherwise the clock's now.
    TimePoint Now() const { return tickNow_ != TimePoint{} ? tickNow_ : clock_->Now(); }
    // The tick's input, for update code. Outside a tick it is the input given
    // to SetInput, or an empty one: the run loop's input lives for its tick
    // only, so nothing keeps a pointer to it once Update returns.
    const platform::Input& In() const { return *in_; }
    // Input read outside a tick (tests of the click helpers); the caller keeps
    // it alive while it is set.
    void SetInput(const platform::Input& in) { in_ = &in; }
    // The size of the screen this tick's pointer refers to: the input's,
    // or for an input made without one (a test's), the last frame's.
    int ScreenW() const { return in_->screenW > 0 ? in_->screenW : frameW_; }
    int ScreenH() const { return in_->screenH > 0 ? in_->screenH : frameH_; }
    // The pointer as the last tick left it: what frames draw hover and
    // pressed looks from.
    const platform::Pointer& FramePointer() const { return pointer_; }
    // Start-up: a first start (no settings file yet) shows the welcome.
    void SetNewInstall(bool firstRun) { flags.IsNewInstall = firstRun; }

private:
    friend struct GamePartsAccess;

    void adoptHandIns();
    void drawFade(platform::Image& screen, TimePoint now);
    void drawLabels(platform::Image& screen);
    void takeSongEnds();
    void recordPlay(const play::PlayRecord& r, std::shared_ptr<const play::Replay> recording = nullptr);
    // A replay fetched for watching: checked, then started.
    void adoptServerReplay();
    services::StartRequest startRequestFor(const std::string& mapPath) const;
    enum class StartKind { Play, Restart, Replay };
    struct PendingStart {
        StartKind kind;
        library::BeatmapInfo info;
        // Once the service's work is in: what it prepared, and the
        // background being copied in a band per tick.
        std::optional<services::PreparedStart> prepared;
        std::optional<platform::ImageUpload> background;
    };
    void askStart(StartKind kind, const library::BeatmapInfo& info);
    // Run at the start of every tick: a start whose preparation is in finishes.
    void finishPendingStart();
    Result<> finishPlayStart(const library::BeatmapInfo& info, services::PreparedStart& prepared);
    Result<> finishReplayStart(services::PreparedStart& prepared);
    void showPlayBackground(platform::ImagePtr picture, const std::string& mapPath, const beatmap::Beatmap& bm);

    const Clock* clock_;
    const platform::Input* in_;
    platform::Pointer pointer_;  // copied from each tick's input as the tick ends
    TimePoint tickNow_{};
    int frameW_ = 0, frameH_ = 0;  // the last frame's size
    std::optional<PendingStart> pendingStart_;
    platform::ImagePtr playPicture_;  // the finished start's background, while it finishes
    platform::ImagePtr playBackground_;  // the last picture a start made; the next of its size goes into it
    // How much of a play's background is copied in per tick.
    static constexpr std::size_t kBackgroundBandBytes = 256 * 1024;
    Result<> lastStart_;
    ScreenLog screenLog_;  // QV_LOG_SCREENS: a line per screen shown
};

// The Error toast (and log line) of a recording that could not be played.
void ShowReplayFailure(const std::string& why);

// Registers the console commands (game/dev/console_commands.cpp).
void registerConsoleCommands(Game& g);

// The fade's ease-in-out opacity at progress k (0..1); dir +1 fades out
// (towards black), -1 fades in.
double FadeOpacity(double k, int dir);

}  // namespace qv::game
