// A device driver process on a data home; send() writes one command and reads its one-line answer.
#pragma once

#include <string>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include "app/vaskmere/vaskmere_database.h"

namespace pallimer::testing {

// The rows of a driver's "rows" answer.
inline std::vector<Vaskmere::Row> rowsOfAnswer(const std::string& answer) {
  std::vector<Vaskmere::Row> rows;
  const QString listed = QString::fromStdString(answer).mid(int(std::string("rows ").size()));
  for (const QString& row : listed.split('|', Qt::SkipEmptyParts)) {
    Vaskmere::Row columns;
    for (const QString& column : row.split(',')) {
      if (column == "-") columns.push_back(std::nullopt);
      else columns.push_back(QByteArray::fromHex(column.toLatin1()).toStdString());
    }
    rows.push_back(std::move(columns));
  }
  return rows;
}

class DeviceDriverProcess {
 public:
  // dataHome becomes the driver's XDG_DATA_HOME; variables are added to this process's environment.
  explicit DeviceDriverProcess(const std::string& dataHome, const QProcessEnvironment& variables = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(variables);
    environment.insert("XDG_DATA_HOME", QString::fromStdString(dataHome));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(PALLIMER_DEVICE_DRIVER, {});
    process_.waitForStarted();
  }
  ~DeviceDriverProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.write("quit\n");
      if (!process_.waitForFinished(10000)) process_.kill();
      process_.waitForFinished();
    }
  }

  // The answer, or "killed" when the process died before answering.
  std::string send(const std::string& command) {
    process_.write((command + "\n").c_str());
    while (!process_.canReadLine()) {
      if (!process_.waitForReadyRead(60000)) {
        if (process_.state() == QProcess::NotRunning || process_.waitForFinished(1000)) return "killed";
        return "timeout";
      }
    }
    return process_.readLine().trimmed().toStdString();
  }

 private:
  QProcess process_;
};

}  // namespace pallimer::testing
