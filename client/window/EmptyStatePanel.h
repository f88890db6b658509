#pragma once

#include "client/window/ClientSymbols.h"

#include <QFrame>

class QLabel;

namespace quendra::client {

// The panel shown in place of the connection picker while no connection is
// stored: a symbol beside a title and a description, on a quiet card.
class EmptyStatePanel : public QFrame {
    Q_OBJECT

public:
    EmptyStatePanel(ClientSymbols symbols, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyStyle();

    ClientSymbols symbols_;
    QLabel* symbol_;
    QLabel* title_;
    QLabel* description_;
};

} // namespace quendra::client
