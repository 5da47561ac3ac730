/*
 * Serves the page over HTTP and pushes the clock state to its WebSocket clients, all on one thread
 * that runs a single io_context. A connection starts as an HttpSession, which answers requests for
 * files or hands its socket over to a WebSocketSession when /ws is asked for. Commands go out
 * through the owner's handler and their results come back through reply(), which like publish()
 * posts its work to the server's thread. Sessions and the queues in them therefore need no lock;
 * only the problem text and the latest state sit behind a mutex, and the counters and the port are
 * atomic.
 */
#include "web/WebServer.h"

// clang-format off
#include <utility>  // before Asio: Boost 1.74's coroutine header uses std::exchange unincluded
// clang-format on
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "web/WebPage.h"
#include "web/WebToken.h"

namespace vq::web {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Text = std::shared_ptr<const std::string>;

// Beast's string_view may be Boost's type rather than the standard one, so it is rebuilt from
// pointer and length. The result owns nothing and lives only as long as the request it points
// into.
std::string_view viewOf(beast::string_view text) {
    return {text.data(), text.size()};
}

constexpr auto kRetry = std::chrono::seconds(2);
// What a plain HTTP request may carry after its header: nothing the page sends.
constexpr std::size_t kMaxRequestBody = 1024;
// Kept small so that a client that does not read fills it soon, rather than
// the kernel holding megabytes for it.
constexpr int kSendBufferBytes = 64 * 1024;
// The closed set of names command() lets through to the owner; any other name is refused before
// the handler sees it.
constexpr const char* kCommands[] = {"start", "pause", "resume", "stop", "locate", "offset"};

class WebSocketSession;
class HttpSession;

}  // namespace

// Member order matters: the acceptor and the timers are built on `io`, so it is declared before
// them and destroyed after them. Handlers capture a bare pointer to this object, which holds
// because ~WebServer() joins the thread before the object is freed.
struct WebServer::Impl {
    Impl(std::string bindAddress, std::uint16_t port, std::string token, CommandHandler onCommand,
         std::shared_ptr<const WallClock> clock, WebLimits limits);

    // Everything below runs on the server's thread, except where it says.
    bool listen();
    void scheduleRetry();
    void accept();
    void schedulePush();
    void broadcast(const Text& text);
    void join(const std::shared_ptr<WebSocketSession>& session);
    void leave(std::uint64_t client) { sessions.erase(client); }
    std::int64_t realtimeMs() const;

    // The hint of 1 tells Asio that one thread runs the context. It is also what lets the sessions
    // go without strands.
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    // Used both for listening again after a failure and for the short pause after a failed accept.
    // The two never overlap, since accepting starts only once listening has succeeded.
    net::steady_timer retry{io};
    net::steady_timer push{io};
    tcp::endpoint endpoint;
    std::string where;
    const std::string token;
    const CommandHandler onCommand;
    const std::shared_ptr<const WallClock> clock;
    const WebLimits limits;

    mutable std::mutex stateLock;  // guards problem and latest
    std::string problem;
    // Starts as a minimal state rather than null, so a client that connects before the first
    // publish() still has something to be sent.
    Text latest = std::make_shared<const std::string>("{\"type\":\"state\"}");

    // Written on the server's thread (the port also during construction) and read from the owner's
    // threads, hence atomic.
    std::atomic<std::uint16_t> boundPort{0};
    std::atomic<std::size_t> clients{0};
    std::atomic<std::size_t> dropped{0};
    // HTTP connections open and not upgraded, oldest first. When there are
    // too many, the oldest goes: idle connections held open cannot keep the
    // page from loading.
    std::deque<std::weak_ptr<HttpSession>> pending;
    // Counts up and is never reused, so a late reply() for a client that has gone cannot reach
    // another one.
    std::uint64_t nextClient = 1;
    // Weak, because a session is kept alive by its own pending read and write handlers; this map
    // only finds it. An entry appears after the handshake and goes in drop().
    std::map<std::uint64_t, std::weak_ptr<WebSocketSession>> sessions;
    std::thread thread;
};

