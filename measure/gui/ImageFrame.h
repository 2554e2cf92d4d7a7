// The still-image window: one picture file (BMP, JPEG, GIF, PNG, TIFF) in a
// child of the main window, with the picture view's zoom, scroll, pan and
// navigator link, and a save under another name as a picture (the save
// dialog offers the raw-image and CSV filters too, which keep the name as
// typed). It holds no temperatures: no shapes, no read-out, no colours.
//
// Threading: user-interface thread only.
#pragma once

#include "app/gui/ChildWindow.h"
#include "imaging/ImageBuffer.h"
#include "measure/gui/PictureView.h"

#include <QWidget>
#include <string>

class CLumekApp;

// The zoom of a first show: the picture fills 80 % of the client area in its
// limiting dimension (small pictures are enlarged); 100 when the box and the
// picture have the same proportions.
int StillImageFirstZoom(int width, int height, int clientWidth, int clientHeight);

class CImageFrame : public QWidget, public StillImageChild {
    Q_OBJECT
public:
    CImageFrame(CLumekApp& app, const std::string& path, QWidget* parent = nullptr);
    ~CImageFrame() override;

    QWidget* Widget() override { return this; }
    void OnActivated() override;
    void SetZoom(int zoom) override;
    void Refresh() override;
    void FitWindow(int width, int height) override;
    void OnSaveAs() override;
    void PublishViewLink() override;

    // Writes the picture under path by the filter (1 bmp, 2 jpg, 3 tif, 4
    // png: the extension is replaced; 5 raw image and 6 CSV: the path as
    // chosen, written when its extension is a picture's); the folder is
    // remembered for the next proposal. Another file of the name written is
    // replaced only when the operator says so. False when nothing was
    // written (the user told when it could not be).
    bool SaveAs(const std::string& path, int filterIndex);
    // The proposal of the next save: "<folder>/<time stamp>".
    std::string Proposal() const;
    const ImageBuffer& Picture() const { return picture_; }
    PictureView& View() { return *view_; }
    // The first show's sizing, for a client area of the given size.
    void FirstShow(QSize client);

protected:
    void showEvent(QShowEvent*) override;
    // Closing, like every child window, first disables the toolbox's buttons.
    void closeEvent(QCloseEvent* event) override;

private:
    bool IsViewSource() const;

    CLumekApp& app_;
    std::string path_;
    ImageBuffer picture_;
    ImageBuffer shown_;  // the picture as 24 bits (what the view paints)
    PictureView* view_ = nullptr;
    bool firstShow_ = true;
};

// The folder of the last still-image save (empty at start; not stored).
std::string& LastStillImageFolder();
