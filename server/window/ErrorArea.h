#pragma once

#include <QScrollArea>

class QLabel;

namespace quendra::server {

// The dashboard's error text: red, selectable, in an area of bounded height.
// A failure's cause is usually its last line, after whatever led up to it,
// so when the text does not fit the area scrolls to its end; and since the
// area never grows past its bound, a long error cannot squeeze the rest of
// the window.
class ErrorArea final : public QScrollArea {
    Q_OBJECT
public:
    // At most `visibleLines` lines show at once.
    explicit ErrorArea(int visibleLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    [[nodiscard]] QLabel* label() const { return label_; }

    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

private:
    void showEnd();

    QLabel* label_ = nullptr;
    int maximumTextHeight_ = 0;
};

} // namespace quendra::server
