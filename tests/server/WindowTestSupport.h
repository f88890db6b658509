#pragma once

#include "tests/support/Waits.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QDeadlineTimer>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTest>
#include <QWidget>

// Helpers for the tests of the server app's windows.
namespace quendra::server::test {

// The symbols of a test that draws none: every place stays empty.
inline QIcon noSymbol(const QString&) {
    return {};
}

// Waits until `done` holds, in short steps. (QTest::qWaitFor starves a web
// view's own work, whose loads then take seconds; short waits in a loop let
// it run.)
template <typename Predicate>
bool waitUntil(Predicate done, int milliseconds = quendra::test::conditionWait) {
    const QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

// The accessible name a control carries to the accessibility bus.
inline QString accessibleName(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// The visible controls under `root` (buttons, text fields, labels with
// text) whose accessible name is not what a user sees them called: a
// button's or label's own text, a text field's label.
inline QStringList misnamedControls(QWidget* root) {
    QStringList wrong;
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(root)) {
            continue;
        }
        QString expected;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            expected = button->text();
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (label->text().isEmpty()) {
                continue;
            }
            expected = label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
        } else if (qobject_cast<QLineEdit*>(widget)) {
            for (auto* caption : root->findChildren<QLabel*>()) {
                if (caption->buddy() == widget) {
                    expected = caption->text();
                }
            }
        } else {
            continue;
        }
        const QString name = accessibleName(widget);
        if (expected.isEmpty() || name != expected) {
            wrong.append(
                QStringLiteral("%1 \"%2\" is named \"%3\"")
                    .arg(QString::fromLatin1(widget->metaObject()->className()), expected, name));
        }
    }
    return wrong;
}

// The first visible button under `root` with this text.
inline QAbstractButton* buttonNamed(QWidget* root, const QString& text) {
    for (auto* button : root->findChildren<QAbstractButton*>()) {
        if (button->text() == text && button->isVisibleTo(root)) {
            return button;
        }
    }
    return nullptr;
}

} // namespace quendra::server::test
