/*
 * Lays out four rows for an NTC output and fills them on refresh; the wording is made by
 * ntcPaneTexts, so the pane just gathers the facts and hands the finished texts to its labels.
 */
#include "app/NtcPane.h"

#include <QFormLayout>
#include <QLabel>

#include "app/NtcPaneText.h"
#include "app/OutputPaneLabel.h"
#include "ntc/NTCEncoderObject.h"

namespace vq {

NtcPane::NtcPane(const NtcOutputInfo& ntc)
    : ntc_(ntc),
      masterLabel_(makeOutputPaneLabel(this)),
      announcedLabel_(makeOutputPaneLabel(this)),
      authenticationLabel_(makeOutputPaneLabel(this)),
      interfacesLabel_(makeOutputPaneLabel(this)) {
    // The labels start without text; the first refresh fills them.
    auto* form = new QFormLayout(this);
    announcedLabel_->setObjectName(QStringLiteral("ntcAnnouncedLabel"));
    interfacesLabel_->setObjectName(QStringLiteral("ntcInterfacesLabel"));
    form->addRow(tr("Master:"), masterLabel_);
    form->addRow(tr("Announcement:"), announcedLabel_);
    authenticationLabel_->setObjectName(QStringLiteral("ntcAuthenticationLabel"));
    form->addRow(tr("Authentication:"), authenticationLabel_);
    form->addRow(tr("Interfaces:"), interfacesLabel_);
}

void NtcPane::refresh() {
    // The facts go into NtcPaneFacts by position. The two flags share a type, as do the two maps
    // (addresses first, then labels), so a swapped pair would still compile and show wrong texts.
    const NtcPaneTexts texts =
        ntcPaneTexts({ntc_.hasMaster(), ntc_.isAnnounced(), ntc_.keyFile(),
                      NTCEncoderObject::interfacesIps(), NTCEncoderObject::getInterfaces()});
    masterLabel_->setText(texts.master);
    authenticationLabel_->setText(texts.authentication);
    announcedLabel_->setText(texts.announcement);
    interfacesLabel_->setText(texts.interfaces);
}

}  // namespace vq
