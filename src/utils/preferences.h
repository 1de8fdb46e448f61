#pragma once

// The key-value preferences store kept per user.

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QSettings;

namespace tabulon {

class Preferences {
public:
    virtual ~Preferences() = default;

    // The text stored under the key; nullopt when absent or not a text.
    virtual std::optional<QString> getString(const QString &key) const = 0;
    virtual void setString(const QString &key, const QString &value) = 0;
    // The list of texts stored under the key; nullopt when absent or not a list.
    virtual std::optional<QStringList> getStringList(const QString &key) const = 0;
    virtual void setStringList(const QString &key, const QStringList &value) = 0;
    virtual bool contains(const QString &key) const = 0;
    virtual void remove(const QString &key) = 0;

    // The store of this run: in memory under the test-run switch, the user's settings otherwise.
    static std::shared_ptr<Preferences> createDefault();
};

// Backed by QSettings (the platform's per-user settings).
class SettingsPreferences : public Preferences {
public:
    // The user's settings of this application.
    SettingsPreferences();
    // An INI file at the given path (tools and tests).
    explicit SettingsPreferences(const QString &iniPath);
    ~SettingsPreferences() override;

    std::optional<QString> getString(const QString &key) const override;
    void setString(const QString &key, const QString &value) override;
    std::optional<QStringList> getStringList(const QString &key) const override;
    void setStringList(const QString &key, const QStringList &value) override;
    bool contains(const QString &key) const override;
    void remove(const QString &key) override;

private:
    std::unique_ptr<QSettings> m_settings;
};

class MemoryPreferences : public Preferences {
public:
    std::optional<QString> getString(const QString &key) const override;
    void setString(const QString &key, const QString &value) override;
    std::optional<QStringList> getStringList(const QString &key) const override;
    void setStringList(const QString &key, const QStringList &value) override;
    bool contains(const QString &key) const override;
    void remove(const QString &key) override;

private:
    QHash<QString, QString> m_strings;
    QHash<QString, QStringList> m_lists;
};

} // namespace tabulon
