#pragma once

#include <QColor>
#include <QWidget>

namespace quendra::server {

// The small coloured dot beside the dashboard's status line.
class StatusDot final : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(QWidget* parent = nullptr);

    [[nodiscard]] const QColor& colour() const { return colour_; }
    void setColour(const QColor& colour);

    [[nodiscard]] QSize sizeHint() const override { return {9, 9}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
};

} // namespace quendra::server
