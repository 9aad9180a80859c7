/*
 * Save functions for the writer threads: the offsets table is encoded and written atomically with
 * mode 0666, and the settings go through settings::Save.
 */
#include "game/services/saves.h"

#include "core/atomic_file.h"
#include "library/offsets.h"

namespace qv::game::services {

Result<> WriteOffsetsFile(const OffsetsTable& table) {
    return WriteFileAtomic(offsets::kFileName, offsets::Encode(table), 0666);
}

Result<> WriteSettingsFile(const settings::Settings& s) { return settings::Save(s); }

}  // namespace qv::game::services