namespace {

// Copies the pointer, not the text, so the lock is held briefly. The string is const, and
// publish() replaces it rather than changing it, so the caller can read it after the lock is
// released.
Text latestOf(const WebServer::Impl& server) {
    const std::lock_guard lock(server.stateLock);
    return server.latest;
}

// Writes compact JSON. Bytes that are not valid UTF-8 are replaced instead of making dump() throw,
// which matters because some messages echo text a client sent, such as an unknown command name.
Text textOf(const nlohmann::json& message) {
    return std::make_shared<const std::string>(
        message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// One WebSocket client: the state pushed to it, its pings and commands read.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
  public:
    WebSocketSession(WebServer::Impl& server, beast::tcp_stream&& stream, std::uint64_t id)
        : server_(server), ws_(std::move(stream)), id_(id) {}

    std::uint64_t id() const { return id_; }

    void accept(http::request<http::string_body> request) {
        // The HTTP deadline set in HttpSession::read() is still on the stream and would cut the
        // socket off mid-session. It is cleared here so that the WebSocket's own timeouts take
        // over.
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = server_.limits.requestTimeout;
        timeout.idle_timeout = server_.limits.idleTimeout;
        // Makes the stream ping a quiet client before idle_timeout runs out, so one that merely
        // listens stays connected as long as it answers the pings.
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
        ws_.read_message_max(server_.limits.maxMessageBytes);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec) {
                self->drop();
                return;
            }
            // Joining the map only after the handshake keeps broadcast() from writing to a stream
            // that is not open yet. The hello goes out at once, and the latest state waits in
            // nextState_ until that write is done.
            self->server_.join(self);
            self->send(textOf({{"type", "hello"}, {"control", !self->server_.token.empty()}}));
            self->send(latestOf(self->server_), true);
            self->read();
        });
    }

    // The latest state replaces one still waiting; answers queue.
    void send(const Text& text, bool state = false) {
        if (closed_) {
            return;
        }
        // A state overwrites the one waiting, so a slow client costs at most one pending state.
        // Answers may not be lost, so they queue: with the default limit of 16, one message in
        // flight and 16 answers waiting, the next answer drops the client.
        if (state) {
            nextState_ = text;
        } else if (replies_.size() >= server_.limits.maxQueuedMessages) {
            ++server_.dropped;
            drop();
            return;
        } else {
            replies_.push_back(text);
        }
        // Beast allows one write at a time on a stream. A non-null inFlight_ marks a write under
        // way, and its handler picks up whatever was queued meanwhile.
        if (!inFlight_) {
            writeNext();
        }
    }

    // Drops the client when a message has waited too long for it to read.
    void checkStalled(std::chrono::steady_clock::time_point now) {
        // Runs from broadcast(), so it is checked at least about every pushInterval. With the
        // defaults, a write stuck for more than 5000 ms is noticed at the next push, roughly 250
        // ms later at most.
        if (inFlight_ && !closed_ && now - writeStarted_ > server_.limits.writeTimeout) {
            ++server_.dropped;
            drop();
        }
    }

    // Can be reached from a failed read, a failed write and a full queue for the same session;
    // closed_ makes the later calls do nothing, so the client count goes down once. Closing the
    // socket ends the pending operations with an error, and their handlers then release the last
    // references to the session.
    void drop() {
        if (closed_) {
            return;
        }
        closed_ = true;
        if (joined_) {
            joined_ = false;
            --server_.clients;
            server_.leave(id_);
        }
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    }

    // Set by HttpSession::upgrade() right after it counts the client, before the handshake, so
    // that drop() gives the place back even when the handshake fails.
    void markJoined() { joined_ = true; }

  private:
    void writeNext() {
        if (closed_) {
            return;
        }
        // Answers go before the state, since the state can still be replaced by a newer one while
        // it waits. With neither waiting, inFlight_ ends up null and the session is idle until the
        // next send().
        if (!replies_.empty()) {
            inFlight_ = replies_.front();
            replies_.pop_front();
        } else {
            inFlight_ = std::move(nextState_);
            nextState_.reset();
        }
        if (!inFlight_) {
            return;
        }
        // checkStalled() measures from here, so each message gets the full writeTimeout, whatever
        // time the ones before it took.
        writeStarted_ = std::chrono::steady_clock::now();
        ws_.text(true);
        // The buffer only points into the string, so inFlight_ has to hold the text until the
        // handler runs. The captured shared_ptr keeps the session, and with it the stream, alive
        // as long.
        ws_.async_write(net::buffer(*inFlight_),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                            self->inFlight_.reset();
                            if (ec) {
                                self->drop();
                            } else {
                                self->writeNext();
                            }
                        });
    }

    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->drop();
                return;
            }
            const std::string text = beast::buffers_to_string(self->buffer_.data());
            // The buffer keeps its content between reads; without consuming it, the next message
            // would be appended to this one.
            self->buffer_.consume(self->buffer_.size());
            self->handle(text);
            // The next read starts only after this message has been handled, so messages are taken
            // in order, one at a time. If handle() dropped the client, this read fails on the
            // closed socket and the second drop() does nothing.
            self->read();
        });
    }

    void handle(const std::string& text) {
        // Parsing without exceptions yields a discarded value for bad JSON. That is not an object,
        // so it gets the same error answer as a message without a string "type", and the
        // connection stays open.
        const nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
        if (!message.is_object() || !message.contains("type") || !message["type"].is_string()) {
            send(textOf({{"type", "error"}, {"error", "not a message this server reads"}}));
            return;
        }
        const std::string type = message["type"];
        const auto idField = message.find("id");
        // A missing or non-integer id becomes 0; an id of 2.5 or "7" is answered with 0 too.
        const std::int64_t id = idField != message.end() && idField->is_number_integer()
                                    ? idField->get<std::int64_t>()
                                    : 0;
        if (type == "ping") {
            nlohmann::json pong = {{"type", "pong"}, {"id", id}, {"server", server_.realtimeMs()}};
            // t0 is sent back unchanged, so the page can match the pong to its sending time
            // without keeping that itself. Anything but a number is left out.
            if (message.contains("t0") && message["t0"].is_number()) {
                pong["t0"] = message["t0"];
            }
            send(textOf(pong));
        } else if (type == "command") {
            command(message, id);
        } else {
            send(textOf({{"type", "error"}, {"error", "unknown message type"}}));
        }
    }

    void command(const nlohmann::json& message, std::int64_t id) {
        // A missing or non-string field reads as empty text, so a numeric token is treated like a
        // missing one.
        const auto field = [&](const char* key) {
            const auto found = message.find(key);
            return found != message.end() && found->is_string() ? found->get<std::string>()
                                                                : std::string();
        };
        const std::string name = field("command");
        std::string refusal;
        // The order counts: without a configured token everything is refused first, so an empty
        // token from the client is never compared with an empty one here. The name is checked
        // last, so only a holder of the token learns whether it is known.
        if (server_.token.empty()) {
            refusal = "this server takes no commands (it has no control token)";
        } else if (!tokenMatches(server_.token, field("token"))) {
            refusal = "refused: the control token is missing or wrong";
        } else if (std::find(std::begin(kCommands), std::end(kCommands), name) ==
                   std::end(kCommands)) {
            refusal = "unknown command '" + name + "'";
        }
        if (!refusal.empty()) {
            send(textOf({{"type", "result"}, {"id", id}, {"ok", false}, {"error", refusal}}));
            return;
        }
        // An accepted command gets no answer here. The owner answers through reply() with the
        // client number and id handed over, and this call runs on the server's thread, so a slow
        // handler would hold up every client.
        server_.onCommand(WebCommand{id_, id, name, field("value")});
    }

    WebServer::Impl& server_;
    websocket::stream<beast::tcp_stream> ws_;
    const std::uint64_t id_;
    beast::flat_buffer buffer_;
    Text inFlight_;   // being written; null when idle
    Text nextState_;  // the latest state not yet written
    std::deque<Text> replies_;
    std::chrono::steady_clock::time_point writeStarted_;
    bool closed_ = false;
    bool joined_ = false;
};

