// The release check, the install flow, the module check and the password reset, branch by branch.
#include <QTest>

#include "app/window_texts.h"
#include "window_fixture.h"

namespace lumivane::testing {
namespace {

// This is the fixed ending of every install question. The tests append it to the first sentence,
// which names the version and the port.
const QString CONFIRM_TAIL =
    "\n\nЗагрузчик, таблица разделов, OTA-данные и приложение будут заменены. NVS не стирается.\n\n"
    "Отключите исполнительные устройства от GPIO. Во время записи не отключайте USB и питание.";

// Reduces recorded dialogs to their titles, so a whole sequence compares in one assertion, order
// included.
std::vector<QString> titles(const std::vector<SeenDialog>& seen) {
    std::vector<QString> out;
    for (const SeenDialog& dialog : seen) out.push_back(dialog.title);
    return out;
}

class FlowTest : public WindowTest {
protected:
    // Pushes a credentials event the way an operation would and waits until the window has applied
    // it. It then turns on showing, so a later clearing of the panel can be observed.
    void show_credentials() {
        app->emit(events::Credentials{Credentials{{"ID", "ESP32000ab12"}, {"AP", "apsecret"}}});
        // emit only queues the event. The panel changes when the window processes the queue, hence
        // the wait.
        ASSERT_TRUE(wait_until([this] { return !app->credentials().empty(); }));
        ui().show_box->setChecked(true);
    }
};

TEST_F(FlowTest, ReleaseCheckEnablesInstallationAndRaisesTheMinimum) {
    make_app();
    // The press starts the download before any event is processed, so the release is not ready yet
    // and the activity is already Downloading.
    ui().update_button->click();
    EXPECT_FALSE(app->online_ready());
    EXPECT_EQ(app->activity(), Activity::Downloading);
    settle();
    EXPECT_TRUE(ui().install_button->isEnabled());
    EXPECT_EQ(app->activity(), Activity::Idle);
    EXPECT_TRUE(dialogs.seen().empty());
    EXPECT_EQ(log_text(*app), "Проверка последней версии ESP32 Lumivane на сайте\n");

    // The second check finds a newer version on the site.
    state->site_version = "2.6.4";
    ui().update_button->click();
    EXPECT_FALSE(ui().install_button->isEnabled());  // disabled at once
    settle();
    // The first check passes no minimum. The second passes 2.6.3, the version already held from
    // the first download.
    ASSERT_EQ(state->fetch_minimums.size(), 2u);
    EXPECT_EQ(state->fetch_minimums[0], std::nullopt);
    EXPECT_EQ(state->fetch_minimums[1], "2.6.3");
    // Downloads are cached in the releases folder under the data folder.
    EXPECT_EQ(state->fetch_caches[0], appdata() / "ESP32-Lumivane-Flasher" / "releases");
    EXPECT_EQ(app->current_release()->version, "2.6.4");
}

TEST_F(FlowTest, FailedReleaseCheckKeepsInstallBlockedButTheResetUsable) {
    make_app();
    download_release();
    // The failure is set after one good download, so the window still holds 2.6.3 when the new
    // check fails.
    state->fetch_failure = "Версия на сайте старее уже загруженной.";
    ui().update_button->click();
    settle();
    EXPECT_FALSE(ui().install_button->isEnabled());
    EXPECT_EQ(titles(dialogs.seen()), std::vector<QString>{"Обновление не загружено"});
    EXPECT_EQ(dialogs.seen()[0].text, "Версия на сайте старее уже загруженной.");
    EXPECT_EQ(app->current_release()->version, "2.6.3");

    // The password reset still works with the held 2.6.3 once its question is answered Ok.
    dialogs.clear();
    dialogs.answer(Answer::Ok);
    ui().password_button->click();
    settle();
    ASSERT_EQ(state->resets.size(), 1u);
    EXPECT_EQ(state->resets[0], std::make_pair(std::string("/dev/ttyUSB0"), std::string("2.6.3")));
}

TEST_F(FlowTest, InstallWithoutAReleaseSaysSoBeforeAskingForAPort) {
    state->ports.clear();
    make_app();
    show_credentials();
    const QString access = ui().access_text->text();
    // The install button stays disabled without a release, so the install is started directly to
    // reach the check inside it.
    app->start_install();
    EXPECT_EQ(titles(dialogs.seen()), std::vector<QString>{"Комплект не загружен"});
    EXPECT_EQ(dialogs.seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(dialogs.seen()[0].text, "Дождитесь загрузки последней версии с сайта.");
    EXPECT_FALSE(app->busy());
    // The access panel keeps its text because no install began.
    EXPECT_EQ(ui().access_text->text(), access);
    EXPECT_TRUE(state->fetch_minimums.empty());
}

TEST_F(FlowTest, InstallWithoutAPortStopsAtThePortDialog) {
    state->ports = {{"/dev/ttyUSB0", "a"}, {"/dev/ttyUSB1", "b"}};
    make_app();
    download_release();
    show_credentials();
    const QString access = ui().access_text->text();
    ui().install_button->click();
    EXPECT_EQ(titles(dialogs.seen()), std::vector<QString>{"Выберите порт"});
    EXPECT_FALSE(app->busy());
    EXPECT_EQ(ui().access_text->text(), access);
    // The only fetch recorded is the one from download_release; the install started none.
    EXPECT_EQ(state->fetch_minimums.size(), 1u);
}

TEST_F(FlowTest, InstallFetchFailureTouchesNoModule) {
    make_app();
    download_release();
    show_credentials();
    state->fetch_failure = "Не совпала SHA-256 файла firmware.bin. Прошивка отменена.";
    // The install's own fetch fails, after the panel has been cleared.
    ui().install_button->click();
    // The access panel is cleared at the press, before the download.
    EXPECT_TRUE(app->credentials().empty());
    EXPECT_FALSE(ui().show_box->isChecked());
    EXPECT_EQ(ui().access_text->text(), qtext(texts::DEFAULT_ACCESS_HELP));
    EXPECT_FALSE(ui().copy_button->isEnabled());
    settle();
    EXPECT_EQ(titles(dialogs.seen()), std::vector<QString>{"Обновление не загружено"});
    EXPECT_TRUE(state->installs.empty());
    EXPECT_FALSE(ui().install_button->isEnabled());
    // The device line keeps the checking text set at the press; the failed fetch does not replace
    // it.
    EXPECT_EQ(ui().device_line->text(), "Проверка выбранного модуля…");
    // A fetch failure is shown in a dialog but not logged as an error line.
    EXPECT_FALSE(log_text(*app).contains("ОШИБКА"));
}

TEST_F(FlowTest, InstallFetchThatFailsUnexpectedlyIsToldInRussianWithItsOwnWordsAsDetail) {
    make_app();
    download_release();
    // A thrown exception, rather than a reported failure, stands for an unexpected fault inside
    // the fetch.
    state->during_fetch = [](const Emit&) { throw std::runtime_error("basic_string::substr: __pos (which is 9) > this->size()"); };
    ui().install_button->click();
    settle();
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_EQ(dialogs.seen()[0].title, "Обновление не загружено");
    // Only the beginning is compared; whatever follows the detail line is left open.
    EXPECT_TRUE(dialogs.seen()[0].text.startsWith(
        "Операция прервана непредвиденной внутренней ошибкой. Сохраните журнал и сообщите разработчикам.\n"
        "Подробности: basic_string::substr: __pos (which is 9) > this->size()"))
        << dialogs.seen()[0].text.toStdString();
    EXPECT_TRUE(state->installs.empty());
}

TEST_F(FlowTest, CancelledInstallWritesNothing) {
    make_app();
    download_release();
    show_credentials();
    // The install's own fetch finds 2.6.4, so the question names the freshly fetched version.
    state->site_version = "2.6.4";
    dialogs.answer(Answer::Cancel);
    ui().install_button->click();
    settle();
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_EQ(dialogs.seen()[0].title, "Установка через USB");
    EXPECT_EQ(dialogs.seen()[0].icon, QMessageBox::Question);
    // buttons names the standard buttons offered, while button_texts holds the labels they
    // display.
    EXPECT_EQ(dialogs.seen()[0].buttons, QStringList({"Ok", "Cancel"}));
    // The toolkit's own button texts are Russian too, whatever the system's language.
    EXPECT_EQ(dialogs.seen()[0].button_texts, QStringList({"OK", "Отмена"}));
    EXPECT_EQ(dialogs.seen()[0].text, "Установить ESP32 Lumivane 2.6.4 на /dev/ttyUSB0?" + CONFIRM_TAIL);
    EXPECT_TRUE(state->installs.empty());
    EXPECT_EQ(ui().state_line->text(), "Установка отменена. Запись в модуль не выполнялась.");
    // Cancelling still keeps the release that was just fetched and leaves installation possible.
    EXPECT_EQ(app->current_release()->version, "2.6.4");
    EXPECT_TRUE(ui().install_button->isEnabled());
    // The credentials were cleared at the press and stay cleared after cancelling.
    EXPECT_TRUE(app->credentials().empty());
}

TEST_F(FlowTest, DismissedQuestionCountsAsCancel) {
    make_app();
    download_release();
    // Closing the question without choosing a button must behave exactly like Cancel.
    dialogs.answer(Answer::Dismiss);
    ui().install_button->click();
    settle();
    EXPECT_TRUE(state->installs.empty());
    EXPECT_EQ(ui().state_line->text(), "Установка отменена. Запись в модуль не выполнялась.");
}

TEST_F(FlowTest, AcceptedInstallInstallsTheReleaseItJustFetched) {
    make_app();
    download_release();
    state->site_version = "2.6.5";
    ui().baud_box->setCurrentText("921600");
    ui().replace_box->setChecked(true);
    // This is read from inside the result dialog, while that box is still open, to show the
    // install counts as running until then.
    Activity activity_during_install = Activity::Idle;
    // The fake install emits these events partway through, as an operation reporting the module's
    // access data would.
    state->during_install = [&](const Emit& emit) {
        emit(events::Credentials{Credentials{{"ID", "ESP32000ab12"}, {"AP", "apsecret"}}});
        emit(events::Log{"AP: [скрыто; см. панель доступа]\n"});
    };
    dialogs.on_dialog([&](const SeenDialog& seen) {
        if (seen.title == "Установка завершена") activity_during_install = app->activity();
    });
    dialogs.answer(Answer::Ok);
    ui().install_button->click();
    settle();

    ASSERT_EQ(state->installs.size(), 1u);
    const InstallCall& call = state->installs[0];
    EXPECT_EQ(call.version, "2.6.5");
    EXPECT_EQ(call.port, "/dev/ttyUSB0");
    // The baud rate is parsed from the combo box text, so "921600" arrives as the number 921600.
    EXPECT_EQ(call.baud, 921600u);
    EXPECT_TRUE(call.replace);
    EXPECT_EQ(call.backup_dir, appdata() / "ESP32-Lumivane-Flasher" / "backups");
    // The install's fetch passes the held version 2.6.3 as the minimum.
    EXPECT_EQ(state->fetch_minimums.back(), "2.6.3");
    EXPECT_EQ(activity_during_install, Activity::Installing);

    EXPECT_EQ(titles(dialogs.seen()),
              (std::vector<QString>{"Установка через USB", "Установка завершена"}));
    EXPECT_TRUE(log_text(*app).contains("Установка ESP32 Lumivane 2.6.5, /dev/ttyUSB0, 921600 бод\n"));
    EXPECT_TRUE(log_text(*app).endsWith("Запись, запуск и готовность сети подтверждены.\n"));
    // The secret reaches the access panel but never the log.
    EXPECT_FALSE(log_text(*app).contains("apsecret"));
    // Showing is off after the install, because the press cleared the panel, so the AP value
    // appears masked.
    EXPECT_EQ(ui().access_text->text(), "ID: ESP32000ab12   AP: ••••••••");
    EXPECT_EQ(ui().state_line->text(), "Запись, запуск и готовность сети подтверждены.");
    EXPECT_TRUE(ui().install_button->isEnabled());
    EXPECT_EQ(app->activity(), Activity::Idle);
}

TEST_F(FlowTest, FailedInstallShowsTheOperationError) {
    make_app();
    download_release();
    state->install_failure = "На модуле включены Secure Boot/Flash Encryption. Запись заблокирована.";
    dialogs.answer(Answer::Ok);
    ui().install_button->click();
    settle();
    EXPECT_EQ(titles(dialogs.seen()), (std::vector<QString>{"Установка через USB", "Операция не завершена"}));
    // The operation's message comes first, followed by a blank line and further text not checked
    // here.
    EXPECT_TRUE(dialogs.seen()[1].text.startsWith(
        "На модуле включены Secure Boot/Flash Encryption. Запись заблокирована.\n\n"));
    EXPECT_TRUE(log_text(*app).contains(
        "ОШИБКА: На модуле включены Secure Boot/Flash Encryption. Запись заблокирована.\n"));
}

TEST_F(FlowTest, ControlsStayLockedUntilTheResultDialogIsDismissed) {
    make_app();
    download_release();
    bool locked_behind_dialog = false;
    dialogs.on_dialog([&](const SeenDialog& seen) {
        if (seen.title == "Установка завершена") {
            // Waits 150 ms with the result box still open, so a premature unlock would have time
            // to happen before the check.
            QTest::qWait(150);
            locked_behind_dialog = app->busy() && !ui().update_button->isEnabled();
        }
    });
    dialogs.answer(Answer::Ok);
    ui().install_button->click();
    settle();
    EXPECT_TRUE(locked_behind_dialog);
}

TEST_F(FlowTest, ModuleCheckShowsTheDevice) {
    make_app();
    ui().probe_button->click();
    settle();
    ASSERT_EQ(state->checked_ports, std::vector<std::string>{"/dev/ttyUSB0"});
    // The 4194304 bytes from the fake result show as 4 МБ (4194304 / 1048576 = 4).
    EXPECT_EQ(ui().device_line->text(), "ESP32-D0WD-V3 (ревизия v3.1) · MAC 0A:1B:2C:3D:4E:05 · flash 4 МБ");
    EXPECT_EQ(ui().state_line->text(), "Модуль совместим. Можно выполнять установку.");
    EXPECT_TRUE(dialogs.seen().empty());
}

TEST_F(FlowTest, ModuleCheckFailureIsAnOperationError) {
    make_app();
    state->check_failure = "Обнаружен ESP32-S3; нужен классический ESP32.";
    ui().probe_button->click();
    settle();
    EXPECT_EQ(titles(dialogs.seen()), std::vector<QString>{"Операция не завершена"});
    // A failed check leaves the device line at its unchecked text.
    EXPECT_EQ(ui().device_line->text(), "Модуль ещё не проверен");
}

TEST_F(FlowTest, ModuleCheckWithoutAPortOpensNothing) {
    state->ports.clear();
    make_app();
    ui().probe_button->click();
    EXPECT_EQ(titles(dialogs.seen()), std::vector<QString>{"Выберите порт"});
    EXPECT_FALSE(app->busy());
    EXPECT_TRUE(state->checked_ports.empty());
}

TEST_F(FlowTest, OperationsStartedWhileBusyDoNothing) {
    make_app();
    auto hold = gate();
    // The check blocks on this gate, keeping the window busy while the calls below are made.
    state->during_check = [hold](const Emit&) { hold->wait(); };
    app->probe();
    ASSERT_TRUE(app->busy());
    // Each of these calls must be ignored while the check runs: none may start a fetch, a second
    // check or a dialog.
    app->check_latest();
    app->start_install();
    app->probe();
    hold->set();
    settle();
    EXPECT_TRUE(state->fetch_minimums.empty());
    EXPECT_EQ(state->checked_ports.size(), 1u);
    EXPECT_TRUE(dialogs.seen().empty());
}

TEST_F(FlowTest, PasswordResetWithoutAReleaseKeepsTheCredentials) {
    make_app();
    show_credentials();
    ui().password_button->click();
    EXPECT_EQ(titles(dialogs.seen()), std::vector<QString>{"Комплект не загружен"});
    // Unlike an install, a refused reset leaves the access panel's credentials in place.
    EXPECT_FALSE(app->credentials().empty());
    EXPECT_TRUE(state->resets.empty());
}

TEST_F(FlowTest, PasswordResetWithoutAPortAsksForOne) {
    state->ports.clear();
    make_app();
    ui().password_button->click();
    EXPECT_EQ(titles(dialogs.seen()), std::vector<QString>{"Выберите порт"});
}

TEST_F(FlowTest, CancelledPasswordResetChangesNothing) {
    make_app();
    download_release();
    show_credentials();
    dialogs.answer(Answer::Cancel);
    ui().password_button->click();
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_EQ(dialogs.seen()[0].title, "Сброс паролей");
    EXPECT_EQ(dialogs.seen()[0].icon, QMessageBox::Question);
    EXPECT_EQ(dialogs.seen()[0].text,
              "Отправить reset-passwords на /dev/ttyUSB0?\n\nВ прошивке 2.6.3 пароли веб-разделов станут "
              "tuvek, пароль Wi-Fi — qelvo847. Устройство перезагрузится. ID и сеть сохранятся. После "
              "входа задайте свои пароли.");
    // Cancelling starts no worker and keeps both credentials.
    EXPECT_FALSE(app->busy());
    EXPECT_EQ(app->credentials().size(), 2u);
    EXPECT_TRUE(state->resets.empty());
}

TEST_F(FlowTest, ConfirmedPasswordResetClearsThePanelBeforeThePortOpens) {
    make_app();
    download_release();
    show_credentials();
    bool panel_cleared_first = false;
    // An empty hook, so the reset records its call and then ends with the failure set below.
    state->during_reset = [&](const Emit&) {};
    state->reset_failure = "Не удалось подтвердить запуск после команды сброса. Проверьте вход в "
                           "устройство и журнал. Во время OTA/сканирования команда может быть отклонена.";
    dialogs.answer(Answer::Ok);
    ui().password_button->click();
    // This is read right after the click, before any queued event is processed: the panel must
    // already be cleared and the worker already running.
    panel_cleared_first = app->credentials().empty() &&
                          ui().access_text->text() == qtext(texts::DEFAULT_ACCESS_HELP) && app->busy();
    settle();
    EXPECT_TRUE(panel_cleared_first);
    EXPECT_EQ(state->resets.size(), 1u);
    EXPECT_EQ(titles(dialogs.seen()), (std::vector<QString>{"Сброс паролей", "Операция не завершена"}));
}

}  // namespace
}  // namespace lumivane::testing
