#pragma once

#include <QIcon>
#include <QImage>

namespace vq {

// The program's icon at the sizes desktops ask for most.
inline constexpr int kAppIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The icon drawn for one size: the design of resources/velloquarnite.svg,
// with the waveform left out and the digits made bolder at 24 pixels and
// below, where its detail would blur into a smudge.
QImage drawAppIcon(int size);

// The desktop theme's icon when one is installed, else the drawn one.
QIcon appIcon();

}  // namespace vq
