#include "app/MtcPane.h"

#include <QFormLayout>
#include <QLabel>

#include "app/OutputPaneLabel.h"
#include "mtc/MtcOutputInfo.h"

namespace vq {

MtcPane::MtcPane(const MtcOutputInfo& mtc) : mtc_(mtc), portLabel_(makeOutputPaneLabel(this)) {
    auto* form = new QFormLayout(this);
    portLabel_->setObjectName(QStringLiteral("midiPortLabel"));
    form->addRow(tr("MIDI port:"), portLabel_);
}

void MtcPane::refresh() {
    const std::string port = mtc_.midiPortDescription();
    portLabel_->setText(port.empty() ? tr("none") : QString::fromStdString(port));
}

}  // namespace vq