// Whether a browser's Origin names the host it asked (a page from elsewhere
// may not open the socket); clients that send none are not browsers.
bool sameOrigin(const http::request<http::string_body>& request) {
    const auto origin = request.find(http::field::origin);
    if (origin == request.end()) {
        return true;
    }
    const std::string_view value = viewOf(origin->value());
    const std::string_view host = viewOf(request[http::field::host]);
    const auto scheme = value.find("://");
    return scheme != std::string_view::npos && !host.empty() && value.substr(scheme + 3) == host;
}

// One plain HTTP connection: the page's files, or the upgrade to a WebSocket.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(WebServer::Impl& server, tcp::socket&& socket)
        : server_(server), stream_(std::move(socket)) {}

    // Ends the session from outside when accept() needs room. The pending operation completes with
    // an error, and the session goes with its handler.
    void close() {
        beast::error_code ignored;
        stream_.socket().close(ignored);
    }

    void read() {
        // A parser takes one message only, so each request on a kept-open connection needs a new
        // one. buffer_ stays, as it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.limits.maxHeaderBytes));
        parser_->body_limit(kMaxRequestBody);
        // The deadline is set once per request and not again before the answer is written, so it
        // covers both. It also limits how long a kept-open connection may sit without a new
        // request.
        stream_.expires_after(server_.limits.requestTimeout);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

  private:
    void onRead(beast::error_code ec) {
        if (ec == http::error::header_limit) {
            respond(http::status::request_header_fields_too_large, "header too large", false);
            return;
        }
        if (ec == http::error::body_limit) {
            respond(http::status::payload_too_large, "body too large", false);
            return;
        }
        // The other side is gone, too slow, or was closed by accept(), so there is nobody to
        // answer. Returning drops the last reference to the session, which closes the socket.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
            ec == net::error::operation_aborted || ec == net::error::connection_reset) {
            return;
        }
        if (ec) {
            respond(http::status::bad_request, "bad request", false);
            return;
        }
        http::request<http::string_body> request = parser_->release();
        if (websocket::is_upgrade(request)) {
            upgrade(std::move(request));
            return;
        }
        serve(request);
    }

    void upgrade(http::request<http::string_body> request) {
        if (request.target() != "/ws") {
            respond(http::status::not_found, "no WebSocket here", false);
        } else if (!sameOrigin(request)) {
            respond(http::status::forbidden, "another site's page", false);
        } else if (server_.clients.load() >= server_.limits.maxClients) {
            respond(http::status::service_unavailable, "too many clients", false);
        } else {
            // Counted before the handshake finishes, so connections still shaking hands also fill
            // maxClients. The check and the increment both run on the server's thread, so no other
            // upgrade comes between them.
            ++server_.clients;
            // The stream moves to the new session, and this one must not use it again. It has no
            // handler pending, so it ends here and its entry in `pending` expires.
            auto session = std::make_shared<WebSocketSession>(server_, std::move(stream_),
                                                              server_.nextClient++);
            session->markJoined();
            session->accept(std::move(request));
        }
    }

    void serve(const http::request<http::string_body>& request) {
        const bool head = request.method() == http::verb::head;
        if (request.method() != http::verb::get && !head) {
            respond(http::status::method_not_allowed, "GET only", request.keep_alive());
            return;
        }
        const PageFile* file = pageFileAt(viewOf(request.target()));
        if (file == nullptr) {
            respond(http::status::not_found, "not found", request.keep_alive());
            return;
        }
        auto response = std::make_shared<http::response<http::string_body>>(
            http::status::ok, request.version(), head ? std::string() : std::string(file->body));
        response->set(http::field::content_type,
                      beast::string_view(file->contentType.data(), file->contentType.size()));
        // A HEAD answer has no body but must state the length GET would give. Setting it here also
        // makes write() skip prepare_payload(), which would put 0 for the empty body.
        if (head) {
            response->content_length(file->body.size());
        }
        write(response, request.keep_alive());
    }

    void respond(http::status status, const char* why, bool keepAlive) {
        auto response = std::make_shared<http::response<http::string_body>>(
            status, 11, std::string(why) + "\n");
        response->set(http::field::content_type, "text/plain; charset=utf-8");
        write(response, keepAlive);
    }

    void write(const std::shared_ptr<http::response<http::string_body>>& response, bool keepAlive) {
        response->set(http::field::server, "velloquarnite");
        response->set(http::field::cache_control, "no-cache");
        response->set("X-Content-Type-Options", "nosniff");
        response->set("Referrer-Policy", "no-referrer");
        response->set("Content-Security-Policy",
                      "default-src 'self'; connect-src 'self'; base-uri 'none'; "
                      "form-action 'none'; frame-ancestors 'none'");
        response->keep_alive(keepAlive);
        if (!response->has_content_length()) {
            response->prepare_payload();
        }
        // async_write() takes the response by reference, so the handler captures the shared_ptr to
        // keep it alive until the write is done. A kept-open connection then reads its next
        // request; otherwise the sending side is shut down and the session ends with the handler.
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
                              if (!ec && response->keep_alive()) {
                                  self->read();
                                  return;
                              }
                              beast::error_code ignored;
                              self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                          });
    }

    WebServer::Impl& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
};

}  // namespace

