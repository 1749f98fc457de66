/*
 * Looks a page up among the built ones first, then builds a pending one through the builder and
 * moves it to the built map.
 */
#include "shell/page_registry.h"

#include <algorithm>

namespace tw::shell {

Page* PageRegistry::at(const std::string& name) {
    if (auto it = built_.find(name); it != built_.end()) return it->second;
    auto pos = std::find(pending_.begin(), pending_.end(), name);
    if (pos == pending_.end()) throw PageNotFound(name);
    const auto index = pos - pending_.begin();
    // The name leaves the list before the builder runs, so a nested lookup of the same page throws
    // PageNotFound instead of building it twice.
    pending_.erase(pos);
    Page* page = nullptr;
    try {
        page = builder_(name);
    } catch (...) {
        pending_.insert(pending_.begin() + index, name);
        throw;
    }
    built_[name] = page;
    return page;
}

Page* PageRegistry::get(const std::string& name, Page* fallback) {
    if (!contains(name)) return fallback;
    return at(name);
}

bool PageRegistry::contains(const std::string& name) const {
    return built_.count(name) || std::find(pending_.begin(), pending_.end(), name) != pending_.end();
}

Page* PageRegistry::built(const std::string& name) const {
    auto it = built_.find(name);
    return it == built_.end() ? nullptr : it->second;
}

}  // namespace tw::shell
