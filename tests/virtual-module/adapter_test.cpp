// The USB bridge models: when bytes from the chip reach the host, and when the host's reach
// the chip.
#include <gtest/gtest.h>

#include "esp/protocol.h"
#include "virtual-module/usb_adapter.h"

namespace lumivane::esp {
namespace {

using virtual_module::UsbBridge;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Bytes that the chip hands to the bridge, with their time measured from the epoch the bridge was
// built with.
struct Arrival {
    std::size_t bytes;
    microseconds at;  // after the bridge's first frame
};
// A checkpoint: at this time the running total that the host has read from the bridge must equal
// bytes.
struct Delivery {
    microseconds at;
    std::size_t bytes;  // what the host has received in all by then
};
// One adapter scenario, named for SCOPED_TRACE. Arrivals and deliveries must each be in time
// order, because the loop walks both forwards only once.
struct BridgeCase {
    const char* name;
    const char* adapter;
    std::vector<Arrival> arrivals;
    std::vector<Delivery> deliveries;
};

// The expected times imply a 1 ms frame, an FTDI latency timer of 16 ms and 62 useful bytes per
// FTDI packet. For example, 70 bytes at 300 us: 62 bytes leave at the 1000 us frame, and the 8
// left restart the timer, so they leave at 1000 + 16000 = 17000 us.
TEST(UsbBridge, BytesReachTheHostInWholePacketsAtFrames) {
    const BridgeCase cases[] = {
        {"cp210x: a short answer goes at the next frame", "cp210x", {{10, microseconds(300)}},
         {{microseconds(999), 0}, {microseconds(1000), 10}}},
        {"ch340: more than a packet goes at one frame", "ch340", {{40, microseconds(300)}},
         {{microseconds(999), 0}, {microseconds(1000), 40}}},
        {"ftdi: a short answer waits for the latency timer", "ftdi", {{10, microseconds(300)}},
         {{microseconds(15999), 0}, {microseconds(16000), 10}}},
        {"ftdi: a full packet goes at the next frame, the rest restarts the timer", "ftdi", {{70, microseconds(300)}},
         {{microseconds(1000), 62}, {microseconds(16999), 62}, {microseconds(17000), 70}}},
        {"ftdi: bytes that come just after the timer ran out wait a whole period", "ftdi",
         {{10, microseconds(300)}, {5, microseconds(16500)}},
         {{microseconds(16000), 10}, {microseconds(31999), 10}, {microseconds(32000), 15}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = virtual_module::adapter_model(c.adapter);
        ASSERT_TRUE(model);
        auto epoch = UsbBridge::Clock::now();
        UsbBridge bridge(*model, epoch);
        std::size_t received = 0;
        std::size_t next_arrival = 0;
        for (const Delivery& d : c.deliveries) {
            // Every arrival at or before the checkpoint is fed to the bridge first, so to_host
            // sees it. Arrivals later than the last checkpoint are never fed.
            while (next_arrival < c.arrivals.size() && c.arrivals[next_arrival].at <= d.at) {
                const Arrival& a = c.arrivals[next_arrival++];
                bridge.from_chip(Bytes(a.bytes, 0x55), epoch + a.at);
            }
            // to_host returns only what is released by that time, so the sum over checkpoints is
            // compared with the cumulative Delivery::bytes.
            received += bridge.to_host(epoch + d.at).size();
            EXPECT_EQ(received, d.bytes) << "at " << d.at.count() << " us";
        }
        // A time_point::max() from next_due means nothing is pending, so each case's last
        // checkpoint must drain everything.
        EXPECT_EQ(bridge.next_due(), UsbBridge::Clock::time_point::max()) << "bytes left in the bridge";
    }
}

TEST(UsbBridge, HostWritesGoOutAtTheNextFrame) {
    auto epoch = UsbBridge::Clock::now();
    UsbBridge bridge(*virtual_module::adapter_model("cp210x"), epoch);
    // A write at 2.2 ms waits for the next frame boundary at 3 ms.
    EXPECT_EQ(bridge.towards_chip(epoch + microseconds(2200)), epoch + milliseconds(3));
    // A write exactly on a boundary goes out at that same boundary, not one frame later.
    EXPECT_EQ(bridge.towards_chip(epoch + milliseconds(3)), epoch + milliseconds(3));
    // An adapter name the model table does not know yields an empty model.
    EXPECT_FALSE(virtual_module::adapter_model("pl2303"));
}

}  // namespace
}  // namespace lumivane::esp
