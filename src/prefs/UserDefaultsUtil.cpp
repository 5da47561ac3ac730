#include "prefs/UserDefaultsUtil.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QLockFile>
#include <QSettings>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "log/Log.h"
#include "log/QtMessageFilter.h"

namespace vq {
namespace {

// Archived arrays and objects start with this tag, so that bytes stored by
// anything else are recognised as not ours rather than decoded as garbage.
constexpr quint32 kArchiveMagic = 0x5651'4131;  // "VQA1"

QSettings openStore() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Velloquarnite"),
                     QStringLiteral("Velloquarnite"));
}

// How long a write waits for the store's lock file before it gives up. The
// lock is Qt's own (FILE.lock, also taken by any other process writing the
// store through Qt); Qt itself would wait for ever.
constexpr int kLockWaitMs = 1000;
// Once a wait has run out, later writes wait this long until one gets through,
// so that a lock stuck for good costs a program on its way out (SIGTERM
// stores the running state) a fraction of its time, not a second per write.
constexpr int kStuckLockWaitMs = 100;

// Process-wide facts about the one store file: each problem is said once, not
// at every read or write, and values whose write was skipped for a stuck lock
// are still what this process reads (they go to the file with the next write
// that gets through), so that a choice holds for the run either way.
struct StoreHealth {
    std::atomic<bool> unreadableReported{false};
    std::mutex reportedKeysLock;  // guards reportedKeys
    std::set<std::string> reportedKeys;
    std::atomic<bool> lockStuck{false};
    std::atomic<bool> unwritableReported{false};
    std::mutex unwrittenLock;  // guards unwritten
    std::map<QString, QVariant> unwritten;
};

StoreHealth& health() {
    static StoreHealth instance;
    return instance;
}

std::optional<QVariant> unwrittenValue(const QString& key) {
    std::lock_guard lock(health().unwrittenLock);
    const auto found = health().unwritten.find(key);
    return found == health().unwritten.end() ? std::nullopt : std::optional(found->second);
}

void reportUnreadable(const QString& fileName) {
    if (!health().unreadableReported.exchange(true)) {
        log::warning(log::lcPrefs,
                     "Preferences: " + fileName.toStdString() + " unreadable, using defaults");
    }
}

// The stored value of a key, or an invalid variant. A file Qt cannot parse, or
// a value Qt cannot decode, is reported (once) instead of Qt's own messages,
QVariant readValue(const std::string& key) {
    if (auto held = unwrittenValue(QString::fromStdString(key))) {
        return *held;
    }
    log::QtMessageFilter::Quiet quiet;
    QSettings store = openStore();
    QVariant value = store.value(QString::fromStdString(key));
    if (store.status() != QSettings::NoError || quiet.dropped() > 0 ||
        (!value.isValid() && store.contains(QString::fromStdString(key)))) {
        reportUnreadable(store.fileName());
    }
    return value;
}

std::string asText(const QVariant& v) {
    return v.typeId() == QMetaType::QByteArray ? "(bytes)" : v.toString().toStdString();
}

// The shortest text that reads back as the same number.
std::string asText(double value) {
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        return std::to_string(static_cast<long long>(value));  // 36000000, not 3.6e+07
    }
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// Once per key; not in a file named as unreadable, whose line says it all.
void reportValue(const std::string& key, const std::string& valueText, const std::string& what,
                 const std::string& defaultText) {
    if (health().unreadableReported) {
        return;
    }
    {
        std::lock_guard lock(health().reportedKeysLock);
        if (!health().reportedKeys.insert(key).second) {
            return;
        }
    }
    log::warning(log::lcPrefs, "Preferences: " + key + ": " + valueText + " is not " + what +
                                   ", using " + defaultText);
}

// A value that is there but cannot be what the key holds: the file was
// edited by hand or written by something else. Gives the default.
template <typename T>
T unusable(const std::string& key, const QVariant& stored, T defaultValue, const char* what,
           const std::string& defaultText) {
    if (stored.isValid()) {
        reportValue(key, asText(stored), what, defaultText);
    }
    return defaultValue;
}

// Said once until a write gets through again.
void reportIfUnwritable(const QSettings& store) {
    if (store.status() != QSettings::AccessError) {
        health().unwritableReported = false;
    } else if (!health().unwritableReported.exchange(true)) {
        log::warning(log::lcPrefs, "Preferences: cannot write " + store.fileName().toStdString());
    }
}

