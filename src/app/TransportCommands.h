#pragma once

#include <string>
#include <string_view>

namespace vq {

class ViewController;

// Locate and offset as remote control types them (OSC, the web page): read,
// checked and applied as the window applies them. Each returns why it was
// refused, empty when done.
std::string goToSeconds(ViewController& controller, double seconds);
std::string goToText(ViewController& controller, std::string_view text);
std::string setOffsetText(ViewController& controller, std::string_view text);

}  // namespace vq
