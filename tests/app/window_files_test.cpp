// Saving the log, the help text and the data folder.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QTreeView>

#include <fstream>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "app/data_dir.h"
#include "app/help_text.h"
#include "window_fixture.h"

namespace lumivane::testing {
namespace {

TEST_F(WindowTest, SaveDialogOffersTextFiles) {
    make_app();
    dialogs.save_as("");  // cancel
    ui().save_button->click();
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_TRUE(dialogs.seen()[0].file_dialog);
    EXPECT_EQ(dialogs.seen()[0].title, "Журнал без индивидуальных паролей");
    EXPECT_EQ(dialogs.seen()[0].default_suffix, "txt");
    EXPECT_EQ(dialogs.seen()[0].name_filters, QStringList{"Текст (*.txt)"});
}

// Where the toolkit draws the dialog itself (no system dialog here), it is Russian throughout:
// its buttons and labels from the toolkit's translation, and its list's sizes, folder type and
// dates whatever the system's regional format (the tests run in the C locale, as an English
// system would).
TEST_F(WindowTest, SaveDialogDrawnByTheToolkitIsRussianThroughout) {
    // The file system model fills in on another thread, so this waits up to 5000 ms for both
    // entries to appear. Reading the cells earlier would collect empty or partial rows.
    make_app();
    // Cyrillic folder and file names exercise non-ASCII paths. The folder holds one subfolder and
    // one 5000-byte file, so the list has exactly two rows: one showing a folder type and one
    // showing a size.
    const auto folder = appdata() / "выбор";
    std::filesystem::create_directories(folder / "папка");
    { std::ofstream(folder / "журнал.txt") << std::string(5000, 'x'); }
    QStringList controls, cells;
    // The callback runs while the dialog is modal, so the active modal widget is the dialog to
    // inspect. The test stops here if that widget is not a QFileDialog.
    dialogs.on_dialog([&](const SeenDialog&) {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(QString::fromStdString(folder.string()));
        // The detail list is found by its object name. In the model under it, columns 1 to 3 hold
        // size, type and modification date, and those are the cells collected below.
        auto* view = dialog->findChild<QTreeView*>("treeView");
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) == 2; }, 5000));
        for (const auto* button : dialog->findChildren<QAbstractButton*>()) controls << button->text();
        for (const auto* label : dialog->findChildren<QLabel*>()) controls << label->text();
        for (int row = 0; row < 2; ++row)
            for (int column = 1; column <= 3; ++column)
                cells << view->model()->index(row, column, view->rootIndex()).data().toString();
    });
    // The callback reads the dialog while it is still open. Only after that does this empty answer
    // close it.
    dialogs.save_as("");  // cancel
    ui().save_button->click();
    // The ampersand marks the keyboard shortcut and is part of the button's text, so the expected
    // label keeps it.
    EXPECT_TRUE(controls.contains("&Сохранить")) << controls.join(" | ").toStdString();
    EXPECT_TRUE(controls.contains("Отмена")) << controls.join(" | ").toStdString();
    // This is the type cell of the subfolder row, which shows that the model's type names are
    // translated as well.
    EXPECT_TRUE(cells.contains("Папка")) << cells.join(" | ").toStdString();
    // Any Latin letter in any control or cell fails the test. A size unit or date formatted by the
    // C locale would trip this check.
    const QRegularExpression latin("[A-Za-z]");
    for (const QString& text : controls + cells) EXPECT_FALSE(text.contains(latin)) << text.toStdString();
}

TEST_F(WindowTest, SavedLogIsTheWholePanelWithTxtAdded) {
    make_app();
    app->append_log("Подключение и проверка модуля\nAP: [скрыто; см. панель доступа]\n");
    // The chosen path has no suffix. The dialog's default suffix makes it journal.txt, which is
    // first filled with longer text, so a partial overwrite would leave a stale tail.
    const auto target = appdata() / "journal";
    std::filesystem::path existing = target;
    existing += ".txt";
    { std::ofstream(existing) << "old content that is longer than the log itself, to be replaced entirely"; }
    dialogs.save_as(qpath(target));
    dialogs.answer(Answer::Ok);  // the toolkit's own "replace?" question, if it asks
    ui().save_button->click();
    // The file must hold exactly the panel's two lines, each ended by EOL, with nothing left of
    // the old content.
    EXPECT_EQ(read_file(existing), "Подключение и проверка модуля" + EOL + "AP: [скрыто; см. панель доступа]" + EOL);
    // No save error may appear among the recorded dialogs, whatever the replace question did.
    for (const SeenDialog& seen : dialogs.seen()) EXPECT_NE(seen.title, "Не удалось сохранить");
}

