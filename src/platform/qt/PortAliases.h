#pragma once
#include <QString>
#include <QStringList>

namespace velmor::portalias {

// Port names off Windows. Windows calls its ports COM1..COM255; elsewhere a
// name such as COM3 is a symbolic link in the alias folder that points at
// the device (COM3 -> /dev/ttyUSB0, or a pseudo-terminal).
//
// The folder is $VELMOR_PORTS when set and not empty, otherwise the per-user
// configuration folder ~/.config/velmor/ports (the same for both editions).
QString Folder();

// True when `name` can stand for an entry of the alias folder: a plain file
// name, not "." or "..", without a path separator.
bool IsAliasName(const QString& name);

// The device an alias points at (symbolic links followed to the end); empty
// when the folder has no such alias or its target does not exist.
QString Resolve(const QString& name);

// The aliases of the folder (symbolic links only), sorted by name.
QStringList Names();

}  // namespace velmor::portalias
