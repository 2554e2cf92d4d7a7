// The option dialog: the application's default settings blocks, from which
// every window opened later takes its copies, and two design choices (the
// language of the next start and the logo band). A tree on the left lists
// the pages; the chosen page is shown on the right under a painted title
// banner. OK copies the six setting pages into the defaults; Cancel copies
// nothing, while the design page's choices take effect at once.
//
// Threading: user-interface thread only. Open windows keep their own copies.
#pragma once

#include "app/gui/SettingPages.h"
#include "imaging/ImageBuffer.h"

#include <QDialog>

class CLumekApp;
class QComboBox;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

// The introduction page: what the defaults are for, and the toolbox's
// settings button, with which each window is set on its own. The button's
// picture is the 30 by 30 cell at (30, 210) of the toolbox's picture sheet,
// which the program hands over with SetToolBoxPictureSheet; without it the
// frame stays empty.
// Its own OK and Cancel (Return and Escape on the page) do nothing.
class COptionDefaultDlg : public QWidget {
    Q_OBJECT
public:
    static constexpr uint32_t kDialogId = 209;
    explicit COptionDefaultDlg(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
void SetToolBoxPictureSheet(const ImageBuffer& sheet);

// The design page: the language list (the loaded modules only) and the logo
// list; a change is written into the application at once. Its own OK and
// Cancel (Return and Escape on the page) do nothing.
class COptionDesignDlg : public QWidget {
    Q_OBJECT
public:
    static constexpr uint32_t kDialogId = 213;
    explicit COptionDesignDlg(CLumekApp& app, QWidget* parent = nullptr);

    QComboBox* LanguageList = nullptr;  // 1096; item data: the language 0, 1, 2
    QComboBox* LogoList = nullptr;      // 1097

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    CLumekApp& app_;
};

// The title banner: a grey ramp with the page's title in white.
class OptionBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 455;
    static constexpr int kHeight = 30;
    explicit OptionBanner(QWidget* parent = nullptr);
    void SetTitle(const QString& title);
    const ImageBuffer& Buffer() const { return buffer_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ImageBuffer buffer_;
};

class COptionDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kDialogId = 205;
    explicit COptionDlg(CLumekApp& app, QWidget* parent = nullptr);

    // Hides the page shown now, shows this one, and titles the banner.
    void ShowOptionPage(QWidget* page);
    QWidget* CurrentPage() const { return current_; }
    // Stores the six setting pages and copies them into the defaults.
    void StoreOptionPages();
    void accept() override;

    QTreeWidget* Tree() const { return tree_; }
    OptionBanner* Banner() const { return banner_; }

    COptionDefaultDlg* DefaultPage = nullptr;
    SettingPageSet Pages;
    COptionDesignDlg* DesignPage = nullptr;

private:
    QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, uint32_t titleId, QWidget* page);

    CLumekApp& app_;
    QWidget* current_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    OptionBanner* banner_ = nullptr;
    QStackedWidget* stack_ = nullptr;
};

// The options command of the main window: runs the dialog modally.
void RunOptionDialog(CLumekApp& app, QWidget* owner);
