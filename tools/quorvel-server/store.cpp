#include "store.h"

namespace qv::server {

namespace {
bool isPostgresURL(const std::string& db) {
    return db.starts_with("postgresql://") || db.starts_with("postgres://");
}
}  // namespace

Result<std::unique_ptr<Store>> OpenStore(const std::string& db) {
    if (db.empty()) return Fail("no database given");
    if (isPostgresURL(db)) return OpenPostgres(db);
    return OpenSQLite(db);
}

std::string RedactDB(const std::string& db) {
    if (!isPostgresURL(db)) return db;
    // scheme://user:password@host... -> scheme://user:***@host...
    const auto schemeEnd = db.find("://") + 3;
    const auto at = db.find('@', schemeEnd);
    std::string out = db;
    if (at != std::string::npos) {
        const auto colon = db.find(':', schemeEnd);
        if (colon != std::string::npos && colon < at) out = db.substr(0, colon + 1) + "***" + db.substr(at);
    }
    // A password given as a query parameter.
    const auto pw = out.find("password=");
    if (pw != std::string::npos) {
        const auto end = out.find('&', pw);
        out = out.substr(0, pw + 9) + "***" + (end == std::string::npos ? "" : out.substr(end));
    }
    return out;
}

}  // namespace qv::server
