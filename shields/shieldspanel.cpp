/*
 * Shows a popup for one browser tab with the shields state of its site, what the shields did on
 * the page, and controls to change the site's settings. `showFor` picks the tab and places the
 * popup. `build` throws away the whole content widget and makes a fresh one from the store's
 * current settings for the host and the tab's stats. Every control writes a changed copy of those
 * settings back through the store and emits `changed`. The engine's `shieldsChanged` signal and
 * `refresh` then rebuild the visible popup so it shows the stored state. The only state that
 * survives a rebuild is the tab and whether the blocked-address list is open.
 */
#include "shields/shieldspanel.h"

#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "shields/shieldsstore.h"
#include "shields/siteshields.h"
#include "ui/dialogs.h"
#include "ui/theme.h"
#include "ui/toggleswitch.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

namespace orv::app {

namespace {

// Caps how many blocked addresses get a label; the loop in `build` takes this many from the end of
// the list.
constexpr int shownBlockedUrls = 60;

// Plain text stops `QLabel` from reading a host or address that looks like markup as rich text.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// "3× auf HTTPS umgestellt · 2 Skripte blockiert", or "auf dieser Seite" when nothing of it
// happened.
QString detailText(const TabStats &stats)
{
    // Each counter is read once with `load()`, and parts are added in a fixed order: upgrades,
    // removed parameters, blocked scripts.
    QStringList parts;
    if (const int upgraded = stats.upgraded.load(); upgraded > 0)
        parts.append(QStringLiteral("%1× auf HTTPS umgestellt").arg(upgraded));
    if (const int removed = stats.paramsRemoved.load(); removed > 0)
        parts.append(QStringLiteral("%1 Tracking-Parameter entfernt").arg(removed));
    if (const int scripts = stats.scriptsBlocked.load(); scripts > 0)
        parts.append(QStringLiteral("%1 Skripte blockiert").arg(scripts));
    // The fallback phrase finishes the card's heading, so with all three counters at 0 the card
    // reads "… blockiert auf dieser Seite".
    return parts.isEmpty() ? QStringLiteral("auf dieser Seite") : parts.join(QStringLiteral(" · "));
}

} // namespace

// `Qt::Popup` makes the frame close when the user clicks outside it, as a popup window does.
ShieldsPanel::ShieldsPanel(BrowserEngine *engine, QWidget *parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint)
    , m_engine(engine)
{
    setObjectName(QStringLiteral("Popup"));
    setAttribute(Qt::WA_StyledBackground);
    // The rounded frame is all there is: outside it the page shows, not a square of the window
    // colour. A compositor blends the frame's soft edge; without one the mask cuts the corners.
    setAttribute(Qt::WA_TranslucentBackground);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(18, 16, 18, 14);
    // With a fixed-size constraint the frame always takes its layout's size hint, so `adjustSize`
    // after a rebuild grows or shrinks it to the new content.
    m_layout->setSizeConstraint(QLayout::SetFixedSize);
    // A hidden panel is not rebuilt here because `showFor` rebuilds it anyway before it appears.
    connect(m_engine, &BrowserEngine::shieldsChanged, this, [this] {
        if (!isVisible())
            return;
        build();
        adjustSize();
    });
}

void ShieldsPanel::paintEvent(QPaintEvent *event)
{
    // A translucent window gets no styled background of its own: the style sheet's rounded
    // frame is drawn here.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    // `PE_Widget` draws the style sheet's background and border for the "Popup" object name, which
    // the translucent window would otherwise skip.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    painter.end();
    QFrame::paintEvent(event);
}

void ShieldsPanel::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // The style sheet's radius of "Popup" frames.
    constexpr qreal radius = 12;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    // The mask follows every size change, and the size changes whenever a rebuild or the blocked
    // list changes the content's height.
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void ShieldsPanel::showFor(BrowserTab *tab, const QPoint &anchor)
{
    // The open state of the blocked-address list carries over between rebuilds for one tab but
    // starts closed for a different tab.
    if (tab != m_tab)
        m_listOpen = false;
    m_tab = tab;
    build();
    adjustSize();
    // The right edge lines up with the anchor and is clamped to the screen's left edge. With
    // content 360 plus margins 18 and 18 the width is 396, so an anchor at x 300 gives -96, which
    // is clamped to the left edge plus 4.
    int x = anchor.x() - width();
    const int y = anchor.y() + 6;
    if (QScreen *screen = QWidget::screen())
        x = std::max(x, screen->availableGeometry().left() + 4);
    move(x, y);
    show();
}

void ShieldsPanel::refresh()
{
    if (!isVisible())
        return;
    // If any combo box's drop-down list is open, a rebuild would delete that combo under the
    // user's pointer, so the refresh is skipped.
    if (m_content) {
        for (QComboBox *combo : m_content->findChildren<QComboBox *>()) {
            if (combo->view() && combo->view()->isVisible())
                return;
        }
    }
    build();
    adjustSize();
}

void ShieldsPanel::build()
{
    Theme &theme = Theme::instance();
    // `deleteLater` defers deletion so a control whose signal led to this rebuild is not destroyed
    // while its handler still runs.
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    m_content->setFixedWidth(360);
    m_layout->addWidget(m_content);
    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    BrowserTab *tab = m_tab;
    // With no tab the panel stays an empty 360-pixel-wide box.
    if (!tab)
        return;
    core::ShieldsStore &store = m_engine->shields();
    const QString host = tab->host();
    const QString key = core::ShieldsStore::siteKey(host);
    const bool internal = tab->isInternal();
    // `forSite` returns the settings this panel starts from; every `change` edits a copy of
    // exactly this value.
    const core::SiteShields shields = store.forSite(host);

    // Every control changes one member of the set the panel was built from and stores it as
    // the site's own; the rebuilt panel then starts from the stored state.
    QPointer<ShieldsPanel> self(this);
    // `change` captures `shields` by value, so each control edits the state as it was at build
    // time. The `QPointer` guard makes a late signal do nothing once the panel is gone.
    const auto change = [self, host, internal, shields](
                            const std::function<void(core::SiteShields &)> &edit) {
        // Internal pages never get settings of their own, even though their switch is merely
        // disabled.
        if (internal || !self || !self->m_tab)
            return;
        core::SiteShields changed = shields;
        edit(changed);
        self->m_engine->shields().setSite(host, changed);
        Q_EMIT self->changed();
    };

    // Header: site and state, and the switch for all shields of the site.
    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    QLabel *title = plainLabel(internal ? QStringLiteral("Veilport") : key, m_content);
    title->setObjectName(QStringLiteral("PanelTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 600;"));
    // Internal pages get their own status text; otherwise the text follows the site's enabled
    // flag.
    QLabel *status = plainLabel(internal ? QStringLiteral("Interne Seite")
            : shields.enabled            ? QStringLiteral("Schutzschild ist AN")
                                         : QStringLiteral("Schutzschild ist AUS für diese Seite"),
        m_content);
    status->setObjectName(QStringLiteral("PanelStatus"));
    // Accent colour when shields are on, warning colour when they are off.
    status->setStyleSheet(
        QStringLiteral("color: %1;").arg((shields.enabled ? theme.accent : theme.warning).name()));
    titles->addWidget(title);
    titles->addWidget(status);
    header->addLayout(titles, 1);
    auto *master = new ToggleSwitch(m_content);
    master->setObjectName(QStringLiteral("ShieldsSwitch"));
    master->setScale(1.35);
    master->setChecked(shields.enabled);
    master->setEnabled(!internal);
    master->setToolTip(QStringLiteral("Schutzschild für diese Seite ein/aus"));
    // The master switch changes only `enabled`; the other settings keep their stored values while
    // it is off.
    connect(master, &ToggleSwitch::toggled, this,
        [change](bool on) { change([on](core::SiteShields &s) { s.enabled = on; }); });
    header->addWidget(master, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    // What the shields did on this page.
    layout->addSpacing(10);
    auto *card = new QFrame(m_content);
    card->setObjectName(QStringLiteral("DownloadCard"));
    auto *cardLayout = new QHBoxLayout(card);
    cardLayout->setContentsMargins(14, 10, 14, 12);
    TabStats &stats = tab->stats();
    // The German locale adds digit grouping, so a count of 12345 shows as "12.345".
    auto *big =
        new QLabel(QLocale(QLocale::German, QLocale::Germany).toString(stats.blocked.load()), card);
    big->setObjectName(QStringLiteral("Big"));
    // The glow is added only when the theme has shadows turned on.
    if (theme.shadows) {
        auto *glow = new QGraphicsDropShadowEffect(big);
        glow->setColor(theme.accent);
        glow->setBlurRadius(18);
        glow->setOffset(0, 0);
        big->setGraphicsEffect(glow);
    }
    cardLayout->addWidget(big);
    cardLayout->addSpacing(10);
    auto *cardText = new QVBoxLayout;
    cardText->addWidget(new QLabel(QStringLiteral("Tracker & Werbung blockiert"), card));
    QLabel *detail = wrapLabel(detailText(stats), "Mute", card);
    detail->setProperty("detail", true);
    cardText->addWidget(detail);
    cardLayout->addLayout(cardText, 1);
    layout->addWidget(card);

    // Per-setting controls appear only for external pages with shields on. A disabled external
    // page gets the hint instead, and internal pages get neither.
    if (!internal && shields.enabled) {
        layout->addSpacing(8);
        layout->addWidget(
            wrapLabel(QStringLiteral("SCHUTZ FÜR DIESE SEITE"), "Caption", m_content));
        // `addRow` captures by reference and is only called while `build` runs, before the locals
        // it uses go out of scope.
        const auto addRow = [&](const QString &text, const QString &icon, QWidget *control) {
            auto *row = new QHBoxLayout;
            row->setContentsMargins(0, 3, 0, 3);
            auto *iconLabel = new QLabel(m_content);
            iconLabel->setFixedWidth(24);
            iconLabel->setPixmap(theme.renderIcon(icon, 16, theme.accent));
            row->addWidget(iconLabel);
            auto *label = new QLabel(text, m_content);
            label->setWordWrap(true);
            row->addWidget(label, 1);
            row->addWidget(control);
            layout->addLayout(row);
        };
        // The combo's item index is cast straight to the enum, so the items must stay in the
        // enum's order.
        const auto addCombo = [&](const QString &text, const QString &icon,
                                  const QStringList &items, int current,
                                  std::function<void(core::SiteShields &, int)> set) {
            auto *combo = new QComboBox(m_content);
            combo->setObjectName(icon);
            combo->setFixedWidth(190);
            combo->addItems(items);
            combo->setCurrentIndex(current);
            connect(combo, &QComboBox::currentIndexChanged, this, [change, set](int index) {
                change([&set, index](core::SiteShields &s) { set(s, index); });
            });
            addRow(text, icon, combo);
        };
        // `member` picks which boolean of the settings the switch writes, so one helper serves all
        // four switches.
        const auto addSwitch = [&](const QString &text, const QString &icon, bool checked,
                                   bool core::SiteShields::*member) {
            auto *toggle = new ToggleSwitch(m_content);
            toggle->setObjectName(icon);
            toggle->setChecked(checked);
            connect(toggle, &ToggleSwitch::toggled, this, [change, member](bool on) {
                change([member, on](core::SiteShields &s) { s.*member = on; });
            });
            addRow(text, icon, toggle);
        };
        // Index 0 "Aus" becomes `TrackerLevel(0)`, and 2 becomes the level that also filters the
        // page's own site.
        addCombo(QStringLiteral("Tracker & Werbung"), QStringLiteral("tracker"),
            {QStringLiteral("Aus"), QStringLiteral("Standard (Drittanbieter)"),
                QStringLiteral("Aggressiv (auch die Seite selbst)")},
            int(shields.trackers),
            [](core::SiteShields &s, int index) { s.trackers = core::TrackerLevel(index); });
        addCombo(QStringLiteral("Cookies"), QStringLiteral("cookie"),
            {QStringLiteral("Drittanbieter blockieren"), QStringLiteral("Alle blockieren"),
                QStringLiteral("Alle erlauben")},
            int(shields.cookies),
            [](core::SiteShields &s, int index) { s.cookies = core::CookiePolicy(index); });
        addSwitch(QStringLiteral("Verbindungen auf HTTPS umstellen"), QStringLiteral("lock"),
            shields.httpsUpgrade, &core::SiteShields::httpsUpgrade);
        addSwitch(QStringLiteral("Fingerprinting erschweren"), QStringLiteral("fingerprint"),
            shields.fingerprinting, &core::SiteShields::fingerprinting);
        addSwitch(QStringLiteral("Tracking-Parameter aus Links entfernen"), QStringLiteral("link"),
            shields.cleanUrls, &core::SiteShields::cleanUrls);
        addSwitch(QStringLiteral("Skripte blockieren (JavaScript aus)"), QStringLiteral("code"),
            shields.blockScripts, &core::SiteShields::blockScripts);

        const QStringList blockedUrls = stats.blockedUrls(); // copied under the stats mutex
        if (!blockedUrls.isEmpty()) {
            layout->addSpacing(6);
            auto *toggle = new QToolButton(m_content);
            toggle->setObjectName(QStringLiteral("Row"));
            toggle->setCheckable(true);
            // The button shows the full count even though at most 60 addresses are listed below
            // it.
            toggle->setText(QStringLiteral("Blockierte Adressen (%1)").arg(blockedUrls.size()));
            toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            layout->addWidget(toggle);
            auto *scroll = new QScrollArea(m_content);
            scroll->setObjectName(QStringLiteral("BlockedUrls"));
            scroll->setWidgetResizable(true);
            scroll->setMaximumHeight(160);
            auto *list = new QWidget(scroll);
            auto *listLayout = new QVBoxLayout(list);
            listLayout->setContentsMargins(4, 0, 4, 0);
            listLayout->setSpacing(1);
            const QFontMetrics metrics(theme.monoFont(11));
            // Walks from the newest address backwards. With 100 addresses, indices 99 down to 40
            // are shown, 60 labels in all.
            for (qsizetype i = blockedUrls.size() - 1;
                 i >= 0 && i >= blockedUrls.size() - shownBlockedUrls; --i) {
                const QString &url = blockedUrls.at(i);
                // Long addresses are cut in the middle to fit 320 pixels, and the tooltip keeps
                // the full address.
                QLabel *label = plainLabel(metrics.elidedText(url, Qt::ElideMiddle, 320), list);
                label->setObjectName(QStringLiteral("Mono"));
                label->setToolTip(url);
                listLayout->addWidget(label);
            }
            scroll->setWidget(list);
            layout->addWidget(scroll);
            // Storing `m_listOpen` lets the next rebuild reopen the list. `adjustSize` resizes the
            // panel to the list's new height.
            const auto show = [this, toggle, scroll](bool open) {
                m_listOpen = open;
                scroll->setVisible(open);
                toggle->setIcon(Theme::instance().themedIcon(
                    open ? QStringLiteral("up") : QStringLiteral("down")));
                adjustSize();
            };
            // The initial state is set before `connect`, so setting it does not run `show`.
            toggle->setChecked(m_listOpen);
            scroll->setVisible(m_listOpen);
            toggle->setIcon(
                theme.themedIcon(m_listOpen ? QStringLiteral("up") : QStringLiteral("down")));
            connect(toggle, &QToolButton::toggled, this, show);
        }
    } else if (!internal) {
        layout->addSpacing(8);
        layout->addWidget(wrapLabel(QStringLiteral("Alle Schutzfunktionen sind für diese Seite "
                                                   "ausgeschaltet. Werbung und Tracker werden "
                                                   "hier geladen."),
            "Hint", m_content));
    }

    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 12, 0, 0);
    // Reset is offered only when the host has its own stored entry, not when it uses the defaults.
    if (!internal && store.hasSite(host)) {
        auto *reset = new QPushButton(QStringLiteral("Zurücksetzen"), m_content);
        reset->setObjectName(QStringLiteral("Reset"));
        reset->setToolTip(QStringLiteral("Eigene Einstellungen dieser Seite verwerfen"));
        connect(reset, &QPushButton::clicked, this, [self, host] {
            if (!self || !self->m_tab)
                return;
            self->m_engine->shields().resetSite(host);
            Q_EMIT self->changed();
        });
        bottom->addWidget(reset);
    }
    bottom->addStretch();
    auto *all = new QPushButton(QStringLiteral("Alle Einstellungen …"), m_content);
    all->setObjectName(QStringLiteral("AllSettings"));
    // The popup hides first, then asks for the settings page named "schilde".
    connect(all, &QPushButton::clicked, this, [this] {
        hide();
        Q_EMIT openSettings(QStringLiteral("schilde"));
    });
    bottom->addWidget(all);
    layout->addLayout(bottom);
}

} // namespace orv::app
