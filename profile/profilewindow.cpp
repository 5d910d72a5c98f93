/*
 * Shows the profile chooser dialog: a list of profile cards on the left and, on the right, either
 * an unlock page for the selected profile or a page that creates a new one. Opening and creating
 * run ProfileSession::open or ProfileSession::create on a pool thread through runBusy, which
 * disables the window, allows one task at a time and turns a failure into a display text. A
 * session that succeeds is held in m_session until the caller takes it with takeSession.
 * chooseSession either runs the dialog modally or, in its second form, leaves it on screen and
 * busy until the browser window appears. When possible, it opens the last Linux-account profile
 * without showing anything.
 */
#include "profile/profilewindow.h"

#include "app/appsettings.h"
#include "profile/profilekey.h"
#include "profile/profilesession.h"
#include "profile/profilestore.h"
#include "profile/vaulterror.h"
#include "ui/dialogs.h"
#include "ui/theme.h"

#include <QEventLoop>
#include <QException>
#include <QFrame>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

Q_LOGGING_CATEGORY(lcProfileWindow, "orv.profile.window")

namespace orv::app {

using core::ProfileInfo;
using core::ProfileProtection;
using core::ProfileStore;

namespace {

// One profile in the list on the left; a click selects it.
class ProfileCard : public QFrame
{
public:
    // The card keeps the click callback for its whole lifetime; rebuildCards creates a new card,
    // with a new callback, for each profile on every rebuild.
    ProfileCard(std::function<void()> onClick, QWidget *parent)
        : QFrame(parent)
        , m_onClick(std::move(onClick))
    { }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The click fires only when the left button is released inside the card, so pressing and
        // then dragging out of the card selects nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onClick();
        QFrame::mouseReleaseEvent(event);
    }

private:
    std::function<void()> m_onClick;
};

QString protectionLine(ProfileProtection protection)
{
    switch (protection) {
    case ProfileProtection::Password:
        return QStringLiteral("🔒 Passwort · portabel");
    case ProfileProtection::LinuxAccount:
        return QStringLiteral("🐧 Linux-Konto");
    case ProfileProtection::WindowsAccount:
        return QStringLiteral("🪟 Windows-Konto (nicht unter Linux)");
    }
    // Reached only for a value outside the enum; the card then shows an empty protection line.
    return QString();
}

QPixmap colourDot(const QString &colour, qreal ratio)
{
    const Theme &theme = Theme::instance();
    // A colour text that QColor cannot parse falls back to the theme accent, so a hand-edited
    // "profil.json" still gives a visible dot.
    QColor fill(colour);
    if (!fill.isValid())
        fill = theme.accent;
    // The dot is drawn in device pixels and tagged with the ratio: at a ratio of 1.5 the pixmap is
    // 39 pixels wide and still shows as the 26 logical pixels the label is fixed to.
    const int side = qRound(26 * ratio);
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(0, 0, side, side));
    painter.end();
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// The display text of whatever the pool task threw. QtConcurrent wraps exceptions that are not
// QExceptions in QUnhandledException.
QString failureText(const std::exception_ptr &failure)
{
    const QString unknown = QStringLiteral("Unbekannter Fehler");
    // A task that returned null without throwing arrives here as a null pointer.
    if (!failure)
        return unknown;
    // The first matching handler wins, so the authentication error is caught ahead of VaultError.
    // Its exact wrong-password message becomes the German sentence that the open callback in
    // showUnlock compares against, so those two texts must stay identical.
    try {
        std::rethrow_exception(failure);
    } catch (const core::VaultAuthenticationError &e) {
        return e.message() == QLatin1String("Passwort falsch")
            ? QStringLiteral("Das Passwort stimmt nicht.")
            : e.message();
    } catch (const core::VaultError &e) {
        return e.message();
    } catch (const QUnhandledException &e) {
        // QUnhandledException carries the original exception_ptr; the recursion unwraps it and
        // maps it like a direct throw.
        return failureText(e.exception());
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return unknown;
    }
}

// Profile names come from "profil.json", which anyone with access to the folder can edit, and
// may contain "<": every text of the window is shown as plain text, never as markup.
QLabel *pageLabel(const QString &text, const char *objectName, QWidget *parent)
{
    QLabel *label = wrapLabel(text, objectName, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// Builds a fixed 720 by 440 layout: a 230-pixel column with the brand, the scrollable card list
// (m_list) and the add button, then a separator and m_content, whose single page setPage replaces.
ProfileWindow::ProfileWindow(core::AppSettings &settings, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
{
    const Theme &theme = Theme::instance();
    setWindowTitle(QStringLiteral("Veilport – Profil"));
    setWindowIcon(theme.appIconOrDefault());
    setFixedSize(720, 440);

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(22, 20, 22, 20);
    outer->setSpacing(18);

    auto *left = new QWidget(this);
    left->setFixedWidth(230);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);

    auto *brand = new QHBoxLayout;
    brand->setSpacing(0);
    auto *logo = new QLabel(left);
    logo->setPixmap(theme.appIconOrDefault().pixmap(QSize(34, 34), devicePixelRatioF()));
    brand->addWidget(logo);
    brand->addSpacing(6);
    auto *orv = new QLabel(QStringLiteral("ORV"), left);
    orv->setObjectName(QStringLiteral("BrandOrv"));
    orv->setStyleSheet(QStringLiteral("font-size: 21px;"));
    auto *ane = new QLabel(QStringLiteral("ANE"), left);
    ane->setObjectName(QStringLiteral("BrandAne"));
    ane->setStyleSheet(QStringLiteral("font-size: 21px;"));
    brand->addWidget(orv);
    brand->addWidget(ane);
    brand->addStretch();
    leftLayout->addLayout(brand);
    leftLayout->addSpacing(10);

    auto *scroll = new QScrollArea(left);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *cards = new QWidget(scroll);
    m_list = new QVBoxLayout(cards);
    m_list->setContentsMargins(0, 0, 4, 0);
    m_list->setSpacing(6);
    scroll->setWidget(cards);
    leftLayout->addWidget(scroll, 1);

    auto *add = new QPushButton(QStringLiteral("+  Neues Profil"), left);
    // With autoDefault off, Enter in a page's field triggers that page's default button rather
    // than "new profile".
    add->setAutoDefault(false);
    connect(add, &QPushButton::clicked, this, [this] { showCreate(false); });
    leftLayout->addWidget(add);
    outer->addWidget(left);

    auto *separator = new QFrame(this);
    separator->setFixedWidth(1);
    separator->setStyleSheet(QStringLiteral("background: %1;").arg(theme.line.name()));
    outer->addWidget(separator);

    m_content = new QWidget(this);
    auto *contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(6, 0, 0, 0);
    outer->addWidget(m_content, 1);

    // refresh needs m_list and m_content, so it runs last; it picks the first page and fills the
    // cards.
    refresh();
}

ProfileWindow::~ProfileWindow()
{
    // A task still running when the window goes (closed by the window manager while busy)
    // must not leave its session with the lock held and nobody to close it.
    if (auto *watcher = static_cast<QFutureWatcher<ProfileSession *> *>(m_busy.data())) {
        // Disconnecting first keeps the finished handler, which touches this window, from running
        // during or after destruction. waitForFinished then blocks the GUI thread until the pool
        // task ends. In this file m_busy is only ever set to the watcher that runBusy created.
        watcher->disconnect(this);
        watcher->waitForFinished();
        // result() rethrows an exception from the task, and close() can throw too; both are caught
        // below, so the destructor never lets an exception out.
        try {
            std::unique_ptr<ProfileSession> orphan(watcher->result());
            if (orphan)
                orphan->close();
        } catch (...) {
            qCDebug(lcProfileWindow) << "a profile task ended after its window closed";
        }
    }
}

namespace {

// The last used profile when it opens without a password and is not open elsewhere.
std::unique_ptr<ProfileSession> openSilently(const core::AppSettings &settings)
{
    const QList<ProfileInfo> profiles = ProfileStore().listProfiles();
    for (const ProfileInfo &profile : profiles) {
        if (profile.id != settings.lastProfile
            || profile.protection != ProfileProtection::LinuxAccount)
            continue;
        if (ProfileSession::isInUse(profile.id))
            break;
        try {
            return ProfileSession::open(profile, QString());
        } catch (const std::exception &e) {
            qCDebug(lcProfileWindow) << "silent opening failed:" << e.what();
        } catch (...) {
            qCDebug(lcProfileWindow) << "silent opening failed";
        }
        break;
    }
    return nullptr;
}

} // namespace

// Modal form: exec returns once the dialog is accepted or closed. A closed dialog leaves m_session
// empty, so the caller gets null.
std::unique_ptr<ProfileSession> ProfileWindow::chooseSession(
    core::AppSettings &settings, bool forceChooser)
{
    if (!forceChooser) {
        if (std::unique_ptr<ProfileSession> session = openSilently(settings))
            return session;
    }
    ProfileWindow window(settings);
    window.exec();
    return window.takeSession();
}

std::unique_ptr<ProfileSession> ProfileWindow::chooseSession(
    core::AppSettings &settings, bool forceChooser, std::unique_ptr<ProfileWindow> &shownWindow)
{
    // A window left over from an earlier call is destroyed before anything else happens.
    shownWindow.reset();
    if (!forceChooser) {
        if (std::unique_ptr<ProfileSession> session = openSilently(settings))
            return session;
    }
    auto window = std::make_unique<ProfileWindow>(settings);
    // m_staysShown makes runBusy keep the window disabled and visible and emit sessionOpened
    // instead of accepting the dialog.
    window->m_staysShown = true;
    QEventLoop loop;
    connect(window.get(), &QDialog::finished, &loop, &QEventLoop::quit);
    connect(window.get(), &ProfileWindow::sessionOpened, &loop, &QEventLoop::quit);
    window->show();
    // The local loop ends on whichever comes first: the user closes the window (finished) or a
    // session opens (sessionOpened).
    loop.exec();
    std::unique_ptr<ProfileSession> session = window->takeSession();
    // The window is handed out only together with a session and only while it is still on screen;
    // otherwise it is destroyed when this function returns.
    if (session && window->isVisible())
        shownWindow = std::move(window);
    return session;
}

std::unique_ptr<ProfileSession> ProfileWindow::takeSession()
{
    // Moves the session out, so a second call returns null.
    return std::move(m_session);
}

void ProfileWindow::setPage(QWidget *page)
{
    QLayout *layout = m_content->layout();
    // Old widgets are hidden and destroyed with deleteLater, not at once. setPage can run inside a
    // click handler of a widget on the very page it replaces, for example the delete button
    // through deleteProfile and refresh.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    layout->addWidget(page);
    page->show();
}

void ProfileWindow::refresh()
{
    const QList<ProfileInfo> profiles = rebuildCards();
    // With no readable profile at all, the welcome form of the creation page is shown.
    if (profiles.isEmpty()) {
        showCreate(true);
        return;
    }
    // A page that is already selected stays as it is and only the cards are rebuilt. Otherwise the
    // last used profile is chosen, or the first in the list, which is the most recently used.
    if (m_selectedId.isEmpty()) {
        ProfileInfo chosen = profiles.value(0);
        for (const ProfileInfo &profile : profiles)
            if (profile.id == m_settings.lastProfile)
                chosen = profile;
        select(chosen);
    }
}

QList<ProfileInfo> ProfileWindow::rebuildCards()
{
    // The cards go through deleteLater because a card's own click handler can end up here, via
    // select, showUnlock and rebuildCards; deleting it at once would destroy the card while its
    // mouse event is still running.
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }

    const Theme &theme = Theme::instance();
    const QList<ProfileInfo> profiles = ProfileStore().listProfiles();
    QWidget *cards = m_list->parentWidget();
    for (const ProfileInfo &profile : profiles) {
        // Each callback holds its own copy of the profile, so it stays valid after the list it
        // came from is gone.
        auto *card = new ProfileCard([this, profile] { select(profile); }, cards);
        card->setCursor(Qt::PointingHandCursor);
        // The highlight follows m_selectedId, so callers set or clear it before they rebuild.
        const bool selected = profile.id == m_selectedId;
        card->setStyleSheet(
            QStringLiteral("QFrame { background: %1; border: 1px solid %2; border-radius: 10px; }")
                .arg((selected ? theme.bg3 : theme.bg2).name(),
                    (selected ? theme.accent : theme.line).name()));
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(12, 9, 12, 9);
        auto *dot = new QLabel(card);
        dot->setPixmap(colourDot(profile.color, devicePixelRatioF()));
        dot->setFixedSize(26, 26);
        dot->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
        row->addWidget(dot);
        auto *column = new QVBoxLayout;
        column->setSpacing(1);
        auto *name = plainLabel(profile.name, card);
        name->setWordWrap(true);
        name->setStyleSheet(QStringLiteral("border: none; background: transparent; "
                                           "font-size: 13.5px; font-weight: 600;"));
        auto *protection = plainLabel(protectionLine(profile.protection), card);
        protection->setWordWrap(true);
        protection->setStyleSheet(
            QStringLiteral("border: none; background: transparent; font-size: 11px; color: %1;")
                .arg(theme.textMute.name()));
        column->addWidget(name);
        column->addWidget(protection);
        row->addLayout(column, 1);
        m_list->addWidget(card);
    }
    // The trailing stretch keeps a short list at the top of the scroll area.
    m_list->addStretch();
    return profiles;
}

void ProfileWindow::select(const ProfileInfo &profile)
{
    // Password profiles ask for the password at once; a Linux-account profile first tries its
    // stored key, with no field shown.
    showUnlock(profile, profile.protection == ProfileProtection::Password, QString());
}

void ProfileWindow::showUnlock(const ProfileInfo &profile, bool askPassword, const QString &failure)
{
    m_selectedId = profile.id;

    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(pageLabel(profile.name, "Title", page));

    QLineEdit *password = nullptr;
    const auto addPasswordField = [&] {
        layout->addSpacing(8);
        layout->addWidget(pageLabel(QStringLiteral("Passwort"), "Label", page));
        password = new QLineEdit(page);
        password->setEchoMode(QLineEdit::Password);
        layout->addWidget(password);
    };
    // askPassword matters only for a Linux-account profile. For Password profiles the field is
    // always added, and Windows-account profiles never get one, so password stays null in that
    // case and whenever the key alone is tried.
    switch (profile.protection) {
    case ProfileProtection::Password:
        layout->addWidget(pageLabel(
            QStringLiteral("Verschlüsselt mit AES-256. Lesezeichen, Verlauf, Cookies und Logins "
                           "sind nur mit dem Passwort lesbar – auf jedem PC, auch mit Veilport "
                           "unter Windows."),
            "Hint", page));
        addPasswordField();
        break;
    case ProfileProtection::LinuxAccount:
        // The account key does not open the container (a password given elsewhere, or a
        // protection change that never finished): the password may.
        if (askPassword) {
            layout->addWidget(pageLabel(
                QStringLiteral("Der Schlüssel deines Linux-Kontos öffnet dieses Profil nicht. "
                               "Wurde ihm ein Passwort gegeben, öffnet es sich mit diesem."),
                "Hint", page));
            addPasswordField();
            break;
        }
        layout->addWidget(pageLabel(
            QStringLiteral("Verschlüsselt mit AES-256, geschützt durch dein Linux-Konto: öffnet "
                           "sich ohne Passwort, aber nur unter diesem Benutzer."),
            "Hint", page));
        break;
    case ProfileProtection::WindowsAccount:
        layout->addWidget(pageLabel(
            QStringLiteral("Dieses Profil wurde unter Windows mit Schutz durch das Windows-Konto "
                           "angelegt und lässt sich unter Linux nicht öffnen. Tipp: Unter Windows "
                           "in den Einstellungen ein Passwort vergeben – dann funktioniert es auf "
                           "beiden Systemen."),
            "Warn", page));
        break;
    }

    QLabel *error = pageLabel(failure, "Error", page);
    error->setVisible(!failure.isEmpty());
    layout->addWidget(error);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 14, 0, 0);
    auto *open = new QPushButton(QStringLiteral("Öffnen"), page);
    open->setObjectName(QStringLiteral("Primary"));
    open->setMinimumWidth(110);
    open->setDefault(true);
    // A Windows-account profile cannot be opened here, so only deletion stays available.
    open->setEnabled(profile.protection != ProfileProtection::WindowsAccount);
    auto *remove = new QPushButton(QStringLiteral("Profil löschen …"), page);
    remove->setAutoDefault(false);
    buttons->addWidget(open);
    buttons->addStretch();
    buttons->addWidget(remove);
    layout->addLayout(buttons);

    QLabel *progress = pageLabel(QStringLiteral("Entschlüssele Profil …"), "Accent", page);
    progress->hide();
    layout->addWidget(progress);
    layout->addStretch();

    // The callbacks can run after this page has been replaced and deleted, for example when the
    // pool task ends, so they reach the widgets through QPointers that become null.
    const QPointer<QLabel> errorPtr(error);
    const QPointer<QLineEdit> passwordPtr(password);
    const QPointer<QLabel> progressPtr(progress);
    connect(open, &QPushButton::clicked, this, [this, profile, errorPtr, passwordPtr, progressPtr] {
        // A disabled window means a task is already running; this also ignores Enter in the
        // password field while busy.
        if (!isEnabled() || !errorPtr)
            return;
        // Checked here so that a profile open in another process is reported at once instead of
        // after a pool task.
        if (ProfileSession::isInUse(profile.id)) {
            errorPtr->setText(QStringLiteral(
                "Dieses Profil ist bereits in einem anderen Veilport-Fenster geöffnet."));
            errorPtr->show();
            return;
        }
        errorPtr->hide();
        // The password is read on the GUI thread and copied into the task, because widgets must
        // not be touched from the pool thread.
        const QString secret = passwordPtr ? passwordPtr->text() : QString();
        runBusy(
            progressPtr, [profile, secret] { return ProfileSession::open(profile, secret); },
            [this, profile, errorPtr, passwordPtr](const QString &message) {
                // The account key is missing or does not open the container: perhaps the
                // password does.
                const bool keyMissing = message == ProfileSession::keyMissingText();
                // Only on the first, key-only attempt (no password field): a missing key or a key
                // that failed, which failureText reports as the wrong-password sentence, rebuilds
                // the page with a password field. The missing-key text is kept as the error, while
                // a failed key shows no error because the page's hint explains it.
                if (errorPtr && !passwordPtr
                    && profile.protection == ProfileProtection::LinuxAccount
                    && (keyMissing || message == QLatin1String("Das Passwort stimmt nicht."))) {
                    showUnlock(profile, true, keyMissing ? message : QString());
                    return;
                }
                if (errorPtr) {
                    errorPtr->setText(message);
                    errorPtr->show();
                }
                // Once a field exists, the password is selected so it can be typed over.
                if (passwordPtr) {
                    passwordPtr->setFocus();
                    passwordPtr->selectAll();
                }
            });
    });
    if (password)
        connect(password, &QLineEdit::returnPressed, open, &QPushButton::click);
    connect(remove, &QPushButton::clicked, this,
        [this, profile, errorPtr] { deleteProfile(profile, errorPtr); });

    setPage(page);
    // The cards are rebuilt after m_selectedId is set, so the highlight moves to this profile.
    rebuildCards();
    // Focus is set on the next event-loop turn, after the new page is shown. Because the page is
    // the context object, the call is dropped if the page is deleted first, and open, a child of
    // the page, is alive whenever it runs.
    QTimer::singleShot(0, page, [passwordPtr, open] {
        if (passwordPtr)
            passwordPtr->setFocus();
        else
            open->setFocus();
    });
}

void ProfileWindow::showCreate(bool welcome)
{
    // No card is highlighted while a new profile is being created.
    m_selectedId.clear();

    // The form sits in a scroll area because it can be taller than the fixed-height window.
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *page = new QWidget(scroll);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    layout->addWidget(pageLabel(
        welcome ? QStringLiteral("Willkommen bei Veilport") : QStringLiteral("Neues Profil"),
        "Title", page));
    layout->addWidget(pageLabel(QStringLiteral("Jedes Profil wird verschlüsselt gespeichert "
                                               "(AES-256) – Lesezeichen, Verlauf, Cookies, "
                                               "Logins."),
        "Hint", page));
    layout->addWidget(pageLabel(QStringLiteral("Name"), "Label", page));
    auto *name = new QLineEdit(welcome ? QStringLiteral("Privat") : QString(), page);
    layout->addWidget(name);
    layout->addSpacing(4);

    auto *withPassword = new QRadioButton(QStringLiteral("Mit Passwort"), page);
    withPassword->setChecked(true);
    auto *withAccount = new QRadioButton(QStringLiteral("Mit Linux-Konto (ohne Passwort)"), page);
    layout->addWidget(withPassword);
    layout->addWidget(withAccount);
    QLabel *mute =
        pageLabel(QStringLiteral("Funktioniert auf jedem PC – auch mit Veilport unter Windows."),
            "Mute", page);
    layout->addWidget(mute);

    auto *passwordBox = new QWidget(page);
    auto *boxLayout = new QVBoxLayout(passwordBox);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(6);
    boxLayout->addWidget(
        pageLabel(QStringLiteral("Passwort (mindestens 8 Zeichen)"), "Label", passwordBox));
    auto *password = new QLineEdit(passwordBox);
    password->setEchoMode(QLineEdit::Password);
    boxLayout->addWidget(password);
    boxLayout->addWidget(pageLabel(QStringLiteral("Passwort wiederholen"), "Label", passwordBox));
    auto *repeat = new QLineEdit(passwordBox);
    repeat->setEchoMode(QLineEdit::Password);
    boxLayout->addWidget(repeat);
    layout->addWidget(passwordBox);

    QLabel *error = pageLabel(QString(), "Error", page);
    error->hide();
    layout->addWidget(error);
    layout->addSpacing(8);
    auto *create = new QPushButton(QStringLiteral("Profil anlegen"), page);
    create->setObjectName(QStringLiteral("Primary"));
    create->setDefault(true);
    create->setMaximumWidth(160);
    layout->addWidget(create);
    QLabel *progress = pageLabel(QStringLiteral("Verschlüssele Profil …"), "Accent", page);
    progress->hide();
    layout->addWidget(progress);
    layout->addStretch();
    scroll->setWidget(page);

    // Only withAccount is connected. Both radio buttons share one parent and are mutually
    // exclusive, so checking "Mit Passwort" also toggles withAccount off and this still runs.
    connect(withAccount, &QRadioButton::toggled, page, [passwordBox, mute, error](bool account) {
        // A refusal of the other choice (a short password, say) no longer applies.
        error->hide();
        error->clear();
        passwordBox->setVisible(!account);
        if (!account)
            mute->setText(
                QStringLiteral("Funktioniert auf jedem PC – auch mit Veilport unter Windows."));
        else if (core::keyringAvailable())
            mute->setText(QStringLiteral("Schlüssel im Schlüsselbund deines Kontos – öffnet "
                                         "sich ohne Passwort, nur unter diesem Benutzer."));
        else
            mute->setText(QStringLiteral("Schlüssel geschützt im Benutzerordner – öffnet sich "
                                         "ohne Passwort, nur unter diesem Benutzer."));
    });

    connect(create, &QPushButton::clicked, this,
        [this, name, withAccount, password, repeat, error, progress] {
            // Ignores clicks and Enter presses while a creation task runs.
            if (!isEnabled())
                return;
            const QString trimmed = name->text().trimmed();
            const bool account = withAccount->isChecked();
            QString refusal;
            // The checks run in order and only the first refusal is shown. The length counts
            // UTF-16 code units, and both password checks are skipped for an account profile,
            // whose fields are hidden.
            if (trimmed.isEmpty())
                refusal = QStringLiteral("Bitte einen Namen eingeben.");
            else if (!account && password->text().size() < 8)
                refusal = QStringLiteral("Das Passwort braucht mindestens 8 Zeichen.");
            else if (!account && repeat->text() != password->text())
                refusal = QStringLiteral("Die Passwörter stimmen nicht überein.");
            if (!refusal.isEmpty()) {
                error->setText(refusal);
                error->show();
                return;
            }
            error->hide();
            // An account profile gets an empty secret; create receives the account flag
            // separately.
            const QString secret = account ? QString() : password->text();
            const QPointer<QLabel> errorPtr(error);
            runBusy(
                progress,
                [trimmed, account, secret] {
                    return ProfileSession::create(trimmed, account, secret);
                },
                [errorPtr](const QString &message) {
                    if (!errorPtr)
                        return;
                    errorPtr->setText(
                        QStringLiteral("Profil konnte nicht angelegt werden: ") + message);
                    errorPtr->show();
                });
        });
    // Enter in any of the three fields presses "Profil anlegen", so the same validation always
    // applies.
    for (QLineEdit *edit : {name, password, repeat})
        connect(edit, &QLineEdit::returnPressed, create, &QPushButton::click);

    setPage(scroll);
    rebuildCards();
    QTimer::singleShot(0, name, [name] {
        name->setFocus();
        name->selectAll();
    });
}

void ProfileWindow::deleteProfile(const ProfileInfo &profile, QLabel *error)
{
    // Nothing happens unless the user confirms in the warning dialog.
    const bool confirmed = showMessage(this, QStringLiteral("Profil löschen"),
        QStringLiteral("Profil „%1“ mit allen Lesezeichen, Verlauf, Cookies und "
                       "gespeicherten Logins endgültig löschen?")
            .arg(profile.name),
        MessageButtons::YesNo, MessageKind::Warning);
    if (!confirmed)
        return;
    // Checked first for a short message. remove() still refuses, with a VaultError, if another
    // process opens the profile between this check and the deletion.
    if (ProfileSession::isInUse(profile.id)) {
        if (error) {
            error->setText(QStringLiteral("Das Profil ist gerade geöffnet."));
            error->show();
        }
        return;
    }
    try {
        // The key, the container and any working folder a crashed run left, under the lock.
        ProfileSession::remove(profile.id);
    } catch (const core::VaultError &e) {
        if (error) {
            error->setText(e.message());
            error->show();
        }
        return;
    }
    // With the selection cleared, refresh picks a new profile, or the welcome page when none is
    // left.
    m_selectedId.clear();
    refresh();
}

void ProfileWindow::runBusy(QWidget *progress, Work work, ErrorCallback onError)
{
    // One task at a time: a call while another runs returns without showing progress and without
    // calling onError.
    if (m_busy)
        return;
    const QPointer<QWidget> progressPtr(progress);
    if (progress)
        progress->show();
    setEnabled(false);

    // The watcher is a child of the window and is kept in m_busy; the destructor uses it to wait
    // for a task that is still running.
    auto *watcher = new QFutureWatcher<ProfileSession *>(this);
    m_busy = watcher;
    connect(watcher, &QFutureWatcherBase::finished, this,
        [this, watcher, progressPtr, onError = std::move(onError)] {
            // m_busy is cleared before onError runs, so the error callback can rebuild the page
            // and the user can start a new task.
            watcher->deleteLater();
            m_busy.clear();
            std::unique_ptr<ProfileSession> session;
            QString failure;
            try {
                // result() hands back the raw pointer released in the task, which the unique_ptr
                // now owns. If the task threw, result() rethrows that exception here on the GUI
                // thread, where failureText turns it into a message.
                session.reset(watcher->result());
                if (!session)
                    failure = failureText(nullptr);
            } catch (...) {
                failure = failureText(std::current_exception());
            }
            if (session && m_staysShown) {
                // Busy and on screen until the browser's window covers it.
                m_session = std::move(session);
                Q_EMIT sessionOpened();
                return;
            }
            // The window is enabled again before accept or onError, so a page rebuilt by onError
            // can be used.
            setEnabled(true);
            if (progressPtr)
                progressPtr->hide();
            if (session) {
                m_session = std::move(session);
                // accept() ends the modal exec in the first chooseSession form; takeSession then
                // hands out the session.
                accept();
            } else if (onError) {
                onError(failure);
            }
        });
    watcher->setFuture(QtConcurrent::run(
        QThreadPool::globalInstance(), [work = std::move(work)] { return work().release(); }));
}

} // namespace orv::app
