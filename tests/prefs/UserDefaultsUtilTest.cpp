#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "log/QtMessageFilter.h"
#include "prefs/PreferenceKeys.h"
#include "prefs/UserDefaultsUtil.h"

namespace vq {
namespace {

// Every test gets an empty store in a private folder, never the user's own.
class UserDefaults : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<QTemporaryDir>();
        // Qt fixes the configuration folder at first use, so set it before any read.
        setenv("XDG_CONFIG_HOME", folder_->path().toLocal8Bit().constData(), 1);
    }
    static void TearDownTestSuite() { folder_.reset(); }
    void SetUp() override {
        file_ = QString::fromStdString(UserDefaultsUtil::fileName());
        ASSERT_TRUE(file_.startsWith(folder_->path())) << file_.toStdString();
        QFile::remove(file_);
    }
    void writeFile(const QByteArray& content) {
        QDir().mkpath(QFileInfo(file_).path());
        QFile f(file_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    static inline std::unique_ptr<QTemporaryDir> folder_;
    QString file_;
};

TEST_F(UserDefaults, FirstLaunchGivesEveryDefault) {
    EXPECT_EQ(UserDefaultsUtil::getIntForKey(prefs::kEncoderType, 0), 0);
    EXPECT_EQ(UserDefaultsUtil::getFloatForKey(prefs::kTimelineStart, 0.0f), 0.0f);
    EXPECT_EQ(UserDefaultsUtil::getFloatForKey(prefs::kTimelineEnd, 300.0f), 300.0f);
    EXPECT_EQ(UserDefaultsUtil::getFloatForKey(prefs::kEncoderVolume, 0.8f), 0.8f);
    EXPECT_FALSE(UserDefaultsUtil::getBoolForKey(prefs::kEncoderPlaying, false));
    EXPECT_EQ(UserDefaultsUtil::getLongForKey(prefs::kEncoderDevice, -1), -1LL);
    EXPECT_EQ(UserDefaultsUtil::getStringForKey("missing", "d"), "d");
    EXPECT_EQ(UserDefaultsUtil::getDataForKey("missing", "x"), QByteArray("x"));
}

TEST_F(UserDefaults, ValuesComeBackWithTheirTypesAndAreOnDiskAtOnce) {
    UserDefaultsUtil::saveFloat(12.34f, prefs::kTimelineStart);
    UserDefaultsUtil::saveFloat(1.0f, prefs::kEncoderPlaying);
    UserDefaultsUtil::saveInt(2, prefs::kEncoderType);
    UserDefaultsUtil::saveLong(4000000000LL, prefs::kEncoderDevice);
    UserDefaultsUtil::saveLong(-7, "negative");
    UserDefaultsUtil::saveString("text", "s");
    UserDefaultsUtil::saveData(QByteArray("\x00\x01\xff", 3), "d");
    UserDefaultsUtil::saveBool(true, "b");

    EXPECT_EQ(static_cast<double>(UserDefaultsUtil::getFloatForKey(prefs::kTimelineStart, 0)),
              12.340000152587890625);
    EXPECT_TRUE(UserDefaultsUtil::getBoolForKey(prefs::kEncoderPlaying, false));
    EXPECT_EQ(UserDefaultsUtil::getIntForKey(prefs::kEncoderType, 0), 2);
    EXPECT_EQ(UserDefaultsUtil::getLongForKey(prefs::kEncoderDevice, 0), 4000000000LL);
    EXPECT_EQ(UserDefaultsUtil::getLongForKey("negative", 0), -7);
    EXPECT_EQ(UserDefaultsUtil::getStringForKey("s", ""), "text");
    EXPECT_EQ(UserDefaultsUtil::getStringForKey(prefs::kEncoderType, ""), "2");
    EXPECT_EQ(UserDefaultsUtil::getDataForKey("d", {}), QByteArray("\x00\x01\xff", 3));
    EXPECT_TRUE(UserDefaultsUtil::getBoolForKey("b", false));

    // What another process would read from the file right now.
    QSettings onDisk(file_, QSettings::IniFormat);
    EXPECT_EQ(onDisk.value(prefs::kEncoderType).toInt(), 2);
    EXPECT_FLOAT_EQ(onDisk.value(prefs::kTimelineStart).toFloat(), 12.34f);

    UserDefaultsUtil::saveFloat(0.0f, prefs::kEncoderPlaying);
    EXPECT_FALSE(UserDefaultsUtil::getBoolForKey(prefs::kEncoderPlaying, true));
}

TEST_F(UserDefaults, IntegerReadsTruncateStoredFloats) {
    UserDefaultsUtil::saveFloat(-2.75f, "f");
    EXPECT_EQ(UserDefaultsUtil::getIntForKey("f", 0), -2);
    EXPECT_EQ(UserDefaultsUtil::getLongForKey("f", 0), -2);
}

// Damaged text, values of the wrong type and a value Qt cannot decode: each
// read gives its default, and the file is named once, in the program's words
// rather than Qt's.
TEST_F(UserDefaults, CorruptOrMistypedFileGivesDefaultsAndIsNamedOnce) {
    log::QtMessageFilter::install();
    writeFile(
        "[General\n\x01\x02garbage\xff\n"
        "PREFERENCES_TIMELINE_START=abc\n"
        "PREFERENCES_ENCODER_TYPE=@ByteArray(zz)\n"
        "PREFERENCES_ENCODER_VOLUME=1e999\n"
        "PREFERENCES_ENCODER_DEVICE=99999999999999999999999\n"
        "PREFERENCES_ENCODER_PLAYING=maybe\n"
        "PREFERENCES_ENCODER_FPS=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x3\\0foo)\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(UserDefaultsUtil::getFloatForKey(prefs::kTimelineStart, 5.0f), 5.0f);
    EXPECT_EQ(UserDefaultsUtil::getIntForKey(prefs::kEncoderType, 1), 1);
    EXPECT_EQ(UserDefaultsUtil::getFloatForKey(prefs::kEncoderVolume, 0.8f), 0.8f);
    EXPECT_EQ(UserDefaultsUtil::getLongForKey(prefs::kEncoderDevice, 3), 3);
    EXPECT_FALSE(UserDefaultsUtil::getBoolForKey(prefs::kEncoderPlaying, false));
    EXPECT_EQ(UserDefaultsUtil::getDataForKey(prefs::kTimelineStart, "x"), QByteArray("x"));
    EXPECT_EQ(UserDefaultsUtil::getIntForKey(prefs::kEncoderFps, 6), 6);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Preferences: " + file_.toStdString() + " unreadable, using defaults\n");
}

// In a file that reads, each value that cannot be used is named once, with
// its key, what it should be and what is used instead.
TEST_F(UserDefaults, EachUnusableValueIsNamedOnceWithItsKey) {
    UserDefaultsUtil::resetDefaults();  // forgets a damaged file named before
    writeFile(
        "[General]\nPREFERENCES_ENCODER_VOLUME=1e9\nPREFERENCES_ENCODER_TYPE=banana\n"
        "PREFERENCES_TIMELINE_START=-5\nPREFERENCES_TIMELINE_END=250.5\n");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(UserDefaultsUtil::getNumberForKey(prefs::kEncoderVolume, 0.8, 0.0, 1.0), 0.8);
        EXPECT_EQ(UserDefaultsUtil::getIntForKey(prefs::kEncoderType, 0), 0);
        EXPECT_EQ(UserDefaultsUtil::getNumberForKey(prefs::kTimelineStart, 0.0, 0.0, 1e6), 0.0);
        EXPECT_EQ(UserDefaultsUtil::getNumberForKey(prefs::kTimelineEnd, 300.0, 0.0, 1e6), 250.5);
        UserDefaultsUtil::reportUnusable(prefs::kTimelineEnd, "a time after the start", "300");
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "Preferences: PREFERENCES_ENCODER_VOLUME: 1e9 is not a number from 0 to 1, using "
              "0.8\n"
              "Preferences: PREFERENCES_ENCODER_TYPE: banana is not a whole number, using 0\n"
              "Preferences: PREFERENCES_TIMELINE_START: -5 is not a number from 0 to 1000000, "
              "using 0\n"
              "Preferences: PREFERENCES_TIMELINE_END: 250.5 is not a time after the start, using "
              "300\n");
}

// Times far into a long timeline keep every frame: a number stored is read
// back as it was, where a float would lose a frame past about 145 hours.
TEST_F(UserDefaults, NumbersAreStoredExactly) {
    const double late = 145 * 3600.0 + 1.0 / 30.0;
    UserDefaultsUtil::saveNumber(late, prefs::kTimelineEnd);
    EXPECT_EQ(UserDefaultsUtil::getNumberForKey(prefs::kTimelineEnd, 0.0, 0.0, 1e9), late);
    EXPECT_EQ(QSettings(file_, QSettings::IniFormat).value(prefs::kTimelineEnd).toDouble(), late);
    // A file written as floats were reads as it did.
    writeFile("[General]\nPREFERENCES_TIMELINE_START=12.34\n");
    EXPECT_EQ(UserDefaultsUtil::getNumberForKey(prefs::kTimelineStart, 0.0, 0.0, 1e9), 12.34);
}

TEST_F(UserDefaults, ArraysAndObjectsRoundTripAndForeignBytesGiveDefaults) {
    const QVariantList list{1, QStringLiteral("two"), 3.5};
    UserDefaultsUtil::saveArray(list, "a");
    EXPECT_EQ(UserDefaultsUtil::getArrayForKey("a", {}), list);

    UserDefaultsUtil::saveObject(QStringLiteral("text"), "o");
    EXPECT_EQ(UserDefaultsUtil::getObjectForKey("o", {}), QVariant(QStringLiteral("text")));
    EXPECT_EQ(UserDefaultsUtil::getArrayForKey("o", {QVariant(9)}), QVariantList{QVariant(9)});

    UserDefaultsUtil::saveData(QByteArray("\xde\xad\xbe\xef\x00\x00", 6), "junk");
    EXPECT_EQ(UserDefaultsUtil::getObjectForKey("junk", 4), QVariant(4));
    EXPECT_EQ(UserDefaultsUtil::getArrayForKey("missing", {}), QVariantList{});
}

TEST_F(UserDefaults, ResetRemovesEveryKey) {
    UserDefaultsUtil::saveInt(1, prefs::kEncoderType);
    UserDefaultsUtil::saveFloat(0.5f, prefs::kEncoderVolume);
    UserDefaultsUtil::resetDefaults();
    EXPECT_EQ(UserDefaultsUtil::getIntForKey(prefs::kEncoderType, 0), 0);
    EXPECT_EQ(UserDefaultsUtil::getFloatForKey(prefs::kEncoderVolume, 0.8f), 0.8f);
}

TEST_F(UserDefaults, UnwritableStoreIsReportedAndTheProgramGoesOn) {
    // A folder where the file should be cannot be written, even by root.
    QDir().mkpath(file_);
    testing::internal::CaptureStderr();
    UserDefaultsUtil::saveInt(1, prefs::kEncoderType);
    const std::string err = testing::internal::GetCapturedStderr();
    QDir(file_).removeRecursively();
    EXPECT_EQ(err, "Preferences: cannot write " + file_.toStdString() + "\n");
}

// Said once however many writes fail, and again only after one got through.
TEST_F(UserDefaults, UnwritableStoreIsSaidOnceUntilAWriteGetsThrough) {
    const std::string line = "Preferences: cannot write " + file_.toStdString() + "\n";
    UserDefaultsUtil::saveInt(0, prefs::kEncoderType);  // a write that gets through first
    for (int round = 0; round < 2; ++round) {
        QFile::remove(file_);
        ASSERT_TRUE(QDir().mkpath(file_));  // a folder where the file should be
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; ++i) {
            UserDefaultsUtil::saveInt(i, prefs::kEncoderType);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        QDir(file_).removeRecursively();
        EXPECT_EQ(err, line) << "round " << round;
        UserDefaultsUtil::saveInt(1, prefs::kEncoderType);  // gets through
    }
}

// A file where the store's folder should be is named as what it is, not as
// a lock held by someone else.
TEST_F(UserDefaults, AFolderThatCannotBeUsedIsNotCalledLocked) {
    const QString folder = QFileInfo(file_).path();
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    testing::internal::CaptureStderr();
    UserDefaultsUtil::saveInt(1, prefs::kEncoderType);
    UserDefaultsUtil::saveInt(2, prefs::kEncoderType);
    const std::string err = testing::internal::GetCapturedStderr();
    QFile::remove(folder);
    EXPECT_EQ(err, "Preferences: cannot write " + file_.toStdString() + ": " +
                       folder.toStdString() + " is not a folder\n");
    UserDefaultsUtil::saveInt(3, prefs::kEncoderType);  // the way is clear again
    EXPECT_EQ(QSettings(file_, QSettings::IniFormat).value(prefs::kEncoderType).toInt(), 3);
}

// A lock no one lets go of (here a folder in its place, which can be neither
// taken nor cleared away as stale) skips the write and says so once; the
// value still holds for this process, and reaches the file with the first
// write after the lock has gone.
TEST_F(UserDefaults, StuckLockSkipsTheWriteAndTheValueHoldsUntilItCanBeWritten) {
    writeFile("");
    ASSERT_TRUE(QDir().mkpath(file_ + ".lock"));
    testing::internal::CaptureStderr();
    UserDefaultsUtil::saveInt(1, prefs::kEncoderType);
    UserDefaultsUtil::saveInt(3, prefs::kEncoderFps);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Preferences: cannot write " + file_.toStdString() + ": locked\n");
    EXPECT_EQ(UserDefaultsUtil::getIntForKey(prefs::kEncoderType, 0), 1);
    EXPECT_FALSE(QSettings(file_, QSettings::IniFormat).contains(prefs::kEncoderType));

    ASSERT_TRUE(QDir(file_ + ".lock").removeRecursively());
    UserDefaultsUtil::saveInt(2, prefs::kTimelineEndAction);
    QSettings onDisk(file_, QSettings::IniFormat);
    EXPECT_EQ(onDisk.value(prefs::kEncoderType).toInt(), 1);
    EXPECT_EQ(onDisk.value(prefs::kEncoderFps).toInt(), 3);
    EXPECT_EQ(onDisk.value(prefs::kTimelineEndAction).toInt(), 2);
}

}  // namespace
}  // namespace vq
