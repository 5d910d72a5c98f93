/*
 * Builds a modal dialog with three check boxes (history and cached files ticked, cookies and site
 * data not) and a button row where "Löschen" accepts and "Abbrechen" rejects. The caller reads the
 * choices through the three getters after the dialog closes, while it still exists.
 */
#include "ui/cleardatadialog.h"

#include "ui/dialogs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace orv::app {

ClearDataDialog::ClearDataDialog(QWidget *parent)
    : QDialog(parent)
{
    QVBoxLayout *layout = dialogFrame(this, QStringLiteral("Browserdaten löschen"), 22);
    layout->addWidget(wrapLabel(QStringLiteral("Was soll gelöscht werden?"), "Hint", this));

    m_history = new QCheckBox(QStringLiteral("Verlauf"), this);
    m_history->setChecked(true);
    // Starts unticked, unlike the other two boxes.
    m_cookies =
        new QCheckBox(QStringLiteral("Cookies und Website-Daten (meldet dich überall ab)"), this);
    m_cache = new QCheckBox(QStringLiteral("Zwischengespeicherte Bilder und Dateien"), this);
    m_cache->setChecked(true);
    layout->addWidget(m_history);
    layout->addWidget(m_cookies);
    layout->addWidget(m_cache);
    layout->addSpacing(12);

    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *clear = new QPushButton(QStringLiteral("Löschen"), this);
    clear->setObjectName(QStringLiteral("Primary"));
    // Enter triggers "Löschen"; auto-default is switched off on "Abbrechen" so focusing it does
    // not move the default there.
    clear->setDefault(true);
    connect(clear, &QPushButton::clicked, this, &QDialog::accept);
    auto *cancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(clear);
    row->addWidget(cancel);
    layout->addLayout(row);
}

// Reads the box's state when called rather than a stored copy.
bool ClearDataDialog::history() const
{
    return m_history->isChecked();
}

bool ClearDataDialog::cookies() const
{
    return m_cookies->isChecked();
}

bool ClearDataDialog::cache() const
{
    return m_cache->isChecked();
}

} // namespace orv::app
