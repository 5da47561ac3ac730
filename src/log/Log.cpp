#include "log/Log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace vq::log {

// Only warnings by default: a line on standard error says something is wrong.
// Informational and debug lines are there for whoever turns them on with a
// logging rule ("vq.*.info=true").
Q_LOGGING_CATEGORY(lcApp, "vq.app", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPrefs, "vq.prefs", QtWarningMsg)
Q_LOGGING_CATEGORY(lcNet, "vq.net", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDnssd, "vq.dnssd", QtWarningMsg)
Q_LOGGING_CATEGORY(lcNtc, "vq.ntc", QtWarningMsg)
Q_LOGGING_CATEGORY(lcLtc, "vq.ltc", QtWarningMsg)
Q_LOGGING_CATEGORY(lcMtc, "vq.mtc", QtWarningMsg)
Q_LOGGING_CATEGORY(lcArtNet, "vq.artnet", QtWarningMsg)
Q_LOGGING_CATEGORY(lcJack, "vq.jack", QtWarningMsg)
Q_LOGGING_CATEGORY(lcOsc, "vq.osc", QtWarningMsg)

namespace {

void writeLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // nowhere to report that reporting failed
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

void debug(Category category, std::string_view text) {
    if (category().isDebugEnabled()) {
        writeLine(text);
    }
}

void info(Category category, std::string_view text) {
    if (category().isInfoEnabled()) {
        writeLine(text);
    }
}

void warning(Category category, std::string_view text) {
    if (category().isWarningEnabled()) {
        writeLine(text);
    }
}

}  // namespace vq::log
