// The program's main window: a multiple-document frame. This first form holds
// the empty document area and the menu of the active language; the tool
// windows, toolbar and notification hub join it later.
#pragma once

#include <QMainWindow>

class CLumekApp;
class QMdiArea;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(CLumekApp& app, QWidget* parent = nullptr);

    QMdiArea* mdiArea() const { return mdi_; }

private:
    // Builds the menu bar from a menu description of the resource module.
    void BuildMenu(const std::string& description);

    CLumekApp& app_;
    QMdiArea* mdi_ = nullptr;
};
