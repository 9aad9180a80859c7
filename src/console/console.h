#pragma once
// The drop-down developer console: a scroll-back of output lines, a recall
// history of entered lines, a few built-in commands and the commands the game
// registers. Everything runs on the game thread.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image.h"
#include "platform/input.h"

namespace qv::console {

// Takes the argument texts (the name is not among them); the answer may hold
// several lines separated by '\n', or be empty.
using Command = std::function<std::string(const std::vector<std::string>& args)>;

// Draws text with its baseline at y.
using DrawTextFn = std::function<void(std::string_view text, float x, float y, platform::Color color)>;

// The clipboard as the console uses it (swapped out by tests).
struct Clipboard {
    std::function<std::string()> get;                 // "" when it holds no text
    std::function<void(std::string_view)> set;
};
// SDL's clipboard.
Clipboard SystemClipboard();

// Splits a line into tokens: blanks separate them; a double or single quote
// starts a quoted part that the same quote ends (the quotes are dropped, the
// other quote inside is kept); quoted and plain parts next to each other
// join into one token; an unclosed quote runs to the end of the line.
std::vector<std::string> tokenize(std::string_view line);

class Console {
public:
    bool Visible = false;
    std::string Input;                  // the line being typed
    std::vector<std::string> History;   // scroll-back, oldest first, unbounded
    int MaxLines = 10;                  // newest lines shown
    std::vector<std::string> CmdHist;   // entered lines for recall, oldest first
    int HistPos = 0;                    // 0..CmdHist.size(); size() = past the newest, empty input

    // Stores cmd under the lower-cased name; a later one replaces it.
    void Register(std::string_view name, Command cmd);
    // Trims, echoes "> line", tokenizes and runs a built-in or a registered
    // command, appending its answer line by line.
    void Exec(std::string_view line);
    void Remember(std::string_view line);
    void RecallPrev();
    void RecallNext();

    // One tick of input while the console is open: typed text, clipboard
    // chords, recall, Backspace and Enter.
    void HandleInput(const platform::Input& in, const Clipboard& clip);

    // The panel over the bottom 40% of the screen with the newest lines and
    // the input line; nothing when closed.
    void Draw(platform::Image& screen, int width, int height, const DrawTextFn& drawText);

    // Registered names, sorted by bytes.
    std::vector<std::string> Names() const;

private:
    void append(std::string_view output);

    std::map<std::string, Command, std::less<>> cmds_;
};

// The caret blink counter shared by every console (0..59).
int BlinkCounter();

}  // namespace qv::console
