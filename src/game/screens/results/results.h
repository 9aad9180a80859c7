#pragma once
// The results screen: grade, score, combo, accuracy and the judgement counts
// of the last play over the menu wallpaper, with Back, Retry and Replay.
#include <cstdint>

#include "game/screens/common/backgrounds.h"
#include "platform/image.h"
#include "platform/input.h"

namespace qv::game {

// What the screen shows, taken from the play.
struct ResultsView {
    double accuracy = 0;  // final accuracy in percent (a Good counts half)
    std::int64_t score = 0;
    std::int64_t maxCombo = 0;
    int perfect = 0, good = 0, miss = 0;
};

// "SS", "S", "A", "B", "C" or "D" for a final accuracy.
const char* resultsGrade(double accuracy);

// Panel sizes for a W x H screen: grade panel height e, stats panel height f,
// left column width o.
struct ResultsLayout {
    int e = 0, f = 0, o = 0;
};
ResultsLayout resultsLayout(int W, int H);

enum class ResultsAction { None, Back, Retry, Replay };

// Keys and bottom-bar clicks of one tick: Enter or Back leaves, R or Retry
// retries, V or Replay asks for the replay (the caller decides what it does).
ResultsAction updateResults(const platform::Input& in, int W, int H);

// One frame of the screen; the bar's hover follows the pointer.
void drawStateResults(platform::Image& screen, const ResultsView& v, Backgrounds& bg, const platform::Pointer& pointer);

}  // namespace qv::game
