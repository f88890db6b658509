/*
 * Builds a centred row of a caption and joined checkable buttons in an exclusive QButtonGroup,
 * whose ids are the labels' indices. The first button starts checked. The group's idToggled signal
 * becomes chosen only for user changes: setCurrent raises settingCurrent_ around its own
 * setChecked, so the handler can tell the two apart. current reads the checked id back from the
 * group.
 */
#include "server/window/SegmentedChoice.h"

#include "server/window/Appearance.h"
#include "shell/Palette.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace quendra::server {

SegmentedChoice::SegmentedChoice(const QString& title, const QStringList& labels, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    setAccessibleName(title);
    setObjectName(QStringLiteral("segments"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Stretches at both ends centre the caption and buttons in whatever width the row gets.
    layout->addStretch(1);
    auto* caption = new QLabel(title, this);
    layout->addWidget(caption);
    layout->addSpacing(10);

    const QColor text = palette().color(QPalette::ButtonText);
    const QColor border = appearance::tertiary(*this);
    const QString borderColour = QStringLiteral("rgba(%1, %2, %3, %4)")
                                     .arg(border.red())
                                     .arg(border.green())
                                     .arg(border.blue())
                                     .arg(border.alpha());
    // The chosen segment carries white text, as a filled button does.
    const QColor tint = shell::palette::accentFill(palette());
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new QPushButton(labels.at(i), this);
        button->setCheckable(true);
        button->setFocusPolicy(Qt::TabFocus);
        // Joined segments: only the outer corners are rounded.
        const QString left = i == 0 ? QStringLiteral("6px") : QStringLiteral("0px");
        const QString right =
            i == labels.size() - 1 ? QStringLiteral("6px") : QStringLiteral("0px");
        button->setStyleSheet(
            QStringLiteral("QPushButton { border: 1px solid %1; %2 padding: 5px 12px; "
                           "border-top-left-radius: %3; border-bottom-left-radius: %3; "
                           "border-top-right-radius: %4; border-bottom-right-radius: %4; "
                           "background-color: palette(button); color: %5; }"
                           "QPushButton:checked { background-color: rgb(%6, %7, %8); color: white; "
                           "border-color: rgb(%6, %7, %8); }")
                .arg(borderColour, i == 0 ? QString() : QStringLiteral("border-left: none;"), left,
                     right, text.name())
                .arg(tint.red())
                .arg(tint.green())
                .arg(tint.blue()));
        button->setMinimumWidth(96);
        // The id is the label's index, which current, setCurrent and chosen all use.
        group_->addButton(button, i);
        layout->addWidget(button);
    }
    layout->addStretch(1);
    group_->setExclusive(true);
    // For an empty label list button(0) is null, nothing gets checked, and current returns -1.
    if (QAbstractButton* first = group_->button(0)) {
        first->setChecked(true);
    }
    // Toggled, not clicked: assistive technologies toggle a segment without
    // clicking it.
    connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // idToggled also fires with checked false for the segment being left; only the newly
        // checked one is reported.
        if (checked && !settingCurrent_) {
            Q_EMIT chosen(id);
        }
    });
}

int SegmentedChoice::current() const {
    return group_->checkedId();
}

void SegmentedChoice::setCurrent(int index) {
    // An index with no button is ignored, and the choice stays as it was.
    if (QAbstractButton* button = group_->button(index)) {
        settingCurrent_ = true;
        button->setChecked(true);
        settingCurrent_ = false;
    }
}

} // namespace quendra::server
