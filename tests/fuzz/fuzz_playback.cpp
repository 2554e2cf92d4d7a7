// Feeds arbitrary bytes to the recording player as a recording (and as its
// side file) and drives it the way a window and the navigator would: ticks of
// a moving clock, speed steps, seeks, jumps, a scan and AVI frames, bounded.
#include "measure/PlaybackCore.h"
#include "measure/Shapes.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t now = 1000;
    PlaybackCore player(PlaybackClock{[&now] { return now; }});
    player.Open(std::make_unique<MemoryRecordingSource>(data, size),
                size % 2 ? std::make_unique<MemoryRecordingSource>(data, size) : nullptr);
    const int actions = 24;
    for (int i = 0; i < actions; ++i) {
        now += uint64_t(16 + (size ? data[size_t(i) % size] : 0));
        player.Tick();
        switch (i % 6) {
        case 1: player.StepSpeed(i % 4 == 1 ? 1 : -1); break;
        case 2: player.SeekFrame(int64_t(i) * 7 - 20); break;
        case 3: player.Jump(i % 2 ? 5 : -10); break;
        case 4: player.Pause(); break;
        case 5: player.Play(); break;
        default: break;
        }
    }
    if (player.FrameCount() > 0 && player.FrameCount() <= 64) {
        auto* rect = new CTemperatureRect;
        rect->AddVertex(0, 0);
        rect->AddVertex(3, 3);
        player.Shapes().Add(rect);
        PlaybackScan scan(player, {rect});
        scan.ScanWorker();
        PlaybackAviSource avi(player);
        ImageBuffer frame;
        for (int i = 0; i < 4 && avi.ReadAviFrame(frame); ++i) {
        }
    }
    return 0;
}
