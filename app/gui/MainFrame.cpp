#include "app/gui/MainFrame.h"

#include "app/LumekApp.h"

#include <QAction>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <vector>

namespace {
constexpr uint32_t kMainMenuId = 128;
constexpr uint32_t kCommandExit = 57665;
} // namespace

CMainFrame::CMainFrame(CLumekApp& app, QWidget* parent) : QMainWindow(parent), app_(app) {
    setWindowTitle(QStringLiteral("Pyravelle"));
    mdi_ = new QMdiArea(this);
    setCentralWidget(mdi_);
    resize(1024, 768);
    if (const std::string* menu = app_.LoadMenu(kMainMenuId)) BuildMenu(*menu);
    app_.MdiClientWnd = mdi_;
}

void CMainFrame::BuildMenu(const std::string& description) {
    std::vector<QMenu*> stack;
    for (const MenuItem& item : ParseMenu(description)) {
        switch (item.kind) {
        case MenuItem::Popup: {
            const QString title = QString::fromStdString(item.text);
            QMenu* menu = stack.empty() ? menuBar()->addMenu(title) : stack.back()->addMenu(title);
            stack.push_back(menu);
            break;
        }
        case MenuItem::Item: {
            if (stack.empty()) break;
            const QString text = QString::fromStdString(item.text);
            const qsizetype tab = text.indexOf(QLatin1Char('\t'));
            QAction* action = stack.back()->addAction(tab < 0 ? text : text.left(tab));
            if (tab >= 0) action->setShortcut(QKeySequence(text.mid(tab + 1)));
            action->setData(static_cast<uint>(item.id));
            if (item.id == kCommandExit)
                connect(action, &QAction::triggered, this, &QWidget::close);
            else
                action->setEnabled(false);  // commands arrive with the windows that serve them
            break;
        }
        case MenuItem::Separator:
            if (!stack.empty()) stack.back()->addSeparator();
            break;
        case MenuItem::End:
            if (!stack.empty()) stack.pop_back();
            break;
        }
    }
}
