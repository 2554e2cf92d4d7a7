// The progress window shown while a worker thread runs (the player's scan of
// a recording): a moving bar and a "%d / %d" count. The user cannot dismiss
// it; it closes by itself within one tick once its owner marks the work
// finished.
//
// Threading: the dialog lives on the user-interface thread. Finish() and the
// counters behind Current and Total may be written from any thread (they are
// atomics read on the dialog's 100 ms tick).
#pragma once

#include <QDialog>

#include <atomic>
#include <functional>

class QLabel;
class QProgressBar;

class CLoadingDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr uint32_t kDialogId = 222;
    static constexpr uint32_t kProgressId = 2225;
    static constexpr uint32_t kTextId = 2226;
    static constexpr int kTickMs = 100;

    explicit CLoadingDlg(QWidget* owner = nullptr);
    ~CLoadingDlg() override;

    // The owner's counters; null (the default) shows only the bar and the
    // initial text.
    std::atomic<int>* Current = nullptr;
    std::atomic<int>* Total = nullptr;

    // Marks the work finished (any thread); the dialog closes on its next tick
    // with the cancel result.
    void Finish() { finished_.store(1); }
    bool Finished() const { return finished_.load() != 0; }

    // Runs work on a worker thread while the dialog is shown modally over
    // owner; the worker may count through current and total. Returns when the
    // work has returned and the dialog has closed.
    static void RunWithWorker(QWidget* owner, const std::function<void(std::atomic<int>& current,
                                                                       std::atomic<int>& total)>& work);
    // The same over counters the work keeps itself (either may be null).
    static void RunWithWorker(QWidget* owner, std::atomic<int>* current, std::atomic<int>* total,
                              const std::function<void()>& work);

    // What text 2226 shows now.
    QString Text() const;
    // One tick of the timer (also run by the timer itself).
    void Tick();

public slots:
    // Enter and Escape do nothing while the work runs.
    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    std::atomic<int> finished_{0};
    int timerId_ = 0;
    QProgressBar* bar_ = nullptr;
    QLabel* text_ = nullptr;
};
