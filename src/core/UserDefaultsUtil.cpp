/*
 * Stores preferences in one per-user INI file and reads them back by key. Each call opens its own
 * QSettings on that file, so no handle is shared. Getters go through readValue, convert what they
 * find and fall back to the caller's default when it is absent or does not fit. Savers go through
 * writeValue, which writes the file at once. Arrays and objects are first packed by archive into
 * tagged bytes, which unarchive checks on the way back.
 */
#include "core/UserDefaultsUtil.h"

#include <QDataStream>
#include <QIODevice>
#include <QSettings>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>

namespace vq {
namespace {

// Archived arrays and objects start with this tag, so that bytes stored by
// anything else are recognised as not ours rather than decoded as garbage.
constexpr quint32 kArchiveMagic = 0x5651'4131;  // "VQA1"

QSettings openStore() {
    // QSettings cannot be copied, so the temporary is returned directly and built in the caller's
    // place.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Velloquarnite"),
                     QStringLiteral("Velloquarnite"));
}

QVariant readValue(const std::string& key) {
    // A missing key gives an invalid QVariant, which the getters turn into their default.
    return openStore().value(QString::fromStdString(key));
}

void reportIfUnwritable(const QSettings& store) {
    // The failure is only logged; the savers return nothing, so callers do not learn of it.
    if (store.status() == QSettings::AccessError) {
        std::cerr << "Preferences: cannot write " << store.fileName().toStdString() << "\n";
    }
}

void writeValue(const std::string& key, const QVariant& value) {
    QSettings store = openStore();
    store.setValue(QString::fromStdString(key), value);
    // setValue changes only the copy in memory. The sync writes the file and updates the status,
    // so the report has to follow it.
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
    // Empty or short input fails the status check, so a missing entry and foreign bytes are both
    // reported as no value.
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
    // The order and the 32-bit type of the tag must match what unarchive reads.
    out << kArchiveMagic << value;
    return bytes;
}

}  // namespace

bool UserDefaultsUtil::getBoolForKey(const std::string& key, bool defaultValue) {
    const auto n = asNumber(readValue(key));
    // Any number but 0 counts as true; text that is neither a number nor a boolean gives the
    // default.
    return n ? *n != 0.0 : defaultValue;
}

float UserDefaultsUtil::getFloatForKey(const std::string& key, float defaultValue) {
    const auto n = asNumber(readValue(key));
    // A double beyond the range of float, such as 1e39, gives the default rather than an undefined
    // cast.
    if (!n || std::fabs(*n) > std::numeric_limits<float>::max()) {
        return defaultValue;
    }
    return static_cast<float>(*n);
}

std::int32_t UserDefaultsUtil::getIntForKey(const std::string& key, std::int32_t defaultValue) {
    const auto n = asNumber(readValue(key));
    // The limits lie one past each end because the fraction is cut off afterwards: 2147483647.9 is
    // accepted as 2147483647, and 2147483648 gives the default.
    if (!n || *n <= std::numeric_limits<std::int32_t>::min() - 1.0 ||
        *n >= std::numeric_limits<std::int32_t>::max() + 1.0) {
        return defaultValue;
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
    // Reached by values such as "12.7", which gives 12. The bound sits just below 2^63, about
    // 9.22e18, so the cast stays in range.
    if (!n || std::fabs(*n) >= 9.2e18) {
        return defaultValue;
    }
    return static_cast<std::int64_t>(std::trunc(*n));
}

std::string UserDefaultsUtil::getStringForKey(const std::string& key,
                                              const std::string& defaultValue) {
    const QVariant v = readValue(key);
    const int type = v.typeId();
    // Stored numbers and booleans are returned as text. Byte arrays are excluded by type because
    // asNumber would accept one that holds digits.
    if (type == QMetaType::QString || (v.isValid() && asNumber(v) && type != QMetaType::QByteArray)) {
        return v.toString().toStdString();
    }
    return defaultValue;
}

QByteArray UserDefaultsUtil::getDataForKey(const std::string& key, const QByteArray& defaultValue) {
    const QVariant v = readValue(key);
    // The INI format marks byte arrays, so their type survives the file; ordinary text under the
    // key gives the default.
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : defaultValue;
}

QVariantList UserDefaultsUtil::getArrayForKey(const std::string& key,
                                              const QVariantList& defaultValue) {
    // The empty fallback has no tag, so a missing key fails in unarchive and ends in defaultValue.
    const auto value = unarchive(getDataForKey(key, {}));
    if (!value || value->typeId() != QMetaType::QVariantList) {
        return defaultValue;
    }
    return value->toList();
}

QVariant UserDefaultsUtil::getObjectForKey(const std::string& key, const QVariant& defaultValue) {
    // An invalid QVariant that was saved counts as absent and also yields the default.
    return unarchive(getDataForKey(key, {})).value_or(defaultValue);
}

void UserDefaultsUtil::saveBool(bool value, const std::string& key) { writeValue(key, value); }
void UserDefaultsUtil::saveFloat(float value, const std::string& key) { writeValue(key, value); }
void UserDefaultsUtil::saveInt(std::int32_t value, const std::string& key) {
    // Widened to the type saveLong uses, so both integer savers store alike.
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
    // Wrapped as a QVariant so that the list type is archived with it, which getArrayForKey
    // checks.
    saveData(archive(QVariant(value)), key);
}
void UserDefaultsUtil::saveObject(const QVariant& value, const std::string& key) {
    saveData(archive(value), key);
}

void UserDefaultsUtil::synchronize() {
    QSettings store = openStore();
    // Savers have already synced their own changes; this also picks up changes other processes
    // made to the file.
    store.sync();
    reportIfUnwritable(store);
}

void UserDefaultsUtil::resetDefaults() {
    QSettings store = openStore();
    // allKeys returns a separate list, so removing entries does not disturb the loop, and one sync
    // afterwards writes all removals.
    for (const QString& key : store.allKeys()) {
        store.remove(key);
    }
    store.sync();
    reportIfUnwritable(store);
}

std::string UserDefaultsUtil::fileName() { return openStore().fileName().toStdString(); }

}  // namespace vq