// What keeps the store's folder from being read or written, empty when
// nothing does (a folder not there yet is made by the first write).
std::string folderProblem(const QString& fileName) {
    const QFileInfo folder(QFileInfo(fileName).path());
    if (!folder.exists()) {
        return QDir().mkpath(folder.filePath()) ? std::string() : "cannot make its folder";
    }
    if (!folder.isDir()) {
        return folder.filePath().toStdString() + " is not a folder";
    }
    if (!folder.isReadable() || !folder.isExecutable()) {
        return "its folder is unreadable";
    }
    return folder.isWritable() ? std::string() : "its folder is not writable";
}

// Whether the store's lock can be taken now. Taken and let go at once: Qt's
// write takes it again right after, and waits only for a writer that got in
// between, which finishes.
bool lockFree(const QString& fileName) {
    std::string problem = folderProblem(fileName);
    if (problem.empty()) {
        QLockFile lock(fileName + QStringLiteral(".lock"));
        if (lock.tryLock(health().lockStuck ? kStuckLockWaitMs : kLockWaitMs)) {
            health().lockStuck = false;
            return true;
        }
        problem = lock.error() == QLockFile::LockFailedError ? "locked" : "cannot make its lock";
    }
    if (!health().lockStuck.exchange(true)) {
        log::warning(log::lcPrefs,
                     "Preferences: cannot write " + fileName.toStdString() + ": " + problem);
    }
    return false;
}

void writeValue(const std::string& key, const QVariant& value) {
    QSettings store = openStore();
    {
        std::lock_guard lock(health().unwrittenLock);
        health().unwritten[QString::fromStdString(key)] = value;
    }
    if (!lockFree(store.fileName())) {
        return;
    }
    std::map<QString, QVariant> toWrite;
    {
        std::lock_guard lock(health().unwrittenLock);
        toWrite.swap(health().unwritten);
    }
    for (const auto& [unwrittenKey, unwrittenValue] : toWrite) {
        store.setValue(unwrittenKey, unwrittenValue);
    }
    store.sync();
    reportIfUnwritable(store);
}

// A stored value as a finite number: numbers as they are, text when it holds a
// whole decimal number (the file keeps every value as text), booleans as 0/1.
std::optional<double> asNumber(const QVariant& v) {
    if (!v.isValid()) {
        return std::nullopt;
    }
    const int type = v.typeId();
    if (type == QMetaType::Bool) {
        return v.toBool() ? 1.0 : 0.0;
    }
    if (type == QMetaType::QString || type == QMetaType::QByteArray) {
        const QString text = v.toString().trimmed();
        if (text == QLatin1String("true")) {
            return 1.0;
        }
        if (text == QLatin1String("false")) {
            return 0.0;
        }
        bool ok = false;
        const double d = text.toDouble(&ok);
        return ok && std::isfinite(d) ? std::optional(d) : std::nullopt;
    }
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok && std::isfinite(d) ? std::optional(d) : std::nullopt;
}

std::optional<QVariant> unarchive(const QByteArray& bytes) {
    QDataStream in(bytes);
    quint32 magic = 0;
    in >> magic;
    if (in.status() != QDataStream::Ok || magic != kArchiveMagic) {
        return std::nullopt;
    }
    QVariant value;
    in >> value;
    if (in.status() != QDataStream::Ok || !value.isValid()) {
        return std::nullopt;
    }
    return value;
}

QByteArray archive(const QVariant& value) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << kArchiveMagic << value;
    return bytes;
}

}  // namespace

bool UserDefaultsUtil::getBoolForKey(const std::string& key, bool defaultValue) {
    const QVariant v = readValue(key);
    const auto n = asNumber(v);
    return n ? *n != 0.0
             : unusable(key, v, defaultValue, "true or false", defaultValue ? "true" : "false");
}

float UserDefaultsUtil::getFloatForKey(const std::string& key, float defaultValue) {
    const QVariant v = readValue(key);
    const auto n = asNumber(v);
    if (!n || std::fabs(*n) > std::numeric_limits<float>::max()) {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, defaultValue).ptr;
        return unusable(key, v, defaultValue, "a number", std::string(text, end));
    }
    return static_cast<float>(*n);
}

std::int32_t UserDefaultsUtil::getIntForKey(const std::string& key, std::int32_t defaultValue) {
    const QVariant v = readValue(key);
    const auto n = asNumber(v);
    if (!n || *n <= std::numeric_limits<std::int32_t>::min() - 1.0 ||
        *n >= std::numeric_limits<std::int32_t>::max() + 1.0) {
        return unusable(key, v, defaultValue, "a whole number", std::to_string(defaultValue));
    }
    return static_cast<std::int32_t>(std::trunc(*n));
}

