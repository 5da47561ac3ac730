#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Observable.h"
#include "web/WebServer.h"

namespace vq {

class ViewController;

// The clock as a web page: feeds the server the transport's anchor and the
// outputs at every change (and once a second, for what runs on the wall
// clock), and carries out the page's commands through the same controller
// calls as the window and OSC, answering each with what went wrong. Lives on
// the main thread; the server's thread only posts commands to it.
class WebControl : public QObject {
    Q_OBJECT

  public:
    WebControl(ViewController& controller, const std::string& bindAddress, std::uint16_t port,
               std::string token);
    ~WebControl() override;

    // Why the page is not served; empty when it is.
    std::string problem() const { return server_->problem(); }
    std::uint16_t port() const { return server_->port(); }

    // Carries out one of the page's commands; returns why it was refused,
    // empty when done.
    std::string carryOut(const std::string& name, const std::string& value);

  private:
    void publish();

    ViewController& controller_;
    std::vector<Observable::Token> observers_;
    int ticks_ = 0;
    std::unique_ptr<web::WebServer> server_;
};

// The control token kept with the preferences, made and kept at the first call.
std::string webControlToken();

// The page's address for a phone ("http://ADDR:PORT/"), with the token in its
// fragment when one is given (the fragment never leaves the browser).
std::string webPageAddress(const std::string& bindAddress, std::uint16_t port,
                           const std::string& token = {});

}  // namespace vq
