#pragma once

#include <QPalette>

namespace vq {

enum class ColorScheme { Unknown, Light, Dark };

// What the desktop asks for: the settings portal's colour scheme, else a
// GTK_THEME ending in ":dark"; Unknown when neither says.
ColorScheme desktopColorScheme();

// Light or dark colours on the Fusion style, whose shapes read well in both;
// Unknown leaves the platform's own style and palette.
void useColorScheme(ColorScheme scheme);

// Called once at start: a desktop that prefers dark gets dark colours even
// where the platform theme hands Qt a light palette (plain X, no theme
// plugin). A desktop theme that already supplies its palette is kept.
void followDesktopColorScheme();

QPalette darkPalette();

}  // namespace vq
