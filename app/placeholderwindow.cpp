#include "app/placeholderwindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace orv::app {

PlaceholderWindow::PlaceholderWindow(const QStringList &startUrls, QWidget *parent)
    : QWidget(parent)
    , m_urls(startUrls)
    , m_label(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Veilport"));
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_label);
    resize(640, 400);
    showUrls();
}

void PlaceholderWindow::openFromOtherInstance(const QStringList &urls)
{
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    m_urls += urls;
    showUrls();
}

void PlaceholderWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    if (!m_finished) {
        m_finished = true;
        Q_EMIT finished();
    }
}

void PlaceholderWindow::showUrls()
{
    QString text = QStringLiteral("Veilport %1\n\nDas Browserfenster ist noch nicht eingebaut.")
                       .arg(QStringLiteral(ORV_VERSION));
    if (!m_urls.isEmpty())
        text += QStringLiteral("\n\nAngeforderte Adressen:\n") + m_urls.join(QLatin1Char('\n'));
    m_label->setText(text);
}

} // namespace orv::app
