#pragma once

#include <memory>

#include "app/OutputKinds.h"

namespace vq {

namespace jackio {
class JackSession;
}

// The program's output kinds. Their stored values never change meaning: 0 LTC,
// 1 MTC, 2 NTC; any value no kind has selects NTC, as it always did.
//
// LTC and MTC play through the process's one JACK client.
OutputKinds systemOutputKinds(std::shared_ptr<jackio::JackSession> jack);

}  // namespace vq
