#pragma once
// The file list of the toolkit's own file dialog, with its sizes, folder type and dates in
// Russian. The toolkit's translation covers the dialog's buttons and labels, but it writes
// those three columns in the system's regional format ("4.88 KiB", "Folder", "17 Dec"), which
// on an English system is English inside a Russian dialog.
#include <QIdentityProxyModel>

namespace lumivane {

class FileListTexts final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
};

}  // namespace lumivane
