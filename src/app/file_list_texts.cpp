#include "app/file_list_texts.h"

#include <QFileSystemModel>
#include <QLocale>

#include "base/counts.h"

namespace lumivane {
namespace {

// The columns of the toolkit's file list.
enum Column { NAME = 0, SIZE = 1, TYPE = 2, MODIFIED = 3 };

}  // namespace

QVariant FileListTexts::data(const QModelIndex& index, int role) const {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (!files || role != Qt::DisplayRole || !index.isValid()) return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    switch (index.column()) {
    case SIZE:
        if (files->isDir(source)) return QIdentityProxyModel::data(index, role);
        // The locale's own form under a kilobyte is "3 байты"; the count helper agrees with
        // the number ("3 байта").
        if (files->size(source) < 1024)
            return QString::fromStdString(text::count(static_cast<std::uint64_t>(files->size(source)), text::nouns::BYTE));
        return russian.formattedDataSize(files->size(source), 1, QLocale::DataSizeTraditionalFormat);
    case TYPE:
        if (files->isDir(source)) return QStringLiteral("Папка");
        break;
    case MODIFIED:
        return russian.toString(files->lastModified(source), QLocale::ShortFormat);
    default:
        break;
    }
    return QIdentityProxyModel::data(index, role);
}

}  // namespace lumivane
