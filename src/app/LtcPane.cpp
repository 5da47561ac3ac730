/*
 * Connects the controls for device, level and user bits to one LtcOutputControl. The constructor
 * fills each control from the stored values and then connects signals that write the user's
 * changes straight back. refresh(), called repeatedly from outside, follows only the device; level
 * and user bits are read once, at construction. Code that sets a control must not set off a write,
 * so it either blocks signals or relies on signals that only the user's actions send.
 */
#include "app/LtcPane.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/LevelSlider.h"
#include "ltc/LTCEncoderObject.h"
#include "ltc/LtcOutputControl.h"

namespace vq {
namespace {

// How often the list is read again while the chosen device is missing: reading
// probes every back end, so not at every refresh of the pane.
constexpr qint64 kMissingRecheckMs = 2000;

// A chooser that tells before it opens, so that the list is current.
class DeviceChooser : public QComboBox {
  public:
    DeviceChooser(QWidget* parent, std::function<void()> beforeOpening)
        : QComboBox(parent), beforeOpening_(std::move(beforeOpening)) {}

    void showPopup() override {
        // Must come before the base call, which shows the entries as they are at that moment.
        beforeOpening_();
        QComboBox::showPopup();
    }

  private:
    std::function<void()> beforeOpening_;
};

}  // namespace

LtcPane::LtcPane(LtcOutputControl& ltc, DeviceLister listDevices)
    : ltc_(ltc),
      listDevices_(std::move(listDevices)),
      deviceChooser_(new DeviceChooser(this, [this] { fillDevices(); })),
      levelSlider_(new LevelSlider(this)),
      levelValueLabel_(new QLabel(this)),
      userBitsChooser_(new QComboBox(this)),
      userBitsHexField_(new QLineEdit(this)) {
    auto* form = new QFormLayout(this);
    deviceChooser_->setObjectName(QStringLiteral("audioDevicePopupButton"));
    deviceChooser_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    deviceChooser_->setMinimumContentsLength(28);
    fillDevices();
    auto* deviceLabel = new QLabel(tr("Output &device:"), this);
    deviceLabel->setBuddy(deviceChooser_);
    form->addRow(deviceLabel, deviceChooser_);

    auto* levelRow = new QHBoxLayout;
    levelSlider_->setObjectName(QStringLiteral("levelSlider"));
    levelValueLabel_->setObjectName(QStringLiteral("levelValueLabel"));
    // Wide enough for the longest text, so the slider does not change length as the digits change.
    levelValueLabel_->setMinimumWidth(
        levelValueLabel_->fontMetrics().horizontalAdvance(LevelSlider::dbfsText(-40.0)) + 4);
    levelValueLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* lineUp =
        new QLabel(tr("line-up %1").arg(LevelSlider::dbfsText(LevelSlider::kLineUpDbfs)), this);
    levelRow->addWidget(levelSlider_, 1);
    levelRow->addWidget(levelValueLabel_);
    auto* levelBox = new QVBoxLayout;
    levelBox->addLayout(levelRow);
    levelBox->addWidget(lineUp);
    auto* levelLabel = new QLabel(tr("&Level:"), this);
    levelLabel->setBuddy(levelSlider_);
    form->addRow(levelLabel, levelBox);
    showLevel();

    userBitsChooser_->setObjectName(QStringLiteral("userBitsPopupButton"));
    userBitsChooser_->addItem(tr("None"), static_cast<int>(UserBitsKind::None));
    userBitsChooser_->addItem(tr("Date and time zone"),
                              static_cast<int>(UserBitsKind::DateAndZone));
    userBitsChooser_->addItem(tr("Hex digits"), static_cast<int>(UserBitsKind::Hex));
    userBitsHexField_->setObjectName(QStringLiteral("userBitsHexField"));
    userBitsHexField_->setAccessibleName(tr("User bits in hex"));
    // Lets only hex digits in, eight at most.
    userBitsHexField_->setInputMask(QStringLiteral("HHHHHHHH"));
    userBitsHexField_->setMaximumWidth(
        userBitsHexField_->fontMetrics().horizontalAdvance(QStringLiteral("DDDDDDDDDD")) + 12);
    auto* userBitsRow = new QHBoxLayout;
    userBitsRow->addWidget(userBitsChooser_, 1);
    userBitsRow->addWidget(userBitsHexField_);
    auto* userBitsLabel = new QLabel(tr("&User bits:"), this);
    userBitsLabel->setBuddy(userBitsChooser_);
    form->addRow(userBitsLabel, userBitsRow);
    showUserBits();
    // activated comes from the user's choice alone, so showUserBits() can set the index without
    // writing back.
    connect(userBitsChooser_, &QComboBox::activated, this, [this] { applyUserBits(); });
    // Only eight digits make a value; fewer leave the last one in place.
    connect(userBitsHexField_, &QLineEdit::textEdited, this, [this] { applyUserBits(); });

    connect(deviceChooser_, &QComboBox::activated, this, [this](int index) {
        // Undoes the signed tag of fillDevices(): identifier 4294967294 is carried as -2 and
        // converts back to 4294967294.
        ltc_.setAudioDeviceID(static_cast<std::uint32_t>(deviceChooser_->itemData(index).toInt()));
        refresh();
    });
    connect(levelSlider_, &LevelSlider::dbfsChanged, this, [this](double dbfs) {
        levelValueLabel_->setText(LevelSlider::dbfsText(dbfs));
        // The stored level keeps its 0..1 meaning.
        ltc_.setVolume(LTCEncoderObject::dbfsToLevel(static_cast<float>(dbfs)));
    });
}

void LtcPane::showLevel() {
    // Without the blocker, showing the level would store it again, rounded to a half-decibel step.
    const QSignalBlocker blocker(levelSlider_);
    levelSlider_->setDbfs(LTCEncoderObject::levelToDbfs(ltc_.volume()));
    // Taken from the slider and not from the stored level, so that text and handle agree after
    // rounding.
    levelValueLabel_->setText(LevelSlider::dbfsText(levelSlider_->dbfs()));
}

void LtcPane::showUserBits() {
    const UserBits bits = ltc_.userBits();
    userBitsChooser_->setCurrentIndex(userBitsChooser_->findData(static_cast<int>(bits.kind)));
    userBitsHexField_->setText(QString::fromStdString(userBitsHexText(bits.hex)));
    // The digits stay visible for the other kinds but can be edited only for Hex.
    userBitsHexField_->setEnabled(bits.kind == UserBitsKind::Hex);
}

void LtcPane::applyUserBits() {
    // Starts from the stored value, so that the last full hex digits survive a change of kind or a
    // half-typed entry.
    UserBits bits = ltc_.userBits();
    bits.kind = userBitsKindForValue(userBitsChooser_->currentData().toInt());
    if (const auto hex = readUserBitsHex(userBitsHexField_->text().toStdString())) {
        bits.hex = *hex;
    }
    ltc_.setUserBits(bits);
    userBitsHexField_->setEnabled(bits.kind == UserBitsKind::Hex);
}

void LtcPane::fillDevices() {
    // Clearing and refilling moves the current index, which must not look like a choice.
    const QSignalBlocker blocker(deviceChooser_);
    deviceChooser_->clear();
    const std::uint32_t chosen = ltc_.audioDeviceID();
    // Stays true unless an entry of the list matches. With an empty list the chosen device is
    // therefore missing.
    chosenMissing_ = true;
    for (const AudioDeviceEntry& device : listDevices_()) {
        // The tag is the identifier read as a signed integer, as the chooser
        // carries int tags; it is converted back when picked.
        deviceChooser_->addItem(QString::fromStdString(device.name),
                                static_cast<int>(device.identifier));
        chosenMissing_ = chosenMissing_ && device.identifier != chosen;
    }
    // A missing device gets an entry of its own, so the chooser does not appear to have moved to
    // another one. Identifier 0 gets no such entry.
    if (chosenMissing_ && chosen != 0) {
        const std::string name = ltc_.audioDeviceName();
        deviceChooser_->addItem(
            tr("%1 — not available")
                .arg(name.empty() ? tr("The chosen device") : QString::fromStdString(name)),
            static_cast<int>(chosen));
    }
    deviceChooser_->setCurrentIndex(deviceChooser_->findData(static_cast<int>(chosen)));
    // Opening the list restarts this count too, so refresh() does not probe again right after it.
    sinceFilled_.start();
}

void LtcPane::refresh() {
    // Refilling clears the entries, so it waits until the list is closed. At a refresh every 250
    // ms, the 2000 ms limit lets about one in eight read the devices.
    if (chosenMissing_ && sinceFilled_.elapsed() >= kMissingRecheckMs &&
        !deviceChooser_->view()->isVisible()) {
        fillDevices();
    }
    // An identifier that is not listed gives -1 and leaves the shown entry alone.
    const int index = deviceChooser_->findData(static_cast<int>(ltc_.audioDeviceID()));
    // Not while the user has the list open.
    if (index >= 0 && !deviceChooser_->view()->isVisible()) {
        deviceChooser_->setCurrentIndex(index);
    }
}

}  // namespace vq
