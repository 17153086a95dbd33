/*
 * Resolves the three folders from a given environment, where a variable counts only if it holds an
 * absolute path; unset, empty and relative values all take the fallback.
 */
#include "platform/settings/application_folders.h"

#include <QDir>

namespace platform {
namespace {

QString baseFolder(const QProcessEnvironment &environment, const char *variable, const QString &home,
                   const char *fallbackUnderHome) {
    const QString value = environment.value(variable);
    if (QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    // With home "/home/u" and XDG_DATA_HOME set to "data", this gives "/home/u/.local/share".
    return QDir::cleanPath(home + "/" + fallbackUnderHome);
}

} // namespace

ApplicationFolders ApplicationFolders::fromEnvironment(const QProcessEnvironment &environment) {
    QString home = environment.value("HOME");
    // Settled first, because both XDG fallbacks are built under home.
    if (!QDir::isAbsolutePath(home)) home = QDir::homePath();
    QString temporary = environment.value("TMPDIR");
    if (!QDir::isAbsolutePath(temporary)) temporary = "/tmp";
    return {
        .applicationSupport = baseFolder(environment, "XDG_DATA_HOME", home, ".local/share"),
        .preferences = baseFolder(environment, "XDG_CONFIG_HOME", home, ".config"),
        .temporary = QDir::cleanPath(temporary),
    };
}

} // namespace platform
