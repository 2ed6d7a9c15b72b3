// The hand-over on its own: where a change is made (on the thread that runs
// blocks while it runs them, else on the caller), that a change never waits
// for blocks that stopped, and that only a hold keeps blocks out.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/Handover.h"

namespace tv::test {
namespace {

// A host's audio thread: enters and leaves blocks back to back until told
// to stop, and counts the blocks the hand-over refused.
class Blocks {
public:
    explicit Blocks(Handover& handover)
        : thread_([this, &handover] {
              while (!stop_.load()) {
                  if (handover.enterBlock()) {
                      entered_.fetch_add(1);
                      handover.leaveBlock();
                  } else {
                      refused_.fetch_add(1);
                  }
                  std::this_thread::yield();
              }
          })
    {
        while (entered_.load() == 0)
            std::this_thread::yield();
    }
    ~Blocks() { stop(); }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::thread::id id() const { return thread_.get_id(); }
    int refused() const { return refused_.load(); }
    int entered() const { return entered_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> entered_{0}, refused_{0};
    std::thread thread_;
};

TEST(Handover, AChangeIsMadeByTheBlocksWhileTheyRunAndByTheCallerOtherwise)
{
    Handover handover;
    std::thread::id madeOn;
    handover.change([&] { madeOn = std::this_thread::get_id(); });
    EXPECT_EQ(madeOn, std::this_thread::get_id()) << "no block ever ran";

    Blocks blocks(handover);
    handover.change([&] { madeOn = std::this_thread::get_id(); });
    EXPECT_EQ(madeOn, blocks.id());
    EXPECT_EQ(blocks.refused(), 0) << "a change silenced a block";

    // Blocks that stop for good leave the change to the caller, once they
    // have been quiet a while.
    blocks.stop();
    handover.change([&] { madeOn = std::this_thread::get_id(); });
    EXPECT_EQ(madeOn, std::this_thread::get_id());
}

TEST(Handover, OnlyAHoldKeepsBlocksOutAndChangesInsideItAreMadeAtOnce)
{
    Handover handover;
    Blocks blocks(handover);
    handover.hold();
    const int before = blocks.refused();
    while (blocks.refused() < before + 3)
        std::this_thread::yield();
    const int entered = blocks.entered();
    int value = 0;
    handover.change([&] { value = 1; }); // nested: no wait for a block
    handover.hold();                     // a restore loading its parts
    handover.release();
    EXPECT_EQ(value, 1);
    EXPECT_EQ(blocks.entered(), entered);
    handover.release();
    while (blocks.entered() == entered)
        std::this_thread::yield();
}

TEST(Handover, AChangeAskedForInsideABlockIsMadeThere)
{
    Handover handover;
    ASSERT_TRUE(handover.enterBlock());
    int value = 0;
    handover.change([&] { value = 2; });
    handover.leaveBlock();
    EXPECT_EQ(value, 2);
    // Outside its blocks, the thread that renders makes changes itself.
    handover.change([&] { value = 3; });
    EXPECT_EQ(value, 3);
}

} // namespace
} // namespace tv::test
