#pragma once

#include <QString>

class QDialog;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace orv::app {

// The button rows of showMessage.
enum class MessageButtons { Ok, OkCancel, YesNo, None };
// The icon and its colour in showMessage.
enum class MessageKind { Info, Warning, Error, Question };

// Title, application icon, modality and the dialog's vertical layout with the usual margins.
QVBoxLayout *dialogFrame(QDialog *dialog, const QString &title, int margin);

// A word-wrapped, mouse-selectable label; objectName may be null.
QLabel *wrapLabel(const QString &text, const char *objectName, QWidget *parent = nullptr);

// A modal message with an icon; true when accepted ("OK", "Ja").
bool showMessage(QWidget *parent, const QString &title, const QString &text,
    MessageButtons buttons = MessageButtons::Ok, MessageKind kind = MessageKind::Info);

// Asks for one line of text. Returns what was typed when accepted, a null string otherwise;
// *accepted (when given) tells which.
QString askText(QWidget *parent, const QString &title, const QString &hint,
    const QString &text = QString(), bool *accepted = nullptr, bool password = false);

} // namespace orv::app
