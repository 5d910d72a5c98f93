/*
 * Drives the dialog helpers, the toggle switch and the clear-data dialog through Qt Test, mostly
 * as a user would: by grabbed pixels, mouse clicks and key presses. Modal dialogs block inside
 * their call, so each such test first hands a callback to whenModalShown; that callback receives
 * the dialog, inspects or answers it, and the test then checks the value the call returned. init
 * applies Neon before each case, since the toggle's colours are read from the active Theme.
 */
#include "ui/cleardatadialog.h"
#include "ui/dialogs.h"
#include "ui/theme.h"
#include "ui/toggleswitch.h"

#include "support/modaldialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace orv::app;
using orv::test::whenModalShown;

// Registers MessageButtons with the meta-type system so it can serve as a column in
// showMessageButtons_data.
Q_DECLARE_METATYPE(orv::app::MessageButtons)

namespace {

// findChildren searches recursively, so buttons inside nested widgets are found too.
QList<QPushButton *> buttonsOf(QWidget *dialog)
{
    return dialog->findChildren<QPushButton *>();
}

QPushButton *buttonNamed(QWidget *dialog, const QString &text)
{
    // Compares the button text exactly, and returns nullptr when no button matches.
    for (QPushButton *button : buttonsOf(dialog))
        if (button->text() == text)
            return button;
    return nullptr;
}

} // namespace

