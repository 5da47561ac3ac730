#pragma once

#include <QDialog>

#include "core/FrameRate.h"

class QLineEdit;

namespace vq {

class ViewController;

// The settings panel over the main window: a go-to time and the timeline's
// start and end. It shows the slider's limits as display text at the current
// rate when it opens, hands the three texts unchecked to the main controller
// when confirmed, and changes nothing when closed any other way.
class SettingsController : public QDialog {
    Q_OBJECT

  public:
    SettingsController(ViewController& viewController, QWidget* parent = nullptr);

    ViewController& viewController() const { return viewController_; }

    QLineEdit* goToTimeTextField() const { return goToTimeTextField_; }
    QLineEdit* startTimeTextField() const { return startTimeTextField_; }
    QLineEdit* endTimeTextField() const { return endTimeTextField_; }

    // Display text of a time. Times of 256 hours or more, beyond the 8-bit hours
    // of the encoders' timecode fields, are written with their exact seconds so
    // that the text reads back to the same time (at the rates whose label
    // seconds are real seconds; elsewhere as the label of their frame).
    static QString secondsToString(double seconds, const FrameRate& rate);

    // Confirms: hands the texts to the main controller and closes.
    void validateSettings();

  private:
    void viewDidLoad();

    ViewController& viewController_;
    QLineEdit* goToTimeTextField_;
    QLineEdit* startTimeTextField_;
    QLineEdit* endTimeTextField_;
};

}  // namespace vq
