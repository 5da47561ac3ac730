/*
 * Maps a configured source kind to the object that listens for it, and lists the kinds on offer.
 * The list and the switch are kept separately, so a new kind has to be entered in both.
 */
#include "chase/ChaseSources.h"

#include <array>

#include "chase/ArtNetSource.h"
#include "chase/LtcJackSource.h"
#include "chase/MtcJackSource.h"

namespace vq::chase {
namespace {

constexpr std::array kAvailable = {engine::SourceKind::Free, engine::SourceKind::TimeOfDay,
                                   engine::SourceKind::Ltc, engine::SourceKind::Mtc,
                                   engine::SourceKind::ArtNet};

}  // namespace

std::span<const engine::SourceKind> availableSourceKinds() {
    // The span views a constant that lasts as long as the program, so callers may keep it.
    return kAvailable;
}

std::unique_ptr<engine::ChaseSource> makeChaseSource(const engine::SourceConfig& config,
                                                     std::shared_ptr<jackio::JackSession> jack) {
    switch (config.kind) {
        case engine::SourceKind::Ltc:
            return std::make_unique<LtcJackSource>(std::move(jack), config.port);
        case engine::SourceKind::Mtc:
            return std::make_unique<MtcJackSource>(std::move(jack), config.port);
        case engine::SourceKind::ArtNet:
            return std::make_unique<ArtNetSource>(config.interface);
        case engine::SourceKind::Free:
        case engine::SourceKind::TimeOfDay:
        // Ntc is not in kAvailable and gives null as well. Without a default label, compilers can
        // warn when a new kind is left out here.
        case engine::SourceKind::Ntc:
            break;
    }
    return nullptr;
}

}  // namespace vq::chase
