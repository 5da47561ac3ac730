#include "dnssd/TxtRecord.h"

#include <dns_sd.h>

#include <cstdlib>
#include <mutex>

#include "log/Log.h"

namespace vq {

namespace {

constexpr std::size_t kMaxTxtString = 255;
constexpr std::size_t kKeyBufferSize = 256;

}  // namespace

void quietAvahiCompatWarning() {
    // The layer reads the variable on its first call; setting it once, before any
    // thread of ours makes a request, keeps setenv away from concurrent getenv.
    static std::once_flag once;
    std::call_once(once, [] { ::setenv("AVAHI_COMPAT_NOWARN", "1", 0); });
}

std::string encodeTxtRecord(const TxtRecord& record) {
    quietAvahiCompatWarning();
    TXTRecordRef txt;
    TXTRecordCreate(&txt, 0, nullptr);
    for (const auto& [key, value] : record) {
        if (key.size() + 1 + value.size() > kMaxTxtString) {
            log::warning(log::lcDnssd,
                         "TXT entry \"" + key + "\" is longer than 255 bytes and is left out");
            continue;
        }
        TXTRecordSetValue(&txt, key.c_str(), static_cast<std::uint8_t>(value.size()), value.data());
    }
    const auto* bytes = static_cast<const char*>(TXTRecordGetBytesPtr(&txt));
    std::string wire(bytes ? bytes : "", bytes ? TXTRecordGetLength(&txt) : 0);
    TXTRecordDeallocate(&txt);
    return wire;
}

TxtRecord decodeTxtRecord(const unsigned char* bytes, std::uint16_t length) {
    quietAvahiCompatWarning();
    TxtRecord record;
    if (!bytes) {
        return record;
    }
    const std::uint16_t count = TXTRecordGetCount(length, bytes);
    for (std::uint16_t i = 0; i < count; ++i) {
        char key[kKeyBufferSize] = {};
        std::uint8_t valueLength = 0;
        const void* value = nullptr;
        if (TXTRecordGetItemAtIndex(length, bytes, i, sizeof key, key, &valueLength, &value) !=
            kDNSServiceErr_NoError) {
            continue;
        }
        // A bare key carries no value; an empty key (Avahi resolves an empty
        // record as one zero-length string) names nothing.
        if (!value || key[0] == '\0') {
            continue;
        }
        record.try_emplace(key, static_cast<const char*>(value), valueLength);
    }
    return record;
}

}  // namespace vq
