#pragma once

// The versions page as a person drives it: a version's card found by its id, its tile unfolded and
// one of its buttons clicked; and versions made directly at the service.

#include "settings/versions_page.h"
#include "support/local_service.h"
#include "support/widget_lookup.h"
#include "utils/json.h"

#include <QFrame>
#include <QPushButton>

#include <string>

namespace tabulon::test {

// The shown card of the version; nullptr when none.
inline QFrame *versionCardOf(const VersionsPage &page, qint64 versionId)
{
    for (QFrame *card : page.findChildren<QFrame *>(QStringLiteral("versionCard")))
        if (card->isVisibleTo(&page) && card->property("versionId").toLongLong() == versionId)
            return card;
    return nullptr;
}

// Unfolds the version's card when folded and clicks one of its buttons.
inline void clickVersionAction(VersionsPage &page, qint64 versionId, const char *button)
{
    QFrame *card = versionCardOf(page, versionId);
    ASSERT_NE(card, nullptr);
    if (!card->findChild<QWidget *>(QStringLiteral("versionActions"))->isVisibleTo(card))
        clickInView(card->findChild<QPushButton *>(QStringLiteral("versionTile")));
    clickInView(card->findChild<QPushButton *>(QLatin1String(button)));
}

// A version of the spreadsheet made at the service by the user of `token`; its id.
inline qint64 createVersionAt(const LocalService &service, const std::string &token, const std::string &spreadsheetId,
                              const std::string &name)
{
    const HttpReply reply = service.call("POST", "spreadsheets/" + spreadsheetId + "/versions", token,
                                         Json{{"name", name}}.dump());
    EXPECT_EQ(reply.status, 201) << reply.body;
    return reply.status == 201 ? Json::parse(reply.body).at("id").get<qint64>() : -1;
}

} // namespace tabulon::test
