#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

enum class Change { Will, Did };

// Announces changes of named properties to observers, once before and once after
// each change, on the thread that makes the change. Observers register per key;
// the empty key receives every announcement.
class Observable {
  public:
    using Token = std::uint64_t;
    using Callback = std::function<void(std::string_view key, Change phase)>;

    Observable() = default;
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;
    virtual ~Observable() = default;

    Token addObserver(std::string key, Callback callback);
    void removeObserver(Token token);

  protected:
    void willChange(std::string_view key) { announce(key, Change::Will); }
    void didChange(std::string_view key) { announce(key, Change::Did); }

  private:
    struct Entry {
        Token token;
        std::string key;
        std::shared_ptr<const Callback> callback;
    };
    void announce(std::string_view key, Change phase);

    std::mutex observersLock_;
    std::vector<Entry> observers_;
    Token nextToken_ = 1;
};

}  // namespace vq
