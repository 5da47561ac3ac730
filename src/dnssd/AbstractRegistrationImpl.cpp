/*
 * Each setter stores its value before it calls the virtual update, so an announcement restarted
 * there already reads the new value through the getters.
 */
#include "dnssd/AbstractRegistrationImpl.h"

#include <utility>

namespace vq {

void AbstractRegistrationImpl::setName(std::string name) {
    name_ = std::move(name);
    update();
}

void AbstractRegistrationImpl::setType(std::string type) {
    type_ = std::move(type);
    update();
}

void AbstractRegistrationImpl::setPort(std::int32_t port) {
    port_ = port;
    update();
}

void AbstractRegistrationImpl::setTxtRecord(TxtRecord txtRecord) {
    txtRecord_ = std::move(txtRecord);
    update();
}

}  // namespace vq
