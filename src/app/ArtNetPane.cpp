/*
 * Lets the operator pick the Art-Net output's interface and destination, and shows what goes out.
 * The constructor fills the widgets from the output's current settings before it connects their
 * signals, each of which runs apply(). apply() builds a fresh settings value from the widgets,
 * stores it and hands it over if it differs from what the output has, and ends in refresh().
 * refresh() draws the labels from the output and its rate, not from the widgets, so they show what
 * is in effect rather than what was typed.
 */
#include "app/ArtNetPane.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <boost/asio/ip/address_v4.hpp>

#include "app/OutputPaneLabel.h"
#include "app/SystemOutputKinds.h"
#include "artnet/ArtNetOutputControl.h"
#include "artnet/ArtTimeCode.h"
#include "artnet/Ipv4Interfaces.h"
#include "core/TimecodeEncoder.h"

namespace vq {
namespace {

// Smpte leaves the switch to share the last return, which also catches a value outside the enum.
// There is no default label, so a compiler can warn when an enumerator is added.
const char* typeTitle(artnet::TimecodeType type) {
    switch (type) {
        case artnet::TimecodeType::Film:
            return "0 (film, 24)";
        case artnet::TimecodeType::Ebu:
            return "1 (EBU, 25)";
        case artnet::TimecodeType::DropFrame:
            return "2 (drop-frame, 29.97)";
        case artnet::TimecodeType::Smpte:
            break;
    }
    return "3 (SMPTE, 30)";
}

}  // namespace

ArtNetPane::ArtNetPane(artnet::ArtNetOutputControl& artnet, const TimecodeEncoder& encoder)
    : artnet_(artnet),
      encoder_(encoder),
      interfaceChooser_(new QComboBox(this)),
      broadcastButton_(new QRadioButton(tr("Broadcast"), this)),
      unicastButton_(new QRadioButton(tr("To:"), this)),
      addressField_(new QLineEdit(this)),
      destinationLabel_(makeOutputPaneLabel(this)),
      packetsLabel_(makeOutputPaneLabel(this)),
      typeLabel_(makeOutputPaneLabel(this)) {
    auto* form = new QFormLayout(this);
    interfaceChooser_->setObjectName(QStringLiteral("artnetInterfaceChooser"));
    fillInterfaces();
    form->addRow(tr("Interface:"), interfaceChooser_);

    auto* destination = new QHBoxLayout;
    addressField_->setObjectName(QStringLiteral("artnetAddressField"));
    addressField_->setPlaceholderText(tr("addresses, e.g. 10.0.0.7 10.0.0.9"));
    destination->addWidget(broadcastButton_);
    destination->addWidget(unicastButton_);
    destination->addWidget(addressField_, 1);
    form->addRow(tr("Destination:"), destination);
    form->addRow(QString(), destinationLabel_);
    packetsLabel_->setObjectName(QStringLiteral("artnetPacketsLabel"));
    form->addRow(tr("Packets sent:"), packetsLabel_);
    typeLabel_->setObjectName(QStringLiteral("artnetTypeLabel"));
    form->addRow(tr("Timecode type:"), typeLabel_);

    const artnet::ArtNetSettings settings = artnet_.settings();
    QStringList addresses;
    for (const std::string& address : settings.unicast) {
        addresses << QString::fromStdString(address);
    }
    addressField_->setText(addresses.join(QLatin1Char(' ')));
    (settings.unicast.empty() ? broadcastButton_ : unicastButton_)->setChecked(true);

    // activated and clicked come from user actions and not from setCurrentIndex() or setChecked(),
    // so filling the widgets from code stores nothing.
    connect(interfaceChooser_, &QComboBox::activated, this, [this] { apply(); });
    connect(broadcastButton_, &QRadioButton::clicked, this, [this] { apply(); });
    connect(unicastButton_, &QRadioButton::clicked, this, [this] { apply(); });
    // The address field counts only while the unicast button is checked, so finishing an edit
    // checks it first. setChecked() does not emit clicked, so apply() runs once here.
    connect(addressField_, &QLineEdit::editingFinished, this, [this] {
        unicastButton_->setChecked(true);
        apply();
    });
}

// Each entry shows name and address but carries the name alone as its data, which is what the
// settings keep. The automatic entry carries an empty string, so an empty stored name finds it.
// Entries are appended without clearing, so a second call would double the list.
void ArtNetPane::fillInterfaces() {
    interfaceChooser_->addItem(tr("Automatic (first that broadcasts)"), QString());
    for (const artnet::Ipv4Interface& i : artnet::ipv4Interfaces()) {
        interfaceChooser_->addItem(QStringLiteral("%1 (%2)").arg(QString::fromStdString(i.name),
                                                                 QString::fromStdString(i.address)),
                                   QString::fromStdString(i.name));
    }
    const QString chosen = QString::fromStdString(artnet_.settings().interfaceName);
    int index = interfaceChooser_->findData(chosen);
    if (index < 0) {
        // Chosen earlier but not there now: kept, so that it works when it returns.
        interfaceChooser_->addItem(tr("%1 (not present)").arg(chosen), chosen);
        index = interfaceChooser_->count() - 1;
    }
    interfaceChooser_->setCurrentIndex(index);
}

// An address that cannot be used ends the call early: nothing is stored, the output keeps its
// settings, and the message stays until the next refresh() writes over it.
void ArtNetPane::apply() {
    artnet::ArtNetSettings settings;
    settings.interfaceName = interfaceChooser_->currentData().toString().toStdString();
    if (unicastButton_->isChecked()) {
        const QStringList words = addressField_->text().split(
            QRegularExpression(QStringLiteral("[\\s,;]+")), Qt::SkipEmptyParts);
        for (const QString& word : words) {
            boost::system::error_code ec;
            boost::asio::ip::make_address_v4(word.toStdString(), ec);
            if (ec) {
                destinationLabel_->setText(tr("not an IPv4 address: %1").arg(word));
                return;
            }
            settings.unicast.push_back(word.toStdString());
        }
        // Passed on, an empty list would mean broadcast although the operator chose listed
        // addresses.
        if (settings.unicast.empty()) {
            destinationLabel_->setText(tr("list at least one address"));
            return;
        }
    }
    // Leaving a field unchanged must not disturb the output. The settings are stored before the
    // move, which leaves them unusable.
    if (settings != artnet_.settings()) {
        storeArtNetSettings(settings);
        artnet_.setSettings(std::move(settings));
    }
    refresh();
}

void ArtNetPane::refresh() {
    const std::string description = artnet_.destinationDescription();
    destinationLabel_->setText(
        description.empty()
            ? tr("not sending (starts with the transport)")
            : tr("UDP port %1, %2").arg(artnet::kPort).arg(QString::fromStdString(description)));
    packetsLabel_->setText(QString::number(artnet_.packetsSent()));
    const FrameRate& rate = encoder_.frameRate();
    const QString type = QString::fromLatin1(typeTitle(artnet::timecodeType(rate)));
    const QString title =
        QString::fromUtf8(rate.title.data(), static_cast<qsizetype>(rate.title.size()));
    // The long text uses %2 twice; arg() replaces both with the rate's title.
    typeLabel_->setText(
        artnet::typeNamesPace(rate)
            ? type
            : tr("%1 — Art-Net has no type for %2; frames go out at the %2 pace").arg(type, title));
}

}  // namespace vq
