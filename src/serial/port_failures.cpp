/*
 * Turns a failure kind and a port name into a SerialError whose message is a Russian sentence
 * saying what happened and what to do, with the technical detail kept apart. The sentence depends
 * on the kind and on whether the name is a network port. Local Missing advice comes from the
 * platform's missing_port_advice, so this one text serves both POSIX and Windows builds.
 */
#include "serial/port_failures.h"

#include "serial/serial_port.h"

namespace lumivane::serial {
namespace {

using Kind = SerialError::Kind;

// Kinds with no sentence of their own (Open, Forbidden) break out of the switch and get the
// generic open-failure text below, in its network or local form.
std::string sentence(Kind kind, const std::string& device) {
    const bool network = is_network_port_name(device);
    switch (kind) {
    case Kind::Missing:
        if (network)
            return "Сетевой порт " + device + " недоступен: по этому адресу никто не отвечает. Проверьте адрес "
                   "порта и убедитесь, что сервер запущен, затем повторите.";
        return "Порт " + device + " не найден. " + missing_port_advice() +
               " Затем нажмите «Обновить», выберите порт и повторите.";
    case Kind::Busy:
        if (network)
            return "Сетевой порт " + device + " занят: его сервер закрыл подключение, не начав работу, — так "
                   "бывает, когда порт уже держит другая программа. Закройте её и повторите.";
        return "Порт " + device + " занят другой программой. Закройте Serial Monitor, Arduino IDE и другие "
               "программы, которые могут держать этот порт, и повторите.";
    // Denied ignores the network flag: the same dialout advice is given for either kind of name.
    case Kind::Denied:
        return "Нет прав на доступ к порту " + device + ". В Linux добавьте пользователя в группу dialout "
               "(sudo usermod -aG dialout $USER), выйдите из системы, войдите снова и повторите.";
    case Kind::Io:
    case Kind::Closed:
        if (network)
            return "Связь с сетевым портом " + device + " прервалась. Проверьте сеть и убедитесь, что сервер порта "
                   "работает, затем повторите.";
        return "Связь с портом " + device + " прервалась. Отключите кабель USB модуля от компьютера и подключите "
               "снова, проверьте питание модуля, затем нажмите «Обновить», выберите порт и повторите.";
    // Negotiation and NoControlLines likewise use one text whatever the name.
    case Kind::Negotiation:
        return "Сетевой порт " + device + " не согласовал настройки связи: по этому адресу работает не сервер "
               "порта RFC 2217 или сервер отклонил скорость и параметры линии. Проверьте адрес порта и настройки "
               "его сервера, затем повторите.";
    case Kind::NoControlLines:
        return "Порт " + device + " не управляет линиями DTR и RTS: программа не может сама перезапустить модуль "
               "через этот порт. Для записи удерживайте кнопку BOOT, кратко нажмите EN (RST) и отпустите BOOT; для "
               "запуска прошивки нажмите EN.";
    case Kind::Open:
    case Kind::Forbidden:
        break;
    }
    if (network)
        return "Не удалось открыть сетевой порт " + device + ". Проверьте адрес порта (rfc2217://хост:порт) и "
               "повторите.";
    return "Не удалось открыть порт " + device + ". Отключите и снова подключите кабель USB, нажмите «Обновить», "
           "выберите порт и повторите.";
}

}  // namespace

// The sentence is built from the kind and the device only; detail is passed through untouched as
// the error's third part.
SerialError port_failure(Kind kind, const std::string& device, const std::string& detail) {
    return SerialError(kind, sentence(kind, device), detail);
}

}  // namespace lumivane::serial
