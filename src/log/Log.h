#pragma once

#include <QLoggingCategory>
#include <string_view>

// The program's diagnostics: one line each on standard error, never on
// standard output, which the headless mode keeps for its status line. Each
// subsystem writes under its own category, so QT_LOGGING_RULES can show or
// hide them: warnings show by default; "vq.*.info=true" shows informational
// lines as well ("waiting for packets ...") and "vq.net.debug=true" debug lines.
namespace vq::log {

Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcPrefs)
Q_DECLARE_LOGGING_CATEGORY(lcNet)
Q_DECLARE_LOGGING_CATEGORY(lcDnssd)
Q_DECLARE_LOGGING_CATEGORY(lcNtc)
Q_DECLARE_LOGGING_CATEGORY(lcLtc)
Q_DECLARE_LOGGING_CATEGORY(lcMtc)
Q_DECLARE_LOGGING_CATEGORY(lcArtNet)
Q_DECLARE_LOGGING_CATEGORY(lcJack)
Q_DECLARE_LOGGING_CATEGORY(lcOsc)

// A category as Q_DECLARE_LOGGING_CATEGORY declares it (lcNet, ...).
using Category = const QLoggingCategory& (*)();

// Writes `text` as one line (the text exactly as given, then a newline) when
// the category shows messages of that level. One write call per line, so
// lines from different threads never mix. Not for real-time paths: it
// allocates and makes a system call.
void debug(Category category, std::string_view text);
void info(Category category, std::string_view text);
void warning(Category category, std::string_view text);

}  // namespace vq::log
