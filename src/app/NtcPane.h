#pragma once

#include "app/OutputPane.h"

class QLabel;

namespace vq {

class NtcOutputInfo;

// The NTC output's master, service announcement and interfaces.
class NtcPane : public OutputPane {
  public:
    explicit NtcPane(const NtcOutputInfo& ntc);

    void refresh() override;

  private:
    const NtcOutputInfo& ntc_;
    QLabel* masterLabel_;
    QLabel* announcedLabel_;
    QLabel* authenticationLabel_;
    QLabel* interfacesLabel_;
};

}  // namespace vq
