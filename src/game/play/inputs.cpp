#include "game/play/inputs.h"

#include <algorithm>
#include <chrono>

#include "game/play/judge.h"

namespace qv::play {

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

std::int64_t CeilDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && a > 0) ? q + 1 : q;
}

std::int64_t JudgedMs(std::int64_t us, std::int64_t offsets) { return AddSat(CeilDiv(us - 500, 1000), offsets); }

std::int64_t NaturalStep(std::int64_t us, std::int64_t offsets) { return AddSat(CeilDiv(us, 1000), offsets); }

std::int64_t nextStep(const PlayState& p, std::int64_t clock) { return p.stepsStarted ? p.lastStep + 1 : clock; }

namespace {

void push(PlayState& p, std::int64_t us, std::int64_t step, InputEvent::Kind kind, double x = 0) {
    p.inputs.push_back({us, step, kind, x});
}

InputEvent::Kind keyKind(int key, bool down) {
    if (key == 1) return down ? InputEvent::K1Down : InputEvent::K1Up;
    return down ? InputEvent::K2Down : InputEvent::K2Up;
}

}  // namespace

bool appendTickInputs(PlayState& p, const TickInput& in, const TickContext& ctx) {
    const std::int64_t off = std::int64_t(ctx.hitOffset) + ctx.setOffset;
    const std::int64_t c = p.currentMs;
    const std::int64_t first = nextStep(p, c);
    // The tick's song time to the microsecond where the clock gives it (a
    // device publishing its pulls), else its whole ms.
    const std::int64_t tickUs =
        p.lastTrackValid && SubSat(c, off) == p.lastTrackMs ? p.lastTrackUs : SubSat(c, off) * 1000;

    // The pointer of the tick holds for every press of the tick; its time is
    // the step that applies it (a cursor has no moment to be judged at).
    if (!p.cursorSent || in.cursorX != p.cursorSentX) {
        const bool merge = !p.inputs.empty() && p.inputs.back().kind == InputEvent::Cursor &&
                           p.inputs.back().step == first && p.inputNext < p.inputs.size();
        if (merge) p.inputs.back().x = in.cursorX;  // one cursor line per ms
        else push(p, SubSat(first, off) * 1000, first, InputEvent::Cursor, in.cursorX);
        p.cursorSent = true;
        p.cursorSentX = in.cursorX;
    }

    bool sawDown1 = false, sawDown2 = false;
    for (const KeyPress& k : in.presses) {
        bool& sent = k.key == 1 ? p.sentK1 : p.sentK2;
        if (k.down) (k.key == 1 ? sawDown1 : sawDown2) = true;
        else if (!sent) continue;  // a release of a key we never saw go down
        const auto ago = std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::microseconds>(ctx.now - k.time).count());
        const std::int64_t us = tickUs - ago;
        push(p, us, std::max(NaturalStep(us, off), first), keyKind(k.key, k.down));
        sent = k.down;
    }
    // What the flags tell and the events did not.
    auto fromFlags = [&](int key, bool pressed, bool held, bool sawDown) {
        bool& sent = key == 1 ? p.sentK1 : p.sentK2;
        if (pressed && !sawDown) {
            push(p, tickUs, std::max(NaturalStep(tickUs, off), first), keyKind(key, true));
            sent = true;
        }
        if (sent && !held) {
            push(p, tickUs, std::max(NaturalStep(tickUs, off), first), keyKind(key, false));
            sent = false;
        }
    };
    const std::size_t before = p.inputs.size();
    fromFlags(1, in.k1Pressed, in.k1Held, sawDown1);
    fromFlags(2, in.k2Pressed, in.k2Held, sawDown2);
    const bool keys = !in.presses.empty() || p.inputs.size() != before;

    // No step to run this tick: keys are not held back for the next one;
    // everything waiting (a cursor from an earlier such tick included) goes
    // to a further run of the last step.
    if (!keys || !p.stepsStarted || c > p.lastStep) return false;
    for (std::size_t i = p.inputNext; i < p.inputs.size(); ++i) {
        p.inputs[i].step = p.lastStep;
        p.inputs[i].rerun = p.rerun + 1;
    }
    return p.inputNext < p.inputs.size();
}

void applyInputs(PlayState& p, const TickContext& ctx) {
    const std::int64_t off = std::int64_t(ctx.hitOffset) + ctx.setOffset;
    auto due = [&](const InputEvent& e) {
        return e.step < p.currentMs || (e.step == p.currentMs && e.rerun <= p.rerun);
    };
    while (p.inputNext < p.inputs.size() && due(p.inputs[p.inputNext])) {
        const InputEvent& e = p.inputs[p.inputNext++];
        switch (e.kind) {
            case InputEvent::Cursor: p.stepCursorX = std::clamp(e.x, 0.0, 512.0); break;
            case InputEvent::K1Up: p.heldK1 = false; break;
            case InputEvent::K2Up: p.heldK2 = false; break;
            case InputEvent::K1Down:
            case InputEvent::K2Down: {
                const bool k1 = e.kind == InputEvent::K1Down;
                (k1 ? p.heldK1 : p.heldK2) = true;
                if (p.autoPlayEnabled) break;  // the autoplayer's keys are its own
                (k1 ? p.K1Count : p.K2Count) += 1;
                (k1 ? p.K1Anim : p.K2Anim) = 1;
                hitPass(p, p.stepCursorX, JudgedMs(e.us, off), ctx);
                break;
            }
        }
    }
}

}  // namespace qv::play
