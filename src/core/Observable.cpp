#include "core/Observable.h"

#include <algorithm>
#include <memory>

namespace vq {

Observable::Token Observable::addObserver(std::string key, Callback callback) {
    std::lock_guard lock(observersLock_);
    const Token token = nextToken_++;
    observers_.push_back(
        {token, std::move(key), std::make_shared<const Callback>(std::move(callback))});
    return token;
}

void Observable::removeObserver(Token token) {
    std::lock_guard lock(observersLock_);
    std::erase_if(observers_, [token](const Entry& e) { return e.token == token; });
}

void Observable::announce(std::string_view key, Change phase) {
    // Callbacks run outside the lock so that an observer may add or remove
    // observers, or read the object, from inside its callback.
    std::vector<std::shared_ptr<const Callback>> matching;
    {
        std::lock_guard lock(observersLock_);
        for (const Entry& e : observers_) {
            if (e.key.empty() || e.key == key) {
                matching.push_back(e.callback);
            }
        }
    }
    for (const auto& callback : matching) {
        (*callback)(key, phase);
    }
}

}  // namespace vq
