/*
 * Runs the developer console's line editing, command dispatch and drawing. HandleInput collects
 * typed text and key chords each tick; on Enter it records the line with Remember and passes it to
 * Exec. Exec tokenizes the line, handles echo, help and clear/cls itself, and otherwise looks up
 * the lower-cased name among the registered commands, splitting the answer into History lines
 * through append. Draw renders the newest MaxLines of History below the panel's top and then the
 * input line. It also advances gBlink, which lives at file level and is therefore shared by every
 * Console.
 */
#include "console/console.h"

#include <algorithm>

#include "platform/draw.h"
#include "platform/font.h"
#include "platform/system.h"
#include "platform/text_space.h"

namespace qv::console {

using platform::Key;

namespace {

// Advanced once per Draw call; the caret shows for the first 30 of every 60 draws.
int gBlink = 0;

// ASCII-only lowering, used for both Register and Exec, so that a typed name matches a stored one
// regardless of letter case.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Parts before from are skipped; a from at or past the end gives "".
std::string join(const std::vector<std::string>& parts, std::string_view sep, std::size_t from = 0) {
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (i > from) out += sep;
        out += parts[i];
    }
    return out;
}

// Drops the last UTF-8 character, not just its last byte.
void popCharacter(std::string& s) {
    if (s.empty()) return;
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    s.erase(i);
}

}  // namespace

Clipboard SystemClipboard() {
    // The result of setting the clipboard is discarded.
    return {[] { return platform::ClipboardText(); }, [](std::string_view t) { (void)platform::SetClipboardText(t); }};
}

int BlinkCounter() { return gBlink; }

