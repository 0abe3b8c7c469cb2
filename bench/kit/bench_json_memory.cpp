// lumivane-bench-json: the strict JSON reader's peak heap on hostile documents as large as a
// kit manifest may be (8 MiB): whatever the shape, the reader must hold a bounded multiple of
// the document.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "common/option_reader.h"
#include "common/targets.h"
#include "base/errors.h"
#include "base/json.h"

namespace {

// Every allocation of this program passes here, so the peak is exact, not sampled.
std::atomic<std::size_t> live_bytes{0};
// The highest value live_bytes has reached since measure last reset it; allocations only ever
// raise it, through the compare-exchange loop below.
std::atomic<std::size_t> peak_bytes{0};

// Takes one max_align_t alignment more than asked, so the header in front can hold the size and
// the returned pointer keeps the strictest fundamental alignment; a failed malloc throws
// std::bad_alloc, as a replaced operator new must.
void* counted_allocation(std::size_t size) {
    // A size header in front of each block lets delete subtract what new added.
    void* block = std::malloc(size + alignof(std::max_align_t));
    if (!block) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    // The atomic += returns the new total, so now is the heap this thread itself has seen, even
    // while other threads allocate.
    const std::size_t now = live_bytes += size;
    std::size_t peak = peak_bytes.load();
    // A failed compare_exchange_weak reloads peak, so the loop ends once the store succeeds or
    // another thread has already raised the peak to now or more; spurious failures only retry.
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + alignof(std::max_align_t);
}

// Null is ignored, as delete requires; any other pointer must have come from counted_allocation,
// whose header sits one alignment before it.
void counted_release(void* pointer) noexcept {
    if (!pointer) return;
    void* block = static_cast<char*>(pointer) - alignof(std::max_align_t);
    live_bytes -= *static_cast<std::size_t*>(block);
    std::free(block);
}

const char* const USAGE =
    "usage: lumivane-bench-json\n"
    "\n"
    "Reads nine hostile JSON documents of 8 MiB each (the largest kit file) with the installer's\n"
    "strict reader and counts every heap allocation: the peak heap per document byte must stay\n"
    "at most 64 whatever the document's shape (deep nesting, many small values, one long text).\n"
    "Prints each figure with \"met\" or \"MISSED\" and exits 1 when a target is missed. Takes\n"
    "about 2 minutes in a dev build.\n"
    "\n"
    "  -h, --help   this text\n";

// 8u << 20 is 8,388,608 bytes.
constexpr std::size_t DOCUMENT_BYTES = 8u << 20;  // the largest kit file
constexpr double TARGET_RATIO = 64;                // peak heap per document byte

// Adds item plus separator while the text with close would still fit, then drops the last
// separator. For example "[", "0", ",", "]" gives "[0,0,…,0]" of at most DOCUMENT_BYTES; with
// empty open, separator and close, "{\"a\":" repeats into unclosed nesting.
std::string repeated(const std::string& open, const std::string& item, const std::string& separator,
                     const std::string& close) {
    std::string text = open;
    while (text.size() + item.size() + separator.size() + close.size() <= DOCUMENT_BYTES) text += item + separator;
    // The size only exceeds open's once an item was added; with an empty separator this removes
    // nothing.
    if (text.size() > open.size()) text.resize(text.size() - separator.size());
    return text + close;
}

std::string object_of_numbers() {
    std::string text = "{";
    // Each entry takes its digits plus five bytes, at most 12 here, so stopping 32 bytes short
    // keeps the whole under DOCUMENT_BYTES.
    for (std::size_t i = 0; text.size() < DOCUMENT_BYTES - 32; ++i) text += "\"" + std::to_string(i) + "\":0,";
    // Overwrites the last entry's comma; the loop always adds at least one entry.
    text.back() = '}';
    return text;
}

// The document was built before this call, so its own bytes are in before and only the reader's
// heap counts; a refusal by Fault still counts what the reader held until it gave up, and any
// other exception leaves measure.
void measure(const char* label, const std::string& document, lumivane::bench::Targets& targets) {
    const std::size_t before = live_bytes;
    peak_bytes = before;
    const char* outcome = "read";
    try {
        const lumivane::JsonValue value = lumivane::read_json(document);
    } catch (const lumivane::Fault&) {
        outcome = "refused";
    }
    // For example an 8 MiB document read with 512 MiB at the peak gives 64, exactly the target.
    const double ratio = double(peak_bytes - before) / double(document.size());
    std::printf("%-28s %8zu bytes  %-7s  peak heap %7.1f MiB  ratio %5.1f (%s)\n", label, document.size(), outcome,
                double(peak_bytes - before) / (1 << 20), ratio, targets.at_most(ratio, TARGET_RATIO).c_str());
}

}  // namespace

// Replacing the global forms sends every allocation of the program, std::string's included,
// through the counter.
void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* pointer) noexcept { counted_release(pointer); }
void operator delete[](void* pointer) noexcept { counted_release(pointer); }
// The sized forms ignore the size passed and read the header instead.
void operator delete(void* pointer, std::size_t) noexcept { counted_release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { counted_release(pointer); }

int main(int argc, char** argv) {
    lumivane::tools::OptionReader reader("lumivane-bench-json", USAGE);
    if (const auto status = reader.read(argc, argv)) return *status;
    lumivane::bench::Targets targets("lumivane-bench-json");
    measure("only opening brackets", std::string(DOCUMENT_BYTES, '['), targets);
    measure("nested objects, unclosed", repeated("", "{\"a\":", "", ""), targets);
    measure("array of zeros", repeated("[", "0", ",", "]"), targets);
    measure("array of empty arrays", repeated("[", "[]", ",", "]"), targets);
    measure("array of empty objects", repeated("[", "{}", ",", "]"), targets);
    measure("array of one-item arrays", repeated("[", "[0]", ",", "]"), targets);
    measure("array of empty texts", repeated("[", "\"\"", ",", "]"), targets);
    measure("object of numbers", object_of_numbers(), targets);
    // Two bytes on each side of the text make the document exactly DOCUMENT_BYTES.
    measure("one long text", "[\"" + std::string(DOCUMENT_BYTES - 4, 'x') + "\"]", targets);
    return targets.finish();
}
