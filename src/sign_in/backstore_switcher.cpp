/*
 * Lays out a centred column of banner, logo and either a sign-in panel or a loading text, and
 * turns a click on the panel's button into the start of a sign-in. The constructor creates the
 * widgets without texts, then a refresh fills them from the configuration. A later change of the
 * configuration goes through the same refresh, which keeps the panel and the loading text from
 * being shown together.
 */
#include "sign_in/backstore_switcher.h"

#include "l10n/app_localizations.h"
#include "store/back_store_factory.h"

#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace tabulon {

namespace {

// Shared by the banner and the panel so that their edges line up.
constexpr int kContentWidth = 420;

QLabel *centredLabel(const char *name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // By default Qt guesses the format from the text; plain text shows markup characters as they
    // are.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

BackstoreSwitcher::BackstoreSwitcher(Config config, QWidget *parent)
    : QWidget(parent)
    , m_config(std::move(config))
{
    // Must match the id selector in the style sheet set by buildSwitcher, or the background is not
    // applied.
    setObjectName(QStringLiteral("backstoreSwitcher"));
    buildSwitcher();
    updateView();
}

BackstoreSwitcher::~BackstoreSwitcher() = default;

QPixmap BackstoreSwitcher::logo(qreal devicePixelRatio)
{
    const QPixmap source(QString::fromLatin1(kLogoPath));
    // An image that could not be loaded is returned as it is, and the label stays empty.
    if (source.isNull())
        return source;
    // Counts physical pixels: at a ratio of 1.5, 200 units need 300 pixels. The ratio set on the
    // result makes those 300 pixels take 200 units again; without it the logo would be laid out
    // too wide.
    const int pixels = qRound(kLogoWidth * devicePixelRatio);
    QPixmap scaled = source.scaledToWidth(pixels, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(devicePixelRatio);
    return scaled;
}

void BackstoreSwitcher::buildSwitcher()
{
    // A QWidget subclass paints a style sheet background only with this attribute. The id selector
    // below keeps the colour from spreading to the child widgets.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QWidget#backstoreSwitcher { background: #EEEEEE; }"));

    auto *outer = new QHBoxLayout(this);
    auto *column = new QVBoxLayout();
    outer->addStretch(1);
    outer->addLayout(column);
    outer->addStretch(1);

    m_banner = centredLabel("switcherBanner", this);
    m_banner->setFixedWidth(kContentWidth);
    QFont bannerFont = m_banner->font();
    bannerFont.setBold(true);
    // A font sized in pixels reports -1 here and keeps its size; one of 10 points becomes 12.
    if (bannerFont.pointSizeF() > 0)
        bannerFont.setPointSizeF(bannerFont.pointSizeF() * 1.2);
    m_banner->setFont(bannerFont);
    m_banner->setStyleSheet(
        QStringLiteral("QLabel { background: #673AB7; color: white; border-radius: 12px; padding: 16px; }"));

    m_logo = new QLabel(this);
    m_logo->setObjectName(QStringLiteral("switcherLogo"));
    m_logo->setAlignment(Qt::AlignCenter);
    m_logo->setPixmap(logo(devicePixelRatioF()));

    m_panel = new QFrame(this);
    m_panel->setObjectName(QStringLiteral("signInPanel"));
    m_panel->setFixedWidth(kContentWidth);
    m_panel->setStyleSheet(QStringLiteral("QFrame#signInPanel { background: white; border-radius: 12px; }"));
    auto *panelLayout = new QVBoxLayout(m_panel);
    panelLayout->setContentsMargins(20, 20, 20, 20);
    panelLayout->setSpacing(16);
    m_prompt = centredLabel("signInPrompt", m_panel);
    panelLayout->addWidget(m_prompt);
    m_signInButton = new QPushButton(m_panel);
    m_signInButton->setObjectName(QStringLiteral("signInButton"));
    m_signInButton->setMinimumSize(160, 36);
    m_signInButton->setCursor(Qt::PointingHandCursor);
    panelLayout->addWidget(m_signInButton, 0, Qt::AlignCenter);

    m_loading = centredLabel("loadingText", this);

    // The free space is shared around the three parts.
    column->addStretch(1);
    column->addWidget(m_banner, 0, Qt::AlignHCenter);
    column->addStretch(1);
    column->addWidget(m_logo, 0, Qt::AlignHCenter);
    column->addStretch(1);
    column->addWidget(m_panel, 0, Qt::AlignHCenter);
    // Takes the same place as the panel, since a hidden widget uses no room in the layout.
    column->addWidget(m_loading, 0, Qt::AlignHCenter);
    column->addStretch(1);

    connect(m_signInButton, &QPushButton::clicked, this, &BackstoreSwitcher::createCloudStore);
}

void BackstoreSwitcher::updateView()
{
    m_banner->setText(tr2(QStringLiteral("Your data on all your devices even in offline mode !"),
                          QStringLiteral("Vos données sur tous vos appareils même déconnectés !")));
    m_prompt->setText(tr2(QStringLiteral("Please log in to the Tabulon cloud"),
                          QStringLiteral("Veuillez vous connecter au cloud Tabulon")));
    m_signInButton->setText(tr2(QStringLiteral("Signin"), QStringLiteral("Se connecter")));
    m_loading->setText(tr2(QStringLiteral("Loading ..."), QStringLiteral("Chargement ...")));
    m_panel->setVisible(m_config.showControls);
    m_loading->setVisible(!m_config.showControls);
}

void BackstoreSwitcher::setShowControls(bool showControls)
{
    m_config.showControls = showControls;
    updateView();
}

void BackstoreSwitcher::createCloudStore()
{
    // The factory is prepared before the callback runs, so the sign-in can rely on that order.
    // Both are optional, and calling an empty std::function would throw.
    if (m_config.factory)
        m_config.factory->prepareManager();
    if (m_config.onSignIn)
        m_config.onSignIn();
}

} // namespace tabulon
