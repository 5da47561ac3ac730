#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/WallClock.h"

namespace vq::web {

// What the server holds back from a client: how many at once, how much one
// may send, how far one may fall behind.
struct WebLimits {
    std::size_t maxClients = 64;          // WebSocket clients; a page asked beyond them gets 503
    std::size_t maxPendingRequests = 32;  // plain HTTP connections not yet answered
    std::size_t maxMessageBytes = 4096;   // a larger WebSocket message closes the client
    std::size_t maxHeaderBytes = 8192;    // a larger HTTP request is answered 431
    // A client is sent only the latest state, however many came while it was
    // still taking the last; answers queue up to this many, and one more
    // drops it (it asks and does not read).
    std::size_t maxQueuedMessages = 16;
    // A client that has not taken a message within this long does not read:
    // it is dropped.
    std::chrono::milliseconds writeTimeout{5000};
    std::chrono::milliseconds pushInterval{250};     // the state again, between changes
    std::chrono::milliseconds requestTimeout{5000};  // to send a whole HTTP request
    // A WebSocket client that sends nothing (not even the answer to the
    // server's ping) for this long is closed.
    std::chrono::milliseconds idleTimeout{20000};
};

// A command the page sent with the right token, for the owner to carry out.
struct WebCommand {
    std::uint64_t client = 0;  // who to answer (reply())
    std::int64_t id = 0;       // the page's number for it
    std::string name;          // start, pause, resume, stop, locate, offset
    std::string value;         // locate's time, offset's offset; empty for the rest
};

// The page and its WebSocket over HTTP on one address and port, on a thread
// of its own. Serves the page's files, and at /ws pushes the latest state to
// every client on each publish() and every pushInterval, answers pings with
// the server's wall-clock time (for the page to measure its offset), and hands
// commands that carry the control token to the owner. A command without the
// token, or any other message it cannot read, is answered with an error and
// changes nothing.
//
// Nothing here waits for a client: one that does not read is dropped once a
// message has waited writeTimeout for it, one that sends nothing is closed by
// the WebSocket's idle timeout, and publish() only copies the text and posts.
//
// An address or port it cannot listen on is tried again every two seconds;
// problem() says why in the meantime.
class WebServer {
  public:
    // Called on the server's thread; must not block (post the work elsewhere).
    using CommandHandler = std::function<void(WebCommand)>;

    // Port 0 listens on a port the system picks (port() tells it). An empty
    // token accepts no command: the page is view-only.
    WebServer(std::string bindAddress, std::uint16_t port, std::string token,
              CommandHandler onCommand, std::shared_ptr<const WallClock> clock = systemWallClock(),
              WebLimits limits = {});
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Why it does not listen ("web: cannot listen on ..."); empty when it does.
    std::string problem() const;
    // The port it listens on; 0 while it does not.
    std::uint16_t port() const;
    std::size_t clientCount() const;
    // Clients dropped for not reading, since the start.
    std::size_t droppedCount() const;

    // The state every client gets now and again every pushInterval (a
    // snapshotJson text). Any thread.
    void publish(std::string stateJson);
    // The answer to a command: empty `error` when it was done. Any thread.
    void reply(std::uint64_t client, std::int64_t id, std::string error);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vq::web
