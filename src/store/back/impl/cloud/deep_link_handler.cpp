/*
 * Takes links from a link source, works out from host or path what each is for, and passes its
 * token to the matching callback. initialize first handles the link that started the application,
 * then registers receivers that send later links down the same path through receive and
 * _handleUri. The callbacks have to be set before that, since a link is not kept for later. Text
 * meant for the log goes through masking helpers that replace token values.
 */
#include "store/back/impl/cloud/deep_link_handler.h"

#include "store/back/impl/cloud/app_link_source.h"
#include "utils/error_handler.h"
#include "utils/logger.h"

#include <QUrl>
#include <QUrlQuery>

namespace tabulon {

namespace {

const QString kTokenKey = QStringLiteral("token");
const QString kMask = QStringLiteral("***");

QString prefixed(const QString &text)
{
    return QStringLiteral("DeepLinkHandler: ") + text;
}

QList<QPair<QString, QString>> maskedItems(const QUrl &url)
{
    auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (auto &[key, value] : items)
        if (key == kTokenKey)
            value = kMask;
    return items;
}

// The query parameters as "{key: value, …}", token values masked.
QString describeQuery(const QUrl &url)
{
    QStringList pairs;
    for (const auto &[key, value] : maskedItems(url))
        pairs.append(key + QStringLiteral(": ") + value);
    return QLatin1Char('{') + pairs.join(QStringLiteral(", ")) + QLatin1Char('}');
}

bool named(const QUrl &url, const QString &name)
{
    const QString path = url.path();
    return url.host() == name || path == QLatin1Char('/') + name || path == name;
}

// Runs a callback of the home screen; its failure must not end the link stream.
void give(const DeepLinkHandler::TokenCallback &callback, const QString &token)
{
    if (!callback)
        return;
    try {
        callback(token);
    } catch (...) {
        handleError(std::current_exception());
    }
}

} // namespace

DeepLinkHandler &DeepLinkHandler::instance()
{
    // The source is wrapped in a function so that it is first asked for in initialize, not when
    // the handler is created.
    static DeepLinkHandler handler([] { return &AppLinkSource::platform(); });
    return handler;
}

DeepLinkHandler::DeepLinkHandler(std::function<AppLinkSource *()> takeSource)
    : m_takeSource(std::move(takeSource))
{
}

DeepLinkHandler::~DeepLinkHandler()
{
    // The receiver set in initialize captures this object, so it must be removed before the object
    // is gone. The QPointer is null if the source was destroyed earlier.
    if (m_source)
        m_source->setReceivers({}, {});
}

QCoro::Task<> DeepLinkHandler::initialize()
{
    if (m_initialized)
        co_return;
    // Set before the source is taken, so a second call does nothing even when the first one found
    // no source.
    m_initialized = true;
    m_source = m_takeSource();
    if (!m_source)
        co_return;

    // Comes before the receivers are set, so the start link is handled ahead of links that were
    // handed over.
    if (const auto link = m_source->initialLink()) {
        Logger::debug(prefixed(QStringLiteral("Initial link: ")) + maskedLink(*link));
        _handleUri(*link);
    }

    QString error;
    // A failed listen is just logged; the receivers are still set below.
    if (!m_source->listen(&error))
        Logger::debug(prefixed(QStringLiteral("Link stream error: ")) + error);
    m_source->setReceivers([this](const QString &link) { receive(link); },
                           [](const QString &failure) {
                               Logger::debug(prefixed(QStringLiteral("Link stream error: ")) + failure);
                           });
}

void DeepLinkHandler::receive(const QString &link)
{
    Logger::debug(prefixed(QStringLiteral("Received link: ")) + maskedLink(link));
    _handleUri(link);
}

void DeepLinkHandler::_handleUri(const QString &link)
{
    const QUrl uri(link, QUrl::TolerantMode);
    Logger::debug(prefixed(QStringLiteral("Handling URI: ")) + maskedLink(link));
    Logger::debug(prefixed(QStringLiteral("Host: ")) + uri.host() + QStringLiteral(", Path: ") + uri.path());
    Logger::debug(prefixed(QStringLiteral("Query params: ")) + describeQuery(uri));

    // Percent-encoding is undone here, so "token=a%2Bb" yields "a+b". A missing parameter gives an
    // empty text, which both branches below treat as no token.
    const QString token = QUrlQuery(uri).queryItemValue(kTokenKey, QUrl::FullyDecoded);
    // Tested first, so a link that matches both names, such as host "verify" with path
    // "/reset-password", counts as a verification link.
    if (named(uri, QStringLiteral("verify"))) {
        if (token.isEmpty()) {
            Logger::debug(prefixed(QStringLiteral("No token in verification link")));
            return;
        }
        Logger::debug(prefixed(QStringLiteral("Found verification token")));
        give(onVerificationToken, token);
    } else if (named(uri, QStringLiteral("reset-password"))) {
        if (token.isEmpty()) {
            Logger::debug(prefixed(QStringLiteral("No token in password reset link")));
            return;
        }
        Logger::debug(prefixed(QStringLiteral("Found password reset token")));
        give(onPasswordResetToken, token);
    } else {
        Logger::debug(prefixed(QStringLiteral("Unknown deep link type")));
    }
}

QString DeepLinkHandler::maskedLink(const QString &link)
{
    QUrl url(link, QUrl::TolerantMode);
    // The raw text is left out, because without a parsed query there is no token value to find and
    // mask.
    if (!url.isValid())
        return QStringLiteral("(not a valid link)");
    if (url.hasQuery()) {
        QUrlQuery query;
        query.setQueryItems(maskedItems(url));
        url.setQuery(query);
    }
    return url.toString();
}

} // namespace tabulon
