// bench_web: 64 WebSocket clients follow the transport through the web
// server for 60 s while the transport changes five times a second. Prints the
// push latency from a change to each client (p50, p99), the bytes each client
// gets a second, and the server's CPU, beside controls from the same run: a
// bare sleeping thread's lateness (what any wake-up costs here) and the
// server's CPU with no client at all.
//
//   bench_web [SECONDS] [CLIENTS]

// clang-format off
#include <utility>  // before Asio: Boost 1.74's coroutine header uses std::exchange unincluded
// clang-format on
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "PacingFigures.h"
#include "engine/Engine.h"
#include "web/WebServer.h"
#include "web/WebSnapshot.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

constexpr int kMaxChanges = 4096;
constexpr auto kChangeEvery = std::chrono::milliseconds(200);

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// When each change was published (steady ns), by its number.
std::array<std::atomic<std::int64_t>, kMaxChanges> changedAt{};

// One client: reads every message, notes the first arrival of each change.
struct Client : std::enable_shared_from_this<Client> {
    explicit Client(net::io_context& io) : ws(io) {}

    void read() {
        ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            if (ec) {
                self->failed = true;
                return;
            }
            self->bytes += n;
            const std::string text = beast::buffers_to_string(self->buffer.data());
            self->buffer.consume(self->buffer.size());
            const auto at = text.find("\"seq\":");
            if (at != std::string::npos) {
                const int seq = std::atoi(text.c_str() + at + 6);
                if (seq > self->lastSeq && seq < kMaxChanges) {
                    self->lastSeq = seq;
                    self->latenciesMs.push_back(
                        static_cast<double>(steadyNs() - changedAt[seq].load()) / 1e6);
                }
            }
            self->read();
        });
    }

    websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
    std::size_t bytes = 0;
    int lastSeq = 0;
    bool failed = false;
    std::vector<double> latenciesMs;
};

void publish(vq::web::WebServer& server, const vq::engine::Engine& engine, int seq) {
    nlohmann::json message =
        nlohmann::json::parse(vq::web::snapshotJson(vq::web::snapshotOf(engine)));
    message["seq"] = seq;
    changedAt[seq] = steadyNs();
    server.publish(message.dump());
}

// The transport changes as an operator drives it: pause, resume, locate.
void change(vq::engine::Engine& engine, int seq) {
    switch (seq % 3) {
        case 0:
            engine.pause();
            break;
        case 1:
            engine.resume();
            break;
        default:
            engine.locate(static_cast<double>(seq));
            break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const int clientCount = argc > 2 ? std::atoi(argv[2]) : 64;
    vq::engine::Engine engine(vq::engine::OutputKindTable({}), std::make_shared<vq::TimeSource>());
    vq::web::WebServer server("127.0.0.1", 0, "", [](vq::web::WebCommand) {});
    if (!server.problem().empty()) {
        std::fprintf(stderr, "bench_web: %s\n", server.problem().c_str());
        return 1;
    }
    engine.start();

    // Control: the server alone, pushing to nobody, for a tenth of the run.
    const double idleSeconds = std::max(2.0, seconds / 10);
    const double idleCpuBefore = vq::bench::cpuSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    const double idleCpu = vq::bench::cpuSeconds() - idleCpuBefore;

    net::io_context io;
    std::vector<std::shared_ptr<Client>> clients;
    for (int i = 0; i < clientCount; ++i) {
        auto client = std::make_shared<Client>(io);
        client->ws.next_layer().connect({net::ip::make_address("127.0.0.1"), server.port()});
        client->ws.handshake("127.0.0.1", "/ws");
        clients.push_back(client);
    }
    for (const auto& client : clients) {
        client->read();
    }
    double clientCpu = 0;
    std::thread clientThread([&] {
        io.run();
        clientCpu = threadCpuSeconds();
    });

    // Control: a bare sleeping thread beside the run, at the change period.
    double sleeperCpu = 0;
    std::vector<double> sleeperUs;
    std::thread sleeper([&] {
        sleeperUs = vq::bench::bareSleepLatenessUs(
            static_cast<double>(std::chrono::nanoseconds(kChangeEvery).count()),
            std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::duration<double>(seconds)),
            &sleeperCpu, 0, vq::pacing::TimingPriority::Normal);
    });

    const double cpuBefore = vq::bench::cpuSeconds();
    const double mainCpuBefore = threadCpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    int seq = 0;
    while (std::chrono::steady_clock::now() - begin < std::chrono::duration<double>(seconds) &&
           seq + 1 < kMaxChanges) {
        std::this_thread::sleep_until(begin + kChangeEvery * (seq + 1));
        ++seq;
        change(engine, seq);
        publish(server, engine, seq);
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double mainCpu = threadCpuSeconds() - mainCpuBefore;
    sleeper.join();
    const double runCpu = vq::bench::cpuSeconds() - cpuBefore;
    io.stop();
    clientThread.join();

    std::vector<double> latencies;
    std::size_t bytes = 0;
    int failed = 0;
    for (const auto& client : clients) {
        latencies.insert(latencies.end(), client->latenciesMs.begin(), client->latenciesMs.end());
        bytes += client->bytes;
        failed += client->failed ? 1 : 0;
    }
    // The server's share: the process less the clients', the sleeper's and the
    // changes' own threads.
    const double serverCpu = runCpu - clientCpu - sleeperCpu - mainCpu;
    std::printf("clients: %d count\n", clientCount);
    std::printf("clients_dropped: %d count\n", failed);
    std::printf("changes: %d count\n", seq);
    std::printf("deliveries: %zu count\n", latencies.size());
    std::printf("push_latency_p50: %.3f ms\n", vq::bench::percentile(latencies, 0.50));
    std::printf("push_latency_p99: %.3f ms\n", vq::bench::percentile(latencies, 0.99));
    std::printf("control_bare_sleep_lateness_p50: %.3f ms\n",
                vq::bench::percentile(sleeperUs, 0.50) / 1000);
    std::printf("control_bare_sleep_lateness_p99: %.3f ms\n",
                vq::bench::percentile(sleeperUs, 0.99) / 1000);
    std::printf("bytes_per_client: %.0f B/s\n", static_cast<double>(bytes) / clientCount / elapsed);
    std::printf("server_cpu: %.3f %%core\n", 100.0 * serverCpu / elapsed);
    std::printf("control_server_cpu_no_clients: %.3f %%core\n", 100.0 * idleCpu / idleSeconds);
    std::printf("client_cpu: %.3f %%core\n", 100.0 * clientCpu / elapsed);
    return 0;
}
