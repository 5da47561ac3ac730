#pragma once

#include "app/OutputPane.h"

class QLabel;

namespace vq {

class MtcOutputInfo;

// The MTC output's port and where it is connected (read at every refresh, as
// the user patches it elsewhere); why there is none stands in the window's
// status line.
class MtcPane : public OutputPane {
  public:
    explicit MtcPane(const MtcOutputInfo& mtc);

    void refresh() override;

  private:
    const MtcOutputInfo& mtc_;
    QLabel* portLabel_;
    QLabel* connectionsLabel_;
};

}  // namespace vq
