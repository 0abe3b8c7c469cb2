/*
 * Turns SetupAPI records and SERIALCOMM entries into PortInfo. Names are trimmed and
 * ASCII-uppercased, and only COMn names are kept. Each device appears once, first from the records
 * with friendly or USB-derived descriptions, then from SERIALCOMM. Helpers work on UTF-16 and
 * convert to UTF-8 only at the end.
 */
#include "serial/port_records.h"

#include <algorithm>

#include "serial/usb_bridges.h"
#include "base/utf16_text.h"

namespace lumivane::serial {
namespace {

// Only ASCII a to z are raised; every other unit passes unchanged.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

std::u16string uppercase(std::u16string_view text) {
    std::u16string out(text);
    std::transform(out.begin(), out.end(), out.begin(), upper);
    return out;
}

std::optional<std::uint16_t> id_after(const std::u16string& text, std::u16string_view key) {
    const std::size_t at = text.find(key);
    if (at == std::u16string::npos) return std::nullopt;
    std::string digits;
    // Takes at most four units after the key, fewer near the end; non-ASCII units become '?' so
    // that no wide value is cut to a char. For "USB\VID_10C4&PID_EA60" and the key "VID_", the
    // digits are "10C4".
    for (char16_t c : std::u16string_view(text).substr(at + key.size(), 4)) digits += c < 0x80 ? static_cast<char>(c) : '?';
    return parse_usb_id(digits);
}

bool is_com_name(std::u16string_view name) {
    // Case-insensitive COM followed by one or more digits only: "com12" passes, while "COM" and
    // "COMA" fail.
    if (name.size() < 4 || uppercase(name.substr(0, 3)) != u"COM") return false;
    return std::all_of(name.begin() + 3, name.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

std::u16string trimmed(std::u16string_view text) {
    while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
    while (!text.empty() && (text.back() == u' ' || text.back() == u'\0')) text.remove_suffix(1);
    return std::u16string(text);
}

// "Silicon Labs CP210x USB to UART Bridge (COM3)" names the port twice in a label.
std::u16string without_port_suffix(std::u16string_view name, std::u16string_view port) {
    std::u16string suffix = u"(" + std::u16string(port) + u")";
    std::u16string text = trimmed(name);
    // Requires the text to be longer than the suffix, so a name that is only "(COM3)" is kept as
    // it is rather than emptied.
    if (text.size() > suffix.size() && uppercase(text.substr(text.size() - suffix.size())) == uppercase(suffix))
        text = trimmed(std::u16string_view(text).substr(0, text.size() - suffix.size()));
    return text;
}

// Falls back from the friendly name to the description, then to a text built from the USB ids,
// then to a generic one.
std::string record_description(const PortRecord& record, const std::u16string& port) {
    std::u16string name = without_port_suffix(record.friendly_name, port);
    if (name.empty()) name = trimmed(record.description);
    if (!name.empty()) return utf8_from_utf16(name);
    if (auto ids = usb_ids(record.hardware_id)) return usb_port_description(ids->vendor, ids->product, DriverSystem::Windows);
    return "Последовательный порт";
}

}  // namespace

std::optional<UsbIds> usb_ids(std::u16string_view hardware_id) {
    const std::u16string id = uppercase(hardware_id);
    auto vendor = id_after(id, u"VID_");
    auto product = id_after(id, u"PID_");
    if (!vendor || !product) return std::nullopt;
    return UsbIds{*vendor, *product};
}

std::vector<PortInfo> ports_from_records(const std::vector<PortRecord>& records,
                                         const std::vector<SerialCommEntry>& serialcomm) {
    std::vector<PortInfo> ports;
    auto listed = [&](const std::string& device) {
        return std::any_of(ports.begin(), ports.end(), [&](const PortInfo& p) { return p.device == device; });
    };
    for (const PortRecord& record : records) {
        const std::u16string port = uppercase(trimmed(record.port_name));
        if (!is_com_name(port)) continue;
        const std::string device = utf8_from_utf16(port);
        if (!listed(device)) ports.push_back({device, record_description(record, port)});
    }
    // SERIALCOMM only adds COM names the records did not list, described by their kernel device
    // object when that is not blank.
    for (const SerialCommEntry& entry : serialcomm) {
        const std::u16string port = uppercase(trimmed(entry.port_name));
        if (!is_com_name(port)) continue;
        const std::string device = utf8_from_utf16(port);
        if (listed(device)) continue;
        const std::u16string object = trimmed(entry.device_object);
        ports.push_back({device, object.empty() ? "Последовательный порт"
                                                : "Последовательный порт (" + utf8_from_utf16(object) + ")"});
    }
    return ports;
}

}  // namespace lumivane::serial
