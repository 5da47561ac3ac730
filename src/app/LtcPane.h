#pragma once

#include <QElapsedTimer>
#include <functional>
#include <vector>

#include "app/OutputPane.h"
#include "ltc/AudioDevices.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace vq {

class LevelSlider;
class LtcOutputControl;

// The LTC output's device chooser, level (in dBFS) and user bits. The device list is read
// afresh when the chooser opens, and now and then while the chosen device is
// missing, which the chooser shows by name ("JACK: system — not available").
class LtcPane : public OutputPane {
  public:
    using DeviceLister = std::function<std::vector<AudioDeviceEntry>()>;
    LtcPane(LtcOutputControl& ltc, DeviceLister listDevices);

    void refresh() override;

    QComboBox* deviceChooser() const { return deviceChooser_; }
    LevelSlider* levelSlider() const { return levelSlider_; }
    // What the user bits carry, and the eight hex digits when they are typed.
    QComboBox* userBitsChooser() const { return userBitsChooser_; }
    QLineEdit* userBitsHexField() const { return userBitsHexField_; }

  private:
    void showLevel();
    void showUserBits();
    void applyUserBits();
    void fillDevices();

    LtcOutputControl& ltc_;
    DeviceLister listDevices_;
    bool chosenMissing_ = false;
    QElapsedTimer sinceFilled_;
    QComboBox* deviceChooser_;
    LevelSlider* levelSlider_;
    QLabel* levelValueLabel_;
    QComboBox* userBitsChooser_;
    QLineEdit* userBitsHexField_;
};

}  // namespace vq
