// The AVI export dialog: the file name, the compressor (uncompressed frames or
// Motion JPEG, remembered in the codec state file "%sCodec.cpu" of the data
// folder), and the save button that starts the writer thread, which pulls
// every frame from the frame source and writes the AVI files while the dialog
// shows the progress and the time left.
//
// The compressor is settled here, on the user-interface thread, before the
// writer starts; existing files are not overwritten without asking; Cancel
// while writing stops the writer between frames, and the file under way is
// finished so it plays. A failed export is told.
//
// Threading: the dialog lives on the user-interface thread; the writer thread
// runs WriteAvi and the frame source. They share only atomics: the state, the
// frame counter, the cancel flag.
#pragma once

#include "measure/AviCodecState.h"
#include "measure/AviWriter.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

class CSaveAviDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kDialogId = 217;
    static constexpr uint32_t kNameId = 1061;
    static constexpr uint32_t kCodecId = 1062;
    static constexpr uint32_t kBrowseId = 1063;
    static constexpr uint32_t kChooseId = 1064;
    static constexpr uint32_t kProgressId = 1065;
    // Texts: finishing, minutes and seconds left, seconds left, the file
    // dialog's title and filter, the failure.
    static constexpr uint32_t kFinishingId = 5701;
    static constexpr uint32_t kMinutesLeftId = 5702;
    static constexpr uint32_t kSecondsLeftId = 5703;
    static constexpr uint32_t kFileTitleId = 5704;
    static constexpr uint32_t kFileFilterId = 5705;
    static constexpr uint32_t kFailedId = 5711;
    static constexpr uint32_t kExistsTextId = 5801;
    // The timer that follows the writer.
    static constexpr int kTimerMs = 100;

    enum State : int { Idle = 0, Writing = 1, CancelRequested = 2, Finished = 3 };

    // dataFolder: where "Codec.cpu" lies (empty: the application's).
    explicit CSaveAviDlg(QWidget* owner = nullptr, std::string dataFolder = {});
    ~CSaveAviDlg() override;  // a running writer is cancelled and waited for

    // Set by the caller before the dialog runs.
    AviFrameSource FrameSource;
    std::string FileName;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t FrameCount = 0;
    int32_t FramesPerSecond = 0;
    uint64_t PartLimitBytes = kAviPartLimitBytes;

    // Initialisation: the name, the progress range, the codec state. exec()
    // runs it.
    void Prepare();
    void LoadCodecState();
    void SaveCodecState();
    // Asks for the compressor; true when one was chosen.
    bool ChooseCompressor();
    void ReleaseCompressor();
    // The writer thread's work.
    AviExportResult WriteAvi();
    // The save button: settles the compressor and the files, then starts the
    // writer. False when it did not start.
    bool StartSave();

    int exec() override;
    const AviCompressorChoice& Compressor() const { return compressor_; }
    int GetState() const { return state_.load(); }
    int32_t FramesWritten() const { return written_.load(); }
    const AviExportResult& Result() const { return result_; }
    QLineEdit* NameEdit() const { return name_; }
    QLineEdit* CodecEdit() const { return codec_; }
    QProgressBar* Progress() const { return progress_; }
    QPushButton* SaveButton() const { return save_; }

    // Test and embedding hooks (defaults: the real dialogs and boxes).
    using CompressorChooser = std::function<std::optional<AviCompressorChoice>(const AviCompressorChoice& current)>;
    void SetCompressorChooser(CompressorChooser choose) { chooser_ = std::move(choose); }
    void SetQuestion(std::function<bool(const QString&)> ask) { ask_ = std::move(ask); }
    void SetMessageHandler(std::function<void(const QString&)> tell) { tell_ = std::move(tell); }
    // The milliseconds clock of the time-left estimate.
    void SetClock(std::function<uint64_t()> clock) { clock_ = std::move(clock); }

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Build();
    void Browse();
    void Tick();
    void Finish();
    bool Ask(const QString& text);
    std::optional<AviCompressorChoice> RunCompressorDialog(const AviCompressorChoice& current);

    std::string dataFolder_;
    bool prepared_ = false;
    AviCompressorChoice compressor_;
    QLineEdit* name_ = nullptr;
    QLineEdit* codec_ = nullptr;
    QPushButton* browse_ = nullptr;
    QPushButton* choose_ = nullptr;
    QPushButton* save_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTimer* timer_ = nullptr;
    QString title_;
    uint64_t startTick_ = 0;

    std::atomic<int> state_{Idle};
    std::atomic<int32_t> written_{0};
    std::atomic<bool> cancel_{false};
    std::atomic<bool> done_{false};
    std::thread writer_;
    AviExportResult result_;  // the writer's until done_, then the dialog's

    CompressorChooser chooser_;
    std::function<bool(const QString&)> ask_;
    std::function<void(const QString&)> tell_;
    std::function<uint64_t()> clock_;
};
