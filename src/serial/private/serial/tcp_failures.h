#pragma once
// What the TCP client tells of a failure, the same on every system: the step that failed and
// the system's own text. The address is not repeated: the network port that uses the stream
// names it in its sentence.
#include <chrono>
#include <string>

#include "base/counts.h"

namespace lumivane::serial::tcp_failures {

inline std::string not_resolved(const std::string& reason) { return "адрес узла не найден: " + reason; }
inline std::string not_connected(const std::string& reason) { return "подключение не установлено: " + reason; }
inline const std::string HOST_WITHOUT_ADDRESS = "у узла нет ни одного адреса";
inline std::string no_answer_within(std::chrono::microseconds timeout) {
    return "нет ответа за " + text::in_milliseconds(std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
}
inline std::string wait_failed(const std::string& reason) { return "ожидание сети: " + reason; }
inline std::string receive_failed(const std::string& reason) { return "приём из сети: " + reason; }
inline std::string send_failed(const std::string& reason) { return "отправка в сеть: " + reason; }
inline const std::string ALREADY_CLOSED = "подключение уже закрыто";
inline const std::string PEER_CLOSED = "другая сторона закрыла подключение";

}  // namespace lumivane::serial::tcp_failures
