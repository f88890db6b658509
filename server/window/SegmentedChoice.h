#pragma once

#include <QStringList>
#include <QWidget>

class QButtonGroup;

namespace quendra::server {

// A title and a row of joined toggle buttons of which exactly one is
// chosen, centred; each button carries its label to the accessibility bus,
// the row its title.
class SegmentedChoice final : public QWidget {
    Q_OBJECT
public:
    SegmentedChoice(const QString& title, const QStringList& labels, QWidget* parent = nullptr);

    [[nodiscard]] int current() const;
    void setCurrent(int index);

Q_SIGNALS:
    // The user chose another segment (with the mouse, the keyboard or an
    // assistive technology); not emitted for setCurrent.
    void chosen(int index);

private:
    QButtonGroup* group_ = nullptr;
    bool settingCurrent_ = false;
};

} // namespace quendra::server
