/*
 * Toast notifications for the UI. Push builds and measures a Notification, appends it to active_
 * up to maxLive or to queue_, then plays a sound. Update advances each active toast by the clock's
 * elapsed milliseconds, removes finished ones and promotes queued ones in order. Draw stacks
 * active toasts down from the top right, fading and sliding each by toastLook. mu_ guards both
 * lists between pushing threads and the frame loop, and the sound player has its own mutex.
 */
#include "ui/notifications.h"

#include <algorithm>
#include <cmath>

#include "assets/fonts.h"
#include "platform/draw.h"

namespace qv::ui {
namespace {

std::mutex& soundMu() {
    static std::mutex mu;
    return mu;
}
std::function<void(std::string_view)>& soundPlayer() {
    static std::function<void(std::string_view)> play;
    return play;
}

void playSound(std::string_view name) {
    // The player is copied under the lock and called outside it, so a concurrent
    // SetToastSoundPlayer cannot change it mid-call.
    std::function<void(std::string_view)> play;
    {
        std::lock_guard lk(soundMu());
        play = soundPlayer();
    }
    if (play) play(name);
}

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

platform::Color withAlpha(Rgba c, double a) {
    // Scales the colour's own alpha; for example alpha 200 at 0.5 gives 100.
    return {c.r, c.g, c.b, std::uint8_t(std::clamp(int(c.a * a), 0, 255))};
}

}  // namespace

void SetToastSoundPlayer(std::function<void(std::string_view)> play) {
    std::lock_guard lk(soundMu());
    soundPlayer() = std::move(play);
}

// Info, and any value outside the enum, falls through to the info sound.
std::string_view SoundFor(Kind k) {
    switch (k) {
        case Kind::Success: return "ui_success.mp3";
        case Kind::Warn: return "ui_warn.mp3";
        case Kind::Error: return "ui_error.mp3";
        case Kind::Info: break;
    }
    return "ui_info.mp3";
}

// For example x 0.5 gives 1 - 0.125 = 0.875; inputs are clamped to 0..1.
double easeOutCubic(double x) {
    x = std::clamp(x, 0.0, 1.0);
    double u = 1 - x;
    return 1 - u * u * u;
}

// Returns the alpha factor and a rightward slide in pixels. For example, with enterMS 180 at t 90,
// e is 0.875, giving alpha 0.875 and a 5 px slide. The hold phase is fully shown with no slide.
// The exit eases in cubically to alpha 0 and a 40 px slide, and with no exit time the toast is
// gone at once.
ToastLook toastLook(const Notification& n) {
    const double t = n.stateT;
    if (t < n.enterMS) {
        double e = easeOutCubic(t / n.enterMS);
        return {e, (1 - e) * 40};
    }
    if (t < n.enterMS + n.holdMS) return {1, 0};
    double b = n.exitMS > 0 ? std::clamp((t - n.enterMS - n.holdMS) / n.exitMS, 0.0, 1.0) : 1.0;
    double b3 = b * b * b;
    return {1 - b3, b3 * 40};
}

std::vector<std::string> wrapText(std::string_view text, TextFace& face, int maxWidth) {
    // A non-positive width, empty text or text of separators only is returned unchanged as one
    // line.
    if (maxWidth <= 0 || text.empty()) return {std::string(text)};
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < text.size();) {
        while (i < text.size() && isSeparator(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !isSeparator(text[i])) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    if (words.empty()) return {std::string(text)};
    std::vector<std::string> lines;
    std::string line;
    for (auto word : words) {
        std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
        // The line breaks only when it already holds a word, so a single word wider than maxWidth
        // still gets its own line and is never split.
        if (face.Measure(candidate).Width() > maxWidth && !line.empty()) {
            lines.push_back(std::move(line));
            line = std::string(word);
        } else {
            line = std::move(candidate);
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

Notifier::Notifier(const Clock& clock) : fontFace(BuiltinFace()), clock_(clock), lastTick_(clock.Now()) {}

Notifier NewNotifier(const Clock& clock) { return Notifier(clock); }

Notifier& DefaultNotifier() {
    static const SteadyClock clock;
    static Notifier notifier(clock);
    return notifier;
}

Options ToastOptions(int holdMS, int maxWidth) {
    Options o;
    o.HoldMS = holdMS;
    o.MaxWidth = maxWidth;
    o.Font = assets::Regular18;
    return o;
}

void Toast(std::string_view text, Kind kind, int holdMS, int maxWidth) {
    DefaultNotifier().Push(text, kind, ToastOptions(holdMS, maxWidth));
}

Rgba Notifier::background(Kind k) const {
    switch (k) {
        case Kind::Success: return bgSuccess;
        case Kind::Warn: return bgWarn;
        case Kind::Error: return bgError;
        case Kind::Info: break;
    }
    return bgInfo;
}

void Notifier::measure(Notification& n) const {
    TextFace& face = *n.face;
    n.lines.clear();
    n.lineHeights.clear();
    if (n.Opts.MaxWidth < 1) {
        auto b = face.Measure(n.Text);
        n.lines.push_back(n.Text);
        n.lineHeights.push_back(b.Height());
        n.w = b.Width();
        n.h = b.Height();
    } else {
        // The wrap width excludes padding; for example 420 with padding 12 wraps at 396.
        n.lines = wrapText(n.Text, face, n.Opts.MaxWidth - 2 * n.Opts.Padding);
        n.w = n.h = 0;
        for (const auto& line : n.lines) {
            auto b = face.Measure(line);
            n.lineHeights.push_back(b.Height());
            n.w = std::max(n.w, b.Width());
            n.h += b.Height();
        }
    }
    // Padding is added on both sides of the text box.
    n.w += 2 * n.Opts.Padding;
    n.h += 2 * n.Opts.Padding;
}

void Notifier::Push(std::string_view text, Kind kind, const Options* opts) {
    // Made and measured before the lock: the frame loop waits for it in
    // Update and Draw, so it is held only to append.
    Options o = opts ? *opts : Options{};
    // Zero or negative values mean "use the default", so no phase can be set to 0 ms.
    auto orDefault = [](int& v, int def) {
        if (v <= 0) v = def;
    };
    orDefault(o.EnterMS, 180);
    orDefault(o.HoldMS, 1800);
    orDefault(o.ExitMS, 220);
    orDefault(o.MaxWidth, 420);
    orDefault(o.Padding, 12);
    orDefault(o.CornerRadius, 10);

    Notification n;
    n.Text = std::string(text);
    n.Kind = kind;
    n.Opts = o;
    n.alive = true;
    n.addedAt = clock_.Now();
    n.enterMS = o.EnterMS;
    n.holdMS = o.HoldMS;
    n.exitMS = o.ExitMS;
    // With the defaults, 180 + 1800 + 220 = 2200 ms.
    n.totalMS = n.enterMS + n.holdMS + n.exitMS;
    n.stateT = 0;
    // A toast naming a font gets its own face; otherwise it shares the notifier's face or the
    // builtin one.
    if (o.Font) n.face = std::make_shared<TrueTypeFace>(o.Font);
    else n.face = fontFace ? fontFace : BuiltinFace();
    measure(n);

    {
        std::lock_guard lk(mu_);
        // Beyond maxLive toasts the new one waits in queue_ until Update frees a place.
        if (int(active_.size()) < maxLive) active_.push_back(std::move(n));
        else queue_.push_back(std::move(n));
    }
    // Heard at push, also when the toast has to wait for a place; played
    // after the lock is released, so the mixer never holds up the frame loop
    // and the player may push toasts itself.
    playSound(SoundFor(kind));
}

void Notifier::Update() {
    const TimePoint now = clock_.Now();
    // Truncated to whole milliseconds; lastTick_ moves on even when dt is zero.
    const auto dt = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastTick_).count();
    lastTick_ = now;
    if (dt <= 0) return;

    std::lock_guard lk(mu_);
    std::erase_if(active_, [&](Notification& n) {
        n.stateT += double(dt);
        // A toast is removed once the whole part of its elapsed time reaches totalMS.
        if (std::trunc(n.stateT) < n.totalMS) return false;
        n.alive = false;
        return true;
    });
    // Queued toasts move over in push order as places free up.
    while (int(active_.size()) < maxLive && !queue_.empty()) {
        active_.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
}

void Notifier::Draw(platform::Image& screen) {
    std::lock_guard lk(mu_);
    const int right = screen.Width() - margin;
    int y = margin;
    for (const auto& n : active_) {
        const ToastLook look = toastLook(n);
        if (look.a <= 0) continue;
        // A positive slide moves the toast right of its resting place against the right margin.
        const int x = int(std::trunc(look.s)) + right - n.w;
        const Rgba s = shadow;
        // The shadow is offset left and down and drawn at its own alpha, without the fade applied.
        platform::FillRect(screen, float(x - shadowPx), float(y + shadowPx), float(n.w), float(n.h), {s.r, s.g, s.b, s.a});
        platform::FillRect(screen, float(x), float(y), float(n.w), float(n.h), withAlpha(background(n.Kind), look.a));

        const platform::Color text = withAlpha(fgText, look.a);
        float baseline = float(y + n.Opts.Padding);
        for (std::size_t i = 0; i < n.lines.size(); ++i) {
            // Each line's height is added before drawing it, so the position passed to Draw is the
            // accumulated height through that line.
            baseline += float(n.lineHeights[i]);
            n.face->Draw(screen, n.lines[i], float(x + n.Opts.Padding), baseline, text);
        }
        // The next toast is placed below this one.
        y += n.h + spacing;
    }
}

// Returns a copy taken under the lock, so callers never see the lists while the frame loop changes
// them.
std::vector<Notification> Notifier::Active() const {
    std::lock_guard lk(mu_);
    return active_;
}

// A copy of the waiting toasts in queue order, taken under the lock.
std::vector<Notification> Notifier::Queued() const {
    std::lock_guard lk(mu_);
    return {queue_.begin(), queue_.end()};
}

}  // namespace qv::ui
