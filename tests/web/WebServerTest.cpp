/*
 * Drives a running WebServer on a loopback port and checks what comes back over plain HTTP, raw
 * sockets and WebSocket. A fixture test first calls serve(), often with limits shortened or
 * stretched so that one timeout or bound decides the outcome. Accepted commands reach the fixture
 * through a callback and are collected in a list under a lock, while published states travel the
 * other way, to the connected clients. The server works beside the test body, so counts and
 * commands that settle in the background are polled with waitUntil() rather than read once.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "Sandbox.h"
#include "WebTestClient.h"
#include "web/WebServer.h"

namespace vq::web {
namespace {

using test::waitUntil;
using test::WebTestClient;
namespace http = test::http;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

class WebServerTest : public ::testing::Test {
  protected:
    // The skip macro returns from the function it stands in; placed in SetUp(), it also makes
    // GoogleTest leave out the test body, so no test needs its own check.
    void SetUp() override { VQ_REQUIRE_SANDBOX(); }

    // Port 0 lets the system pick a free port, so runs side by side do not collide; port() then
    // tells which one it was. A failure to listen shows up in problem(), which is why that is
    // checked before the port is used.
    void serve(std::string token = kToken, WebLimits limits = {}) {
        server_ = std::make_unique<WebServer>(
            "127.0.0.1", 0, std::move(token),
            [this](WebCommand command) {
                // The callback runs while the test body may be reading the list, so both sides
                // take the same lock.
                const std::lock_guard lock(commandsLock_);
                commands_.push_back(command);
            },
            systemWallClock(), limits);
        ASSERT_EQ(server_->problem(), "");
        ASSERT_NE(server_->port(), 0);
    }

    // Returns a copy made under the lock, so a test can look at size() or back() while the server
    // goes on adding commands.
    std::vector<WebCommand> commands() {
        const std::lock_guard lock(commandsLock_);
        return commands_;
    }

    std::uint16_t port() const { return server_->port(); }

    std::mutex commandsLock_;  // guards commands_
    std::vector<WebCommand> commands_;
    // Declared last, so destroyed first: the callback uses the lock and the list above, which must
    // outlive the server.
    std::unique_ptr<WebServer> server_;
};

TEST_F(WebServerTest, ServesThePageItsFilesAndNothingElse) {
    serve();
    struct Case {
        http::verb verb;
        const char* target;
        http::status status;
        const char* contentType;
        const char* holds;
    };
    for (const Case& c : {
             Case{http::verb::get, "/", http::status::ok, "text/html", "id=\"clock\""},
             Case{http::verb::get, "/?phone=1", http::status::ok, "text/html", "clock.js"},
             Case{http::verb::get, "/clock.js", http::status::ok, "text/javascript",
                  "requestAnimationFrame"},
             Case{http::verb::get, "/clock.css", http::status::ok, "text/css", "prefers-color"},
             Case{http::verb::get, "/../etc/passwd", http::status::not_found, "text/plain", ""},
             Case{http::verb::get, "/ws", http::status::not_found, "text/plain", ""},
             Case{http::verb::post, "/", http::status::method_not_allowed, "text/plain", ""},
             Case{http::verb::delete_, "/clock.js", http::status::method_not_allowed, "text/plain",
                  ""},
         }) {
        SCOPED_TRACE(c.target);
        const auto response = test::httpRequest(port(), c.verb, c.target);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->result(), c.status);
        // rfind(x, 0) == 0 is a prefix test, so a charset after the media type is accepted. In the
        // next check an empty `holds` is found at position 0 of any body, so those cases leave the
        // body open.
        EXPECT_EQ(std::string((*response)[http::field::content_type]).rfind(c.contentType, 0), 0U);
        EXPECT_NE(response->body().find(c.holds), std::string::npos);
        // Nothing the page loads may come from elsewhere.
        EXPECT_NE(std::string((*response)["Content-Security-Policy"]).find("default-src 'self'"),
                  std::string::npos);
    }
}

TEST_F(WebServerTest, MalformedOrOversizedRequestsAreAnsweredAndTheServerGoesOn) {
    WebLimits limits;
    // rawExchange() reads until the server closes, so this timeout ends the unfinished request
    // after about 300 ms, well within the client's 10 s read limit.
    limits.requestTimeout = std::chrono::milliseconds(300);
    serve(kToken, limits);
    struct Case {
        const char* name;
        std::string bytes;
        const char* answerStarts;  // empty: closed without an answer
    };
    // The huge body is only announced: no byte of it is sent, so the 413 has to come from the
    // Content-Length header alone.
    for (const Case& c : {
             Case{"garbage", "\x16\x03\x01 not http at all\r\n\r\n", "HTTP/1.1 400"},
             Case{"bad version", "GET / HTTP/9.9\r\nHost: x\r\n\r\n", "HTTP/1.1 400"},
             Case{"huge header",
                  "GET / HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(20000, 'a') + "\r\n\r\n",
                  "HTTP/1.1 431"},
             Case{"huge body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n",
                  "HTTP/1.1 413"},
             Case{"never finished", "GET / HTTP/1.1\r\nHost: x\r\n", ""},
             Case{"upgrade without key",
                  "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n",
                  "HTTP/1.1 400"},
         }) {
        SCOPED_TRACE(c.name);
        const std::string answer = test::rawExchange(port(), c.bytes);
        EXPECT_EQ(answer.substr(0, std::string(c.answerStarts).size()), c.answerStarts) << answer;
        // A fresh connection after each bad request shows that the server still accepts and
        // serves.
        const auto page = test::httpRequest(port(), http::verb::get, "/");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->result(), http::status::ok);
    }
}

TEST_F(WebServerTest, PushesTheStateOnEveryPublishAndAnswersPings) {
    WebLimits limits;
    limits.pushInterval = std::chrono::hours(1);  // only what is published
    serve(kToken, limits);
    WebTestClient client(port());
    ASSERT_TRUE(client.connected());
    const auto hello = client.next("hello");
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["control"], true);
    for (int i = 0; i < 3; ++i) {
        server_->publish(nlohmann::json{{"type", "state"}, {"n", i}}.dump());
        // Each one comes, in order (the first may come twice: as the state
        // the client found on arrival, and as pushed).
        for (;;) {
            const auto state = client.next("state");
            ASSERT_TRUE(state);
            // The client may first receive a state sent before anything was published; it has no
            // "n", reads as -1 and is skipped like an older number. With i = 1 the loop passes
            // over a repeated 0 and stops at 1.
            const int n = state->value("n", -1);
            ASSERT_LE(n, i);
            if (n == i) {
                break;
            }
        }
    }
    const auto before = std::chrono::system_clock::now();
    client.send(nlohmann::json{{"type", "ping"}, {"id", 7}, {"t0", 123.5}});
    const auto pong = client.next("pong");
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(pong);
    EXPECT_EQ((*pong)["t0"], 123.5);
    // Both bounds are cut to whole milliseconds, as the server's time is when read as an integer.
    // If `before` is 1000.9 ms and the server reads 1000.95 ms, both become 1000 and the lower
    // bound still holds.
    const auto ms = [](auto t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    };
    EXPECT_GE((*pong)["server"].get<std::int64_t>(), ms(before));
    EXPECT_LE((*pong)["server"].get<std::int64_t>(), ms(after));
}

TEST_F(WebServerTest, RepeatsTheLatestStateBetweenChanges) {
    WebLimits limits;
    limits.pushInterval = std::chrono::milliseconds(20);
    serve(kToken, limits);
    server_->publish(R"({"type":"state","n":1})");
    WebTestClient client(port());
    // Only one state was published, before the client connected, so five in a row can only come
    // from the timer repeating it.
    for (int i = 0; i < 5; ++i) {
        const auto state = client.next("state");
        ASSERT_TRUE(state);
        EXPECT_EQ((*state)["n"], 1);
    }
}

TEST_F(WebServerTest, CommandsNeedTheTokenAndARefusalChangesNothing) {
    serve();
    WebTestClient client(port());
    struct Case {
        const char* name;
        nlohmann::json message;
        const char* refusal;  // empty: handed to the owner
    };
    // Differs from the token only in its last character (index 31, "f" to "0"), so a comparison
    // that stops early would let it through.
    const std::string wrong = std::string(kToken).replace(31, 1, "0");
    for (const Case& c : {
             Case{"no token", {{"type", "command"}, {"id", 1}, {"command", "start"}}, "token"},
             Case{"empty token",
                  {{"type", "command"}, {"id", 2}, {"command", "stop"}, {"token", ""}},
                  "token"},
             Case{"wrong token",
                  {{"type", "command"}, {"id", 3}, {"command", "start"}, {"token", wrong}},
                  "token"},
             Case{"token as a number",
                  {{"type", "command"}, {"id", 4}, {"command", "start"}, {"token", 12}},
                  "token"},
             Case{"unknown command",
                  {{"type", "command"}, {"id", 5}, {"command", "format"}, {"token", kToken}},
                  "unknown command"},
             Case{"locate",
                  {{"type", "command"},
                   {"id", 6},
                   {"command", "locate"},
                   {"value", "01:00:00:00"},
                   {"token", kToken}},
                  ""},
         }) {
        SCOPED_TRACE(c.name);
        // The count is taken before sending because the list grows over the cases: a refusal must
        // leave it as it was, the accepted command must add exactly one.
        const std::size_t before = commands().size();
        client.send(c.message);
        if (*c.refusal != '\0') {
            const auto result = client.next("result");
            ASSERT_TRUE(result);
            EXPECT_EQ((*result)["id"], c.message["id"]);
            EXPECT_EQ((*result)["ok"], false);
            EXPECT_NE((*result)["error"].get<std::string>().find(c.refusal), std::string::npos);
            EXPECT_EQ(commands().size(), before);
        } else {
            // An accepted command gets no answer until its owner calls reply(), so the test waits
            // for the list to grow instead of for a message.
            ASSERT_TRUE(waitUntil([&] { return commands().size() == before + 1; }));
            const WebCommand command = commands().back();
            EXPECT_EQ(command.name, "locate");
            EXPECT_EQ(command.value, "01:00:00:00");
            EXPECT_EQ(command.id, 6);
            // The client and id carried in the command route the answer back to the page that
            // asked. A non-empty text makes it a failure: "no such time" arrives as ok = false
            // with that text as the error.
            server_->reply(command.client, command.id, "no such time");
            const auto result = client.next("result");
            ASSERT_TRUE(result);
            EXPECT_EQ((*result)["ok"], false);
            EXPECT_EQ((*result)["error"], "no such time");
        }
    }
}

TEST_F(WebServerTest, WithoutATokenThePageIsViewOnly) {
    serve("");
    WebTestClient client(port());
    const auto hello = client.next("hello");
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["control"], false);
    // The offered token equals the server's empty one, yet the command must be refused: an empty
    // token means no control, not control without a password.
    client.send(
        nlohmann::json{{"type", "command"}, {"id", 1}, {"command", "start"}, {"token", ""}});
    const auto result = client.next("result");
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["ok"], false);
    EXPECT_TRUE(commands().empty());
}

TEST_F(WebServerTest, MessagesItCannotReadAreRefusedOrCloseTheClient) {
    WebLimits limits;
    limits.maxMessageBytes = 1024;
    serve(kToken, limits);
    WebTestClient bystander(port());
    // Waiting for a state makes sure the bystander is fully connected before the other clients
    // misbehave.
    ASSERT_TRUE(bystander.next("state"));
    {
        WebTestClient client(port());
        // All four go over the same connection, so each "error" also shows that the message before
        // it did not close the client.
        for (const char* text : {"not json", "[1,2]", "{\"type\":7}", "{\"type\":\"launch\"}"}) {
            SCOPED_TRACE(text);
            client.send(std::string(text));
            EXPECT_TRUE(client.next("error"));
        }
        // Too large a message ends the connection.
        client.send(std::string(4096, 'x'));
        EXPECT_FALSE(client.next("state"));
    }
    {
        // A frame no WebSocket sends: reserved opcode, unmasked.
        WebTestClient client(port());
        ASSERT_TRUE(client.next("state"));
        // 0x83 is the final-fragment bit with opcode 3, which the WebSocket protocol reserves;
        // 0x01 is a length of 1 with the mask bit clear, though clients must mask. It is written
        // to the TCP socket directly because the WebSocket stream would frame it properly.
        const char frame[] = {'\x83', '\x01', 'x'};
        test::net::write(test::beast::get_lowest_layer(client.stream()),
                         test::net::buffer(frame, sizeof frame));
        EXPECT_FALSE(client.next("state"));
    }
    server_->publish(R"({"type":"state","n":2})");
    EXPECT_TRUE(bystander.receivesState(2));
    EXPECT_TRUE(waitUntil([&] { return server_->clientCount() == 1; }));
}

TEST_F(WebServerTest, ClientsAreBoundedAndAForeignPageIsRefused) {
    WebLimits limits;
    limits.maxClients = 3;
    serve(kToken, limits);
    std::vector<std::unique_ptr<WebTestClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<WebTestClient>(port()));
        ASSERT_TRUE(clients.back()->connected());
        ASSERT_TRUE(clients.back()->next("hello"));
    }
    // Performs the upgrade by hand to see the status of a refusal: the first 12 characters are
    // "HTTP/1.1 " and the three digits. An empty origin leaves the Origin header out.
    const auto upgrade = [this](const std::string& origin) {
        return test::rawExchange(port(),
                                 "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                                     "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                     "Sec-WebSocket-Version: 13\r\n"
                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
                                     (origin.empty() ? "" : "Origin: " + origin + "\r\n") + "\r\n")
            .substr(0, 12);
    };
    EXPECT_EQ(upgrade(""), "HTTP/1.1 503");
    EXPECT_FALSE(WebTestClient(port()).connected());
    clients.pop_back();
    // The server notices the closed client a little later. Without this wait the next attempts
    // could still meet a full house and get 503 instead of 403.
    ASSERT_TRUE(waitUntil([&] { return server_->clientCount() == 2; }));

    EXPECT_EQ(upgrade("http://evil.example"), "HTTP/1.1 403");
    // This foreign origin begins with the server's own, so a comparison by prefix would accept it.
    EXPECT_EQ(upgrade("http://127.0.0.1:" + std::to_string(port()) + ".evil.example"),
              "HTTP/1.1 403");
    WebTestClient own(port(), "http://127.0.0.1:" + std::to_string(port()));
    EXPECT_TRUE(own.connected());
    EXPECT_EQ(server_->clientCount(), 3U);
}

TEST_F(WebServerTest, AThousandConnectionsAttemptedLeaveItServing) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // The client sockets and their accepted ends share this process's descriptors, so the soft
    // limit is set to 4096, or to the hard limit if that is lower. The 1100 below covers the
    // thousand sockets opened here and some to spare.
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &files);
    ASSERT_GE(files.rlim_cur, 1100U);
    WebLimits limits;
    limits.requestTimeout = std::chrono::milliseconds(500);
    serve(kToken, limits);
    WebTestClient watcher(port());
    ASSERT_TRUE(watcher.next("state"));
    {
        test::net::io_context io;
        std::vector<test::tcp::socket> flood;
        for (int i = 0; i < 1000; ++i) {
            flood.emplace_back(io);
            test::beast::error_code ec;
            // The error is taken into `ec` and not looked at: the test needs the attempts, not
            // their success, and the overload without it would throw.
            flood.back().connect(test::loopback(port()), ec);
        }
        // Meanwhile the page still loads and the watcher still hears.
        const auto page = test::httpRequest(port(), http::verb::get, "/");
        ASSERT_TRUE(page);
        EXPECT_EQ(page->result(), http::status::ok);
        server_->publish(R"({"type":"state","n":3})");
        EXPECT_TRUE(watcher.receivesState(3));
    }
    // The flood never upgrades to WebSocket, so none of it counts as a client; only the watcher
    // does.
    EXPECT_EQ(server_->clientCount(), 1U);
}

TEST_F(WebServerTest, AClientThatDoesNotReadIsDroppedAndOthersGoOn) {
    WebLimits limits;
    limits.writeTimeout = std::chrono::milliseconds(300);
    limits.idleTimeout = std::chrono::hours(1);  // only not reading decides
    serve(kToken, limits);
    WebTestClient reader(port());
    WebTestClient stalled(port());
    ASSERT_TRUE(reader.connected() && stalled.connected());
    // A small receive buffer on the stalled side fills after few states, so the server's writes to
    // it block soon.
    int small = 4096;
    setsockopt(test::beast::get_lowest_layer(stalled.stream()).native_handle(), SOL_SOCKET,
               SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(waitUntil([&] { return server_->clientCount() == 2; }));
    const std::string filler(3000, 'f');
    int sent = 0;
    // Far more than the socket buffers hold: the stalled client falls behind,
    // while the reader takes every state.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Each poll publishes one state of about 3 KB and reads it back at the reader.
            // waitUntil() calls the condition once more after it has held, so a further state goes
            // out then; counting `sent` in here keeps number and state in step.
            server_->publish(
                nlohmann::json{{"type", "state"}, {"n", ++sent}, {"f", filler}}.dump());
            if (!reader.receivesState(sent)) {
                ADD_FAILURE() << "the reader was dropped";
                return true;
            }
            return server_->droppedCount() == 1;
        },
        30.0));
    EXPECT_TRUE(waitUntil([&] { return server_->clientCount() == 1; }));
    server_->publish(R"({"type":"state","n":-1})");
    EXPECT_TRUE(reader.receivesState(-1));
}

TEST_F(WebServerTest, AClientThatAsksWithoutReadingIsDropped) {
    WebLimits limits;
    limits.maxQueuedMessages = 4;
    limits.idleTimeout = std::chrono::hours(1);
    limits.writeTimeout = std::chrono::hours(1);  // only the queue of answers decides
    serve(kToken, limits);
    WebTestClient asker(port());
    int small = 4096;
    setsockopt(test::beast::get_lowest_layer(asker.stream()).native_handle(), SOL_SOCKET, SO_RCVBUF,
               &small, sizeof small);
    ASSERT_TRUE(waitUntil([&] { return server_->clientCount() == 1; }));
    const std::string ping = nlohmann::json{{"type", "ping"}, {"t0", 1.0}}.dump();
    int sent = 0;
    EXPECT_TRUE(waitUntil(
        [&] {
            test::beast::error_code ec;
            // Pings go out in batches of 500 and their answers are never read. The batch stops at
            // the first failed write, which is how a closed connection looks from this side.
            for (int i = 0; i < 500 && !ec; ++i, ++sent) {
                asker.stream().write(test::net::buffer(ping), ec);
            }
            return ec || server_->droppedCount() == 1;
        },
        10.0))
        << sent << " pings sent";
    // A failed write does not tell why the connection ended, so the drop itself is checked here.
    EXPECT_EQ(server_->droppedCount(), 1U);
}

TEST_F(WebServerTest, AClientThatSendsNothingIsClosedAtTheIdleTimeout) {
    WebLimits limits;
    limits.idleTimeout = std::chrono::milliseconds(400);
    serve(kToken, limits);
    // Connected and then silent: it does not even answer the server's pings.
    WebTestClient silent(port());
    // Beast answers pings from inside a read call, and this test makes none after the handshake.
    ASSERT_TRUE(silent.connected());
    // Without this wait the count could still be 0 because the client was not yet registered, and
    // the next check would pass at once.
    ASSERT_TRUE(waitUntil([&] { return server_->clientCount() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return server_->clientCount() == 0; }));
}

TEST(WebServerAddress, AnAddressItCannotListenOnIsSaid) {
    VQ_REQUIRE_SANDBOX();
    // The first does not parse as an address; the second does, but lies in a range reserved for
    // documentation, so binding to it fails. Either way the constructor returns and the reason is
    // kept in problem().
    for (const char* address : {"not-an-address", "192.0.2.77"}) {
        WebServer server(address, 0, "", [](WebCommand) {});
        EXPECT_EQ(server.problem().rfind("web: cannot listen on ", 0), 0U) << server.problem();
        EXPECT_EQ(server.port(), 0);
    }
}

}  // namespace
}  // namespace vq::web
