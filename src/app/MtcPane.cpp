/*
 * Shows an MTC output's port and its connections as two rows of text, asking the output afresh at
 * each refresh and keeping no copy of the answers.
 */
#include "app/MtcPane.h"

#include <QFormLayout>
#include <QLabel>
#include <QStringList>

#include "app/OutputPaneLabel.h"
#include "mtc/MtcOutputInfo.h"

namespace vq {

MtcPane::MtcPane(const MtcOutputInfo& mtc)
    : mtc_(mtc),
      portLabel_(makeOutputPaneLabel(this)),
      connectionsLabel_(makeOutputPaneLabel(this)) {
    auto* form = new QFormLayout(this);
    portLabel_->setObjectName(QStringLiteral("midiPortLabel"));
    connectionsLabel_->setObjectName(QStringLiteral("midiConnectionsLabel"));
    form->addRow(tr("MIDI port:"), portLabel_);
    form->addRow(tr("Connected to:"), connectionsLabel_);
    // Runs last because it writes to both labels; the pane has its texts as soon as it is built.
    refresh();
}

void MtcPane::refresh() {
    const std::string port = mtc_.midiPortDescription();
    portLabel_->setText(port.empty() ? tr("none") : QString::fromStdString(port));
    // No value and an empty list are told apart: without a value the row shows a dash, with an
    // empty list the hint to patch, and with two names A and B it reads "A, B".
    const std::optional<std::vector<std::string>> connections = mtc_.midiPortConnections();
    QStringList names;
    for (const std::string& name : connections.value_or(std::vector<std::string>{})) {
        names << QString::fromStdString(name);
    }
    if (!connections) {
        connectionsLabel_->setText(QStringLiteral("—"));
    } else if (names.isEmpty()) {
        connectionsLabel_->setText(tr("not connected — patch it in your JACK patchbay"));
    } else {
        connectionsLabel_->setText(names.join(QStringLiteral(", ")));
    }
}

}  // namespace vq
