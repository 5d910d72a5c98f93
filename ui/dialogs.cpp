/*
 * Builds the app's modal dialogs by hand rather than with stock message boxes. dialogFrame gives
 * every dialog its title, icon, modality and outer layout, and wrapLabel makes its text labels.
 * showMessage and askText each run their own dialog on the stack with exec() and read the result
 * before returning. Both finish with a right-aligned button row: addButton wires one accepting and
 * one rejecting button, and evenButtonWidths evens out their widths.
 */
#include "ui/dialogs.h"

#include "ui/theme.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orv::app {

namespace {

// Adds one button to the row. The accepting button gets the "Primary" object name for the style
// sheet and becomes the default, so Enter accepts. The other button has auto-default switched off,
// so taking focus never makes it the target of Enter; it rejects.
QPushButton *addButton(QHBoxLayout *row, QDialog *dialog, const QString &text, bool accepts)
{
    auto *button = new QPushButton(text, dialog);
    if (accepts) {
        button->setObjectName(QStringLiteral("Primary"));
        button->setDefault(true);
        QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::accept);
    } else {
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::reject);
    }
    row->addWidget(button);
    return button;
}

// The buttons of a row take the width of the widest one, at least 96 pixels: a short "OK" next
// to "Abbrechen" looks like an afterthought.
void evenButtonWidths(QHBoxLayout *row)
{
    QList<QPushButton *> buttons;
    int width = 96;
    for (int i = 0; i < row->count(); ++i) {
        // Stretch and spacer items have no widget, so qobject_cast gets null and they are skipped.
        // For a row with a stretch, "OK" and "Abbrechen", only the two buttons are measured.
        if (auto *button = qobject_cast<QPushButton *>(row->itemAt(i)->widget())) {
            buttons.append(button);
            width = std::max(width, button->sizeHint().width());
        }
    }
    // Example: size hints of 60 and 104 pixels give both buttons a minimum width of 104; two hints
    // under 96 give both 96.
    for (QPushButton *button : std::as_const(buttons))
        button->setMinimumWidth(width);
}

} // namespace

// The dialog takes ownership of the returned layout; callers add their widgets to it from top to
// bottom.
QVBoxLayout *dialogFrame(QDialog *dialog, const QString &title, int margin)
{
    dialog->setWindowTitle(title);
    dialog->setWindowIcon(Theme::instance().appIconOrDefault());
    dialog->setModal(true);
    auto *layout = new QVBoxLayout(dialog);
    // Top and bottom are 4 pixels tighter than the sides: a margin of 22 gives 22 left and right,
    // 18 top and bottom.
    layout->setContentsMargins(margin, margin - 4, margin, margin - 4);
    layout->setSpacing(8);
    return layout;
}

QLabel *wrapLabel(const QString &text, const char *objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    if (objectName)
        label->setObjectName(QLatin1String(objectName));
    label->setWordWrap(true);
    // Selectable by mouse only, so the text can be copied but the label takes no keyboard focus.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Returns true only when the dialog was accepted. A rejecting button, Escape or closing the window
// give false. With MessageButtons::None there is no accepting button, so the result is always
// false.
bool showMessage(QWidget *parent, const QString &title, const QString &text, MessageButtons buttons,
    MessageKind kind)
{
    Theme &theme = Theme::instance();
    QDialog dialog(parent);
    QVBoxLayout *layout = dialogFrame(&dialog, title, 22);

    QString iconName;
    QColor iconColour;
    switch (kind) {
    case MessageKind::Info:
        iconName = QStringLiteral("info");
        iconColour = theme.accent;
        break;
    case MessageKind::Warning:
        iconName = QStringLiteral("warning");
        iconColour = theme.warning;
        break;
    case MessageKind::Error:
        iconName = QStringLiteral("error");
        iconColour = theme.danger;
        break;
    case MessageKind::Question:
        iconName = QStringLiteral("question");
        iconColour = theme.accent2;
        break;
    }

    auto *row = new QHBoxLayout;
    auto *icon = new QLabel(&dialog);
    icon->setPixmap(theme.renderIcon(iconName, 34, iconColour));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addSpacing(12);
    QLabel *message = wrapLabel(text, nullptr, &dialog);
    // Messages quote names and file paths, which may contain "<".
    message->setTextFormat(Qt::PlainText);
    // The 320 to 500 pixel range keeps short messages from a narrow box and makes long ones wrap
    // rather than widen the dialog.
    message->setMinimumWidth(320);
    message->setMaximumWidth(500);
    row->addWidget(message, 1);
    layout->addLayout(row);
    layout->addSpacing(14);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    switch (buttons) {
    case MessageButtons::Ok:
        addButton(buttonRow, &dialog, QStringLiteral("OK"), true);
        break;
    case MessageButtons::OkCancel:
        addButton(buttonRow, &dialog, QStringLiteral("OK"), true);
        addButton(buttonRow, &dialog, QStringLiteral("Abbrechen"), false);
        break;
    case MessageButtons::YesNo:
        addButton(buttonRow, &dialog, QStringLiteral("Ja"), true);
        addButton(buttonRow, &dialog, QStringLiteral("Nein"), false);
        break;
    case MessageButtons::None:
        break;
    }
    // Evened after all buttons are in, since the widest one sets the width for all.
    evenButtonWidths(buttonRow);
    layout->addLayout(buttonRow);

    return dialog.exec() == QDialog::Accepted;
}

QString askText(QWidget *parent, const QString &title, const QString &hint, const QString &text,
    bool *accepted, bool password)
{
    QDialog dialog(parent);
    QVBoxLayout *layout = dialogFrame(&dialog, title, 22);
    layout->addWidget(wrapLabel(hint, "Hint", &dialog));
    auto *edit = new QLineEdit(text, &dialog);
    edit->setMinimumWidth(340);
    if (password)
        edit->setEchoMode(QLineEdit::Password);
    // Selecting the preset text lets the first keystroke replace it.
    edit->selectAll();
    layout->addWidget(edit);
    layout->addSpacing(10);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    addButton(buttonRow, &dialog, QStringLiteral("OK"), true);
    addButton(buttonRow, &dialog, QStringLiteral("Abbrechen"), false);
    evenButtonWidths(buttonRow);
    layout->addLayout(buttonRow);

    const bool ok = dialog.exec() == QDialog::Accepted;
    if (accepted)
        *accepted = ok;
    // The line edit belongs to the dialog, which still exists here, so its text can be read after
    // exec() returns. A rejected dialog gives a null string and *accepted false.
    return ok ? edit->text() : QString();
}

} // namespace orv::app
