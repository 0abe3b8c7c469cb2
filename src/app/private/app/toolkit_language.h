#pragma once
// The toolkit's own texts (dialog buttons such as "Отмена", the file dialog) in Russian, like
// every other text of the window, whatever language the system runs in.
class QCoreApplication;

namespace lumivane {

// Makes Russian the toolkit's default locale and loads its Russian translation from the
// toolkit's translations folder, or else from "translations" beside the program (where a
// Windows installation keeps it). False when neither has the translation: the toolkit's
// buttons then speak English.
bool install_toolkit_translation(QCoreApplication& application);

}  // namespace lumivane