class TestWidgets : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { Theme::instance().apply(QStringLiteral("Neon")); }

    void toggleSwitchBasics()
    {
        ToggleSwitch toggle;
        // Default 38x22; at scale 1.35 it is 51x29, so 38 x 1.35 = 51.3 and 22 x 1.35 = 29.7 are
        // expected to be truncated, not rounded.
        QCOMPARE(toggle.sizeHint(), QSize(38, 22));
        toggle.setScale(1.35);
        QCOMPARE(toggle.sizeHint(), QSize(51, 29));
        QVERIFY(toggle.isCheckable());
        QCOMPARE(toggle.focusPolicy(), Qt::StrongFocus);
        QCOMPARE(toggle.cursor().shape(), Qt::PointingHandCursor);

        // The switch must be shown and exposed so real mouse and key events reach it: a click
        // checks it, Space unchecks it again.
        toggle.resize(toggle.sizeHint());
        toggle.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toggle));
        QTest::mouseClick(&toggle, Qt::LeftButton);
        QVERIFY(toggle.isChecked());
        QTest::keyClick(&toggle, Qt::Key_Space);
        QVERIFY(!toggle.isChecked());
    }

    // 38 x 22: the knob (14 px) sits at x 4 or 20; at checked the glow reaches x 18..36.
    void toggleSwitchPaint_data()
    {
        QTest::addColumn<QString>("design");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("knob");
        QTest::addColumn<bool>("glow");
        // Only the enabled, checked Neon row expects a glow; disabled rows and the Dark row expect
        // bare track beside the knob.
        QTest::newRow("off") << "Neon" << false << true << "textDim" << false;
        QTest::newRow("on") << "Neon" << true << true << "accent" << true;
        QTest::newRow("off disabled") << "Neon" << false << false << "textMute" << false;
        QTest::newRow("on disabled") << "Neon" << true << false << "textMute" << false;
        QTest::newRow("on dark") << "Dark" << true << true << "accent" << false;
    }
    void toggleSwitchPaint()
    {
        QFETCH(QString, design);
        QFETCH(bool, checked);
        QFETCH(bool, enabled);
        QFETCH(QString, knob);
        QFETCH(bool, glow);
        Theme &theme = Theme::instance();
        theme.apply(design);

        ToggleSwitch toggle;
        // Fixed to 38x22 so the probe points below match the geometry described above.
        toggle.setFixedSize(38, 22);
        toggle.setChecked(checked);
        toggle.setEnabled(enabled);
        const QImage image = toggle.grab().toImage();

        const QColor expectedKnob = knob == "accent" ? theme.accent
            : knob == "textDim"                      ? theme.textDim
                                                     : theme.textMute;
        // Knob left edge 4 or 20 plus half its 14 px width gives centres at x 11 and 27; y 11 is
        // the middle of 22.
        const QPoint knobCentre = checked ? QPoint(27, 11) : QPoint(11, 11);
        QCOMPARE(QColor(image.pixel(knobCentre)).name(), expectedKnob.name());

        // A checked track is bg2 moved 35 percent toward the accent whether enabled or not; an
        // unchecked disabled track is bg3 moved 60 percent toward bg1.
        const QColor track = checked ? mix(theme.bg2, theme.accent, 0.35)
            : enabled                ? theme.bg3
                                     : mix(theme.bg3, theme.bg1, 0.6);
        // Left of the checked knob lies the glow ring, if any; right of the unchecked knob the
        // bare track.
        const QColor beside(image.pixel(checked ? QPoint(19, 11) : QPoint(25, 11)));
        // x 19 lies in the glow span 18..36 left of the knob starting at 20, and x 25 lies past
        // the unchecked knob ending at 18; with a glow the pixel only has to differ from the
        // track.
        if (glow)
            QVERIFY2(beside.name() != track.name(), qPrintable(beside.name()));
        else
            QCOMPARE(beside.name(), track.name());
    }

    void dialogFrameSetsUpTheDialog()
    {
        QDialog dialog;
        // dialogFrame is expected to install the returned layout on the dialog, use 22 for the
        // left and right margins while top and bottom stay 18, and set spacing 8.
        QVBoxLayout *layout = dialogFrame(&dialog, QStringLiteral("Titel"), 22);
        QCOMPARE(dialog.layout(), layout);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Titel"));
        QVERIFY(dialog.isModal());
        QVERIFY(!dialog.windowIcon().isNull());
        QCOMPARE(layout->contentsMargins(), QMargins(22, 18, 22, 18));
        QCOMPARE(layout->spacing(), 8);
    }

    void wrapLabelWrapsAndSelects()
    {
        QWidget parent;
        // The object name is given as a C string; nullptr leaves it empty.
        QLabel *named = wrapLabel(QStringLiteral("Text"), "Hint", &parent);
        QCOMPARE(named->parent(), &parent);
        QCOMPARE(named->objectName(), QStringLiteral("Hint"));
        QVERIFY(named->wordWrap());
        QCOMPARE(named->textInteractionFlags(), Qt::TextSelectableByMouse);
        QVERIFY(wrapLabel(QStringLiteral("Text"), nullptr, &parent)->objectName().isEmpty());
    }

    void showMessageButtons_data()
    {
        QTest::addColumn<MessageButtons>("buttons");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("ok") << MessageButtons::Ok << QStringList {"OK"};
        QTest::newRow("okCancel") << MessageButtons::OkCancel << QStringList {"OK", "Abbrechen"};
        QTest::newRow("yesNo") << MessageButtons::YesNo << QStringList {"Ja", "Nein"};
        QTest::newRow("none") << MessageButtons::None << QStringList {};
    }
    void showMessageButtons()
    {
        QFETCH(MessageButtons, buttons);
        QFETCH(QStringList, texts);
        QStringList seen;
        QString primary;
        whenModalShown([&](QWidget *dialog) {
            QList<QPushButton *> list = buttonsOf(dialog);
            // Sorting by x makes the texts compare in their on-screen order, left to right.
            std::sort(list.begin(), list.end(),
                [](QPushButton *a, QPushButton *b) { return a->x() < b->x(); });
            for (QPushButton *button : list) {
                seen << button->text();
                // The primary button must both be named Primary and be the default; primary stays
                // empty when none qualifies, as for None.
                if (button->objectName() == QLatin1String("Primary") && button->isDefault())
                    primary = button->text();
            }
            dialog->close();
        });
        // Closing the dialog without choosing a button is expected to return false for every
        // button set.
        QVERIFY(!showMessage(
            nullptr, QStringLiteral("T"), QStringLiteral("Text"), buttons, MessageKind::Question));
        QCOMPARE(seen, texts);
        // For None, texts.value(0) is an empty string, matching a dialog with no primary;
        // otherwise the leftmost button must be the primary.
        QCOMPARE(primary, texts.value(0));
    }

    void showMessageAnswers_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("result");
        // Enter is expected to trigger the default Ja and answer true; Escape and closing the
        // window count as no.
        QTest::newRow("Ja") << "Ja" << true;
        QTest::newRow("Nein") << "Nein" << false;
        QTest::newRow("Enter") << "Enter" << true;
        QTest::newRow("Escape") << "Escape" << false;
        QTest::newRow("close") << "close" << false;
    }
    void showMessageAnswers()
    {
        QFETCH(QString, action);
        QFETCH(bool, result);
        whenModalShown([action](QWidget *dialog) {
            // Rows other than Enter, Escape and close name the button to click by its text.
            if (action == QLatin1String("Enter"))
                QTest::keyClick(dialog, Qt::Key_Return);
            else if (action == QLatin1String("Escape"))
                QTest::keyClick(dialog, Qt::Key_Escape);
            else if (action == QLatin1String("close"))
                dialog->close();
            else
                QTest::mouseClick(buttonNamed(dialog, action), Qt::LeftButton);
        });
        QCOMPARE(showMessage(nullptr, QStringLiteral("Frage"), QStringLiteral("Wirklich?"),
                     MessageButtons::YesNo, MessageKind::Warning),
            result);
    }

    void askTextAnswers_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("isNull");
        // Surrounding spaces survive, so no trimming is expected; an accepted empty answer is not
        // null, while a cancelled one is a null string.
        QTest::newRow("accepted") << "  Neu " << true << "  Neu " << false;
        QTest::newRow("accepted empty") << "" << true << "" << false;
        QTest::newRow("cancelled") << "Neu" << false << "" << true;
    }
    void askTextAnswers()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accept);
        QFETCH(QString, result);
        QFETCH(bool, isNull);
        bool selected = false;
        whenModalShown([&](QWidget *dialog) {
            auto *edit = dialog->findChild<QLineEdit *>();
            // askText is expected to preselect the given default text.
            selected = edit->selectedText() == QLatin1String("Alt");
            edit->setText(typed);
            if (accept)
                QTest::keyClick(edit, Qt::Key_Return);
            else
                QTest::mouseClick(buttonNamed(dialog, QStringLiteral("Abbrechen")), Qt::LeftButton);
        });
        // Seeded with the opposite of the expected value, so the check below passes only if
        // askText writes the flag.
        bool accepted = !accept;
        const QString answer = askText(nullptr, QStringLiteral("Umbenennen"),
            QStringLiteral("Name"), QStringLiteral("Alt"), &accepted);
        QVERIFY(selected);
        QCOMPARE(accepted, accept);
        QCOMPARE(answer, result);
        QCOMPARE(answer.isNull(), isNull);
    }

    void askTextHidesPasswords()
    {
        QLineEdit::EchoMode mode = QLineEdit::Normal;
        whenModalShown([&](QWidget *dialog) {
            mode = dialog->findChild<QLineEdit *>()->echoMode();
            dialog->close();
        });
        // nullptr is passed for the accepted flag, and the final true asks for a password field.
        askText(nullptr, QStringLiteral("Passwort"), QStringLiteral("Passwort"), QString(), nullptr,
            true);
        QCOMPARE(mode, QLineEdit::Password);
    }

    void clearDataDialogDefaults()
    {
        ClearDataDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Browserdaten löschen"));
        const QList<QCheckBox *> boxes = dialog.findChildren<QCheckBox *>();
        // Three options are expected; the checks after accepting show history and cache start
        // checked and cookies unchecked.
        QCOMPARE(boxes.size(), 3);
        whenModalShown([](QWidget *shown) {
            QTest::mouseClick(buttonNamed(shown, QStringLiteral("Löschen")), Qt::LeftButton);
        });
        // exec returns Accepted when Löschen is clicked.
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY(dialog.history());
        QVERIFY(!dialog.cookies());
        QVERIFY(dialog.cache());
    }
};

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