WebServer::Impl::Impl(std::string bindAddress, std::uint16_t port, std::string tokenText,
                      CommandHandler onCommandHandler, std::shared_ptr<const WallClock> wallClock,
                      WebLimits webLimits)
    : where(bindAddress + ":" + std::to_string(port)),
      token(std::move(tokenText)),
      onCommand(std::move(onCommandHandler)),
      clock(std::move(wallClock)),
      limits(webLimits) {
    // Runs on the constructing thread before the server's thread exists, so the operations started
    // here wait until io.run(). Text that is not an IP address starts none of them: trying again
    // could not help, and problem() keeps the reason.
    beast::error_code ec;
    const net::ip::address address = net::ip::make_address(bindAddress, ec);
    if (ec) {
        problem = "web: cannot listen on " + where + ": not an IP address";
        return;
    }
    endpoint = tcp::endpoint(address, port);
    if (!listen()) {
        scheduleRetry();
    }
    schedulePush();
}

// Each step runs only if the one before it succeeded, so `ec` holds the first failure. It is
// called again by the retry timer, so a failed try has to leave the acceptor closed: open() on an
// open one would fail.
bool WebServer::Impl::listen() {
    beast::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    }
    const std::lock_guard lock(stateLock);
    if (ec) {
        problem = "web: cannot listen on " + where + ": " + ec.message();
        beast::error_code ignored;
        acceptor.close(ignored);
        return false;
    }
    problem.clear();
    // Read back from the socket because port 0 lets the system choose. `endpoint` keeps the port
    // that was asked for.
    boundPort = acceptor.local_endpoint().port();
    // This only starts the wait; its handler never runs inside the call, so holding stateLock here
    // cannot block against it.
    accept();
    return true;
}

