#pragma once

#include <QTimer>
#include <QWidget>

namespace quendra::client {

// A small spinning progress indicator. It animates only while it is shown,
// so a hidden one costs nothing.
class Spinner : public QWidget {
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

} // namespace quendra::client
