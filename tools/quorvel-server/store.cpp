#include "store.h"

#include "core/strings.h"

namespace qv::server {

bool IsPostgresURL(std::string_view db) {
    auto startsFold = [&](std::string_view p) { return db.size() >= p.size() && EqualFold(db.substr(0, p.size()), p); };
    return startsFold("postgresql://") || startsFold("postgres://");
}

Result<std::unique_ptr<Store>> OpenStore(const std::string& db, const StoreOptions& opts) {
    if (db.empty()) return Fail("no database given");
    if (IsPostgresURL(db)) {
        // libpq takes the scheme in lower case only.
        const auto colon = db.find(':');
        return OpenPostgres(ToLower(db.substr(0, colon)) + db.substr(colon), opts);
    }
    return OpenSQLite(db, opts);
}

std::string RedactDB(const std::string& db) {
    if (!IsPostgresURL(db)) return db;
    // scheme://user:password@host... -> scheme://user:***@host...
    const auto schemeEnd = db.find("://") + 3;
    const auto authorityEnd = std::min(db.find_first_of("/?#", schemeEnd), db.size());
    const auto at = db.rfind('@', authorityEnd);
    std::string out = db;
    if (at != std::string::npos && at >= schemeEnd) {
        const auto colon = db.find(':', schemeEnd);
        if (colon != std::string::npos && colon < at) out = db.substr(0, colon + 1) + "***" + db.substr(at);
    }
    // A password given as a query parameter, the key in any case.
    const auto query = out.find('?');
    if (query == std::string::npos) return out;
    std::string result = out.substr(0, query + 1);
    std::string_view rest = std::string_view(out).substr(query + 1);
    bool first = true;
    for (auto part : Split(rest, '&')) {
        if (!first) result += '&';
        first = false;
        const auto eq = part.find('=');
        const auto key = part.substr(0, eq);
        if (eq != std::string_view::npos && (EqualFold(key, "password") || EqualFold(key, "sslpassword")))
            result += std::string(key) + "=***";
        else
            result += std::string(part);
    }
    return result;
}

}  // namespace qv::server
