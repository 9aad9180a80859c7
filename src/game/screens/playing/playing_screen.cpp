/*
 * Draws one frame of a play onto the screen in a fixed back-to-front order: the background or
 * video frame, the HUD pieces, the lane, the borders, the score block, the pause menu and a kiai
 * flash. The lane is rendered into its own 512 x 512 image and then scaled onto the screen.
 * preparePlay runs first on every frame; it makes the playfield image once and rebuilds the
 * visible-note bounds and song end only when the play's generation changes. The visual clock
 * computed midway feeds both the lane drawing and the song progress shown in the score block.
 */
#include "game/screens/playing/playing_screen.h"

#include <algorithm>
#include <cmath>

#include "game/play/clock.h"
#include "game/play/judge.h"
#include "platform/draw.h"

namespace qv::game {

namespace {

void preparePlay(PlayingFrame& f) {
    PlayingScreenState& st = f.st;
    if (!st.playfield.Valid()) {
        if (auto img = platform::Image::Create(kPlayfieldSize, kPlayfieldSize)) st.playfield = std::move(*img);
    }
    // The generation check limits the rebuild to once per play; with no beatmap the previous
    // bounds and songEnd are left as they were.
    if (st.visible.generation == f.p.generation || !f.p.beatmap) return;
    const auto& notes = f.p.beatmap->Notes;
    st.visible.Build(notes, f.p.index.endTime);
    st.visible.generation = f.p.generation;
    st.songEnd = 0;
    // A note with no entry in endTime counts by its head time, so an empty endTime makes songEnd
    // the latest note Time.
    for (std::size_t i = 0; i < notes.size(); ++i)
        st.songEnd = std::max(st.songEnd, i < f.p.index.endTime.size() ? f.p.index.endTime[i] : notes[i].Time);
}

void drawPlayBackground(PlayingFrame& f, platform::Image& screen) {
    double dim = std::clamp(f.p.breakDimCurr, 0.0, 1.0);
    if (f.videoFrame && f.videoFrame->Valid() && f.videoFrame->Width() > 0 && f.videoFrame->Height() > 0) {
        int W = screen.Width(), H = screen.Height();
        // Fit-inside scale, centred: a 1280 x 720 frame on a 1920 x 1200 screen gets k = min(1.5,
        // 1.667) = 1.5, drawn 1920 x 1080 with 60 px above and below.
        double k = std::min(double(W) / f.videoFrame->Width(), double(H) / f.videoFrame->Height());
        platform::DrawImageOptions o;
        o.geo.Scale(k, k);
        o.geo.Translate((W - f.videoFrame->Width() * k) / 2, (H - f.videoFrame->Height() * k) / 2);
        o.filter = platform::Filter::Linear;
        screen.DrawImage(*f.videoFrame, o);
        // The break dim goes over the video as an overlay, since the video frame replaces the
        // background image.
        f.bg.DrawDimOverlay(screen, dim);
        return;
    }
    f.bg.DrawBackground(screen, dim);
}

}  // namespace

void drawStatePlaying(PlayingFrame& f, platform::Image& screen) {
    const play::PlayState& p = f.p;
    play::DisplayState& display = f.display;
    const int W = screen.Width(), H = screen.Height();
    preparePlay(f);

    // 1. Frame time for the easings and the visual clock.
    double dt = p.lastTweenUpdate == TimePoint{} ? 0 : ToSeconds(f.now - p.lastTweenUpdate);
    // The next frame's dt is measured from this moment; on the first frame dt is 0, so the easings
    // do not jump.
    display.lastTweenUpdate = f.now;

    drawPlayBackground(f, screen);                                         // 2
    if (f.bg.judgementBarRect.Valid()) drawJudgementBar(screen, f.bg.judgementBarRect);  // 3
    if (f.failing) drawFailOverlay(screen, p, f.now);
    drawKeyBoxes(screen, p);                                               // 4
    drawHitErrors(screen, p, f.now);
    easeScoreAndHealth(display, p, dt);                                            // 5
    drawHealthPanel(screen, p, f.st.lines);
    double v = double(play::visualClockMs(p, display, f.now, dt, f.hitOffset, f.audioBufferSize));  // 6
    f.st.lastVisualMs = std::int64_t(v);

    Placement pl = PlayfieldPlacement(W, H);
    // The lane is drawn into its offscreen image here but copied to the screen only after the
    // combo, so it sits above the combo text.
    if (f.st.playfield.Valid()) {                                          // 7
        PlayfieldDraw d{f.st.playfield, p, display, f.st.visible, v, f.now, play::ModEnabled(f.mods, "TR"),
                        play::cursorPlayfieldX(f.pointer.x, W, H)};
        drawPlayfieldContent(d);
    }
    easeScales(display, dt);                                               // 8
    drawCombo(screen, p);
    if (f.st.playfield.Valid()) {                                          // 9
        platform::DrawImageOptions o;
        o.geo.Scale(pl.s, pl.s);
        o.geo.Translate(pl.x, pl.y);
        screen.DrawImage(f.st.playfield, o);
    }
    f.cursor.SetLaneY(LaneY(W, H));
    drawJudgementText(screen, p, f.now);                                   // 10
    drawLowHealthTint(screen, p);
    if (f.bg.borderH.Valid() && f.bg.borderV.Valid()) {                    // 11
        platform::DrawImageOptions o;
        o.geo.Scale(pl.s, pl.s);
        o.geo.Translate(pl.x, pl.y);
        screen.DrawImage(f.bg.borderH, o);
        // Translate adds to the existing transform, so this copy lands 2 px above the scaled
        // playfield's bottom edge; Reset below starts the vertical borders fresh.
        o.geo.Translate(0, 512 * pl.s - 2);
        screen.DrawImage(f.bg.borderH, o);
        o.geo.Reset();
        o.geo.Scale(pl.s, pl.s);
        o.geo.Translate(pl.x, pl.y);
        screen.DrawImage(f.bg.borderV, o);
        o.geo.Translate(512 * pl.s - 2, 0);
        screen.DrawImage(f.bg.borderV, o);
    }
    drawScoreBlock(screen, p, songProgress(v, f.st.songEnd), f.st.lines);            // 12
    if (p.paused) drawPauseMenu(screen, p);                                // 13
    // Additive white at alpha 0.05 * borderPulse brightens the whole screen by at most 5 percent;
    // pulses of 0.01 or less are skipped.
    if (p.borderPulse > 0.01 && f.bg.bloomOverlay.Valid()) {               // 14: kiai flash
        f.bg.bloomOverlay.Fill({255, 255, 255, 255});
        platform::DrawImageOptions o;
        o.blend = platform::Blend::Additive;
        o.color.ScaleAlpha(float(std::clamp(0.05 * p.borderPulse, 0.0, 1.0)));
        screen.DrawImage(f.bg.bloomOverlay, o);
    }
}

}  // namespace qv::game
