#pragma once

#include <lo/lo.h>
#include <netinet/in.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <string>

#include "osc/OscTarget.h"
#include "osc/ReplyBudget.h"
#include "osc/TimeSnapshot.h"

namespace vq::osc {

class OscFeed;

// Remote control by OSC over UDP on one address and port (127.0.0.1 unless the
// caller names another). Messages are read on the thread that owns the server
// (the main thread), checked, and handed to the target:
//
//   /velloquarnite/start, stop, pause, resume       no arguments
//   /velloquarnite/goto ,s "HH:MM:SS:FF" or ,d (,f, ,i) seconds
//   /velloquarnite/fps ,s NAME     /velloquarnite/kind ,s NAME
//   /velloquarnite/offset ,s TIME
//   /velloquarnite/outputs          answered with one /velloquarnite/output
//                                   ,isisss (id, kind, enabled, offset, state,
//                                   reason) per output of the set
//   /velloquarnite/output/enable, output/disable ,i ID
//   /velloquarnite/output/offset ,is ID OFFSET ("-40ms", "+2f", "-00:00:00:02")
//   /velloquarnite/source ,s SOURCE  as --source takes it ("artnet:interface=eth0")
//   /velloquarnite/source            answered with /velloquarnite/source ,ss
//                                    (source, status: "Art-Net in: locked 25")
//   /velloquarnite/subscribe, unsubscribe     none, or ,s "osc.udp://HOST:PORT/"
//                                              (the sender's own address if none)
//
// Anything else (not OSC, a bundle, an unknown method, wrong argument types, a
// value the target refuses) changes nothing and is answered to its sender
// with /velloquarnite/error ,ss (the path, why). OSC has no authentication:
// whoever can reach the port controls the timecode, hence the loopback default.
//
// A sender's address can be forged, so the server is no amplifier for anyone
// naming a third party: a subscription goes to the sender's own address only
// (another port of it may be named, as a numeric URL: no name look-ups on the
// main thread), lapses unless renewed within OscFeed::kLeaseNs, and ends at
// once when the subscriber's host answers "port unreachable". At most
// OscFeed::kMaxSubscribers are kept; answers are held to kRepliesPerSecond,
// and one wake-up reads at most kReadsPerWake datagrams, so a flood cannot
// keep the main thread from the rest of its work.
//
// An address or port it cannot listen on (taken by another program, an
// interface not up yet at boot) is tried again every two seconds; once it
// listens, "OSC: listening on ADDR:PORT" goes to standard error.
class OscServer : public QObject {
    Q_OBJECT

  public:
    static constexpr int kRepliesPerSecond = 20;
    static constexpr int kReadsPerWake = 32;

    OscServer(OscTarget& target, const std::string& bindAddress, std::uint16_t port,
              QObject* parent = nullptr);
    ~OscServer() override;

    // Why it does not listen ("OSC: cannot listen on ..."); empty when it does.
    const std::string& problem() const { return problem_; }

    // Where the time stands now; the feed carries it to the subscribers.
    void publish(const TimeSnapshot& snapshot);
    // The source and its status; the feed carries them to the subscribers on change.
    void publishSource(const OscTarget::SourceLine& source);
    std::size_t subscriberCount() const;

  private:
    // Binds and starts reading and feeding; sets problem_ when it cannot.
    bool listen();
    void readDatagrams();
    // Drops the subscribers whose hosts said their port is unreachable.
    void readErrors();
    void handle(const char* data, std::size_t size, const sockaddr_in& sender);
    // Runs a checked call; returns why it was refused, empty when done.
    std::string perform(const std::string& method, const std::string& types, lo_arg** argv,
                        const sockaddr_in& sender);
    std::string subscription(bool subscribe, const std::string& types, lo_arg** argv,
                             const sockaddr_in& sender);
    void replyError(const sockaddr_in& to, const std::string& path, const std::string& reason);
    void replyOutput(const sockaddr_in& to, const OscTarget::OutputLine& line);
    std::string sourceCall(const std::string& types, lo_arg** argv, const sockaddr_in& sender);
    // Sends and frees `message`.
    void reply(const sockaddr_in& to, const char* path, lo_message message);
    std::string outputSwitch(bool enabled, const std::string& types, lo_arg** argv);

    OscTarget& target_;
    sockaddr_in address_{};
    std::string where_;
    int socket_ = -1;
    std::string problem_;
    QTimer retry_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<OscFeed> feed_;
    ReplyBudget replies_{kRepliesPerSecond};
};

}  // namespace vq::osc
