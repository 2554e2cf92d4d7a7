/*
 * Builds the CSV export dialog in code: a preview widget beside grouped edits and check boxes,
 * each named by its control id and filled from Fields. The constructor reads Fields from the
 * settings file before Build, so the controls start with the saved choices. accept reads the
 * controls back through FromControls and checks them with CheckSaveCsvSettings. Only when they
 * pass does it copy them into Fields and write the file. Edit and Check let callers reach the
 * widgets by control id.
 */
#include "app/gui/SaveCsvDlg.h"

#include "app/LumekApp.h"
#include "app/gui/DialogText.h"
#include "platform/Profile.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Looks each text up under this dialog's id and the given control id; the Japanese text is the
// fallback.
QString Text(uint32_t control, const char* fallback) { return DialogText(CSaveCsvDlg::kDialogId, control, fallback); }

// The picture 1:1 from its top-left corner inside a one-pixel frame.
class PreviewBox : public QWidget {
public:
    // Keeps a pointer to the dialog's Preview pointer rather than to the picture, so a picture
    // assigned to Preview after construction is drawn at the next paint. The widget is the preview
    // area plus a one-pixel frame on each side.
    PreviewBox(const ImageBuffer* const* picture, QWidget* parent) : QWidget(parent), picture_(picture) {
        setFixedSize(CSaveCsvDlg::kPreviewWidth + 2, CSaveCsvDlg::kPreviewHeight + 2);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        p.setPen(palette().mid().color());
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        const ImageBuffer* pic = *picture_;
        // Draws only 8-bit palette pictures and 24- and 32-bit pictures; any other depth, or a
        // null or empty picture, leaves just the frame.
        if (!pic || pic->IsEmpty() || (pic->Bpp() != 24 && pic->Bpp() != 32 && pic->Bpp() != 8)) return;
        // Bottom-up rows: the picture's top row is the last memory row.
        const int w = std::min(pic->Width(), CSaveCsvDlg::kPreviewWidth);
        const int h = std::min(pic->Height(), CSaveCsvDlg::kPreviewHeight);
        QImage image(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y) {
            // With a height of 480, display row 0 reads memory row 479 and display row 479 reads
            // memory row 0.
            const uint8_t* s = pic->Row(pic->Height() - 1 - y);
            auto* d = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < w; ++x) {
                if (pic->Bpp() == 8) {
                    // An 8-bit pixel is an index into the picture's palette.
                    const auto& q = pic->Palette()[s[x]];
                    d[x] = qRgb(q.red, q.green, q.blue);
                } else {
                    // n is the number of bytes per pixel (3 or 4). Each pixel is read as blue,
                    // green, red from its first three bytes, and the fourth byte of a 32-bit pixel
                    // is ignored.
                    const int n = pic->Bpp() / 8;
                    d[x] = qRgb(s[n * x + 2], s[n * x + 1], s[n * x]);
                }
            }
        }
        p.drawImage(1, 1, image);
    }

private:
    const ImageBuffer* const* picture_;
};

}  // namespace

CSaveCsvDlg::CSaveCsvDlg(QWidget* owner, std::string iniPath) : QDialog(owner), iniPath_(std::move(iniPath)) {
    // With no path given and no application object, nothing is read or written, and Fields keeps
    // its defaults.
    if (iniPath_.empty() && TheApp()) iniPath_ = TheApp()->IniPath;
    if (!iniPath_.empty()) ReadSaveCsvSettings(iniPath_, Fields);
    Build();
}

