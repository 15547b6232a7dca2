// The song memory budget: what it counts against what parsing and building really allocate, and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "engine/song.h"
#include "engine/song_data.h"
#include "instruments/sampler_block.h"
#include "tests/song_builder.h"

using namespace synthplay;
using namespace synthplay::testing;
using ::testing::HasSubstr;

// --- heap accounting: every operator new of this program, while watched ---
namespace {

std::atomic<bool> watching{false};
std::atomic<std::int64_t> inUse{0};
std::atomic<std::int64_t> peak{0};

// The bytes the C library set aside for a block (the Windows runtime's name differs).
std::int64_t blockSize(void* p) {
#ifdef _WIN32
    return static_cast<std::int64_t>(_msize(p));
#else
    return static_cast<std::int64_t>(malloc_usable_size(p));
#endif
}

void* allocate(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (watching.load(std::memory_order_relaxed)) {
        const std::int64_t now = inUse.fetch_add(blockSize(p)) + blockSize(p);
        for (std::int64_t seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
        }
    }
    return p;
}

void release(void* p) {
    if (p == nullptr) return;
    if (watching.load(std::memory_order_relaxed)) inUse.fetch_sub(blockSize(p));
    std::free(p);
}

// The most the heap held above its level when `work` started, while it ran.
std::int64_t peakHeapDuring(const std::function<void()>& work) {
    inUse = 0;
    peak = 0;
    watching = true;
    try {
        work();
    } catch (...) {
        watching = false;
        throw;
    }
    watching = false;
    return peak.load();
}

}  // namespace

// Every form that ends in the same delete (the library's temporary buffers ask
// for nothrow memory); the over-aligned forms are left to the library.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace {

// Songs whose size one count drives, one per kind of record the budget counts.
struct Kind {
    const char* name;
    std::function<SongData(int)> make;
    int count;
};

std::vector<std::uint8_t> samplerBlock() {
    std::vector<std::int16_t> pcm(20000);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);
    return makeSamplerBlock(pcm, 8000);
}

const Kind kKinds[] = {
    {"channels at the lowest rate", [](int n) { return emptySong(n, 1000); }, 2000},
    {"distortions",
     [](int n) {
         SongData song = emptySong(1);
         song.channels[0].devices.assign(static_cast<std::size_t>(n), deviceEntry(DeviceType::Distortion));
         return song;
     },
     100000},
    {"FM synths with their voices",
     [](int n) {
         SongData song = emptySong(1);
         song.channels[0].devices.assign(static_cast<std::size_t>(n), deviceEntry(DeviceType::FmSynth));
         return song;
     },
     100},
    {"samplers with their stores and blocks",
     [](int n) {
         SongData song = emptySong(1);
         song.channels[0].devices.assign(static_cast<std::size_t>(n), deviceEntry(DeviceType::Sampler, samplerBlock()));
         return song;
     },
     40},
    {"events",
     [](int n) {
         SongData song = emptySong(1);
         song.channels[0].events.assign(static_cast<std::size_t>(n), NoteEvent{0, NoteEvent::NoteOn, 60, 127});
         return song;
     },
     1000000},
    {"lanes",
     [](int n) {
         SongData song = emptySong(1);
         song.channels[0].devices = {deviceEntry(DeviceType::Crusher)};
         song.channels[0].lanes.assign(static_cast<std::size_t>(n), LaneData{0, 0, {}});
         return song;
     },
     200000},
    {"points",
     [](int n) {
         SongData song = emptySong(1);
         song.channels[0].devices = {deviceEntry(DeviceType::Crusher)};
         song.channels[0].lanes = {LaneData{0, 0, std::vector<AutomationPoint>(static_cast<std::size_t>(n), {0, 0.5f})}};
         return song;
     },
     1000000},
    {"device labels",
     [](int n) {
         SongData song = emptySong(1);
         song.channels[0].devices.assign(static_cast<std::size_t>(n), deviceEntry(DeviceType::Distortion));
         song.names.deviceLabels = {std::vector<std::string>(static_cast<std::size_t>(n), std::string(200, 'x'))};
         return song;
     },
     50000},
    {"routes",
     [](int n) {
         SongData song = emptySong(2);
         song.channels[1].routes.assign(static_cast<std::size_t>(n), ChannelRoute{0, 0, 1.0f});
         return song;
     },
     1000000},
};

}  // namespace

TEST(MemoryBudget, CountsAtLeastWhatParsingAndBuildingAllocate) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const std::vector<std::uint8_t> bytes = encodeSongData(kind.make(kind.count));
        const std::size_t need = songMemoryNeed(bytes);
        const std::int64_t used = peakHeapDuring([&] { const Song song(bytes); });
        // The song's bytes are the caller's, and counted too.
        EXPECT_LE(static_cast<std::size_t>(used) + bytes.size(), need);
        // Honest both ways: a budget that refused songs for memory they never
        // use would be as wrong.
        EXPECT_GE(static_cast<std::size_t>(used) * 3, need - bytes.size()) << kind.name << ": " << used << " used, " << need << " counted";
    }
}

TEST(MemoryBudget, ASongJustOverItsBudgetIsRefusedBeforeAnythingLargeIsAllocated) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const std::vector<std::uint8_t> bytes = encodeSongData(kind.make(kind.count));
        const std::size_t need = songMemoryNeed(bytes);

        EXPECT_NO_THROW(parseSongData(bytes, need));
        std::int64_t used = 0;
        try {
            used = peakHeapDuring([&] { parseSongData(bytes, need - 1); });
            ADD_FAILURE() << "accepted";
        } catch (const SongFormatError& e) {
            EXPECT_THAT(e.what(), HasSubstr("the song needs at least "));
            char budget[64];
            std::snprintf(budget, sizeof budget, "more than the %.1f MiB a song may use",
                          static_cast<double>(need - 1) / (1 << 20));
            EXPECT_THAT(e.what(), HasSubstr(budget));
            EXPECT_LE(e.offset, bytes.size());
        }
        EXPECT_LT(used, 64 * 1024) << "allocated before refusing";
    }
}

TEST(MemoryBudget, TheDefaultBudgetRefusesAHugeSongWithoutBuildingIt) {
    // Two hundred channels at the highest rate: 600 MiB of buffers. Over a
    // budget of half that, the refusal names the channel that crosses it.
    const std::vector<std::uint8_t> bytes = encodeSongData(emptySong(200, kMaxSampleRate));
    const std::size_t perChannel = std::size_t{kMaxSampleRate} * 16;
    try {
        parseSongData(bytes, 300u << 20);
        ADD_FAILURE() << "accepted";
    } catch (const SongFormatError& e) {
        const std::size_t crossing = (300u << 20) / perChannel;
        EXPECT_EQ(e.offset, 12 + 20 * crossing);
        EXPECT_THAT(e.what(), HasSubstr("more than the 300.0 MiB a song may use"));
    }
    EXPECT_NO_THROW(parseSongData(bytes));
}
