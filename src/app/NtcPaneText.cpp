/*
 * Turns a snapshot of facts about the NTC output into the texts its pane shows. It works from its
 * argument and class constants, so it needs neither a widget nor an encoder object. Master and
 * announcement are worded separately, as either can hold without the other.
 */
#include "app/NtcPaneText.h"

#include <QCoreApplication>
#include <QStringList>

#include "ntc/NTCEncoderObject.h"
#include "ntc/NTCMaster.h"

namespace vq {
namespace {

// A free function has no class to take a translation context from, so the context is named here.
QString tr(const char* text) {
    return QCoreApplication::translate("NtcPane", text);
}

}  // namespace

NtcPaneTexts ntcPaneTexts(const NtcPaneFacts& facts) {
    NtcPaneTexts texts;
    texts.master = facts.masterRunning
                       ? tr("listening on UDP port %1, group %2")
                             .arg(NTCMaster::kListenPort)
                             .arg(QString::fromLatin1(NTCEncoderObject::kGroupAddress))
                       : tr("not running (starts with the transport)");
    if (facts.announced) {
        texts.announcement = tr("\"%1\" (%2), service record port %3")
                                 .arg(QString::fromLatin1(NTCEncoderObject::kServiceName),
                                      QString::fromLatin1(NTCEncoderObject::kServiceType))
                                 .arg(NTCEncoderObject::kServicePort);
        if (!facts.masterRunning) {
            texts.announcement += tr("; no master answers until the transport starts");
        }
    } else {
        texts.announcement = tr("not announced");
    }
    // Only whether a path is given counts here; the key file itself is not opened.
    texts.authentication =
        facts.keyFile.empty()
            ? tr("none: anyone on the network can drive the slaves (--ntc-key-file sets a key)")
            : tr("required, key in %1").arg(QString::fromStdString(facts.keyFile));
    // Lines follow the map's order, by interface name and not by label. With no labels and lo as
    // the one address, the list gets a single loopback line; with both maps empty it stays empty
    // and the "no network interface" text is used.
    QStringList lines;
    for (const auto& [name, label] : facts.labels) {
        lines << QString::fromStdString(label);
    }
    if (lines.isEmpty()) {
        // Loopback alone still carries the master to slaves on this machine.
        for (const auto& [name, address] : facts.addresses) {
            lines << tr("Loopback (%1 / %2)")
                         .arg(QString::fromStdString(address), QString::fromStdString(name));
        }
    }
    texts.interfaces = lines.isEmpty() ? tr("no network interface with an IPv4 address")
                                       : lines.join(QLatin1Char('\n'));
    return texts;
}

}  // namespace vq
