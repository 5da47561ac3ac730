#pragma once

#include <vector>

#include "app/OutputPane.h"
#include "ltc/AudioDevices.h"

class QComboBox;
class QLabel;

namespace vq {

class LevelSlider;
class LtcOutputControl;

// The LTC output's device chooser and level (in dBFS).
class LtcPane : public OutputPane {
  public:
    LtcPane(LtcOutputControl& ltc, const std::vector<AudioDeviceEntry>& devices);

    void refresh() override;

    QComboBox* deviceChooser() const { return deviceChooser_; }
    LevelSlider* levelSlider() const { return levelSlider_; }

  private:
    void showLevel();

    LtcOutputControl& ltc_;
    QComboBox* deviceChooser_;
    LevelSlider* levelSlider_;
    QLabel* levelValueLabel_;
};

}  // namespace vq
