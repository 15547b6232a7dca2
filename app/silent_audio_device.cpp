// A device without sound that consumes the output ring at the real-time byte rate.
#include <atomic>
#include <chrono>
#include <thread>

#include "app/audio_device.h"

namespace synthplay {

namespace {

class SilentAudioDevice : public AudioDevice {
public:
    explicit SilentAudioDevice(OutputRing& ring) : thread([this, &ring] { run(ring); }) {}
    ~SilentAudioDevice() override {
        stopping.store(true);
        thread.join();
    }

private:
    // Like a sound card's clock: the play position follows the frames due since
    // the start, so sleeping late never makes the song run slow.
    void run(OutputRing& ring) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        std::int64_t framesPlayed = 0;
        while (!stopping.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kTickMilliseconds));
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
            const std::int64_t framesDue = elapsed.count() * ring.sampleRate / 1000000;
            ring.skip((framesDue - framesPlayed) * OutputRing::kFrameBytes);
            framesPlayed = framesDue;
        }
    }

    static constexpr int kTickMilliseconds = 10;

    std::atomic<bool> stopping{false};
    std::thread thread;
};

}  // namespace

std::unique_ptr<AudioDevice> openSilentAudioDevice(OutputRing& ring) {
    return std::make_unique<SilentAudioDevice>(ring);
}

}  // namespace synthplay