void WebServer::Impl::scheduleRetry() {
    retry.expires_after(kRetry);
    retry.async_wait([this](beast::error_code ec) {
        if (ec) {
            return;
        }
        if (!listen()) {
            scheduleRetry();
        }
    });
}

void WebServer::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) {
            return;
        }
        if (ec) {
            // Out of descriptors, most likely: try again shortly, not in a spin.
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([this](beast::error_code waited) {
                if (!waited) {
                    accept();
                }
            });
            return;
        }
        // Answered, failed and upgraded connections have expired by now and go first, so live ones
        // are closed only when they really fill the limit. With the default of 32 live, the oldest
        // is closed before the new one is added.
        std::erase_if(pending, [](const auto& session) { return session.expired(); });
        while (pending.size() >= limits.maxPendingRequests) {
            if (const auto oldest = pending.front().lock()) {
                oldest->close();
            }
            pending.pop_front();
        }
        beast::error_code ignored;
        socket.set_option(net::socket_base::send_buffer_size(kSendBufferBytes), ignored);
        socket.set_option(tcp::no_delay(true), ignored);
        auto session = std::make_shared<HttpSession>(*this, std::move(socket));
        pending.push_back(session);
        session->read();
        accept();
    });
}

// Repeats the latest state even when nothing was published, which also gives checkStalled() its
// regular run. The timer is set again after each broadcast, and publish() does not move it.
void WebServer::Impl::schedulePush() {
    push.expires_after(limits.pushInterval);
    push.async_wait([this](beast::error_code ec) {
        if (ec) {
            return;
        }
        broadcast(latestOf(*this));
        schedulePush();
    });
}

