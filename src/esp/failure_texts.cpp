#include "esp/failure_texts.h"

#include "base/counts.h"

namespace lumivane::esp {
namespace {

using Kind = EspError::Kind;

// " во время чтения flash", or nothing when the operation is not known.
std::string during(Step step) {
    const char* what = nullptr;
    switch (step) {
    case Step::Unknown: return {};
    case Step::Connect: what = "подключения"; break;
    case Step::ChipQuery: what = "чтения сведений о чипе"; break;
    case Step::StubStart: what = "запуска программы записи (stub)"; break;
    case Step::FlashAttach: what = "подключения flash"; break;
    case Step::BaudChange: what = "смены скорости"; break;
    case Step::FlashRead: what = "чтения flash"; break;
    case Step::FlashWrite: what = "записи flash"; break;
    case Step::FlashVerify: what = "проверки записанного"; break;
    case Step::Reset: what = "перезапуска"; break;
    }
    return std::string(" во время ") + what;
}

// "(попыток: 3)".
std::string attempts_made(int attempts) {
    return "(попыток: " + text::grouped(static_cast<std::uint64_t>(attempts)) + ")";
}

// The error dialog ends every failure with the window's fixed connection advice (close the
// Serial Monitor, the BOOT and EN sequence, 115200 on transfer errors), so these sentences do
// not give that advice again: they name the buttons where the failure calls for them and leave
// the sequence to that paragraph, and where the speed may be the cause they say where its list
// is, which the paragraph does not.
constexpr const char* BY_BUTTONS = "войдите в режим прошивки кнопками BOOT и EN (RST)";

// The port opened, so the adapter, its driver and a cable that carries data are there: a
// silent chip is another port's, or has no power. On a DevKit the adapter is on the board
// and shares its power; a separate adapter does not power a bare module.
std::string silent_chip_advice() {
    return "Проверьте, что выбран порт этого модуля: если порт в списке один, он выбирается сам и может оказаться "
           "другим устройством, например COM1. Проверьте питание: плата DevKit получает его по тому же кабелю USB, а "
           "модулю с отдельным адаптером USB-UART нужно собственное питание 3,3 В и общий GND с адаптером. Затем "
           "повторите.";
}

// Only the reading, writing and verifying run at the speed chosen in the window (and the
// switch to it); connecting, the chip queries, the stub and the flash attach always run at
// 115200, so the speed list can only help from the switch on.
bool at_chosen_speed(Step step) {
    return step == Step::BaudChange || step == Step::FlashRead || step == Step::FlashWrite ||
           step == Step::FlashVerify;
}

// "Проверьте кабель USB и питание модуля и повторите.[ Скорость 115200 — в списке справа от
// «Обновить».]" The list has no label of its own, so the sentence says where it is.
std::string check_cable(Step step, const char* what, const char* again = "повторите") {
    return std::string(what) + " и " + again + "." +
           (at_chosen_speed(step) ? " Скорость 115200 выбирается в списке справа от «Обновить»." : "");
}

}  // namespace

std::string failure_sentence(Kind kind, Step step) {
    // However it fails, a stub that does not come up needs the same remedy: a fresh start.
    if (step == Step::StubStart && (kind == Kind::Timeout || kind == Kind::Protocol || kind == Kind::Command))
        return "Программа записи (stub) не запустилась на модуле. Отключите модуль от USB на несколько секунд, "
               "подключите снова и повторите; если ошибка повторяется, проверьте питание модуля и попробуйте "
               "другой кабель USB.";
    switch (kind) {
    case Kind::Connect: return "Модуль не ответил на подключение. " + silent_chip_advice();
    case Kind::Timeout:
        return "Модуль перестал отвечать" + during(step) + ". " +
               check_cable(step, "Проверьте кабель USB и питание модуля");
    case Kind::Port:
        return "Связь с модулем прервалась" + during(step) + ". " +
               check_cable(step, "Проверьте кабель USB и питание модуля");
    case Kind::Protocol:
        return "Модуль прислал искажённый ответ" + during(step) +
               ": похоже на помехи на линии. " +
               check_cable(step, "Подключите модуль другим, коротким кабелем USB напрямую к компьютеру");
    case Kind::Command:
        return "Модуль отказался выполнить команду" + during(step) +
               ". Отключите модуль от USB, подключите снова и повторите.";
    case Kind::Integrity:
        if (step == Step::FlashVerify)
            return "Содержимое flash после записи не совпало с образом. Обеспечьте модулю стабильное питание: "
                   "подключите его напрямую к компьютеру, а не через USB-хаб без собственного питания. " +
                   check_cable(step, "Проверьте кабель USB", "повторите установку");
        if (step == Step::FlashRead)
            return "Данные flash пришли с модуля повреждёнными. " + check_cable(step, "Проверьте кабель USB");
        return "Данные повреждены при передаче" + during(step) + ". " + check_cable(step, "Проверьте кабель USB");
    case Kind::Unsupported:
        return "Операция прервана" + during(step) +
               ": подключённый чип — не классический ESP32. Подключите модуль на классическом ESP32.";
    case Kind::Argument:
        break;
    }
    return "Программа запросила у модуля недопустимую операцию" + during(step) +
           ". Повторите операцию с начала; если ошибка повторится, сохраните журнал и сообщите разработчикам.";
}

std::string connect_failure_sentence(BootEvidence evidence, int attempts) {
    switch (evidence) {
    case BootEvidence::FirmwareStarted:
        return "Модуль не перешёл в режим прошивки (download): после сброса запускалась прошивка из flash " +
               attempts_made(attempts) + ". Повторите и " + BY_BUTTONS +
               "; если помогает только так, на плате не работает автоматический вход в этот режим.";
    case BootEvidence::ReadableText:
        return "Модуль не ответил " + attempts_made(attempts) +
               ": вместо ответа в режиме прошивки (download) пришёл текст. Так бывает, когда запустилась прошивка из "
               "flash или выбран порт другого устройства. Проверьте, что выбран порт этого модуля: если порт в списке "
               "один, он выбирается сам и может оказаться другим устройством. Если порт верный, повторите и " +
               BY_BUTTONS + ".";
    case BootEvidence::Unreadable:
        return "Модуль не ответил " + attempts_made(attempts) +
               " и прислал нечитаемые символы: похоже на помехи на линии или несовпадение скорости. Подключите "
               "модуль другим, коротким кабелем USB напрямую к компьютеру, без удлинителей и хабов, и повторите.";
    case BootEvidence::DownloadModeSilent:
        // The ROM's own output came back over the same cable, so the cable is sound; what
        // remains is the line from the adapter to the chip.
        return "Модуль перешёл в режим прошивки (download), но не ответил на команды " + attempts_made(attempts) +
               ". Его сообщение при сбросе пришло по этому же кабелю, значит, кабель исправен, а команды до модуля не "
               "доходят. Если модуль подключён через отдельный адаптер USB-UART, проверьте провод TX адаптера → RX0 "
               "(GPIO3) и общий GND; на плате DevKit отключите всё, что подключено к выводу RX0 (GPIO3). Затем "
               "повторите.";
    case BootEvidence::Nothing:
        break;
    }
    return "Модуль не ответил " + attempts_made(attempts) + ". " + silent_chip_advice();
}

}  // namespace lumivane::esp
