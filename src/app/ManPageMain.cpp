// Prints the manual page; the build installs what it prints as velloquarnite.1.
#include <iostream>

#include "app/AppOptions.h"
#include "app/SystemOutputKinds.h"

int main() {
    std::cout << vq::manPageText(vq::systemOutputKinds(nullptr));
    return 0;
}
