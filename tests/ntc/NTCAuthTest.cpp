/*
 * Tests the signing and checking of NTC packets, the replay window and the loading of key files.
 * An authenticator holds a key and a role; signing stamps a packet with a rising counter and a
 * tag, and verifying gives a verdict that depends on the key and on which side signed. The replay
 * window is tested by itself, on bare counters. The key file tests work on real files in a
 * temporary folder, since the permissions and the kind of file decide whether a key is taken.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ntc/NTCAuth.h"

namespace vq {
namespace {

// Equal fills give equal keys, so two authenticators share a key exactly when their fills match.
// 32 bytes is also the smallest size the file loader takes.
NTCKey keyOf(unsigned char fill) {
    return makeNtcKey(std::vector<unsigned char>(32, fill));
}

// Takes the authenticator by reference because signing moves its counter on: two calls with the
// same one give packets with different counters. The fields are filled before signing, as a later
// change would break the tag.
ntc_packet_t signedPacket(NTCAuthenticator& auth) {
    ntc_packet_t packet;
    ntc_pkt_init(&packet, "Velloquarnite");
    ntc_pkt_set_addr(packet, "224.0.0.123");
    ntc_pkt_fill(packet, NTC_KIND_SYNC, true, 3725.5, 100.25);
    auth.sign(packet);
    return packet;
}

// The tag covers every byte but itself: changing any one of them is found.
TEST(NTCAuth, EveryChangedByteIsFound) {
    NTCAuthenticator master(keyOf(1), NTCAuthenticator::Role::Master);
    NTCAuthenticator slave(keyOf(1), NTCAuthenticator::Role::Slave);
    const ntc_packet_t packet = signedPacket(master);
    // The untouched packet has to pass first; otherwise the loop below would succeed with a
    // verifier that refuses everything.
    ASSERT_EQ(slave.verify(packet), NtcAuthVerdict::Valid);
    for (std::size_t i = 0; i < sizeof packet; ++i) {
        ntc_packet_t changed = packet;
        // Flips the lowest bit of one byte in a fresh copy, so each round tests a single change.
        reinterpret_cast<unsigned char*>(&changed)[i] ^= 0x01;
        const NtcAuthVerdict verdict = slave.verify(changed);
        // Only Valid is ruled out, because the verdict may differ with the field that the byte
        // belongs to.
        EXPECT_NE(verdict, NtcAuthVerdict::Valid) << "byte " << i;
    }
}

TEST(NTCAuth, VerdictsOfKeysAndSides) {
    NTCAuthenticator master(keyOf(1), NTCAuthenticator::Role::Master);
    NTCAuthenticator slave(keyOf(1), NTCAuthenticator::Role::Slave);
    NTCAuthenticator otherMaster(keyOf(2), NTCAuthenticator::Role::Master);
    NTCAuthenticator otherSlave(keyOf(2), NTCAuthenticator::Role::Slave);
    // Initialised but never signed, to stand for a master or slave without a key.
    ntc_packet_t plain;
    ntc_pkt_init(&plain, "Velloquarnite");
    // The key is judged before the side: another key's packet is WrongKey. With the right key, a
    // packet signed in the receiver's own role is WrongSide, so a master does not accept a
    // master's packets, nor a slave a slave's.
    const struct {
        const char* name;
        ntc_packet_t packet;
        NTCAuthenticator* receiver;
        NtcAuthVerdict verdict;
    } cases[] = {
        {"master to slave", signedPacket(master), &slave, NtcAuthVerdict::Valid},
        {"unsigned", plain, &slave, NtcAuthVerdict::Unsigned},
        {"another key", signedPacket(otherMaster), &slave, NtcAuthVerdict::WrongKey},
        {"master to master", signedPacket(master), &master, NtcAuthVerdict::WrongSide},
        {"slave to master", signedPacket(slave), &master, NtcAuthVerdict::Valid},
        {"slave to slave", signedPacket(slave), &slave, NtcAuthVerdict::WrongSide},
        {"another key's slave", signedPacket(otherSlave), &master, NtcAuthVerdict::WrongKey},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.receiver->verify(c.packet), c.verdict)
            << c.name << ": " << ntcAuthVerdictText(c.receiver->verify(c.packet));
    }
    EXPECT_NE(keyOf(1).id, keyOf(2).id);
    EXPECT_EQ(keyOf(1).id, keyOf(1).id);
}

// Counters rise with every datagram signed, and an answer carries its probe's.
TEST(NTCAuth, CountersRiseAndAnswersEchoTheProbe) {
    NTCAuthenticator master(keyOf(1), NTCAuthenticator::Role::Master);
    NTCAuthenticator slave(keyOf(1), NTCAuthenticator::Role::Slave);
    ntc_packet_t probe = signedPacket(master);
    const std::uint64_t first = probe.data.counter;
    // Signing the same packet again replaces its counter and tag; the new counter is also
    // returned.
    const std::uint64_t second = master.sign(probe);
    EXPECT_EQ(second, first + 1);
    // Signed without a probe counter, the packet echoes 0. The flag checked below is what marks an
    // echo as present.
    EXPECT_EQ(probe.data.echoed_counter, 0u);
    ntc_packet_t answer = probe;
    const std::uint64_t probeCounter = probe.data.counter;
    slave.sign(answer, &probeCounter);
    EXPECT_EQ(answer.data.echoed_counter, second);
    EXPECT_NE(answer.data.flags & NTC_FLAG_ECHO, 0);
    // The echo was written as part of signing, so the tag still matches the finished answer.
    EXPECT_EQ(master.verify(answer), NtcAuthVerdict::Valid);
}

TEST(NTCAuth, ReplayWindowTakesEachCounterOnce) {
    // With width W and highest counter H, the window reaches down to H - W + 1: after 100, the
    // counter 100 - W is refused and 100 - W + 1 is taken. In the last row, 10 falls below the
    // window once 1000 arrives, while 999 is inside it and not yet seen.
    const struct {
        const char* name;
        std::vector<std::uint64_t> counters;
        std::vector<bool> taken;
    } cases[] = {
        {"rising", {10, 11, 12}, {true, true, true}},
        {"repeated", {10, 10}, {true, false}},
        {"overtaken within the window", {10, 12, 11, 11}, {true, true, true, false}},
        {"older than the window", {100, 100 - NtcReplayWindow::kWidth}, {true, false}},
        {"last within the window", {100, 100 - NtcReplayWindow::kWidth + 1}, {true, true}},
        {"a jump forgets what was seen", {10, 1000, 10, 999}, {true, true, false, true}},
    };
    for (const auto& c : cases) {
        // A new window for each row, since every accepted counter changes what is taken next.
        NtcReplayWindow window;
        for (std::size_t i = 0; i < c.counters.size(); ++i) {
            EXPECT_EQ(window.accept(c.counters[i]), c.taken[i]) << c.name << " #" << i;
        }
    }
}

// Gives each test a temporary folder of its own and deletes it with its contents afterwards.
class NTCKeyFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // Must be a writable array: mkdtemp replaces the X characters in place, and the result is
        // copied to dir_ only after it succeeds.
        char pattern[] = "/tmp/vq-ntc-key-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::string& name, std::size_t bytes, mode_t mode) {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the content is written
        // before the mode is set. Setting the mode afterwards allows a read-only file and gives
        // the exact bits whatever the umask.
        std::ofstream(path) << std::string(bytes, 'k');
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::string dir_;
};

TEST_F(NTCKeyFile, PrivateFilesOfEnoughBytesAreTakenOthersRefusedWithTheReason) {
    const struct {
        const char* name;
        std::size_t bytes;
        mode_t mode;
        const char* refusal;  // nullptr: taken
    } cases[] = {
        {"private 32 bytes", 32, 0600, nullptr},
        {"owner read only", 64, 0400, nullptr},
        {"readable by all", 32, 0644, "chmod 600"},
        {"readable by the group", 32, 0640, "others may read or write it (mode 0640)"},
        {"writable by others", 32, 0602, "others may read or write it"},
        {"31 bytes", 31, 0600, "holds 31 bytes; a key has at least 32"},
        {"empty", 0, 0600, "holds 0 bytes"},
        {"too long", NTCKey::kMaxBytes + 1, 0600, "at most"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the file name, so no case has to overwrite the read-only file
        // of another.
        const std::string path = write(c.name, c.bytes, c.mode);
        try {
            const NTCKey key = loadNtcKeyFile(path);
            EXPECT_EQ(c.refusal, nullptr) << "taken";
            EXPECT_EQ(key.bytes.size(), c.bytes);
        } catch (const std::runtime_error& e) {
            // Has to stop the test here: a null refusal would otherwise be passed to find below.
            ASSERT_NE(c.refusal, nullptr) << e.what();
            const std::string what = e.what();
            EXPECT_NE(what.find(c.refusal), std::string::npos) << what;
            // The message must also name the file, so that the user knows which one to put right.
            EXPECT_NE(what.find(path), std::string::npos) << what;
        }
    }
}

TEST_F(NTCKeyFile, MissingFilesDirectoriesAndLinksAreRefused) {
    // The target is a key that would be accepted, so the link can only be refused for being a
    // link.
    const std::string target = write("target", 32, 0600);
    const std::string link = dir_ + "/link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    for (const std::string& path : {dir_ + "/missing", dir_, link}) {
        EXPECT_THROW(loadNtcKeyFile(path), std::runtime_error) << path;
    }
}

}  // namespace
}  // namespace vq
