#pragma once
// Toasts: short messages that slide in at the top right corner, stay for a
// moment and slide out. Anything, from any thread, pushes to the one
// program-wide notifier; the frame loop advances it every tick and draws it
// over every screen. At most four are on screen, the rest wait in a queue.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "platform/font.h"
#include "platform/image.h"
#include "ui/text_face.h"

namespace qv::ui {

// Selects the colour and the sound; any other value acts as Info.
enum class Kind : int { Info = 0, Success = 1, Warn = 2, Error = 3 };

// A field at 0 or below (Font: null) takes its default when pushed.
struct Options {
    int EnterMS = 0;       // slide-in, default 180
    int HoldMS = 0;        // fully shown, default 1800
    int ExitMS = 0;        // slide-out, default 220
    int MaxWidth = 0;      // wrap width with padding, default 420
    int Padding = 0;       // inner margin, default 12
    int CornerRadius = 0;  // default 10; kept, toasts are drawn square
    platform::FacePtr Font;  // null: the notifier's face
};

struct Notification {
    std::string Text;
    ui::Kind Kind = ui::Kind::Info;
    Options Opts;
    int w = 0, h = 0;      // measured, padding included
    double stateT = 0;     // ms of animation since it became visible
    int enterMS = 0, holdMS = 0, exitMS = 0, totalMS = 0;
    bool alive = true;
    TimePoint addedAt{};
    // The face it is measured and drawn with, and what measuring found, kept
    // so drawing need not measure again.
    TextFacePtr face;
    std::vector<std::string> lines;
    std::vector<int> lineHeights;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Opacity 0..1 and slide to the right in pixels at animation time t.
struct ToastLook {
    double a = 0, s = 0;
};
ToastLook toastLook(const Notification& n);

double easeOutCubic(double x);

// Greedy word wrap at spaces, tabs and line feeds (a line feed does not force
// a break); a word wider than maxWidth gets a line of its own, unbroken.
std::vector<std::string> wrapText(std::string_view text, TextFace& face, int maxWidth);

// The sound of a push, by file name ("ui_info.mp3"). Set once at start-up to
// a player of the four sounds decoded there; unset, pushes are silent.
// Called on the pushing thread after the notifier's lock is released.
void SetToastSoundPlayer(std::function<void(std::string_view)> play);

class Notifier {
public:
    explicit Notifier(const Clock& clock);

    void Push(std::string_view text, Kind kind, const Options* opts = nullptr);
    void Push(std::string_view text, Kind kind, const Options& opts) { Push(text, kind, &opts); }
    void Update();
    void Draw(platform::Image& screen);

    // Copies of the lists, for tests and overlays.
    std::vector<Notification> Active() const;
    std::vector<Notification> Queued() const;

    // Look and layout; change before use.
    int maxLive = 4;
    int margin = 12;
    int spacing = 8;
    TextFacePtr fontFace;  // built-in bitmap face by default
    Rgba bgInfo{28, 10, 46, 220};
    Rgba bgSuccess{22, 71, 40, 220};
    Rgba bgWarn{102, 66, 14, 220};
    Rgba bgError{92, 24, 24, 220};
    Rgba fgText{245, 240, 255, 255};
    Rgba shadow{0, 0, 0, 140};
    int shadowPx = 3;

private:
    void measure(Notification& n) const;
    Rgba background(Kind k) const;

    const Clock& clock_;
    mutable std::mutex mu_;
    std::deque<Notification> queue_;
    std::vector<Notification> active_;
    TimePoint lastTick_;
};

Notifier NewNotifier(const Clock& clock);

// The program's notifier, made on first use with the steady clock.
Notifier& DefaultNotifier();

// The game's toasts: the 18 px regular face, at most maxWidth pixels wide,
// held holdMS (0: the notifier's default).
Options ToastOptions(int holdMS, int maxWidth = 480);
// Pushes one of them to the program's notifier.
void Toast(std::string_view text, Kind kind, int holdMS, int maxWidth = 480);

// The sound file of a kind.
std::string_view SoundFor(Kind k);

}  // namespace qv::ui
