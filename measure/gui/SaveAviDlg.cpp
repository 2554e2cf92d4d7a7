/*
 * Runs an AVI export as a modal dialog: Build lays out the name, compressor and progress controls,
 * exec prepares them once from the public fields and the stored codec state, and StartSave settles
 * the compressor and any overwrite question before starting a writer thread. The writer and the
 * dialog share the state, frame-count, cancel and done atomics; a 100 ms timer on the
 * user-interface thread mirrors progress and time left, and once done_ is set Finish joins the
 * thread, stores the codec state and reports any error. Cancel while writing only raises the
 * cancel flag, and the timer closes the dialog later.
 */
#include "measure/gui/SaveAviDlg.h"

#include "app/LumekApp.h"
#include "app/gui/DialogText.h"
#include "app/gui/FileDialogs.h"
#include "platform/Number.h"
#include "platform/Sync.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace {

QString Text(uint32_t control, const char* fallback) { return DialogText(CSaveAviDlg::kDialogId, control, fallback); }

QString LangText(uint32_t id) { return QString::fromStdString(LoadLangString(id)); }

// Language 0 when there is no application object.
int Language() { return TheApp() ? TheApp()->Language : 0; }

}  // namespace

CSaveAviDlg::CSaveAviDlg(QWidget* owner, std::string dataFolder) : QDialog(owner), dataFolder_(std::move(dataFolder)) {
    // An empty folder takes the application's data folder; without an application it stays empty,
    // and SaveCodecState then stores nothing.
    if (dataFolder_.empty() && TheApp()) dataFolder_ = TheApp()->DataFolder;
    clock_ = [] { return pyr::TickCount64(); };
    Build();
}

CSaveAviDlg::~CSaveAviDlg() {
    // Asks a running writer to stop between frames and waits for it, so the thread does not
    // outlive the members it writes to.
    cancel_ = true;
    if (writer_.joinable()) writer_.join();
}

void CSaveAviDlg::Build() {
    title_ = Text(0, "AVIファイルで保存");
    setWindowTitle(title_);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(Text(kNameId, "保存するファイル名"), this), 0, 0);
    name_ = new QLineEdit(this);
    // Object names match the control ids (kNameId and the others).
    name_->setObjectName("1061");
    name_->setMinimumWidth(320);
    grid->addWidget(name_, 0, 1);
    browse_ = new QPushButton(Text(kBrowseId, "..."), this);
    browse_->setObjectName("1063");
    grid->addWidget(browse_, 0, 2);
    grid->addWidget(new QLabel(Text(kCodecId, "コーデック"), this), 1, 0);
    codec_ = new QLineEdit(this);
    codec_->setObjectName("1062");
    codec_->setReadOnly(true);
    grid->addWidget(codec_, 1, 1);
    choose_ = new QPushButton(Text(kChooseId, "..."), this);
    choose_->setObjectName("1064");
    grid->addWidget(choose_, 1, 2);
    progress_ = new QProgressBar(this);
    progress_->setObjectName("1065");
    progress_->setTextVisible(true);
    // Shows frames written over the total, for example "120 / 300".
    progress_->setFormat("%v / %m");
    grid->addWidget(progress_, 2, 0, 1, 3);
    auto* buttons = new QDialogButtonBox(this);
    save_ = buttons->addButton(Text(1, "保存"), QDialogButtonBox::AcceptRole);
    buttons->addButton(Text(2, "キャンセル"), QDialogButtonBox::RejectRole);
    save_->setDefault(true);
    grid->addWidget(buttons, 3, 0, 1, 3);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { StartSave(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &CSaveAviDlg::reject);
    connect(browse_, &QPushButton::clicked, this, [this] { Browse(); });
    connect(choose_, &QPushButton::clicked, this, [this] { ChooseCompressor(); });
    // Save stays enabled only while idle and while the name has non-blank text.
    connect(name_, &QLineEdit::textChanged, this,
            [this](const QString& t) { save_->setEnabled(state_ == Idle && !t.trimmed().isEmpty()); });
    timer_ = new QTimer(this);
    timer_->setInterval(kTimerMs);
    connect(timer_, &QTimer::timeout, this, [this] { Tick(); });
}

void CSaveAviDlg::Prepare() {
    // Set first, so exec does not prepare again and overwrite fields changed after an explicit
    // Prepare.
    prepared_ = true;
    name_->setText(QString::fromStdString(FileName));
    // A negative frame count gives a 0..0 range.
    progress_->setRange(0, std::max(FrameCount, 0));
    progress_->setValue(0);
    LoadCodecState();
}

