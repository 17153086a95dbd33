#pragma once
// Where the application keeps its files, after the XDG base directories: the Application Support
// folder of the original design is $XDG_DATA_HOME (default ~/.local/share), preferences live under
// $XDG_CONFIG_HOME (default ~/.config). Relative XDG values are ignored, as the XDG rules require.
#include <QProcessEnvironment>
#include <QString>

namespace platform {

struct ApplicationFolders {
    QString applicationSupport;
    QString preferences;
    QString temporary;

    static ApplicationFolders fromEnvironment(const QProcessEnvironment &environment);
};

} // namespace platform
