/*
 * Maps port names to devices through symbolic links in one folder. The folder is worked out and
 * read anew on each call, so a changed link counts at once.
 */
#include "platform/qt/PortAliases.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtGlobal>

namespace velmor::portalias {

QString Folder() {
    const QString env = qEnvironmentVariable("VELMOR_PORTS");
    if (!env.isEmpty()) return env;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/velmor/ports");
}

bool IsAliasName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QChar(0));
}

QString Resolve(const QString& name) {
    // A name such as "a/b" stops here, so the lookup stays among the folder's own entries.
    if (!IsAliasName(name)) return {};
    const QFileInfo link(QDir(Folder()).filePath(name));
    if (!link.isSymLink()) return {};
    return link.canonicalFilePath();  // empty when the target is gone
}

QStringList Names() {
    QStringList out;
    const QDir dir(Folder());
    if (!dir.exists()) return out;
    // Without System, Qt leaves out links to device files and links whose target is gone; a
    // dangling alias is thus listed, though Resolve gives empty for it.
    const auto entries = dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                                           QDir::Name);
    for (const QFileInfo& e : entries)
        if (e.isSymLink()) out << e.fileName();
    return out;
}

}  // namespace velmor::portalias
