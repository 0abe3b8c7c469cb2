#pragma once
// The chip's two loaders as a host sees them: the ROM download loader after a reset with
// GPIO0 low, and the flasher stub once the ROM has been made to run it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "esp/protocol.h"
#include "virtual-module/chip_registers.h"
#include "virtual-module/flash_memory.h"
#include "virtual-module/options.h"

namespace lumivane::virtual_module {

// What the loaders need from the chip around them.
class LoaderHost {
public:
    virtual ~LoaderHost() = default;
    virtual void send_frame(const Bytes& payload) = 0;
    // A data packet of the READ_FLASH stream (where injected faults strike).
    virtual void send_read_packet(Bytes payload) = 0;
    // The ROM's answer to the MEM_END that starts uploaded code: the code may run before the
    // answer is fully out (where the faults that cut or lose it strike).
    virtual void send_mem_end_reply(const Bytes& payload) = 0;
    // The chip works this much longer before it can send anything more.
    virtual void occupy(std::chrono::nanoseconds work) = 0;
    // The UART runs at the new rate from the next byte on.
    virtual void switch_uart(std::uint32_t baud) = 0;
    // The loader hands over to the application in flash.
    virtual void run_application() = 0;
    // Code other than the pinned stub was started: the chip is lost until reset.
    virtual void run_unknown_code(const std::string& why) = 0;
    virtual void log(const std::string& text) = 0;
};

class LoaderModel {
public:
    LoaderModel(ChipRegisters& registers, FlashMemory& flash, LoaderHost& host);
    ~LoaderModel();

    void reset();  // the ROM loader, nothing uploaded, nothing in progress
    // A command frame, while no flash read stream runs.
    void on_frame(const Bytes& frame);
    bool stub_running() const { return loader_ == esp::Loader::Stub; }

    // While the stub streams a flash read it reads the UART itself, one byte at a time and
    // only between packets; the chip hands it each byte it takes from its receive FIFO.
    bool reading_flash() const { return read_.active; }
    // True from a command that reads, erases or writes the flash until the host's next command
    // of another kind: meanwhile the host is busy with the data (streaming it, sending the
    // next block, keeping what it read), and a person at the board waits for the program.
    bool in_transfer() const { return read_.active || write_.active || transfer_command_; }
    void on_read_byte(std::uint8_t byte);
    // Over the model's life: the most bytes a flash read had sent beyond the acknowledged
    // total, and the streams given up on a broken acknowledgement.
    std::uint32_t most_read_in_flight() const { return most_read_in_flight_; }
    std::uint32_t read_streams_abandoned() const { return read_streams_abandoned_; }

private:
    struct Inflater;
    struct Segment {
        std::uint32_t address = 0;
        std::uint32_t size = 0;
        std::uint32_t block = 0;
        std::uint32_t next_sequence = 0;
        Bytes data;
    };
    struct FlashWrite {
        bool active = false;
        bool compressed = false;
        std::uint32_t offset = 0;
        std::uint32_t size = 0;  // bytes to be written (ROM: rounded up to blocks)
        std::uint32_t block = 0;
        std::uint32_t written = 0;
        std::uint32_t next_sequence = 0;
        std::uint64_t erased_until = 0;   // the stub erases sector by sector ahead of writing
        std::uint8_t deferred_error = 0;  // the stub reports a block's failure one command late
    };
    // The stub's READ_FLASH loop: it sends packets while the bytes sent minus the latest
    // acknowledged running total are below the window (in bytes), then reads one
    // acknowledgement. It ends once the acknowledged total reaches the length or goes
    // above what was sent, and then sends the MD5 of what it sent.
    struct ReadStream {
        bool active = false;
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        std::uint32_t packet = 0;
        std::uint32_t window = 0;
        std::uint32_t sent = 0;
        std::uint32_t acked = 0;
        // The acknowledgement being read, as the stub's own SLIP reader takes it: 0xC0
        // opens a frame and the next 0xC0 closes it, even with nothing between; bytes
        // outside a frame are skipped; beyond 4 bytes nothing is kept.
        bool in_frame = false;
        bool escaping = false;
        std::uint8_t ack[4] = {};
        std::uint32_t ack_length = 0;
    };

    // Sent once the flash has finished the work the command gave it.
    void reply(std::uint8_t op, std::uint32_t value, const Bytes& payload, std::uint8_t error = 0);
    std::uint8_t error_code(std::uint8_t rom_code, std::uint8_t stub_code) const { return stub_running() ? stub_code : rom_code; }
    void handle(std::uint8_t op, std::uint32_t checksum_word, const Bytes& data);
    void on_read_ack();
    void send_read_window();
    void end_read_stream();

    void sync(std::uint8_t op, const Bytes& data);
    void change_baudrate(std::uint8_t op, const Bytes& data);
    void mem_begin(std::uint8_t op, const Bytes& data);
    void mem_data(std::uint8_t op, std::uint32_t checksum_word, const Bytes& data);
    void mem_end(std::uint8_t op, const Bytes& data);
    void flash_begin(std::uint8_t op, const Bytes& data, bool compressed);
    void flash_data(std::uint8_t op, std::uint32_t checksum_word, const Bytes& data, bool compressed);
    void flash_end(std::uint8_t op, const Bytes& data, bool compressed);
    void flash_md5(std::uint8_t op, const Bytes& data);
    void read_flash(std::uint8_t op, const Bytes& data);
    void read_flash_slow(std::uint8_t op, const Bytes& data);
    void erase_region(std::uint8_t op, const Bytes& data);
    // Writes bytes at the write pointer, erasing ahead as the stub does; false past the end.
    bool write_out(const std::uint8_t* bytes, std::size_t n);

    ChipRegisters& registers_;
    FlashMemory& flash_;
    LoaderHost& host_;
    esp::Loader loader_ = esp::Loader::Rom;
    std::vector<Segment> segments_;
    FlashWrite write_;
    std::unique_ptr<Inflater> inflater_;
    ReadStream read_;
    std::uint32_t most_read_in_flight_ = 0;
    std::uint32_t read_streams_abandoned_ = 0;
    std::uint32_t set_params_size_ = 0;
    bool transfer_command_ = false;  // the latest command read, erased or wrote the flash
};

}  // namespace lumivane::virtual_module
