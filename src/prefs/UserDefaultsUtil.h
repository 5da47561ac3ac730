#pragma once

#include <QByteArray>
#include <QVariant>
#include <QVariantList>
#include <cstdint>
#include <string>

namespace vq {

// The per-user preferences store (organisation and application "Velloquarnite",
// in the standard per-user configuration folder). Class-level operations only;
// nothing is kept between calls.
//
// Reads never fail: a missing key, or a value the read cannot use (wrong type,
// out of range, corrupt file), gives the default. A file that cannot be read
// is named once per process on standard error ("Preferences: FILE unreadable,
// using defaults"); in a file that can, each value that cannot be used is
// named once ("Preferences: KEY: VALUE is not a number, using 0"). Every write is flushed to disk
// before it returns; a store that cannot be written prints one line on standard error naming the
// file and the program goes on. A write never waits more than a second for the store's lock: when
// another writer holds it that long (or a stale lock of another host, or something that is no lock
// at all, sits in its place) the write is skipped and "Preferences: cannot write FILE: locked" is
// said once, until a write gets through again.
class UserDefaultsUtil {
  public:
    UserDefaultsUtil() = delete;

    static bool getBoolForKey(const std::string& key, bool defaultValue);
    static float getFloatForKey(const std::string& key, float defaultValue);
    static std::int32_t getIntForKey(const std::string& key, std::int32_t defaultValue);
    static std::int64_t getLongForKey(const std::string& key, std::int32_t defaultValue);
    static std::string getStringForKey(const std::string& key, const std::string& defaultValue);
    static QByteArray getDataForKey(const std::string& key, const QByteArray& defaultValue);
    static QVariantList getArrayForKey(const std::string& key, const QVariantList& defaultValue);
    static QVariant getObjectForKey(const std::string& key, const QVariant& defaultValue);
    // A number from `low` to `high`, read exactly (times on a timeline, levels).
    static double getNumberForKey(const std::string& key, double defaultValue, double low,
                                  double high);
    // For a value the caller cannot use for what it means (a name no table
    // has): names it once, as the reads do ("KEY: VALUE is not `what`, using
    // `defaultText`").
    static void reportUnusable(const std::string& key, const std::string& what,
                               const std::string& defaultText);

    static void saveBool(bool value, const std::string& key);
    static void saveFloat(float value, const std::string& key);
    static void saveNumber(double value, const std::string& key);  // exactly
    static void saveInt(std::int32_t value, const std::string& key);
    static void saveLong(std::int64_t value, const std::string& key);
    static void saveString(const std::string& value, const std::string& key);
    static void saveData(const QByteArray& value, const std::string& key);
    static void saveArray(const QVariantList& value, const std::string& key);
    static void saveObject(const QVariant& value, const std::string& key);

    static void synchronize();
    static void resetDefaults();

    // Where the store lives (for messages and tests).
    static std::string fileName();
};

}  // namespace vq
