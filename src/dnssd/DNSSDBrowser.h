#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vq {

class AbstractBrowserImpl;
class DNSSDService;

// Finds the services of one type on the local network while started; each is
// listed resolved (host, port, TXT record). The list is kept across stop.
class DNSSDBrowser {
  public:
    explicit DNSSDBrowser(std::string type);
    ~DNSSDBrowser();
    DNSSDBrowser(const DNSSDBrowser&) = delete;
    DNSSDBrowser& operator=(const DNSSDBrowser&) = delete;

    void start();
    void stop();

    std::string getType() const;
    // A different type stops the browse; start browses the new one.
    void setType(std::string type);

    // Started and neither stopped nor refused.
    bool isActive() const;
    // A copy of the services found so far, in the order they were found.
    std::vector<std::shared_ptr<DNSSDService>> getServices() const;

  private:
    std::shared_ptr<AbstractBrowserImpl> impl_;
};

}  // namespace vq
