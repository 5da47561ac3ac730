/*
 * A dialog that edits the timeline's times and the offset as text and hands them to the controller
 * once all of them can be read. viewDidLoad fills the fields on construction and again when
 * preferences are reloaded. Apply runs validateSettings, which reads the fields, then either shows
 * the first problem or applies everything and closes. Start and end go out through secondsToString
 * and come back through read, both at the controller's current rate, so text left untouched is
 * read again on Apply.
 */
#include "app/SettingsController.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/ClockState.h"
#include "app/TimecodeSlider.h"
#include "app/ViewController.h"
#include "core/TimecodeText.h"

namespace vq {
namespace {

// At 256 * 3600 = 921600 seconds secondsToString switches from frame labels to exact seconds, at
// the rates that allow it.
constexpr double kHoursThatFit = 256.0;

// The placeholder is a default; the constructor replaces it for the go-to and offset fields.
QLineEdit* makeTimeField(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(QStringLiteral("HH : MM : SS : FF"));
    field->setMinimumWidth(280);
    return field;
}

}  // namespace

// The fields and the label are created with the dialog as parent, so Qt deletes them along with
// it.
SettingsController::SettingsController(ViewController& viewController, QWidget* parent)
    : QDialog(parent),
      viewController_(viewController),
      goToTimeTextField_(makeTimeField(this)),
      startTimeTextField_(makeTimeField(this)),
      endTimeTextField_(makeTimeField(this)),
      offsetTextField_(makeTimeField(this)),
      problemLabel_(new QLabel(this)) {
    // The same words as the button and menu entry that open it.
    setWindowTitle(tr("Timeline"));
    setModal(true);
    goToTimeTextField_->setObjectName(QStringLiteral("goToTimeTextField"));
    startTimeTextField_->setObjectName(QStringLiteral("startTimeTextField"));
    endTimeTextField_->setObjectName(QStringLiteral("endTimeTextField"));
    goToTimeTextField_->setPlaceholderText(tr("empty: stay where it is"));
    goToTimeTextField_->setAccessibleName(tr("Go to time"));
    startTimeTextField_->setAccessibleName(tr("Timeline start"));
    endTimeTextField_->setAccessibleName(tr("Timeline end"));
    offsetTextField_->setObjectName(QStringLiteral("offsetTextField"));
    offsetTextField_->setAccessibleName(tr("Offset"));
    offsetTextField_->setPlaceholderText(tr("+HH:MM:SS:FF or -HH:MM:SS:FF"));
    // The disabled field stays empty, since viewDidLoad clears it, and validateSettings then reads
    // it as "stay where it is".
    if (!viewController_.transportApplies()) {
        goToTimeTextField_->setEnabled(false);
        goToTimeTextField_->setPlaceholderText(tr("the time of day cannot be moved"));
    }

    auto* form = new QFormLayout;
    form->addRow(tr("&Go to time:"), goToTimeTextField_);
    form->addRow(tr("Timeline &start:"), startTimeTextField_);
    form->addRow(tr("Timeline &end:"), endTimeTextField_);
    form->addRow(tr("&Offset:"), offsetTextField_);

    auto* hint =
        new QLabel(tr("Times are HH:MM:SS:FF (or ;FF), HH:MM:SS, or seconds such as 90."), this);
    hint->setWordWrap(true);
    problemLabel_->setObjectName(QStringLiteral("problemLabel"));
    problemLabel_->setWordWrap(true);
    QPalette problemColours = problemLabel_->palette();
    problemColours.setColor(QPalette::WindowText,
                            clockStateColor(ClockState::Error, problemColours));
    problemLabel_->setPalette(problemColours);
    problemLabel_->hide();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(tr("Apply"));
    // Apply leads to validateSettings rather than straight to accept(), which is what lets the
    // dialog stay open on a mistake.
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsController::validateSettings);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(hint);
    layout->addWidget(problemLabel_);
    layout->addWidget(buttons);

    viewDidLoad();
    // Left open across a reload, it would write the old choices back on Apply.
    connect(&viewController_, &ViewController::preferencesReloaded, this,
            &SettingsController::viewDidLoad);
}

// Overwrites whatever is in the fields, so a reload discards text typed but not yet applied. A
// zero offset is shown as an empty field, which leaves the placeholder visible.
void SettingsController::viewDidLoad() {
    const FrameRate& rate = viewController_.frameRate();
    goToTimeTextField_->setText(QString());
    startTimeTextField_->setText(secondsToString(viewController_.timelineStart(), rate));
    endTimeTextField_->setText(secondsToString(viewController_.timelineFinish(), rate));
    const TimecodeOffset offset = viewController_.timeSource().offset();
    offsetTextField_->setText(
        offset == TimecodeOffset{} ? QString() : QString::fromStdString(offset.text(rate)));
}