std::int64_t UserDefaultsUtil::getLongForKey(const std::string& key, std::int32_t defaultValue) {
    const QVariant v = readValue(key);
    // Whole numbers are read exactly, beyond the 53 bits a double keeps.
    bool ok = false;
    const qlonglong exact = v.toString().trimmed().toLongLong(&ok);
    if (ok) {
        return exact;
    }
    const auto n = asNumber(v);
    if (!n || std::fabs(*n) >= 9.2e18) {
        return unusable(key, v, static_cast<std::int64_t>(defaultValue), "a whole number",
                        std::to_string(defaultValue));
    }
    return static_cast<std::int64_t>(std::trunc(*n));
}

std::string UserDefaultsUtil::getStringForKey(const std::string& key,
                                              const std::string& defaultValue) {
    const QVariant v = readValue(key);
    const int type = v.typeId();
    if (type == QMetaType::QString ||
        (v.isValid() && asNumber(v) && type != QMetaType::QByteArray)) {
        return v.toString().toStdString();
    }
    return unusable(key, v, defaultValue, "text", "'" + defaultValue + "'");
}

QByteArray UserDefaultsUtil::getDataForKey(const std::string& key, const QByteArray& defaultValue) {
    const QVariant v = readValue(key);
    return v.typeId() == QMetaType::QByteArray
               ? v.toByteArray()
               : unusable(key, v, defaultValue, "stored data", "none");
}

double UserDefaultsUtil::getNumberForKey(const std::string& key, double defaultValue, double low,
                                         double high) {
    const QVariant v = readValue(key);
    const auto n = asNumber(v);
    if (!n || *n < low || *n > high) {
        const std::string range = "a number from " + asText(low) + " to " + asText(high);
        return unusable(key, v, defaultValue, range.c_str(), asText(defaultValue));
    }
    return *n;
}

void UserDefaultsUtil::reportUnusable(const std::string& key, const std::string& what,
                                      const std::string& defaultText) {
    reportValue(key, asText(readValue(key)), what, defaultText);
}

QVariantList UserDefaultsUtil::getArrayForKey(const std::string& key,
                                              const QVariantList& defaultValue) {
    const auto value = unarchive(getDataForKey(key, {}));
    if (!value || value->typeId() != QMetaType::QVariantList) {
        return defaultValue;
    }
    return value->toList();
}

QVariant UserDefaultsUtil::getObjectForKey(const std::string& key, const QVariant& defaultValue) {
    return unarchive(getDataForKey(key, {})).value_or(defaultValue);
}

void UserDefaultsUtil::saveBool(bool value, const std::string& key) {
    writeValue(key, value);
}
void UserDefaultsUtil::saveFloat(float value, const std::string& key) {
    writeValue(key, value);
}
void UserDefaultsUtil::saveNumber(double value, const std::string& key) {
    writeValue(key, value);
}
void UserDefaultsUtil::saveInt(std::int32_t value, const std::string& key) {
    writeValue(key, static_cast<qlonglong>(value));
}
void UserDefaultsUtil::saveLong(std::int64_t value, const std::string& key) {
    writeValue(key, static_cast<qlonglong>(value));
}
void UserDefaultsUtil::saveString(const std::string& value, const std::string& key) {
    writeValue(key, QString::fromStdString(value));
}
void UserDefaultsUtil::saveData(const QByteArray& value, const std::string& key) {
    writeValue(key, value);
}
void UserDefaultsUtil::saveArray(const QVariantList& value, const std::string& key) {
    saveData(archive(QVariant(value)), key);
}
void UserDefaultsUtil::saveObject(const QVariant& value, const std::string& key) {
    saveData(archive(value), key);
}

void UserDefaultsUtil::synchronize() {
    QSettings store = openStore();
    store.sync();
    reportIfUnwritable(store);
}

void UserDefaultsUtil::resetDefaults() {
    QSettings store = openStore();
    {
        // A store started over: what was said of the old one may be said again.
        std::lock_guard said(health().reportedKeysLock);
        health().reportedKeys.clear();
        health().unreadableReported = false;
    }
    std::lock_guard lock(health().unwrittenLock);
    health().unwritten.clear();
    if (!lockFree(store.fileName())) {
        return;
    }
    for (const QString& key : store.allKeys()) {
        store.remove(key);
    }
    store.sync();
    reportIfUnwritable(store);
}

std::string UserDefaultsUtil::fileName() {
    return openStore().fileName().toStdString();
}

}  // namespace vq