int CSaveAviDlg::exec() {
    if (!prepared_) Prepare();
    return QDialog::exec();
}

void CSaveAviDlg::LoadCodecState() {
    CodecState stored;
    ReadCodecStateFile(CodecStatePath(dataFolder_), stored);
    compressor_ = ChoiceFromCodecState(stored, Language());
    codec_->setText(QString::fromStdString(compressor_.description));
}

void CSaveAviDlg::SaveCodecState() {
    // Only a ready compressor with a known data folder is stored.
    if (!compressor_.ready || dataFolder_.empty()) return;
    // A state that cannot be written is only not remembered.
    WriteCodecStateFile(CodecStatePath(dataFolder_), CodecStateOf(compressor_));
}

bool CSaveAviDlg::ChooseCompressor() {
    // The chooser hook replaces the real dialog; an empty result means cancelled, and the current
    // choice stays.
    const std::optional<AviCompressorChoice> chosen = chooser_ ? chooser_(compressor_) : RunCompressorDialog(compressor_);
    if (!chosen) return false;
    compressor_ = *chosen;
    // Marked ready so StartSave does not ask again until ReleaseCompressor clears it.
    compressor_.ready = true;
    codec_->setText(QString::fromStdString(compressor_.description));
    return true;
}

void CSaveAviDlg::ReleaseCompressor() {
    // Stores before clearing ready; in the other order SaveCodecState would skip the store.
    SaveCodecState();
    compressor_.ready = false;
}