QString SettingsController::secondsToString(double seconds, const FrameRate& rate) {
    // Exact seconds read back as such only where a label's seconds are real
    // seconds (24, 25, 30 non-drop).
    const bool labelsAreSeconds = rate.rate == rate.nominal && !rate.dropFrame;
    // Written as a negated >= so that NaN also takes the label path; infinity would pass the
    // comparison and needs its own check. Drop-frame and fractional rates take this path at any
    // time.
    if (!(seconds >= kHoursThatFit * 3600.0) || !std::isfinite(seconds) || !labelsAreSeconds) {
        return QString::fromStdString(vq::secondsToString(seconds, rate));
    }
    // Each subtraction is exact (the operands lie within a factor of two of each
    // other), so hours, minutes and the seconds with their fraction add back up
    // to exactly the time given.
    double hours = std::floor(seconds / 3600.0);
    if (hours * 3600.0 > seconds) {  // the division rounded up to a whole hour
        hours -= 1.0;
    }
    const double rest = seconds - hours * 3600.0;
    double minutes = std::floor(rest / 60.0);
    if (minutes * 60.0 > rest) {
        minutes -= 1.0;
    }
    const double secs = rest - minutes * 60.0;
    // 17 significant digits are enough for a double to read back as the same value.
    QString secsText = QString::number(secs, 'g', 17);
    if (secs < 10.0) {
        secsText.prepend(QLatin1Char('0'));
    }
    // 921665.25 s gives 256 hours with 65.25 left, then 1 minute with 5.25 left, and so "256 : 01
    // : 05.25 : 00". The frames are 00 because the fraction is already in the seconds.
    return QStringLiteral("%1 : %2 : %3 : 00")
        .arg(static_cast<qlonglong>(hours))
        .arg(static_cast<qlonglong>(minutes), 2, 10, QLatin1Char('0'))
        .arg(secsText);
}

// The message starts with the field's accessible name, so a field passed here needs one set. At a
// nominal rate of 25, too high a frame number gives "frames must be below 25 at this rate".
SettingsController::Reading SettingsController::read(const QLineEdit& field) const {
    const FrameRate& rate = viewController_.frameRate();
    const TypedTime typed = readTypedTime(field.text().toStdString(), rate);
    QString why;
    switch (typed.problem) {
        case TypedTimeProblem::None:
            return {typed.seconds, {}};
        case TypedTimeProblem::NotATime:
            why = tr("not a time: use HH:MM:SS:FF or seconds");
            break;
        case TypedTimeProblem::Hours:
            why = tr("hours must be below 24");
            break;
        case TypedTimeProblem::Minutes:
            why = tr("minutes must be below 60");
            break;
        case TypedTimeProblem::Seconds:
            why = tr("seconds must be below 60");
            break;
        case TypedTimeProblem::Frames:
            why = tr("frames must be below %1 at this rate").arg(rate.nominal);
            break;
    }
    return {std::nullopt, QStringLiteral("%1: %2").arg(field.accessibleName(), why)};
}

// Nothing reaches the controller until every check has passed. The checks run in the order go-to,
// start, end, offset, then end against start, and the first failure decides the message and the
// focus.
void SettingsController::validateSettings() {
    // An empty go-to time means: stay where it is.
    const Reading goTo = goToTimeTextField_->text().trimmed().isEmpty() ? Reading{-1.0, {}}
                                                                        : read(*goToTimeTextField_);
    const Reading start = read(*startTimeTextField_);
    const Reading end = read(*endTimeTextField_);
    QString problem;
    QLineEdit* culprit = nullptr;
    for (const auto& [reading, field] :
         {std::pair{&goTo, goToTimeTextField_}, std::pair{&start, startTimeTextField_},
          std::pair{&end, endTimeTextField_}}) {
        if (!reading->seconds && !culprit) {
            problem = reading->problem;
            culprit = field;
        }
    }
    const TypedOffset offset =
        readTypedOffset(offsetTextField_->text().toStdString(), viewController_.frameRate());
    if (!culprit && !offset.offset) {
        problem = tr("Offset: %1")
                      .arg(offset.problem == TypedTimeProblem::Frames
                               ? tr("frames beyond the rate")
                               : tr("not an offset: use +HH:MM:SS:FF or -HH:MM:SS:FF "
                                    "within a day"));
        culprit = offsetTextField_;
    }
    // Reading both values is valid only because no culprit means the loop found each of them set.
    // Equal times are refused too: 10 to 10 is no timeline.
    if (!culprit && *end.seconds <= *start.seconds) {
        problem = tr("The timeline's end must come after its start.");
        culprit = endTimeTextField_;
    }
    // Runs on success as well, clearing and hiding the message of an earlier attempt.
    problemLabel_->setText(problem);
    problemLabel_->setVisible(culprit != nullptr);
    if (culprit) {
        culprit->setFocus();
        culprit->selectAll();
        return;
    }
    // Reached without a culprit, so all four optionals hold a value.
    viewController_.setTimeOffset(*offset.offset);
    viewController_.applyTimeline(*goTo.seconds, *start.seconds, *end.seconds);
    accept();
}

}  // namespace vq
