#pragma once

#include <QDialog>
#include <optional>

#include "core/FrameRate.h"

class QLabel;
class QLineEdit;

namespace vq {

class ViewController;

// The timeline panel: a go-to time, the timeline's start and end, and the
// signed offset added to what goes out (in every mode). It shows
// the slider's limits as display text at the current rate when it opens. On
// confirm it reads each text; when one is not a time it says which and why and
// stays open, otherwise it hands the times to the main controller and closes.
// Closed any other way it changes nothing.
class SettingsController : public QDialog {
    Q_OBJECT

  public:
    SettingsController(ViewController& viewController, QWidget* parent = nullptr);

    ViewController& viewController() const { return viewController_; }

    QLineEdit* goToTimeTextField() const { return goToTimeTextField_; }
    QLineEdit* startTimeTextField() const { return startTimeTextField_; }
    QLineEdit* endTimeTextField() const { return endTimeTextField_; }
    QLineEdit* offsetTextField() const { return offsetTextField_; }
    // What is wrong with the last confirmed texts; empty when nothing is.
    QLabel* problemLabel() const { return problemLabel_; }

    // The time a field's text stands for, or why it stands for none (the
    // field's name first: "Timeline end: not a time: ...").
    struct Reading {
        std::optional<double> seconds;
        QString problem;
    };
    Reading read(const QLineEdit& field) const;

    // Display text of a time. Times of 256 hours or more, beyond the 8-bit hours
    // of the encoders' timecode fields, are written with their exact seconds so
    // that the text reads back to the same time (at the rates whose label
    // seconds are real seconds; elsewhere as the label of their frame).
    static QString secondsToString(double seconds, const FrameRate& rate);

    // Confirms: applies and closes, or shows what is wrong and stays open.
    void validateSettings();

  private:
    void viewDidLoad();

    ViewController& viewController_;
    QLineEdit* goToTimeTextField_;
    QLineEdit* startTimeTextField_;
    QLineEdit* endTimeTextField_;
    QLineEdit* offsetTextField_;
    QLabel* problemLabel_;
};

}  // namespace vq