std::optional<AviCompressorChoice> CSaveAviDlg::RunCompressorDialog(const AviCompressorChoice& current) {
    QDialog dlg(this);
    dlg.setWindowTitle(Text(2101, "ビデオの圧縮"));
    auto* layout = new QGridLayout(&dlg);
    layout->addWidget(new QLabel(Text(2102, "圧縮プログラム"), &dlg), 0, 0);
    auto* list = new QComboBox(&dlg);
    for (const AviCompressorInfo& c : AviCompressors()) {
        list->addItem(QString::fromStdString(c.description ? std::string(c.description)
                                                           : UncompressedDescription(Language())),
                      int(c.compression));
        // Preselects the entry whose compression matches the current one; item data keeps the
        // compression value for reading back.
        if (c.compression == current.compression) list->setCurrentIndex(list->count() - 1);
    }
    layout->addWidget(list, 0, 1);
    layout->addWidget(new QLabel(Text(2103, "品質"), &dlg), 1, 0);
    auto* quality = new QSpinBox(&dlg);
    quality->setRange(1, 100);
    quality->setValue(current.quality);
    layout->addWidget(quality, 1, 1);
    auto follow = [list, quality] {
        quality->setEnabled(AviCompression(list->currentData().toInt()) == AviCompression::MotionJpeg);
    };
    // Run once so the initial selection sets the spin box before any change signal.
    follow();
    connect(list, &QComboBox::currentIndexChanged, &dlg, follow);
    auto* buttons = new QDialogButtonBox(&dlg);
    buttons->addButton(Text(2104, "OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(Text(2105, "キャンセル"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons, 2, 0, 1, 2);
    connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return ChooseAviCompressorKind(AviCompression(list->currentData().toInt()), quality->value(), Language());
}

void CSaveAviDlg::Browse() {
    std::string path = name_->text().toStdString();
    // Only a result of 1 replaces the name; the current text is passed in as the starting path.
    if (ShowFileDialog(this, &path, LoadLangString(kFileTitleId), LoadLangString(kFileFilterId), 0, "avi") == 1)
        name_->setText(QString::fromStdString(path));
}

bool CSaveAviDlg::Ask(const QString& text) {
    // The question hook replaces the message box, which defaults to No.
    if (ask_) return ask_(text);
    return QMessageBox::question(this, title_, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

bool CSaveAviDlg::StartSave() {
    // Refuses a second start while a writer runs or is being cancelled.
    if (state_ != Idle) return false;
    FileName = name_->text().trimmed().toStdString();
    // Nothing starts without a name, a frame source and at least one frame.
    if (FileName.empty() || !FrameSource || FrameCount <= 0) return false;
    // The compressor is settled here, never on the writer thread.
    if (!compressor_.ready && !ChooseCompressor()) return false;
    codec_->setText(QString::fromStdString(compressor_.description));
    // Files of this export that exist already are only written over when
    // the user says so.
    const std::string base = AviBasePath(FileName);
    // Bytes of one 24-bit frame with padded rows; sizes of 0 count as 1 so the part count stays
    // defined.
    const uint64_t frameBytes = uint64_t(ImageBuffer::StrideFor(std::max(Width, 1), 24)) * uint64_t(std::max(Height, 1));
    const int32_t parts = AviPartCount(FrameCount, frameBytes, PartLimitBytes);
    QStringList existing;
    for (int32_t part = 0; part < parts; ++part) {
        const std::string path = AviPartPath(base, part);
        struct stat st;
        // lstat also reports a symbolic link itself as existing; every part file the export would
        // write is checked and listed in the question.
        if (::lstat(path.c_str(), &st) == 0) existing << QString::fromStdString(path);
    }
    // Declining leaves the dialog idle so another name can be entered.
    if (!existing.isEmpty() && !Ask(existing.join('\n') + "\n\n" + LangText(kExistsTextId))) return false;

    save_->setEnabled(false);
    browse_->setEnabled(false);
    choose_->setEnabled(false);
    name_->setReadOnly(true);
    // Counters and flags are reset before the state turns Writing and the thread starts, so the
    // timer never sees the previous export's done_.
    written_ = 0;
    cancel_ = false;
    done_ = false;
    state_ = Writing;
    startTick_ = clock_();
    timer_->start();
    writer_ = std::thread([this] {
        result_ = WriteAvi();
        int writing = Writing;
        // Writing turns into Finished only when no cancel changed it meanwhile; done_ is set last,
        // so Tick reads a complete result_.
        state_.compare_exchange_strong(writing, Finished);
        done_ = true;
    });
    return true;
}

AviExportResult CSaveAviDlg::WriteAvi() {
    AviExportRequest r;
    r.basePath = AviBasePath(FileName);
    r.width = Width;
    r.height = Height;
    r.frameCount = FrameCount;
    // A rate of 0 or below is written as 1 frame per second.
    r.framesPerSecond = std::max(FramesPerSecond, 1);
    r.compression = compressor_.compression;
    r.handler = AviStreamHandler(compressor_);
    r.quality = compressor_.quality;
    r.partLimitBytes = PartLimitBytes;
    // The writer advances written_ and polls cancel_ through these pointers.
    return WriteAviFiles(r, FrameSource, &written_, &cancel_);
}

void CSaveAviDlg::Tick() {
    // Clamped to the bar's maximum should the counter exceed the range.
    progress_->setValue(std::min(written_.load(), progress_->maximum()));
    if (done_) {
        Finish();
        return;
    }
    // While cancelling, the title only says finishing; no estimate is shown.
    if (state_ == CancelRequested) {
        setWindowTitle(LangText(kFinishingId));
        return;
    }
    const int64_t left = AviRemainingSeconds(FrameCount, written_.load(), clock_() - startTick_);
    // A negative estimate leaves the title as it was.
    if (left < 0) return;
    // Example: 125 seconds left fills the minutes text with 2 and 5; 60 or fewer use the seconds
    // text; 0 says finishing.
    const std::string text =
        left == 0  ? LoadLangString(kFinishingId)
        : left > 60 ? pyr::FormatC(LoadLangString(kMinutesLeftId).c_str(), int(left / 60), int(left % 60))
                    : pyr::FormatC(LoadLangString(kSecondsLeftId).c_str(), int(left));
    setWindowTitle(QString::fromStdString(text));
}

void CSaveAviDlg::Finish() {
    timer_->stop();
    // done_ is set as the writer's last step, so this join returns promptly.
    if (writer_.joinable()) writer_.join();
    state_ = Idle;
    ReleaseCompressor();
    if (!result_.error.empty()) {
        std::string format = LoadLangString(kFailedId);
        // A failure text without %s gets the error appended on a new line.
        if (format.find("%s") == std::string::npos) format += "\n%s";
        const QString text = QString::fromStdString(pyr::FormatC(format.c_str(), result_.error.c_str()));
        if (tell_)
            tell_(text);
        else
            QMessageBox::warning(this, title_, text);
    }
    // Closes through the base reject, because the override would stop the timer and release the
    // compressor a second time.
    QDialog::reject();
}

void CSaveAviDlg::reject() {
    // During a write, Cancel and close only request stopping; the dialog stays open until the
    // writer ends.
    if (state_ == Writing || state_ == CancelRequested) {
        // The writer stops between frames and finishes its file; the timer
        // closes the dialog when it has.
        state_ = CancelRequested;
        cancel_ = true;
        setWindowTitle(LangText(kFinishingId));
        return;
    }
    timer_->stop();
    ReleaseCompressor();
    QDialog::reject();
}

void CSaveAviDlg::closeEvent(QCloseEvent* event) {
    if (state_ != Idle) {
        // Any close while not idle is turned into a call to reject instead.
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}
