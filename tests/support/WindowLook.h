#pragma once

#include "shell/ButtonStyles.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QWidget>

// Checks the three apps' window tests share: where Tab goes, and whether
// every button has the shared look.
namespace quendra::test {

// A dark desktop palette, as a dark theme gives it.
inline QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2E));
    palette.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    palette.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x20));
    palette.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
    palette.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3E));
    palette.setColor(QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEE));
    for (const auto role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text}) {
        palette.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    }
    return palette;
}

inline QString describeWidget(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return QStringLiteral("%1 '%2' (role %3, name '%4')")
        .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName())
        .arg(accessible ? int(accessible->role()) : -1)
        .arg(accessible ? accessible->text(QAccessible::Name) : QString());
}

// The widgets the focus visits, in order, from where it sits once the
// window is active, pressing Tab until it comes back. (Made active by Qt
// alone: a display without a window manager never activates it.)
inline QList<QWidget*> tabStops(QWidget& window) {
    QApplication::setActiveWindow(&window);
    if (window.focusWidget() == nullptr) {
        // The focus sat on a control that has since gone off.
        QTest::keyClick(&window, Qt::Key_Tab);
    }
    QList<QWidget*> stops;
    QWidget* current = window.focusWidget();
    while (current != nullptr && !stops.contains(current) && stops.size() < 200) {
        stops.append(current);
        QTest::keyClick(current, Qt::Key_Tab);
        current = window.focusWidget();
    }
    return stops;
}

// A stop a user can tell and use: a control with a name, or text with a
// name that can be selected from the keyboard.
inline bool isNamedControl(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    if (accessible == nullptr || accessible->text(QAccessible::Name).isEmpty()) {
        return false;
    }
    switch (accessible->role()) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Link:
        return true;
    case QAccessible::StaticText: {
        const auto* label = qobject_cast<QLabel*>(widget);
        return label != nullptr && (label->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    }
    default:
        return false;
    }
}

// What is wrong with the window's Tab order: no stop at all, or stops
// that are not named controls.
inline QStringList focusStopProblems(QWidget& window) {
    const QList<QWidget*> stops = tabStops(window);
    if (stops.isEmpty()) {
        return {QStringLiteral("no focus stop")};
    }
    QStringList problems;
    for (QWidget* stop : stops) {
        if (!isNamedControl(stop)) {
            problems.append(describeWidget(stop));
        }
    }
    return problems;
}

// The names that more than one of the window's Tab stops carry: a screen
// reader could not tell those controls apart.
inline QStringList sharedControlNames(QWidget& window) {
    QStringList seen;
    QStringList shared;
    for (QWidget* stop : tabStops(window)) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(stop);
        const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
        if (seen.contains(name) && !shared.contains(name)) {
            shared.append(name);
        }
        seen.append(name);
    }
    return shared;
}

// The room a button leaves between its edge and its icon or text, left and
// right, as its style lays it out.
inline std::pair<int, int> buttonInsets(QPushButton& button) {
    QStyleOptionButton option;
    option.initFrom(&button);
    option.rect = button.rect();
    const QRect contents =
        button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
    return {contents.left() - option.rect.left(), option.rect.right() - contents.right()};
}

// The window's visible push buttons whose room around icon and text is not
// the shared one.
inline QStringList buttonsWithOtherInsets(QWidget& window) {
    QStringList problems;
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(&window)) {
            continue;
        }
        const auto [left, right] = buttonInsets(*button);
        if (left != shell::buttonInsetX || right != shell::buttonInsetX) {
            problems.append(
                QStringLiteral("%1: %2/%3").arg(describeWidget(button)).arg(left).arg(right));
        }
    }
    return problems;
}

// The colour a button is filled with, as drawn: just inside its left
// border, halfway down.
inline QColor drawnFill(QPushButton& button) {
    const QImage image = button.grab().toImage();
    return image.pixelColor(4, image.height() / 2);
}

} // namespace quendra::test
