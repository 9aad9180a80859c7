#pragma once
// The toasts pushed since a watch was made (the notifier is process-wide).
#include <algorithm>
#include <vector>

#include "ui/notifications.h"

namespace qv::testsupport {

struct ToastWatch {
    std::size_t skip = all().size();
    static std::vector<ui::Notification> all() {
        auto v = ui::DefaultNotifier().Active();
        auto q = ui::DefaultNotifier().Queued();
        v.insert(v.end(), q.begin(), q.end());
        return v;
    }
    std::vector<ui::Notification> since() const {
        auto v = all();
        return {v.begin() + std::ptrdiff_t(std::min(skip, v.size())), v.end()};
    }
};

}  // namespace qv::testsupport
