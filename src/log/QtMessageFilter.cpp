#include "log/QtMessageFilter.h"

#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <cstring>

namespace vq::log {
namespace {

// The innermost Quiet of this thread; each thread has its own.
thread_local QtMessageFilter::Quiet* tQuiet = nullptr;

void writeLine(const QMessageLogContext& context, const QString& message) {
    const char* category = context.category;
    QByteArray line;
    if (category != nullptr && std::strcmp(category, "default") != 0) {
        line = QByteArray(category) + ": ";
    }
    line += message.toUtf8() + '\n';
    // One write call, so that the line stays whole beside other threads' lines.
    [[maybe_unused]] const ssize_t n =
        ::write(STDERR_FILENO, line.constData(), static_cast<std::size_t>(line.size()));
}

}  // namespace

void QtMessageFilter::install() {
    qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext& context, const QString& message) {
            if (tQuiet != nullptr) {
                ++tQuiet->dropped_;
                return;
            }
            writeLine(context, message);
        });
}

QtMessageFilter::Quiet::Quiet() : outer_(tQuiet) {
    tQuiet = this;
}

QtMessageFilter::Quiet::~Quiet() {
    tQuiet = outer_;
    if (outer_ != nullptr) {
        outer_->dropped_ += dropped_;
    }
}

}  // namespace vq::log
