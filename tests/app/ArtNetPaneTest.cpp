#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "AppTestSupport.h"
#include "app/ArtNetPane.h"
#include "app/SystemOutputKinds.h"
#include "artnet/ArtNetOutputControl.h"
#include "core/FrameRate.h"

namespace vq::test {
namespace {

// The pane on a stand-in for the Art-Net encoder's narrow interface.
class ArtNetStandIn : public artnet::ArtNetOutputControl {
  public:
    virtual ~ArtNetStandIn() = default;
    artnet::ArtNetSettings settings() const override { return settings_; }
    void setSettings(artnet::ArtNetSettings settings) override {
        settings_ = std::move(settings);
        // Counts calls, not changes, so a test can tell a rejected entry from one that applied
        // equal settings again.
        ++applied_;
    }
    std::string destinationDescription() const override { return "127.0.0.1 from lo"; }
    std::uint64_t packetsSent() const override { return 1234; }

    artnet::ArtNetSettings settings_;
    int applied_ = 0;
};

class ArtNetPaneTest : public ::testing::Test {
  protected:
    void SetUp() override { clearPreferences(); }

    ArtNetStandIn artnet_;
    FakeEncoder encoder_{3};
};

TEST_F(ArtNetPaneTest, HandsInterfaceAndDestinationsToTheEncoderAndStoresThem) {
    ArtNetPane pane(artnet_, encoder_);
    QComboBox* interfaces = pane.interfaceChooser();
    const int lo = interfaces->findData(QStringLiteral("lo"));
    ASSERT_GE(lo, 0) << "every machine has loopback";
    EXPECT_EQ(interfaces->currentIndex(), 0) << "automatic by default";
    EXPECT_TRUE(pane.broadcastButton()->isChecked());

    interfaces->setCurrentIndex(lo);
    // QComboBox sends activated only for a user's choice, not for setCurrentIndex(), so the test
    // emits it by hand.
    emit interfaces->activated(lo);
    EXPECT_EQ(artnet_.settings_, (artnet::ArtNetSettings{"lo", {}}));

    pane.addressField()->setText(QStringLiteral("127.0.0.1, 127.0.0.2"));
    // setText() does not send editingFinished either. The comma-separated text becomes two unicast
    // entries, and the unicast button gets checked without a click.
    emit pane.addressField()->editingFinished();
    EXPECT_TRUE(pane.unicastButton()->isChecked());
    EXPECT_EQ(artnet_.settings_, (artnet::ArtNetSettings{"lo", {"127.0.0.1", "127.0.0.2"}}));
    EXPECT_EQ(storedArtNetSettings(), artnet_.settings_);

    // Not an address: nothing changes, and the pane says why.
    const int before = artnet_.applied_;
    pane.addressField()->setText(QStringLiteral("127.0.0.1 lighting-desk"));
    emit pane.addressField()->editingFinished();
    EXPECT_EQ(artnet_.applied_, before);
    EXPECT_EQ(artnet_.settings_.unicast.size(), 2u);

    pane.broadcastButton()->click();
    // Going back to broadcast empties the unicast list but keeps the interface.
    EXPECT_EQ(artnet_.settings_, (artnet::ArtNetSettings{"lo", {}}));
    EXPECT_EQ(pane.packetsLabel()->text(), "1234");
}

TEST_F(ArtNetPaneTest, SaysWhatARateWithoutATypeOfItsOwnGoesOutAs) {
    ArtNetPane pane(artnet_, encoder_);
    const std::pair<std::int32_t, const char*> table[] = {
        {0, "0 (film, 24) — Art-Net has no type for 23.976"},
        {2, "1 (EBU, 25)"},
        {3, "2 (drop-frame, 29.97)"},
        {6, "3 (SMPTE, 30)"},
    };
    for (const auto& [tag, text] : table) {
        encoder_.setFrameRate(frameRateForTag(tag));
        pane.refresh();
        // Only the start of the label is compared, so further text may follow. Tag 2, for example,
        // must give a label beginning "1 (EBU, 25)".
        EXPECT_TRUE(pane.typeLabel()->text().startsWith(QString::fromUtf8(text)))
            << pane.typeLabel()->text().toStdString();
    }
}

TEST_F(ArtNetPaneTest, AnInterfaceThatIsGoneStaysChosen) {
    // Set before the pane is built, because the checks below read the widgets straight after
    // construction.
    artnet_.settings_ = {"vqgone0", {"127.0.0.1"}};
    ArtNetPane pane(artnet_, encoder_);
    EXPECT_EQ(pane.interfaceChooser()->currentData().toString(), "vqgone0");
    EXPECT_TRUE(pane.unicastButton()->isChecked());
    EXPECT_EQ(pane.addressField()->text(), "127.0.0.1");
}

}  // namespace
}  // namespace vq::test
