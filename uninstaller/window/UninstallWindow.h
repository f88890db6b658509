#pragma once

#include "uninstaller/model/UninstallModel.h"
#include "uninstaller/window/TextStyles.h"

#include <QMainWindow>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quendra::shell {
class Spinner;
} // namespace quendra::shell

namespace quendra {

// The window "Uninstall Quendra": what to remove and keep, where the apps
// and data are, the model's message, error and results, and the buttons
// that quit and start an uninstall. It only shows the model and calls its
// actions; the tick boxes write straight into its selection.
//
// While the model is busy the window refuses to close: its close event is
// ignored (window managers do not reliably honour a disabled close button,
// so the window flags are left alone).
class UninstallWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit UninstallWindow(UninstallModel& model, QWidget* parent = nullptr);

    // The content's smallest size, its margins included.
    static constexpr QSize minimumContentSize{680, 575};
    // The size it opens with.
    static constexpr QSize defaultSize{760, 760};

Q_SIGNALS:
    // "Cancel" or "Close": the app is asked to quit.
    void quitRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct ComponentBox {
        QGroupBox* box;
        QCheckBox* remove;
        QLabel* app;
        QPushButton* choose;
        QCheckBox* keep;
    };

    ComponentBox addComponentBox(QVBoxLayout* column, const QString& name, const QString& component,
                                 const QString& keep, const QString& note);
    // A selectable label in the secondary colour.
    QLabel* secondaryLabel(const QString& text, window::TextStyle style, QWidget* parent);
    // The colours of the palette: again when it changes.
    void applyColours();
    void writeSelection();
    void showSelection();
    void showState();
    void showResults();

    // Outlives the window.
    UninstallModel& model_;
    ComponentBox server_{};
    ComponentBox client_{};
    QLabel* message_ = nullptr;
    QLabel* error_ = nullptr;
    QScrollArea* results_ = nullptr;
    shell::Spinner* progress_ = nullptr;
    QPushButton* quit_ = nullptr;
    QPushButton* uninstall_ = nullptr;
    QList<QLabel*> secondary_;
};

} // namespace quendra