std::vector<std::string> tokenize(std::string_view line) {
    std::vector<std::string> out;
    std::string cur;
    char32_t quote = 0;
    for (std::size_t i = 0; i < line.size();) {
        std::size_t start = i;
        // NextCodePoint advances i; raw holds exactly the bytes consumed, so multi-byte characters
        // are copied unchanged.
        char32_t c = platform::NextCodePoint(line, i);
        std::string_view raw = line.substr(start, i - start);
        if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else if (quote != 0 && c == quote) {
            quote = 0;
        } else if (quote == 0 && platform::IsUnicodeSpace(c)) {
            // Only non-empty tokens are kept, so an empty quoted pair such as '' produces no
            // token; ab"c d"e gives the single token "abc de".
            if (!cur.empty()) out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += raw;
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

// Re-registering a name replaces the previous command.
void Console::Register(std::string_view name, Command cmd) { cmds_[lower(name)] = std::move(cmd); }

std::vector<std::string> Console::Names() const {
    std::vector<std::string> names;
    for (const auto& [name, _] : cmds_) names.push_back(name);  // std::map keeps byte order
    return names;
}

// Empty output adds nothing; "a\n\nb" adds "a", "", "b", and a trailing '\n' adds a final empty
// line.
void Console::append(std::string_view output) {
    if (output.empty()) return;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = output.find('\n', start);
        History.emplace_back(output.substr(start, nl == std::string_view::npos ? nl : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

void Console::Exec(std::string_view line) {
    std::string_view trimmed = platform::TrimUnicodeSpace(line);
    if (trimmed.empty()) return;
    // The echoed line is the untrimmed input.
    History.push_back("> " + std::string(line));
    std::vector<std::string> tokens = tokenize(trimmed);
    if (tokens.empty()) return;
    std::string name = lower(tokens.front());
    std::vector<std::string> args(tokens.begin() + 1, tokens.end());

    // Built-ins are checked before cmds_, so a registered echo, help, clear or cls is never run,
    // although help still lists it.
    if (name == "echo") {
        append(join(args, " "));
        return;
    }
    if (name == "help") {
        std::string out = "commands: clear, echo";
        if (!cmds_.empty()) out += ", " + join(Names(), ", ");
        append(out);
        return;
    }
    if (name == "clear" || name == "cls") {
        History.clear();
        return;
    }
    auto it = cmds_.find(name);
    if (it == cmds_.end()) {
        // Added directly rather than through append because this message is a single line.
        History.push_back("unknown command: " + name + "  (try: help)");
        return;
    }
    append(it->second(args));
}

void Console::Remember(std::string_view line) {
    // Empty lines and a repeat of the newest entry are not stored; recall is always reset to just
    // past the newest entry.
    if (!line.empty() && (CmdHist.empty() || CmdHist.back() != line)) CmdHist.emplace_back(line);
    HistPos = int(CmdHist.size());
}

void Console::RecallPrev() {
    // At the oldest entry, Up leaves Input unchanged.
    if (HistPos <= 0) return;
    --HistPos;
    Input = CmdHist[std::size_t(HistPos)];
}

void Console::RecallNext() {
    // Stepping down past the newest entry parks at size() with empty input, like a fresh line.
    if (HistPos < int(CmdHist.size()) - 1) {
        ++HistPos;
        Input = CmdHist[std::size_t(HistPos)];
        return;
    }
    HistPos = int(CmdHist.size());
    Input.clear();
}

void Console::HandleInput(const platform::Input& in, const Clipboard& clip) {
    // Typed text is appended byte by byte, with line breaks dropped; Enter is handled below
    // instead.
    for (char c : in.text)
        if (c != '\n' && c != '\r') Input.push_back(c);

    bool ctrl = in.IsKeyHeld(Key::Control) || in.IsKeyHeld(Key::ControlLeft) || in.IsKeyHeld(Key::ControlRight);
    bool shift = in.IsKeyHeld(Key::Shift) || in.IsKeyHeld(Key::ShiftLeft) || in.IsKeyHeld(Key::ShiftRight);
    // Pasting always appends at the end of Input; Control+V and Shift+Insert both paste.
    if ((ctrl && in.IsKeyJustPressed(Key::V)) || (shift && in.IsKeyJustPressed(Key::Insert))) {
        if (clip.get) Input += clip.get();
    }
    if (ctrl && in.IsKeyJustPressed(Key::C) && clip.set) clip.set(Input);
    if (ctrl && in.IsKeyJustPressed(Key::X) && clip.set) {
        clip.set(Input);
        Input.clear();
    }
    // Also fires the plain Control+C above; this copy comes last and stays.
    if (ctrl && shift && in.IsKeyJustPressed(Key::C) && !History.empty() && clip.set) clip.set(History.back());

    if (in.IsKeyJustPressed(Key::ArrowUp)) RecallPrev();
    if (in.IsKeyJustPressed(Key::ArrowDown)) RecallNext();
    if (in.IsKeyJustPressed(Key::Backspace)) popCharacter(Input);
    if (in.IsKeyJustPressed(Key::Enter)) {
        // Input is moved out and then cleared so that it is left in a known empty state before
        // Exec runs.
        std::string line = std::move(Input);
        Input.clear();
        // The raw, untrimmed line is what recall returns; Exec ignores a line that is blank after
        // trimming.
        if (!line.empty()) Remember(line);
        Exec(line);
    }
}

void Console::Draw(platform::Image& screen, int width, int height, const DrawTextFn& drawText) {
    if (!Visible) return;
    const int panelH = int(0.4 * height);
    const float top = float(height - panelH);
    platform::FillRect(screen, 0, top, float(width), float(panelH), {0, 0, 0, 180});

    const platform::Color white{255, 255, 255, 255};
    std::size_t first = History.size() > std::size_t(MaxLines) ? History.size() - std::size_t(MaxLines) : 0;
    float y = top + 16;
    for (std::size_t i = first; i < History.size(); ++i, y += 22) drawText(History[i], 16, y, white);

    std::string line = "> " + Input + (gBlink < 30 ? "_" : " ");
    drawText(line, 16, y + 8, white);
    gBlink = (gBlink + 1) % 60;
}

}  // namespace qv::console