void WebServer::Impl::broadcast(const Text& text) {
    // A client dropped while sending leaves the map: walk a copy.
    const auto current = sessions;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [client, weak] : current) {
        if (const auto session = weak.lock()) {
            // Checked before sending: a client dropped here has closed_ set, so the send() below
            // does nothing for it.
            session->checkStalled(now);
            session->send(text, true);
        }
    }
}

void WebServer::Impl::join(const std::shared_ptr<WebSocketSession>& session) {
    sessions[session->id()] = session;
}

// Whole milliseconds, the rest cut off: 1,999,999 ns gives 1.
std::int64_t WebServer::Impl::realtimeMs() const {
    return clock->realtimeNs() / 1'000'000;
}

WebServer::WebServer(std::string bindAddress, std::uint16_t port, std::string token,
                     CommandHandler onCommand, std::shared_ptr<const WallClock> clock,
                     WebLimits limits)
    : impl_(std::make_unique<Impl>(std::move(bindAddress), port, std::move(token),
                                   std::move(onCommand), std::move(clock), limits)) {
    // Started last, once the Impl is complete, because handlers may run as soon as the thread
    // does.
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// stop() lets the handler now running finish and leaves the queued ones unrun, so clients get no
// closing message. The server must not be destroyed from inside the command handler, as the thread
// would then be joining itself.
WebServer::~WebServer() {
    impl_->io.stop();
    impl_->thread.join();
}

std::string WebServer::problem() const {
    const std::lock_guard lock(impl_->stateLock);
    return impl_->problem;
}

std::uint16_t WebServer::port() const {
    return impl_->boundPort.load();
}

std::size_t WebServer::clientCount() const {
    return impl_->clients.load();
}

std::size_t WebServer::droppedCount() const {
    return impl_->dropped.load();
}

// The text is stored before the broadcast is posted, so a client joining in between already gets
// the new state. The caller waits for neither the network nor the clients.
void WebServer::publish(std::string stateJson) {
    auto text = std::make_shared<const std::string>(std::move(stateJson));
    {
        const std::lock_guard lock(impl_->stateLock);
        impl_->latest = text;
    }
    net::post(impl_->io, [impl = impl_.get(), text] { impl->broadcast(text); });
}

// The lookup happens on the server's thread, the only one that touches `sessions`. If the client
// has left by then, the answer is discarded. An empty `error` gives "ok": true with "error": "",
// and any other text gives "ok": false.
void WebServer::reply(std::uint64_t client, std::int64_t id, std::string error) {
    net::post(impl_->io, [impl = impl_.get(), client, id, error = std::move(error)] {
        const auto found = impl->sessions.find(client);
        if (found == impl->sessions.end()) {
            return;
        }
        if (const auto session = found->second.lock()) {
            session->send(
                textOf({{"type", "result"}, {"id", id}, {"ok", error.empty()}, {"error", error}}));
        }
    });
}

}  // namespace vq::web
