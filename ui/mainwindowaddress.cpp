// The address box with its suggestion popup, and the find bar over the page.

#include "ui/mainwindow.h"

#include "engine/addressresolver.h"
#include "engine/browserengine.h"
#include "engine/browsertab.h"
#include "engine/browserview.h"
#include "ui/listrow.h"
#include "ui/theme.h"
#include "userdata/searchengineinfo.h"
#include "userdata/userdata.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace orv::app {

namespace {

constexpr int maxSuggestionMatches = 7;

// Re-applies the style sheet to the widget after a dynamic property such as "focus" or "selected"
// changes, since Qt does not re-evaluate property selectors on its own.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

QWidget *MainWindow::buildAddressBox()
{
    m_addressBox = new QFrame(this);
    m_addressBox->setObjectName(QStringLiteral("AddressBox"));
    m_addressBox->setFixedHeight(34);
    // Dynamic property read by the style sheet; handleAddressFocus flips it and repolishes the
    // box.
    m_addressBox->setProperty("focus", false);
    auto *layout = new QHBoxLayout(m_addressBox);
    layout->setContentsMargins(14, 0, 4, 0);
    layout->setSpacing(6);

    m_securityIcon = new QLabel(m_addressBox);
    m_securityIcon->setObjectName(QStringLiteral("SecurityIcon"));
    m_securityIcon->setFixedSize(16, 16);
    layout->addWidget(m_securityIcon);

    Theme &theme = Theme::instance();
    m_privateChip = new QToolButton(m_addressBox);
    m_privateChip->setObjectName(QStringLiteral("PrivateChip"));
    m_privateChip->setText(QStringLiteral("Privat"));
    m_privateChip->setIcon(
        QIcon(theme.renderIcon(QStringLiteral("mask"), 14, theme.privateAccent)));
    m_privateChip->setIconSize(QSize(14, 14));
    m_privateChip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_privateChip->setFocusPolicy(Qt::NoFocus);
    m_privateChip->setToolTip(QStringLiteral(
        "Privater Tab: Verlauf, Cookies und Website-Daten werden nicht behalten, Erweiterungen "
        "laufen nicht. Downloads bleiben."));
    m_privateChip->hide();
    layout->addWidget(m_privateChip);

    m_address = new QLineEdit(m_addressBox);
    m_address->setObjectName(QStringLiteral("Address"));
    m_address->setPlaceholderText(QStringLiteral("Suchen oder Adresse eingeben"));
    layout->addWidget(m_address, 1);
    // textEdited fires only for typing, not for setText, so moveSuggestion and the focus handlers
    // can rewrite the text without rebuilding the popup or refreshing the icon through these
    // connections.
    connect(m_address, &QLineEdit::textEdited, this, &MainWindow::showSuggestions);
    connect(m_address, &QLineEdit::textEdited, this, &MainWindow::updateSecurityIcon);
    connect(m_address, &QLineEdit::returnPressed, this, &MainWindow::submitAddress);

    m_zoomButton = new QToolButton(m_addressBox);
    m_zoomButton->setObjectName(QStringLiteral("Zoom"));
    m_zoomButton->setToolTip(QStringLiteral("Zoom zurücksetzen (Strg+0)"));
    m_zoomButton->setFocusPolicy(Qt::NoFocus);
    m_zoomButton->hide();
    connect(m_zoomButton, &QToolButton::clicked, this, [this] { zoomBy(0); });
    layout->addWidget(m_zoomButton);

    m_starButton = makeNavButton(QStringLiteral("star"),
        QStringLiteral("Lesezeichen setzen (Strg+D)"), [this] { toggleBookmark(); });
    m_starButton->setIconSize(QSize(16, 16));
    layout->addWidget(m_starButton);
    return m_addressBox;
}

QFrame *MainWindow::buildFindBar()
{
    auto *bar = new QFrame(m_contentHost);
    bar->setObjectName(QStringLiteral("FindBar"));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(10, 6, 8, 6);
    m_findEdit = new QLineEdit(bar);
    m_findEdit->setFixedWidth(220);
    m_findEdit->setPlaceholderText(QStringLiteral("Auf der Seite suchen"));
    // Each new text starts a search of its own: a search that only continues the previous one
    // leaves its highlight in pieces ("Fuch" + "s").
    connect(m_findEdit, &QLineEdit::textChanged, this, [this] {
        if (m_currentTab)
            m_currentTab->stopFind();
        findNext(true);
    });
    layout->addWidget(m_findEdit);
    m_findCount = new QLabel(bar);
    m_findCount->setObjectName(QStringLiteral("Mute"));
    m_findCount->setFixedWidth(74);
    layout->addWidget(m_findCount);
    layout->addWidget(makeNavButton(QStringLiteral("up"),
        QStringLiteral("Vorheriger (Umschalt+Enter)"), [this] { findNext(false); }));
    layout->addWidget(makeNavButton(
        QStringLiteral("down"), QStringLiteral("Nächster (Enter)"), [this] { findNext(true); }));
    layout->addWidget(makeNavButton(
        QStringLiteral("close"), QStringLiteral("Schließen (Esc)"), [this] { hideFindBar(); }));
    bar->hide();
    return bar;
}

void MainWindow::focusAddress()
{
    m_address->setFocus();
    m_address->selectAll();
}

// --- Suggestions ------------------------------------------------------------------------------

void MainWindow::hideSuggestions()
{
    // -1 means no row is selected; submitAddress then uses the typed text.
    m_popup->hide();
    m_suggestionIndex = -1;
}

void MainWindow::showSuggestions()
{
    // A row may be running its own click handler: it goes later, but out of the popup now.
    for (ListRow *row : std::as_const(m_suggestionRows)) {
        m_popup->layout()->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    m_suggestionRows.clear();
    // Every rebuild clears the keyboard selection, so typing after using the arrow keys starts
    // again with no row selected.
    m_suggestionIndex = -1;

    const QString text = m_address->text().trimmed();
    // Empty input, or a rebuild that runs while moveSuggestion writes a row's value into the box,
    // leaves the popup hidden and without rows.
    if (text.isEmpty() || m_settingAddressText) {
        m_popup->hide();
        return;
    }

    // Each row keeps its target in the "value" property, which moveSuggestion copies into the box
    // and submitAddress navigates to; a click on a row navigates in the current tab.
    const auto addRow = [this](const QString &icon, const QString &title, const QString &subtitle,
                            const QString &value) {
        auto *row = new ListRow(icon, title, subtitle, 0, m_popup);
        row->setProperty("value", value);
        row->onClick = [this, value] { navigate(value, false); };
        m_popup->layout()->addWidget(row);
        row->show();
        m_suggestionRows.append(row);
    };

    // The first row is always one of two kinds: an address that parseAsAddress recognises, shown
    // in its parsed form but opening the typed text, or a search for the text with the current
    // engine.
    if (const std::optional<QString> address = core::parseAsAddress(text)) {
        addRow(QStringLiteral("globe"), *address, QStringLiteral("Öffnen"), text);
    } else {
        addRow(QStringLiteral("search"), text, QStringLiteral("Suchen mit ") + searchEngine().name,
            text);
    }
    const QList<core::Suggestion> matches =
        m_engine->userData()->suggestions(text, maxSuggestionMatches);
    for (const core::Suggestion &match : matches) {
        // Bookmarks get the star icon and history entries the history icon; a match with an empty
        // title shows its URL as both title and subtitle.
        addRow(match.isBookmark ? QStringLiteral("star") : QStringLiteral("history"),
            match.title.isEmpty() ? match.url : match.title, match.url, match.url);
    }

    // The width is fixed to the address box before adjustSize so the height is computed for that
    // width; the popup then sits 4 px below the box, in this window's coordinates.
    m_popup->setFixedWidth(m_addressBox->width());
    m_popup->adjustSize();
    m_popup->resize(m_addressBox->width(), m_popup->sizeHint().height());
    m_popup->move(m_addressBox->mapTo(this, QPoint(0, m_addressBox->height() + 4)));
    m_popup->show();
    m_popup->raise();
}

void MainWindow::moveSuggestion(int delta)
{
    // Does nothing while the popup is hidden, so the arrow keys are then only consumed.
    if (!m_popup->isVisible() || m_suggestionRows.isEmpty())
        return;
    const int last = int(m_suggestionRows.size()) - 1;
    // The index is clamped to -1..last. With 3 rows, index 2 plus 1 stays 2, and index 0 minus 1
    // becomes -1, which deselects every row but leaves the value of the last selected row in the
    // box.
    int index = m_suggestionIndex + delta;
    if (index < 0)
        index = -1;
    if (index > last)
        index = last;
    m_suggestionIndex = index;
    for (int i = 0; i <= last; ++i) {
        ListRow *row = m_suggestionRows.at(i);
        row->setProperty("selected", i == index);
        repolish(row);
    }
    if (index >= 0) {
        // While this flag is set showSuggestions returns early, so the popup keeps its rows during
        // this setText.
        m_settingAddressText = true;
        m_address->setText(m_suggestionRows.at(index)->property("value").toString());
        m_settingAddressText = false;
    }
}

void MainWindow::submitAddress()
{
    QString text = m_address->text();
    const Qt::KeyboardModifiers modifiers = QApplication::keyboardModifiers();
    if (modifiers & Qt::ControlModifier && !text.contains(QLatin1Char('.'))
        && !text.contains(QLatin1Char(' ')))
        text = QStringLiteral("www.") + text.trimmed() + QStringLiteral(".de");
    // A selected row wins over the typed text, including the Ctrl completion above.
    if (m_popup->isVisible() && m_suggestionIndex >= 0
        && m_suggestionIndex < m_suggestionRows.size())
        text = m_suggestionRows.at(m_suggestionIndex)->property("value").toString();
    // With Alt held the result opens in a new tab.
    navigate(text, modifiers & Qt::AltModifier);
}

void MainWindow::navigate(const QString &text, bool inNewTab)
{
    const QString url = core::resolveAddress(text, searchEngine());
    // An empty result leaves everything as it is, the popup included.
    if (url.isEmpty())
        return;
    hideSuggestions();
    // Without a current tab the URL always goes to a new tab.
    if (inNewTab || !m_currentTab) {
        openTab(url, true, false, -1);
        return;
    }
    m_currentTab->load(url);
    // Moving focus to the page makes the box lose focus, after which handleAddressFocus restores
    // the tab's display URL.
    m_currentTab->view()->setFocus();
}

void MainWindow::handleAddressFocus(bool in)
{
    m_addressBox->setProperty("focus", in);
    repolish(m_addressBox);
    if (in) {
        // Deferred by one event-loop turn so the selection is made after the line edit has handled
        // the focus event itself.
        QTimer::singleShot(0, m_address, [this] { m_address->selectAll(); });
        return;
    }
    // Focus that comes back quickly (another window for a moment) keeps the popup and the text.
    QTimer::singleShot(150, this, [this] {
        if (m_address->hasFocus())
            return;
        // Only after 150 ms without focus are the typed text and popup dropped and the tab's URL
        // shown again.
        hideSuggestions();
        if (m_currentTab)
            m_address->setText(m_currentTab->displayUrl());
        updateSecurityIcon();
    });
}

bool MainWindow::handleAddressKey(QKeyEvent *event)
{
    // Returning true swallows the key before the line edit sees it; Up and Down are swallowed even
    // when no popup is shown.
    switch (event->key()) {
    case Qt::Key_Down:
        moveSuggestion(1);
        return true;
    case Qt::Key_Up:
        moveSuggestion(-1);
        return true;
    case Qt::Key_Escape:
        // Escape discards the typed text, restores the tab's URL and hands focus to the page.
        hideSuggestions();
        if (m_currentTab) {
            m_address->setText(m_currentTab->displayUrl());
            m_currentTab->view()->setFocus();
        }
        updateSecurityIcon();
        return true;
    default:
        return false;
    }
}

// --- Find bar ---------------------------------------------------------------------------------

void MainWindow::showFindBar()
{
    m_findBar->show();
    layoutOverlays();
    m_findEdit->setFocus();
    // selectAll lets the next keystroke replace the previous search term.
    m_findEdit->selectAll();
}

void MainWindow::hideFindBar()
{
    // Returns early when the bar is already hidden, so calling it again neither moves focus nor
    // stops a search.
    if (!m_findBar->isVisible())
        return;
    // The focus goes back to the page before the bar hides: a hidden focus widget hands it on as
    // if Tab had been pressed, and the page would then ring its first link.
    if (m_currentTab && m_findBar->isAncestorOf(QApplication::focusWidget()))
        m_currentTab->view()->setFocus(Qt::OtherFocusReason);
    m_findBar->hide();
    if (m_currentTab)
        m_currentTab->stopFind();
    m_findCount->clear();
}

void MainWindow::findNext(bool forward)
{
    // Without a tab there is nothing to search; with empty text the tab's search is stopped
    // instead of searching for nothing.
    if (!m_currentTab)
        return;
    const QString text = m_findEdit->text();
    if (text.isEmpty()) {
        m_currentTab->stopFind();
        m_findCount->clear();
        return;
    }
    // With forward false the search runs backwards.
    m_currentTab->find(text, forward);
}

bool MainWindow::handleFindKey(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Shift with Enter or Return searches backwards, without Shift forwards.
        findNext(!(event->modifiers() & Qt::ShiftModifier));
        return true;
    case Qt::Key_Escape:
        hideFindBar();
        // Escape also puts focus on the page, even when hideFindBar returned early because the bar
        // was already hidden.
        if (m_currentTab)
            m_currentTab->view()->setFocus();
        return true;
    default:
        return false;
    }
}

} // namespace orv::app
