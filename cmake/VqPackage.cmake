# The Debian package (cpack -G DEB in a release build; scripts/package does
# both): what cmake --install puts in place, under /usr, with the libraries
# the program links found by dpkg-shlibdeps.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "velloquarnite")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Velloquarnite developers <velloquarnite@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Timecode generator: LTC, MIDI Time Code, Art-Net and NTC")
set(CPACK_PACKAGE_DESCRIPTION
    "Generates timecode for shows from one transport: LTC audio, MIDI Time Code, \
Art-Net and NTC over the network, with a window, a headless mode run by a \
systemd user unit, OSC remote control and a clock page for phones.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Servers it talks to rather than links: the JACK server for JACK ports, the
# service daemon for NTC's announcements.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "jackd2 | pipewire-jack, avahi-daemon")
include(CPack)
