#pragma once

#include <map>
#include <sstream>
#include <string>

namespace vq::test {

// The KEY=VALUE words of a line such as the monitor prints ("state=playing
// time=1.5 steady=42.0"); words without "=" are left out.
inline std::map<std::string, std::string> keyValues(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::istringstream in(line);
    std::string pair;
    while (in >> pair) {
        const auto eq = pair.find('=');
        if (eq != std::string::npos) {
            fields[pair.substr(0, eq)] = pair.substr(eq + 1);
        }
    }
    return fields;
}

}  // namespace vq::test