void CSaveCsvDlg::Build() {
    setWindowTitle(Text(0, "CSVで保存"));
    auto* top = new QHBoxLayout(this);
    // Passes the address of Preview, as PreviewBox expects.
    preview_ = new PreviewBox(&Preview, this);
    preview_->setObjectName("1010");
    top->addWidget(preview_, 0, Qt::AlignTop);
    auto* side = new QVBoxLayout;
    top->addLayout(side);

    // Makes an integer edit that the validator limits to -99999..99999. Its object name is the
    // control id, so tests and callers can find it by id.
    auto number = [this](uint32_t id, int value) {
        auto* e = new QLineEdit(QString::number(value), this);
        e->setObjectName(QString::number(id));
        e->setValidator(new QIntValidator(-99999, 99999, e));
        e->setMaximumWidth(70);
        return e;
    };
    // Any nonzero stored value starts the box checked.
    auto check = [this](uint32_t id, const char* fallback, int value) {
        auto* c = new QCheckBox(Text(id, fallback), this);
        c->setObjectName(QString::number(id));
        c->setChecked(value != 0);
        return c;
    };

    auto* area = new QGroupBox(Text(2001, "保存する領域"), this);
    auto* ag = new QGridLayout(area);
    // The X range (left to right) is on row 0 and the Y range (top to bottom) on row 1, each as
    // "from - to".
    left_ = number(kLeftId, Fields.Left);
    right_ = number(kRightId, Fields.Right);
    top_ = number(kTopId, Fields.Top);
    bottom_ = number(kBottomId, Fields.Bottom);
    ag->addWidget(new QLabel(Text(2005, "X"), area), 0, 0);
    ag->addWidget(left_, 0, 1);
    ag->addWidget(new QLabel("-", area), 0, 2);
    ag->addWidget(right_, 0, 3);
    ag->addWidget(new QLabel(Text(2006, "Y"), area), 1, 0);
    ag->addWidget(top_, 1, 1);
    ag->addWidget(new QLabel("-", area), 1, 2);
    ag->addWidget(bottom_, 1, 3);
    side->addWidget(area);

    auto* items = new QGroupBox(Text(2002, "１ファイルの項目数"), this);
    auto* ig = new QGridLayout(items);
    maxFlgX_ = check(kMaxFlgXId, "Ｘ軸", Fields.MaxFlgX);
    maxFlgY_ = check(kMaxFlgYId, "Ｙ軸", Fields.MaxFlgY);
    maxSizeX_ = number(kMaxSizeXId, Fields.MaxSizeX);
    maxSizeY_ = number(kMaxSizeYId, Fields.MaxSizeY);
    ig->addWidget(maxFlgX_, 0, 0);
    ig->addWidget(maxSizeX_, 0, 1);
    ig->addWidget(maxFlgY_, 1, 0);
    ig->addWidget(maxSizeY_, 1, 1);
    side->addWidget(items);

    auto* numbers = new QGroupBox(Text(2003, "番号を保存する"), this);
    auto* ng = new QHBoxLayout(numbers);
    numberX_ = check(kNumberXId, "Ｘ軸", Fields.NumberX);
    numberY_ = check(kNumberYId, "Ｙ軸", Fields.NumberY);
    ng->addWidget(numberX_);
    ng->addWidget(numberY_);
    side->addWidget(numbers);

    auto* delim = new QGroupBox(Text(2004, "区切り文字"), this);
    auto* dg = new QHBoxLayout(delim);
    delimiter_ = new QLineEdit(QString::fromStdString(Fields.Delimiter), this);
    delimiter_->setObjectName(QString::number(kDelimiterId));
    // The edit accepts at most kCsvDelimiterChars characters, the same limit FromControls applies.
    delimiter_->setMaxLength(int(kCsvDelimiterChars));
    dg->addWidget(delimiter_);
    side->addWidget(delim);
    side->addStretch(1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* save = buttons->addButton(Text(1, "保存"), QDialogButtonBox::AcceptRole);
    buttons->addButton(Text(2, "キャンセル"), QDialogButtonBox::RejectRole);
    save->setDefault(true);
    side->addWidget(buttons);
    // OK goes through the overridden accept, so every confirmation is validated first.
    connect(buttons, &QDialogButtonBox::accepted, this, &CSaveCsvDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSaveCsvDlg::reject);
}

// Returns null for ids that are not edits, including the check box ids.
QLineEdit* CSaveCsvDlg::Edit(uint32_t id) const {
    switch (id) {
    case kLeftId: return left_;
    case kTopId: return top_;
    case kRightId: return right_;
    case kBottomId: return bottom_;
    case kMaxSizeXId: return maxSizeX_;
    case kMaxSizeYId: return maxSizeY_;
    case kDelimiterId: return delimiter_;
    default: return nullptr;
    }
}

// Returns null for ids that are not check boxes.
QCheckBox* CSaveCsvDlg::Check(uint32_t id) const {
    switch (id) {
    case kMaxFlgXId: return maxFlgX_;
    case kMaxFlgYId: return maxFlgY_;
    case kNumberXId: return numberX_;
    case kNumberYId: return numberY_;
    default: return nullptr;
    }
}

// Parses each number edit's text with ParseProfileInt and turns each check state into 1 or 0. The
// delimiter is cut to kCsvDelimiterChars.
SaveCsvSettings CSaveCsvDlg::FromControls() const {
    SaveCsvSettings s;
    auto value = [](const QLineEdit* e) { return pyr::ParseProfileInt(e->text().toStdString()); };
    s.Left = value(left_);
    s.Top = value(top_);
    s.Right = value(right_);
    s.Bottom = value(bottom_);
    s.MaxFlgX = maxFlgX_->isChecked() ? 1 : 0;
    s.MaxFlgY = maxFlgY_->isChecked() ? 1 : 0;
    s.MaxSizeX = value(maxSizeX_);
    s.MaxSizeY = value(maxSizeY_);
    s.NumberX = numberX_->isChecked() ? 1 : 0;
    s.NumberY = numberY_->isChecked() ? 1 : 0;
    s.Delimiter = delimiter_->text().left(int(kCsvDelimiterChars)).toStdString();
    return s;
}

void CSaveCsvDlg::accept() {
    const SaveCsvSettings s = FromControls();
    const SaveCsvProblem problem = CheckSaveCsvSettings(s);
    // A refusal leaves Fields and the settings file unchanged and keeps the dialog open. A handler
    // set with SetMessageHandler replaces the warning box.
    if (problem != SaveCsvProblem::None) {
        const QString text = QString::fromStdString(SaveCsvProblemText(problem));
        if (message_)
            message_(text);
        else
            QMessageBox::warning(this, windowTitle(), text);
        return;
    }
    Fields = s;
    // The file is written only after the choices pass the check, so a refused choice is never
    // saved.
    if (!iniPath_.empty()) WriteSaveCsvSettings(iniPath_, Fields);
    QDialog::accept();
}
