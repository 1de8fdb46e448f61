#pragma once

// A test double of the platform's opener: records every address and answers as the test says.

#include "utils/system_opener.h"

#include <QList>
#include <QUrl>

#include <memory>

namespace tabulon::test {

class FakeSystemOpener : public SystemOpener {
public:
    bool answer = true;
    QList<QUrl> opened;

    bool openUrl(const QUrl &address) override
    {
        opened.append(address);
        return answer;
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
