// The private notification of the main window: a code and an argument that
// tool windows, child windows and dialogs send to the main window, which
// applies it to the right window. Senders call CLumekApp::SendMainNotify; the
// main window (or a test double) registers itself as the sink.
//
// Threading: codes are handled on the user-interface thread only. A sink that
// receives a call on another thread queues it to the user-interface thread.
#pragma once

#include <cstdint>

// Message number of the notification: the application message base + 500.
inline constexpr int kAppMessageBase = 32768;
inline constexpr int WM_MAINNOTIFY = kAppMessageBase + 500;

enum MainNotifyCode : int {
    NotifyToggleCapture = 1,
    NotifySetTriggerMode = 2,
    NotifyRunNuc = 3,
    NotifyZoom = 4,
    NotifyRefreshView = 5,
    NotifyFitWindow = 6,
    NotifyCyclePalette = 7,
    NotifyOpenSettings = 8,
    NotifySave = 9,
    NotifyRecord = 10,
    NotifyLoadMeasureFile = 11,
    NotifyToggleCounter = 12,
    NotifyToggleReferenceImage = 13,
    NotifyPlaybackPalette = 14,
    NotifyPlayPause = 15,
    NotifySeekFrame = 16,
    NotifyStepSpeed = 17,
    NotifyJump = 18,
    NotifyCloseCharts = 19,
    NotifyCloseChartTs = 20,
    NotifyCloseResults = 21,
    NotifyChildActivated = 22,
    NotifyStopAllCaptures = 23,
    NotifyResetTargets = 24,
    NotifyRefreshToolBox = 25,
    NotifyApplyButtonStates = 26,
    NotifyDisableToolBox = 27,
    NotifyRefreshColorBox = 28,
};

inline constexpr int kFirstMainNotifyCode = NotifyToggleCapture;
inline constexpr int kLastMainNotifyCode = NotifyRefreshColorBox;

// Receives the notifications: the main window, or a test double.
class MainNotifySink {
public:
    virtual ~MainNotifySink() = default;
    // Applies one code; the answer is always 1.
    virtual int OnMainNotify(int code, intptr_t argument) = 0;
};
