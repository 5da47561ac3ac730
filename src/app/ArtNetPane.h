#pragma once

#include "app/OutputPane.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace vq {

class TimecodeEncoder;
namespace artnet {
class ArtNetOutputControl;
}

// The Art-Net output's interface, destination (broadcast or listed addresses)
// and packet count, and what the rate goes out as when Art-Net has no type
// for it.
class ArtNetPane : public OutputPane {
  public:
    // `encoder` is the same object as `artnet`, read for its rate.
    ArtNetPane(artnet::ArtNetOutputControl& artnet, const TimecodeEncoder& encoder);

    void refresh() override;

    QComboBox* interfaceChooser() const { return interfaceChooser_; }
    QRadioButton* broadcastButton() const { return broadcastButton_; }
    QRadioButton* unicastButton() const { return unicastButton_; }
    QLineEdit* addressField() const { return addressField_; }
    QLabel* packetsLabel() const { return packetsLabel_; }
    QLabel* typeLabel() const { return typeLabel_; }

  private:
    void fillInterfaces();
    // Hands the pane's choices to the encoder; refuses addresses that are not.
    void apply();

    artnet::ArtNetOutputControl& artnet_;
    const TimecodeEncoder& encoder_;
    QComboBox* interfaceChooser_;
    QRadioButton* broadcastButton_;
    QRadioButton* unicastButton_;
    QLineEdit* addressField_;
    QLabel* destinationLabel_;
    QLabel* packetsLabel_;
    QLabel* typeLabel_;
};

}  // namespace vq
