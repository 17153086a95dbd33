// Private XDG folders for one start of the application: data (the default library), preferences
// and a runtime folder that only this user can enter, all removed with the fixture.
#pragma once

#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "platform/settings/application_folders.h"

namespace pallimer::testing {

class AppFolders {
 public:
  AppFolders() {
    for (const char* name : {"data", "config", "runtime"}) QDir(root_.path()).mkpath(QString::fromLatin1(name));
    QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  QString data() const { return root_.filePath(QStringLiteral("data")); }
  QString config() const { return root_.filePath(QStringLiteral("config")); }
  QString runtime() const { return root_.filePath(QStringLiteral("runtime")); }
  QString library() const { return data() + QStringLiteral("/GlimmerfoldNotes/notes.vaskmere"); }
  QString socket() const { return runtime() + QStringLiteral("/pallimer-instance"); }

  platform::ApplicationFolders folders() const {
    return platform::ApplicationFolders{data(), config(), QDir::tempPath()};
  }
  QProcessEnvironment environment(const QString& platform = QStringLiteral("offscreen")) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    return environment;
  }

 private:
  QTemporaryDir root_;
};

}  // namespace pallimer::testing
