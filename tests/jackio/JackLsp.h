#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vq::test {

// Where `port` is connected, as JACK's own jack_lsp -c lists it (an outside
// judge of the graph), sorted; empty when the port is unconnected or missing.
inline std::vector<std::string> jackConnectionsOf(const std::string& port) {
    std::vector<std::string> connections;
    FILE* lsp = popen("jack_lsp -c 2>/dev/null", "r");
    if (lsp == nullptr) {
        return connections;
    }
    // A port's line, then one indented line per connection.
    char line[512];
    bool inPort = false;
    while (std::fgets(line, sizeof line, lsp) != nullptr) {
        std::string text(line);
        text.erase(text.find_last_not_of("\r\n") + 1);
        const bool indented = !text.empty() && (text[0] == ' ' || text[0] == '\t');
        if (!indented) {
            inPort = text == port;
        } else if (inPort) {
            connections.push_back(text.substr(text.find_first_not_of(" \t")));
        }
    }
    pclose(lsp);
    std::sort(connections.begin(), connections.end());
    return connections;
}

// Connects two ports with jack_connect, as a user would; true on success.
inline bool jackConnectByHand(const std::string& from, const std::string& to) {
    const std::string command = "jack_connect '" + from + "' '" + to + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

}  // namespace vq::test
