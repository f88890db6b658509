#pragma once

#include <QMainWindow>
#include <QVBoxLayout>

namespace quendra::shell {

// The window an app shows while it has no window of its own: its symbol in
// teal beside its heading and tagline. Further widgets go into content().
class BareWindow : public QMainWindow {
    Q_OBJECT

public:
    BareWindow(const QString& title, const QString& symbol, const QString& heading,
               const QString& tagline, QWidget* parent = nullptr);

    [[nodiscard]] QVBoxLayout* content() const { return content_; }

private:
    QVBoxLayout* content_;
};

} // namespace quendra::shell
