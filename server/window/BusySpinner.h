#pragma once

#include <QWidget>

class QTimer;

namespace quendra::server {

// A small spinning arc that says work is under way. It turns only while
// it is on screen, so a hidden one costs nothing.
class BusySpinner final : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(QWidget* parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* timer_ = nullptr;
    int angle_ = 0;
};

} // namespace quendra::server
