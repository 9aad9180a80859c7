#pragma once
// The files the game saves while it runs, each through its own writer
// thread (latest_writer.h): the per-set offsets and the settings. The local
// leaderboard has its writer too (leaderboard::Recorder), which queues every
// score instead, since each one adds to the file.
#include <map>
#include <string>

#include "core/error.h"
#include "game/services/latest_writer.h"
#include "settings/settings.h"

namespace qv::game::services {

using OffsetsTable = std::map<std::string, int>;

// "offsets.json" from a copy of the table, atomically.
Result<> WriteOffsetsFile(const OffsetsTable& table);
// "config.json" from a copy of the settings, as settings::Save writes it.
Result<> WriteSettingsFile(const settings::Settings& s);

using OffsetsWriter = LatestWriter<OffsetsTable>;
using SettingsWriter = LatestWriter<settings::Settings>;

}  // namespace qv::game::services
