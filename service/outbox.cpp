/*
 * Stores account messages as rows of the outbox table and reads them back as Message values.
 * Subject and link are fixed when a message is queued, so later reads return them unchanged. Each
 * row carries the id of its link token, through which pending() leaves out messages whose link is
 * used or expired, while all() reads the table alone.
 */
#include "outbox.h"

#include "database.h"
#include "service_clock.h"
#include "service_log.h"

namespace tabulon::service::outbox {

namespace {

std::string subjectFor(const std::string &purpose, const std::string &language)
{
    // A purpose other than "verify" gets the reset text, the same fallback as for the path in
    // queue().
    if (purpose == "verify")
        return language == "fr" ? "Confirmez votre adresse e-mail" : "Confirm your e-mail address";
    return language == "fr" ? "Réinitialisez votre mot de passe" : "Reset your password";
}

// Takes columns by position, so both SELECT lists below must keep this order.
std::vector<Message> read(Statement &query)
{
    std::vector<Message> result;
    while (query.step()) {
        Message message;
        message.id = query.columnInt(0);
        message.recipient = query.columnText(1);
        message.language = query.columnText(2);
        message.purpose = query.columnText(3);
        message.subject = query.columnText(4);
        message.link = query.columnText(5);
        message.createdAtMs = query.columnInt(6);
        result.push_back(std::move(message));
    }
    return result;
}

} // namespace

void queue(Database &db, ServiceClock &clock, const std::string &linkBase, const std::string &recipient,
           const std::string &language, const std::string &purpose, const std::string &token, std::int64_t linkTokenId)
{
    const auto path = purpose == "verify" ? "verify" : "reset-password";
    // Joined without a separator: base "B/" and token "t" give "B/verify?token=t".
    const auto link = linkBase + path + "?token=" + token;
    // Anything but "fr" is stored as "en", so the language column and the subject agree.
    const auto lang = language == "fr" ? "fr" : "en";
    db.prepare("INSERT INTO outbox (link_token_id, recipient, language, purpose, subject, link, created_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?)")
        .bind(1, linkTokenId)
        .bind(2, recipient)
        .bind(3, lang)
        .bind(4, purpose)
        .bind(5, subjectFor(purpose, lang))
        .bind(6, link)
        .bind(7, clock.nowMs())
        .run();
    ServiceLog::info("outbox: " + std::string(purpose == "verify" ? "verification" : "password reset") +
                     " message queued for " + recipient + " (see `tabulon-service outbox`)");
}

std::vector<Message> pending(Database &db, std::int64_t nowMs)
{
    // A token that expires exactly at nowMs no longer counts.
    auto query = db.prepare("SELECT o.id, o.recipient, o.language, o.purpose, o.subject, o.link, o.created_at "
                            "FROM outbox o JOIN link_tokens t ON t.id = o.link_token_id "
                            "WHERE t.used_at IS NULL AND t.expires_at > ? ORDER BY o.id");
    query.bind(1, nowMs);
    return read(query);
}

std::vector<Message> all(Database &db)
{
    auto query = db.prepare("SELECT id, recipient, language, purpose, subject, link, created_at FROM outbox ORDER BY id");
    return read(query);
}

} // namespace tabulon::service::outbox
