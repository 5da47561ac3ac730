#pragma once

#include <vector>

#include "app/OutputPane.h"
#include "ltc/AudioDevices.h"

class QComboBox;
class QLabel;
class QLineEdit;

namespace vq {

class LevelSlider;
class LtcOutputControl;

// The LTC output's device chooser, level (in dBFS) and user bits.
class LtcPane : public OutputPane {
  public:
    LtcPane(LtcOutputControl& ltc, const std::vector<AudioDeviceEntry>& devices);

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

    LtcOutputControl& ltc_;
    QComboBox* deviceChooser_;
    LevelSlider* levelSlider_;
    QLabel* levelValueLabel_;
    QComboBox* userBitsChooser_;
    QLineEdit* userBitsHexField_;
};

}  // namespace vq
