#pragma once
// Desktop services: clipboard, a modal message box, SDL's audio subsystem.
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv::platform {

// Empty when the clipboard holds no text or cannot be read.
std::string ClipboardText();
Result<> SetClipboardText(std::string_view text);

enum class MessageKind { Error, Warning, Info };
// Blocks until the player closes it. Fails when no display can show it.
Result<> ShowMessageBox(MessageKind kind, std::string_view title, std::string_view message);

// Brings up SDL's audio subsystem (the devices are opened elsewhere).
Result<> InitAudioSubsystem();

}  // namespace qv::platform
