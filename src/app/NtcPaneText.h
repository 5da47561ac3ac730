#pragma once

#include <QString>
#include <map>
#include <string>

namespace vq {

// What the NTC pane is told about the network output.
struct NtcPaneFacts {
    bool masterRunning = false;
    bool announced = false;  // the DNS-SD registration is in place
    std::string keyFile;     // the shared key's file; empty: no authentication
    // Interface name -> IPv4 address, loopback included.
    std::map<std::string, std::string> addresses;
    // Interface name -> "Label (address / name)", loopback left out.
    std::map<std::string, std::string> labels;
};

struct NtcPaneTexts {
    QString master;          // where slaves reach the master
    QString announcement;    // what DNS-SD carries, only while registered
    QString interfaces;      // one line per interface served
    QString authentication;  // whether slaves must hold the shared key
};

// The master listens on its own port; the announcement carries the port the
// service record was made with. Each is stated as it is, apart; problems are
// left to the window's one status line.
NtcPaneTexts ntcPaneTexts(const NtcPaneFacts& facts);

}  // namespace vq
