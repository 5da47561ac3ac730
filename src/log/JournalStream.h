#pragma once

namespace vq::log {

// Whether `fd` is the systemd journal's stream: systemd puts the device and
// inode of the stream it connects to a service's standard output or error in
// JOURNAL_STREAM ("DEVICE:INODE"), and the descriptor is that very stream
// (not one the service was handed on to, which inherits the variable).
bool isJournalStream(int fd);

}  // namespace vq::log
