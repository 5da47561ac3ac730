#pragma once

#include <cstdint>

// The clients bench_web_flood sets on its web server, run in a process of
// their own so that the server's process figures (memory, threads,
// descriptors) are the server's and the outputs' alone. Each prints its own
// figures, one a line, when its time is up.
namespace vq::bench {

// `count` WebSocket clients that follow the state, reading every message, for
// `seconds`.
void followServer(std::uint16_t port, int count, double seconds);

// Rounds of 1000 connections attempted at once, for `seconds`: a quarter say
// nothing, a quarter send malformed HTTP, a quarter open a WebSocket and send
// malformed frames, a quarter open a WebSocket, send pings and never read
// the answers.
void floodServer(std::uint16_t port, double seconds);

}  // namespace vq::bench
