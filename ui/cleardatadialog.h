#pragma once

#include <QDialog>

class QCheckBox;

namespace orv::app {

// Asks which browsing data to clear: history, cookies and site data, cached files.
class ClearDataDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ClearDataDialog(QWidget *parent = nullptr);

    [[nodiscard]] bool history() const;
    [[nodiscard]] bool cookies() const;
    [[nodiscard]] bool cache() const;

private:
    QCheckBox *m_history = nullptr;
    QCheckBox *m_cookies = nullptr;
    QCheckBox *m_cache = nullptr;
};

} // namespace orv::app
