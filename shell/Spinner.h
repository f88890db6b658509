#pragma once

#include <QTimer>
#include <QWidget>

namespace quendra::shell {

// The small spinning indicator the apps show while work is under way. It
// animates only while it is shown, so a hidden one costs nothing.
class Spinner final : public QWidget {
    Q_OBJECT

public:
    explicit Spinner(QWidget* parent = nullptr);
    [[nodiscard]] QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static constexpr int spokes = 12;
    QTimer timer_;
    int step_ = 0;
};

} // namespace quendra::shell
