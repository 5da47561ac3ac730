#pragma once

// clang-format off
#include <utility>  // before Asio: Boost 1.74's coroutine header uses std::exchange unincluded
// clang-format on
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vq::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Every blocking read of the socket gives up after this long, so that a
// server that never answers fails the test instead of hanging it.
inline void limitReads(tcp::socket& socket, std::chrono::milliseconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(limit.count() % 1000 * 1000);
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

inline tcp::endpoint loopback(std::uint16_t port) {
    return {net::ip::make_address("127.0.0.1"), port};
}

// One HTTP request on a fresh connection; the response, or none when the
// server closed without one.
inline std::optional<http::response<http::string_body>> httpRequest(std::uint16_t port,
                                                                    http::verb verb,
                                                                    const std::string& target) {
    net::io_context io;
    tcp::socket socket(io);
    socket.connect(loopback(port));
    limitReads(socket, std::chrono::seconds(10));
    http::request<http::empty_body> request(verb, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(socket, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    beast::error_code ec;
    http::read(socket, buffer, response, ec);
    if (ec) {
        return std::nullopt;
    }
    return response;
}

// Raw bytes to the server, and whatever comes back before it closes or the
// read limit passes.
inline std::string rawExchange(std::uint16_t port, const std::string& bytes) {
    net::io_context io;
    tcp::socket socket(io);
    socket.connect(loopback(port));
    limitReads(socket, std::chrono::seconds(10));
    net::write(socket, net::buffer(bytes));
    std::string answer;
    char chunk[4096];
    beast::error_code ec;
    for (;;) {
        const std::size_t n = socket.read_some(net::buffer(chunk), ec);
        if (ec) {
            break;
        }
        answer.append(chunk, n);
    }
    return answer;
}

// A WebSocket client as a page is one, without a browser.
class WebTestClient {
  public:
    explicit WebTestClient(std::uint16_t port, const std::string& origin = {},
                           const std::string& target = "/ws")
        : ws_(io_) {
        beast::get_lowest_layer(ws_).connect(loopback(port));
        limitReads(beast::get_lowest_layer(ws_), std::chrono::seconds(10));
        if (!origin.empty()) {
            ws_.set_option(websocket::stream_base::decorator(
                [origin](websocket::request_type& r) { r.set(http::field::origin, origin); }));
        }
        ws_.handshake(response_, "127.0.0.1:" + std::to_string(port), target, handshakeError_);
    }

    bool connected() const { return !handshakeError_; }
    const websocket::response_type& handshakeResponse() const { return response_; }

    // The next message of this type, skipping others; none when the
    // connection ends or nothing comes within the read limit.
    std::optional<nlohmann::json> next(const std::string& type) {
        return nextWhere([&type](const nlohmann::json& m) { return m.value("type", "") == type; });
    }

    template <typename Wanted>
    std::optional<nlohmann::json> nextWhere(Wanted wanted) {
        for (;;) {
            beast::flat_buffer buffer;
            beast::error_code ec;
            ws_.read(buffer, ec);
            if (ec) {
                return std::nullopt;
            }
            auto message =
                nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
            if (message.is_object() && wanted(message)) {
                return message;
            }
        }
    }

    // Whether the state numbered `n` comes (the test's states carry "n"),
    // skipping the ones before it.
    bool receivesState(int n) {
        for (;;) {
            const auto state = next("state");
            if (!state) {
                return false;
            }
            if (state->value("n", n - 1) == n) {
                return true;
            }
        }
    }

    void send(const std::string& text) {
        ws_.text(true);
        ws_.write(net::buffer(text));
    }
    void send(const nlohmann::json& message) { send(message.dump()); }

    websocket::stream<tcp::socket>& stream() { return ws_; }

  private:
    net::io_context io_;
    websocket::stream<tcp::socket> ws_;
    websocket::response_type response_;
    beast::error_code handshakeError_;
};

}  // namespace vq::test
