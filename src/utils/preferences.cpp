/*
 * Keeps texts and lists of texts by key, in QSettings or in two hashes that last as long as their
 * object. createDefault() chooses between them by the run's switches. The settings store holds one
 * value per key, looks at its type on reading and syncs after each change; the memory store gets
 * the same one-value rule by clearing a key from one hash when it is set in the other.
 */
#include "utils/preferences.h"

#include "utils/test_run.h"

#include <QSettings>

namespace tabulon {

std::shared_ptr<Preferences> Preferences::createDefault()
{
    // Each call makes a new store. Two in-memory ones share nothing, so code that must see the
    // same values has to share one pointer.
    if (RunSwitches::current().preferencesInMemory)
        return std::make_shared<MemoryPreferences>();
    return std::make_shared<SettingsPreferences>();
}

SettingsPreferences::SettingsPreferences()
    : m_settings(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             QStringLiteral("Tabulon"), QStringLiteral("Tabulon")))
{
}

SettingsPreferences::SettingsPreferences(const QString &iniPath)
    : m_settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat))
{
}

SettingsPreferences::~SettingsPreferences() = default;

std::optional<QString> SettingsPreferences::getString(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    // A list of several texts reads as absent here, not joined into one text, though contains()
    // still answers true for its key.
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

void SettingsPreferences::setString(const QString &key, const QString &value)
{
    m_settings->setValue(key, value);
    // Writes the change out at once instead of leaving it to QSettings' later automatic sync.
    m_settings->sync();
}

std::optional<QStringList> SettingsPreferences::getStringList(const QString &key) const
{
    const QVariant value = m_settings->value(key);
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    // INI files read a one-element list back as a text.
    if (value.typeId() == QMetaType::QString)
        return QStringList{value.toString()};
    return std::nullopt;
}

void SettingsPreferences::setStringList(const QString &key, const QStringList &value)
{
    m_settings->setValue(key, value);
    m_settings->sync();
}

bool SettingsPreferences::contains(const QString &key) const
{
    return m_settings->contains(key);
}

void SettingsPreferences::remove(const QString &key)
{
    m_settings->remove(key);
    m_settings->sync();
}

std::optional<QString> MemoryPreferences::getString(const QString &key) const
{
    const auto it = m_strings.constFind(key);
    if (it == m_strings.constEnd())
        return std::nullopt;
    return *it;
}

void MemoryPreferences::setString(const QString &key, const QString &value)
{
    // Without this, a key set first to a list and then to a text would still give the old list
    // from getStringList().
    m_lists.remove(key);
    m_strings.insert(key, value);
}

std::optional<QStringList> MemoryPreferences::getStringList(const QString &key) const
{
    const auto it = m_lists.constFind(key);
    if (it == m_lists.constEnd())
        return std::nullopt;
    return *it;
}

void MemoryPreferences::setStringList(const QString &key, const QStringList &value)
{
    m_strings.remove(key);
    m_lists.insert(key, value);
}

bool MemoryPreferences::contains(const QString &key) const
{
    return m_strings.contains(key) || m_lists.contains(key);
}

void MemoryPreferences::remove(const QString &key)
{
    m_strings.remove(key);
    m_lists.remove(key);
}

} // namespace tabulon