// A case pairs a label used as the test name with a function that builds the failing path under
// the data folder (it may create files on the way) and with the exact error text expected.
struct SaveFailureCase {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path&)> target;
    QString system_message;
};
// gtest prints the case label instead of the struct's raw bytes when a case fails.
void PrintTo(const SaveFailureCase& c, std::ostream* os) { *os << c.name; }

class SaveFailures : public WindowTest, public ::testing::WithParamInterface<SaveFailureCase> {};

TEST_P(SaveFailures, ShowTheSystemsMessage) {
    make_app();
    app->append_log("x\n");
    const auto target = GetParam().target(appdata());
    dialogs.save_as(qpath(target));
    ui().save_button->click();
    // At least the file dialog and the error box are recorded; the error is taken as the last one.
    ASSERT_GE(dialogs.seen().size(), 2u);
    const SeenDialog& error = dialogs.seen().back();
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    EXPECT_EQ(error.title, "Не удалось сохранить");
    EXPECT_EQ(error.text, GetParam().system_message);
    // A failed save leaves the log panel as it was, with no extra line.
    EXPECT_EQ(log_text(*app), "x\n");
}

#ifdef _WIN32
// Windows words its failures itself, in its own language.
QString system_text(DWORD code) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER, the system allocates the text and stores its pointer
    // through the cast argument. Language 0 lets the system choose, so the expectation follows the
    // machine running the tests.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // System messages end in a line break, which trimmed() removes before comparing.
    const QString message = QString::fromWCharArray(text).trimmed();
    // The buffer was allocated by the system for the caller and is released with LocalFree.
    LocalFree(text);
    return message;
}

// Both cases expect ERROR_PATH_NOT_FOUND: a missing folder and a file standing where a folder
// should be are worded alike here.
const SaveFailureCase SAVE_FAILURES[] = {
    {"MissingFolder", [](const auto& base) { return base / "missing" / "log.txt"; },
     system_text(ERROR_PATH_NOT_FOUND)},
    {"FolderIsAFile",
     [](const auto& base) {
         // This creates a plain file with the parent folder's name, so the save path runs through
         // a file.
         std::ofstream(base / "plain") << "x";
         return base / "plain" / "log.txt";
     },
     system_text(ERROR_PATH_NOT_FOUND)},
};
#else
// The second text is the C library's untranslated wording for a path through a file, which stays
// English because the tests run in the C locale.
const SaveFailureCase SAVE_FAILURES[] = {
    // The toolkit words this one itself, in Russian once its translation is loaded.
    {"MissingFolder", [](const auto& base) { return base / "missing" / "log.txt"; },
     "Файл или каталог не существует"},
    {"FolderIsAFile",
     [](const auto& base) {
         std::ofstream(base / "plain") << "x";
         return base / "plain" / "log.txt";
     },
     "Not a directory"},
};
#endif

// Each instantiated test is named after its case, e.g.
// Window/SaveFailures.ShowTheSystemsMessage/MissingFolder.
INSTANTIATE_TEST_SUITE_P(Window, SaveFailures, ::testing::ValuesIn(SAVE_FAILURES),
                         [](const auto& info) { return std::string(info.param.name); });

