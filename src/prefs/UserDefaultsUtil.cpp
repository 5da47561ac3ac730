#include "prefs/UserDefaultsUtil.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>
#include <QLockFile>
#include <QSettings>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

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
    std::atomic<bool> lockStuck{false};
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
// a value Qt cannot decode, is reported (once) instead of Qt's own messages.
QVariant readValue(const std::string& key) {
    if (auto held = unwrittenValue(QString::fromStdString(key))) {
        return *held;
    }
    log::QtMessageFilter::Quiet quiet;
    QSettings store = openStore();
    QVariant value = store.value(QString::fromStdString(key));
    if (store.status() == QSettings::FormatError || quiet.dropped() > 0 ||
        (!value.isValid() && store.contains(QString::fromStdString(key)))) {
        reportUnreadable(store.fileName());
    }
    return value;
}

// A value that is there but cannot be what the key holds: the file was
// edited by hand or written by something else. Gives the default.
template <typename T>
T unusable(const QVariant& stored, T defaultValue) {
    if (stored.isValid()) {
        reportUnreadable(openStore().fileName());
    }
    return defaultValue;
}

void reportIfUnwritable(const QSettings& store) {
    if (store.status() == QSettings::AccessError) {
        log::warning(log::lcPrefs, "Preferences: cannot write " + store.fileName().toStdString());
    }
}

// Whether the store's lock can be taken now. Taken and let go at once: Qt's
// write takes it again right after, and waits only for a writer that got in
// between, which finishes.
bool lockFree(const QString& fileName) {
    // The lock lives beside the file, whose folder a first write makes.
    QDir().mkpath(QFileInfo(fileName).path());
    QLockFile lock(fileName + QStringLiteral(".lock"));
    if (lock.tryLock(health().lockStuck ? kStuckLockWaitMs : kLockWaitMs)) {
        health().lockStuck = false;
        return true;
    }
    if (!health().lockStuck.exchange(true)) {
        log::warning(log::lcPrefs,
                     "Preferences: cannot write " + fileName.toStdString() + ": locked");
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
    return n ? *n != 0.0 : unusable(v, defaultValue);
}

float UserDefaultsUtil::getFloatForKey(const std::string& key, float defaultValue) {
    const QVariant v = readValue(key);
    const auto n = asNumber(v);
    if (!n || std::fabs(*n) > std::numeric_limits<float>::max()) {
        return unusable(v, defaultValue);
    }
    return static_cast<float>(*n);
}

std::int32_t UserDefaultsUtil::getIntForKey(const std::string& key, std::int32_t defaultValue) {
    const QVariant v = readValue(key);
    const auto n = asNumber(v);
    if (!n || *n <= std::numeric_limits<std::int32_t>::min() - 1.0 ||
        *n >= std::numeric_limits<std::int32_t>::max() + 1.0) {
        return unusable(v, defaultValue);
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
        return unusable(v, static_cast<std::int64_t>(defaultValue));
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
    return unusable(v, defaultValue);
}

QByteArray UserDefaultsUtil::getDataForKey(const std::string& key, const QByteArray& defaultValue) {
    const QVariant v = readValue(key);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : unusable(v, defaultValue);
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
