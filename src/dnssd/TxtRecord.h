#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vq {

// The key/value pairs of a DNS-SD TXT record, in key order.
using TxtRecord = std::map<std::string, std::string>;

// The wire form of a TXT record. Entries whose "key=value" string would exceed
// the 255 bytes a TXT string can hold are left out with one line on stderr,
// rather than announced cut short.
std::string encodeTxtRecord(const TxtRecord& record);

// Reads a TXT record as it arrives in a resolve reply. Bare keys (no '=') are
// skipped and the first occurrence of a key wins.
TxtRecord decodeTxtRecord(const unsigned char* bytes, std::uint16_t length);

// Keeps Avahi's dns_sd compatibility layer from printing its linkage warning to
// our users. Call before the first dns_sd call of the process (done by every
// object of this library before it makes a request).
void quietAvahiCompatWarning();

}  // namespace vq
