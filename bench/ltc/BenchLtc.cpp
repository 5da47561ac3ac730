// Render cost of the LTC encoder per buffer, allocations in steady state, and
// encoding throughput. Prints one figure a line as "name: value unit".
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/TimecodeText.h"
#include "ltc/LTCEncoderObject.h"

namespace {

// Allocations are counted only while this is set, on whichever thread they happen.
std::atomic<bool> counting{false};
std::atomic<unsigned long long> allocations{0};

// Touches nothing but atomics: an allocation in here would call itself without end. With a
// sanitizer nothing calls it, hence maybe_unused.
[[maybe_unused]] void noteAllocation() {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

// CPU time of the calling thread alone, so waiting for a processor and work on other threads are
// left out.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Every allocation of the process, C and C++ alike, goes through these.
extern "C" {
// glibc's own entry points, to which the replacements below pass each call on.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* malloc(std::size_t size) {
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    noteAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    noteAllocation();
    return __libc_realloc(pointer, size);
}
}
constexpr bool kCountsAllocations = true;
#else
// The sanitizers bring their own malloc, so nothing is replaced and the allocation figure is not
// printed.
constexpr bool kCountsAllocations = false;
#endif

int main() {
    // Set before the first encoder exists, so that the preference goes to the scratch directory.
    setenv("XDG_CONFIG_HOME", "/tmp/vq-bench-ltc-prefs", 1);  // setVolume stores a preference
    constexpr double kRate = 44100.0;

    unsigned long long steadyAllocations = 0;
    for (const std::uint32_t frames : {64u, 256u, 1024u}) {
        vq::LTCEncoderObject encoder(nullptr);
        encoder.setVolume(1.0f);
        encoder.setFrameRate(vq::frameRateForTag(3));  // 29.97 DF
        std::vector<float> buffer(frames);
        // For 256 frames this is 10335 calls, the fraction cut off.
        const auto calls = static_cast<int>(60.0 * kRate / frames);  // a minute of audio
        // Two seconds of warm-up, neither timed nor counted, so that only the steady state is
        // measured.
        for (int i = 0; i < static_cast<int>(2.0 * kRate / frames); ++i) {
            encoder.renderAudioForList(buffer.data(), frames);
        }
        // Sized before counting starts, or its own allocation would be counted.
        std::vector<double> cpu(static_cast<std::size_t>(calls));
        double wallMax = 0;
        counting.store(true);
        for (int i = 0; i < calls; ++i) {
            const auto w0 = std::chrono::steady_clock::now();
            const double c0 = threadCpuSeconds();
            encoder.renderAudioForList(buffer.data(), frames);
            cpu[static_cast<std::size_t>(i)] = threadCpuSeconds() - c0;
            // Wall time also takes in preemption, which the CPU figure leaves out; only its
            // maximum is kept.
            wallMax = std::max(
                wallMax,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
        }
        counting.store(false);
        // Adds this size's allocations to the sum and clears the counter for the next size.
        steadyAllocations += allocations.exchange(0);
        // How long the buffer plays: 256 frames last 5.8 ms, so a render of 0.058 ms is 1 %.
        const double duration = frames / kRate;
        std::sort(cpu.begin(), cpu.end());
        std::printf("render_%u_p50: %.4f %%_of_buffer\n", frames,
                    100.0 * cpu[cpu.size() / 2] / duration);
        // With 1024 frames there are 2583 calls and the index is 2580, which leaves two slower
        // calls above it.
        std::printf("render_%u_p999: %.4f %%_of_buffer\n", frames,
                    100.0 * cpu[cpu.size() * 999 / 1000] / duration);
        std::printf("render_%u_max: %.4f %%_of_buffer\n", frames, 100.0 * cpu.back() / duration);
        std::printf("render_%u_max_wall: %.4f %%_of_buffer\n", frames, 100.0 * wallMax / duration);
        // One silent buffer is taken as normal; with 3 the line reports 2.
        if (encoder.silentBuffers() != 1) {
            std::printf("render_%u_short_queue: %llu buffers\n", frames,
                        static_cast<unsigned long long>(encoder.silentBuffers() - 1));
        }
    }
    if (kCountsAllocations) {
        std::printf("render_steady_allocations: %llu count\n", steadyAllocations);
    }

    // Throughput: ten minutes of LTC in 1024-frame buffers.
    vq::LTCEncoderObject encoder(nullptr);
    encoder.setVolume(1.0f);
    std::vector<float> buffer(1024);
    // 25839 whole buffers, just under 600 s of audio.
    const auto calls = static_cast<int>(600.0 * kRate / 1024);
    const double c0 = threadCpuSeconds();
    for (int i = 0; i < calls; ++i) {
        encoder.renderAudioForList(buffer.data(), 1024);
    }
    const double cpu = threadCpuSeconds() - c0;
    // Seconds of audio per second of this thread's CPU: 600 s rendered in 0.6 s prints 1000.
    std::printf("encode_throughput: %.0f x_realtime\n", calls * 1024 / kRate / cpu);
    return 0;
}