// Builds the full help text with the backups folder spliced in before the final warning. The test
// compares it exactly, so any wording change in the help must be mirrored here.
QString expected_help(const QString& backups) {
    return "1. Используйте кабель USB с передачей данных и устойчивое питание.\n"
           "2. Если COM-порта нет, установите драйвер именно вашего USB-UART: CP210x (Silicon Labs), "
           "CH340/CH9102 (WCH) или FTDI с сайта изготовителя платы/микросхемы.\n"
           "3. Закройте Arduino/ESP-IDF Serial Monitor и другие программы, использующие COM.\n"
           "4. Дождитесь загрузки последнего релиза, выберите COM-порт; нажмите «Проверить модуль», "
           "затем «Установить».\n"
           "5. Если автоматический BOOT не работает: при Connecting удерживайте BOOT (GPIO0), кратко "
           "нажмите EN/RESET, отпустите BOOT после соединения. Для голого модуля нужен USB-UART 3,3 "
           "В, общий GND, TX↔RX и отдельное стабильное питание 3,3 В.\n"
           "6. Для нового модуля с 2.6.3: Wi-Fi ESP32000… / qelvo847, http://192.168.4.1/network, "
           "admin / tuvek. Смените начальные пароли. Сохранённые ранее настройки и пароли продолжают "
           "действовать. Другие версии могут использовать индивидуальные доступы из панели.\n"
           "\n"
           "При запуске проверяет сайт и загружает последний комплект. Перед USB-установкой "
           "проверяет последнюю версию повторно. При ошибке старый комплект не подставляется. "
           "Прошивка в программу не включена; установки из локальной папки нет. SHA-256 проверяет "
           "целостность; подпись издателя не проверяется. Используйте доверенный комплект. eFuse не "
           "изменяются. Полного стирания flash нет.\n"
           "\n"
           "Резервные копии использованных модулей: " +
           backups +
           "\n"
           "Копии могут содержать пароли и пользовательские программы; не публикуйте их.";
}

TEST_F(WindowTest, HelpNamesTheBackupsFolderAtEachShowing) {
    make_app();
    ui().help_button->click();
    // Changing the variable between the two presses shows that the folder is worked out anew at
    // each showing, not fixed when the window was made.
    qputenv("LOCALAPPDATA", "/elsewhere");
    ui().help_button->click();
    ASSERT_EQ(dialogs.seen().size(), 2u);
    EXPECT_EQ(dialogs.seen()[0].icon, QMessageBox::Information);
    EXPECT_EQ(dialogs.seen()[0].title, "Первичная USB-установка");
    EXPECT_EQ(dialogs.seen()[0].text,
              expected_help(QDir::toNativeSeparators(qpath(appdata() / "ESP32-Lumivane-Flasher" / "backups"))));
    EXPECT_EQ(dialogs.seen()[1].text,
              expected_help(QDir::toNativeSeparators("/elsewhere/ESP32-Lumivane-Flasher/backups")));
    // Showing the help only names the folder; it must not create it.
    EXPECT_FALSE(std::filesystem::exists(appdata() / "ESP32-Lumivane-Flasher"));
}

TEST(DataDir, FollowsLocalAppDataElseHome) {
    // This plain test has no fixture, so it saves the real environment itself and restores it at
    // the end.
    const QByteArray saved = qgetenv("LOCALAPPDATA");
    const bool had = qEnvironmentVariableIsSet("LOCALAPPDATA");
    qputenv("LOCALAPPDATA", "/users/ana/AppData/Local");
    EXPECT_EQ(data_dir(), std::filesystem::path("/users/ana/AppData/Local/ESP32-Lumivane-Flasher"));
    qputenv("LOCALAPPDATA", "");
#ifdef _WIN32
    // Windows keeps no empty variable: setting one empty removes it.
    EXPECT_FALSE(qEnvironmentVariableIsSet("LOCALAPPDATA"));
#else
    // On this platform an empty value still counts as set, and it yields a relative path: the
    // folder name alone.
    EXPECT_EQ(data_dir(), std::filesystem::path("ESP32-Lumivane-Flasher"));
#endif
    qunsetenv("LOCALAPPDATA");
    // With the variable unset, the folder falls back to the home directory.
    EXPECT_EQ(data_dir(), std::filesystem::path(QDir::homePath().toStdString()) / "ESP32-Lumivane-Flasher");
    // The saved value is restored only if the variable existed; otherwise it stays unset, as
    // qunsetenv left it.
    if (had) qputenv("LOCALAPPDATA", saved);
}

}  // namespace
}  // namespace lumivane::testing
