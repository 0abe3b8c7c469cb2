#pragma once
// Whether the window shows all of each of its widgets: every visible button, check box, label
// and chooser at least as large as its text needs, and inside the window. What scaling for a
// high-DPI screen breaks first (a text wider than the room laid out for it, a window larger
// than the screen) shows here.
#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace lumivane::testing {

inline QString widget_name(const QWidget& widget) {
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(&widget)) text = label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(&widget)) text = button->text();
    if (auto* group = qobject_cast<const QGroupBox*>(&widget)) text = group->title();
    return QString("%1 \"%2\"").arg(widget.metaObject()->className(), text.left(40));
}

// One line for each widget that is cut off; none when everything shows whole.
inline QStringList clipped_widgets(const QWidget& root) {
    QStringList clipped;
    const QRect window = root.rect();
    for (QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&root) || widget->isWindow()) continue;
        const bool texted = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLabel*>(widget) ||
                            qobject_cast<QComboBox*>(widget) || qobject_cast<QGroupBox*>(widget);
        if (!texted) continue;
        const QRect place(widget->mapTo(&root, QPoint(0, 0)), widget->size());
        const QSize needed = [&] {
            auto* label = qobject_cast<QLabel*>(widget);
            if (label && label->wordWrap()) return QSize(0, label->heightForWidth(label->width()));
            if (qobject_cast<QComboBox*>(widget) || qobject_cast<QGroupBox*>(widget))
                return widget->minimumSizeHint();
            return widget->sizeHint();
        }();
        if (!window.contains(place)) {
            clipped << widget_name(*widget) + " lies outside the window";
        } else if (place.width() < needed.width() || place.height() < needed.height()) {
            clipped << QString("%1 is %2x%3 but needs %4x%5")
                           .arg(widget_name(*widget))
                           .arg(place.width())
                           .arg(place.height())
                           .arg(needed.width())
                           .arg(needed.height());
        }
    }
    if (const QScreen* screen = root.screen()) {
        if (!screen->availableGeometry().contains(root.frameGeometry()))
            clipped << QString("the window (%1x%2 with its frame) is larger than the screen's %3x%4")
                           .arg(root.frameGeometry().width())
                           .arg(root.frameGeometry().height())
                           .arg(screen->availableGeometry().width())
                           .arg(screen->availableGeometry().height());
    }
    return clipped;
}

}  // namespace lumivane::testing
