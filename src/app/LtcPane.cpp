#include "app/LtcPane.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/LevelSlider.h"
#include "ltc/LTCEncoderObject.h"
#include "ltc/LtcOutputControl.h"

namespace vq {

LtcPane::LtcPane(LtcOutputControl& ltc, const std::vector<AudioDeviceEntry>& devices)
    : ltc_(ltc),
      deviceChooser_(new QComboBox(this)),
      levelSlider_(new LevelSlider(this)),
      levelValueLabel_(new QLabel(this)) {
    auto* form = new QFormLayout(this);
    deviceChooser_->setObjectName(QStringLiteral("audioDevicePopupButton"));
    deviceChooser_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    deviceChooser_->setMinimumContentsLength(28);
    for (const AudioDeviceEntry& device : devices) {
        // The tag is the identifier read as a signed integer, as the chooser
        // carries int tags; it is converted back when picked.
        deviceChooser_->addItem(QString::fromStdString(device.name),
                                static_cast<int>(device.identifier));
    }
    auto* deviceLabel = new QLabel(tr("Output &device:"), this);
    deviceLabel->setBuddy(deviceChooser_);
    form->addRow(deviceLabel, deviceChooser_);

    auto* levelRow = new QHBoxLayout;
    levelSlider_->setObjectName(QStringLiteral("levelSlider"));
    levelValueLabel_->setObjectName(QStringLiteral("levelValueLabel"));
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

    connect(deviceChooser_, &QComboBox::activated, this, [this](int index) {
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
    const QSignalBlocker blocker(levelSlider_);
    levelSlider_->setDbfs(LTCEncoderObject::levelToDbfs(ltc_.volume()));
    levelValueLabel_->setText(LevelSlider::dbfsText(levelSlider_->dbfs()));
}

void LtcPane::refresh() {
    const int index = deviceChooser_->findData(static_cast<int>(ltc_.audioDeviceID()));
    // Not while the user has the list open.
    if (index >= 0 && !deviceChooser_->view()->isVisible()) {
        deviceChooser_->setCurrentIndex(index);
    }
}

}  // namespace vq
