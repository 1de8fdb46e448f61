#pragma once

// A test double of the platform's opener: records every address and answers as the test says.

#include "ui_kit/system_opener.h"

#include <QList>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace tabulon::test {

class FakeSystemOpener : public SystemOpener {
public:
    bool answer = true;
    QList<QUrl> opened;
    // What openWithCommand answers, and the paths it was given; no process is started.
    bool commandAnswer = true;
    QStringList commands;

    bool openUrl(const QUrl &address) override
    {
        opened.append(address);
        return answer;
    }

    bool openWithCommand(const QString &path) override
    {
        commands.append(path);
        return commandAnswer;
    }
};

// Installs a FakeSystemOpener for one scope and restores the desktop's opener after.
class ScopedFakeSystemOpener {
public:
    ScopedFakeSystemOpener() : m_opener(std::make_shared<FakeSystemOpener>()) { SystemOpener::install(m_opener); }
    ~ScopedFakeSystemOpener() { SystemOpener::install(nullptr); }
    FakeSystemOpener &operator*() const { return *m_opener; }
    FakeSystemOpener *operator->() const { return m_opener.get(); }

private:
    std::shared_ptr<FakeSystemOpener> m_opener;
};

} // namespace tabulon::test
