// The window as built: texts, initial states, controls list, size rule.
#include <QApplication>
#include <QFont>
#include <QScreen>
#include <QStyle>
#include <QTest>

#include "app/window_texts.h"
#include "window_fixture.h"

namespace lumivane::testing {
namespace {

// One row of the size-rule table: the screen size handed to window_geometry and the window size
// and minimum it must return for it.
struct GeometryCase {
    QSize screen;
    QSize size;
    QSize minimum;
};

// The rows pin the rule by example: 1024x768 gives 976x688, the screen less 48x80, and 1920x1080
// gives 1000x810 as 1048x890 does; these keep a minimum of 840x640, while the 800x600 and 640x480
// rows get a minimum equal to their size.
TEST(WindowGeometry, FollowsTheScreen) {
    const GeometryCase cases[] = {
        {{800, 600}, {752, 600}, {752, 600}},
        {{1920, 1080}, {1000, 810}, {840, 640}},
        {{640, 480}, {640, 600}, {640, 600}},
        {{1024, 768}, {976, 688}, {840, 640}},
        {{1048, 890}, {1000, 810}, {840, 640}},
    };
    // The rows carry no names, so each failure message streams the screen size to tell which row
    // broke.
    for (const GeometryCase& c : cases) {
        const WindowGeometry geometry = window_geometry(c.screen);
        EXPECT_EQ(geometry.size, c.size) << c.screen.width() << "x" << c.screen.height();
        EXPECT_EQ(geometry.minimum, c.minimum) << c.screen.width() << "x" << c.screen.height();
    }
}

TEST_F(WindowTest, StartsWithTheDesignedTextsAndStates) {
    make_app();
    EXPECT_EQ(root->windowTitle(), QString("ESP32 Lumivane — USB установщик 1.3.0"));
    // The expected size is computed from whatever primary screen this run has, offscreen or real,
    // so the test depends on the rule and not on one display.
    const QSize screen = QGuiApplication::primaryScreen()->size();
    EXPECT_EQ(root->size(), window_geometry(screen).size);
    EXPECT_EQ(root->minimumSize(), window_geometry(screen).minimum);
#ifdef _WIN32
    EXPECT_EQ(QApplication::style()->name().toLower(), "windowsvista");  // the native style
#else
    EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");  // no native Windows style here
#endif

    // Pairs a text read from the built window with its expected UTF-8 literal, which is converted
    // through qtext before comparing.
    struct TextCase {
        QString actual;
        std::string_view expected;
    };
    const TextCase texts[] = {
        {ui().title->text(), "ESP32 Lumivane"},
        {ui().subtitle->text(), "Первая установка через USB · ESP32 DevKit / WROOM · flash 4–16 МБ"},
        {ui().release_box->title(), "1. Комплект прошивки"},
        {ui().update_button->text(), "Проверить обновления"},
        {ui().connection_box->title(), "2. Подключённый модуль"},
        {ui().refresh_button->text(), "Обновить"},
        {ui().probe_button->text(), "Проверить модуль"},
        {ui().device_line->text(), "Модуль ещё не проверен"},
        {ui().replace_box->text(),
         "Разрешаю заменить существующую прошивку (сначала полная резервная копия)"},
        {ui().note->text(),
         "NVS и пользовательские данные не стираются. Перезаписываются загрузчик, разделы, "
         "OTA-данные и приложение."},
        {ui().install_button->text(), "3. Установить ESP32 Lumivane"},
        {ui().state_line->text(), "Подключите модуль кабелем USB с передачей данных."},
        {ui().access_box->title(), "Доступ к устройству · хранится только в памяти окна"},
        {ui().access_text->text(), texts::DEFAULT_ACCESS_HELP},
        {ui().show_box->text(), "Показать пароли"},
        {ui().copy_button->text(), "Копировать доступы"},
        {ui().password_button->text(), "Сбросить пароли…"},
        {ui().save_button->text(), "Сохранить журнал…"},
        {ui().help_button->text(), "Инструкция / BOOT / драйверы"},
    };
    for (const TextCase& c : texts) EXPECT_EQ(c.actual, qtext(c.expected));
    // Only the opening sentence of the release line is pinned; whatever follows it is not
    // asserted.
    EXPECT_TRUE(ui().release_line->text().startsWith("Прошивка в программу не включена. "));
    // The folder entry must hold some path from the start, but its value is not checked here.
    EXPECT_FALSE(ui().folder_entry->text().isEmpty());
    EXPECT_TRUE(ui().folder_entry->isReadOnly());

    EXPECT_TRUE(ui().title->font().bold());
    EXPECT_EQ(ui().title->font().pointSize(), 20);
    EXPECT_EQ(ui().access_text->font().pointSize(), 10);
    EXPECT_EQ(ui().log->font().pointSize(), 9);
    EXPECT_TRUE(ui().log->isReadOnly());
    EXPECT_TRUE(ui().log->toPlainText().isEmpty());

    // Neither chooser is editable, so the port and the baud rate can only be picked from their
    // lists.
    EXPECT_FALSE(ui().port_box->isEditable());
    EXPECT_FALSE(ui().baud_box->isEditable());
    EXPECT_EQ(ui().baud_box->currentText(), "460800");
    QStringList bauds;
    for (int i = 0; i < ui().baud_box->count(); ++i) bauds << ui().baud_box->itemText(i);
    // The list is compared in order, so the baud choices must stay in this sequence with 460800
    // preselected.
    EXPECT_EQ(bauds, QStringList({"115200", "460800", "921600"}));

    EXPECT_FALSE(ui().replace_box->isChecked());
    EXPECT_FALSE(ui().show_box->isChecked());
    EXPECT_FALSE(ui().install_button->isEnabled());
    EXPECT_FALSE(ui().copy_button->isEnabled());
    // The bar starts determinate at 0 of 100, the form Idle and finished results also use.
    EXPECT_EQ(ui().progress->maximum(), 100);
    EXPECT_EQ(ui().progress->value(), 0);
    EXPECT_TRUE(app->progress_determinate());

    // The vector comparison checks order as well as membership, so reordering App's controls list
    // fails this test.
    const std::vector<QWidget*> expected_controls = {
        ui().update_button, ui().port_box,       ui().refresh_button, ui().baud_box,
        ui().probe_button,  ui().replace_box,    ui().install_button, ui().password_button};
    EXPECT_EQ(app->controls(), expected_controls);
    // Every listed control except the install button starts enabled; the install button was
    // already checked as disabled above.
    for (QWidget* control : app->controls()) {
        if (control != ui().install_button) {
            EXPECT_TRUE(control->isEnabled());
        }
    }

    EXPECT_FALSE(app->busy());
    EXPECT_FALSE(app->online_ready());
    EXPECT_EQ(app->activity(), Activity::Idle);
    EXPECT_FALSE(app->current_release());
    EXPECT_FALSE(app->minimum_version());
    EXPECT_TRUE(app->credentials().empty());
    // The fake records one read of the port list made while the window was built.
    EXPECT_EQ(state->list_calls, 1);
}

TEST_F(WindowTest, WithoutPortsTheStateLineSaysSo) {
    // Clearing the fake's ports before make_app means the window is built with an empty list,
    // which drives the state line to the no-ports text.
    state->ports.clear();
    make_app();
    EXPECT_EQ(ui().state_line->text(),
              "COM-порты не найдены. Проверьте USB-кабель и драйвер; откройте инструкцию.");
    EXPECT_EQ(ui().port_box->count(), 0);
}

TEST_F(WindowTest, ReleaseCheckRunsByItselfShortlyAfterStart) {
    make_app(/*check_updates=*/true);
    // Right after construction no fetch has happened, so the check with updates on starts later
    // from the event loop rather than inside the constructor.
    EXPECT_TRUE(state->fetch_minimums.empty());
    ASSERT_TRUE(wait_until([this] { return app->online_ready() && !app->busy(); }));
    ASSERT_EQ(state->fetch_minimums.size(), 1u);
    // The single fetch was recorded with no minimum, as the window starts without a minimum
    // version.
    EXPECT_FALSE(state->fetch_minimums[0]);
}

TEST_F(WindowTest, NoReleaseCheckWhenBuiltWithoutIt) {
    make_app(/*check_updates=*/false);
    // 400 ms is enough for the pump to tick at least twice, so finding no fetch shows the check is
    // off and not merely slow.
    QTest::qWait(400);
    EXPECT_TRUE(state->fetch_minimums.empty());
    EXPECT_GE(app->ticks(), 2u);  // the pump runs all the same
}

}  // namespace
}  // namespace lumivane::testing
