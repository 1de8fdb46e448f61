#include "support/network_activity.h"


#include <QChildEvent>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <vector>

namespace tabulon::test {

namespace {

// A child is seen while it is being made, before it is a reply: what it is is read later, once
// the test asks.
class ChildWatcher : public QObject {
public:
    std::vector<QPointer<QObject>> unread;
    std::vector<QPointer<QNetworkReply>> replies;
    int sent = 0;

    void read()
    {
        for (const QPointer<QObject> &child : std::exchange(unread, {})) {
            if (!child) {
                // Made and gone before anyone looked: a reply that ended at once.
                ++sent;
            } else if (auto *reply = qobject_cast<QNetworkReply *>(child.data())) {
                ++sent;
                replies.emplace_back(reply);
            }
        }
        std::erase_if(replies, [](const QPointer<QNetworkReply> &reply) { return !reply || reply->isFinished(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded && qobject_cast<QNetworkAccessManager *>(watched))
            unread.emplace_back(static_cast<QChildEvent *>(event)->child());
        return false;
    }
};

ChildWatcher *watcher = nullptr;

} // namespace

void NetworkActivity::install()
{
    if (watcher)
        return;
    watcher = new ChildWatcher;
    watcher->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watcher);
}

int NetworkActivity::sent()
{
    if (!watcher)
        return 0;
    watcher->read();
    return watcher->sent;
}

int NetworkActivity::waiting()
{
    if (!watcher)
        return 0;
    watcher->read();
    return int(watcher->replies.size());
}

} // namespace tabulon::test
